// The status queries of local paths that the processor and the transactions
// share.
#pragma once

#include <string>
#include <system_error>

#include "OrbFileSystem/OrbFileSystem.h"
#include "Platform/Win32/FileSystem.h"

namespace LocalFileStatus {

// 0 with the attributes, or the Win32 error of the query.
inline DWORD Query(const std::u16string& path, WIN32_FILE_ATTRIBUTE_DATA& data) {
  return GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ? 0 : GetLastError();
}

inline bool IsMissing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

inline std::string SystemMessage(DWORD code) {
  return std::error_code(static_cast<int>(code), OrbFileSystem::Win32Category()).message();
}

}  // namespace LocalFileStatus
