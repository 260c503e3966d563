/*
 * Names, deletes and shortens the files that belong to one package. The deletions are independent
 * of each other, so one failure does not keep the remaining files from being tried.
 */
#include "upgrader/engine/PackageFiles.h"

#include "Platform/Win32/Error.h"
#include "Platform/Win32/File.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/Handle.h"
#include "upgrader/SystemUtil.h"
#include "upgrader/engine/Log.h"
#include "upgrader/engine/ResumeState.h"

namespace {

// A file that is already absent counts as deleted and is not logged.
void DeleteOne(const std::u16string& path, const std::string& what) {
  if (DeleteFileW(path.c_str())) return;
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return;
  LogError(what + Utf16ToUtf8(path) + ", err=" + std::to_string(error));
}

}  // namespace

// "C:\work\a.exe" gives "C:\work\installer_manifest.bin"; a path without a separator gives the
// bare manifest name.
std::u16string GetManifestPath(const std::u16string& packagePath) {
  const std::size_t slash = packagePath.find_last_of(u"\\/");
  const std::u16string folder = slash == std::u16string::npos ? std::u16string() : packagePath.substr(0, slash + 1);
  return folder + u"installer_manifest.bin";
}

void DeleteInstallerFiles(const std::u16string& packagePath) {
  // With an empty path the suffixes alone would name files such as ".tmp" in the current folder.
  if (packagePath.empty()) return;
  DeleteOne(packagePath, "Failed to delete installer package: ");
  DeleteOne(packagePath + u".tmp", "Failed to delete installer package: ");
  DeleteOne(packagePath + u".sig", "Failed to delete installer package: ");
  DeleteOne(GetManifestPath(packagePath), "Failed to delete installer manifest: ");
  DeleteOne(GetResumeStatePath(packagePath), "Failed to delete installer resume state: ");
}

bool TruncateFile(const std::u16string& path, std::int64_t length) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER distance;
  distance.QuadPart = length;
  // SetEndOfFile cuts at the current file position, so the pointer has to be moved first.
  const bool cut = SetFilePointerEx(file, distance, nullptr, FILE_BEGIN) && SetEndOfFile(file);
  CloseHandle(file);
  return cut;
}
