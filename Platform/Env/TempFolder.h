// The temporary folder ($TMPDIR when it names an absolute folder, else /tmp)
// and the private folders of the calling user that live in it.
#pragma once

#include <optional>
#include <string>

#include "Platform/Win32/Types.h"

// The temporary folder in Windows form with a trailing "\". Returns its
// length without the terminator, or, when the buffer is too small, the size
// needed with the terminator (nothing is written then).
DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer);

namespace Platform {

// The temporary folder, native form, without a trailing "/".
std::string GetTempFolderNative();

// Makes the folder (mode 0700) when missing and checks, without following a
// link, that it is a real folder owned by the effective user; group and
// other access is taken away. false with the last error set when it cannot
// be made or is refused (ERROR_ACCESS_DENIED for a link, another owner or
// something that is not a folder).
bool EnsurePrivateFolder(const std::string& native);

// "kelmodrive-<uid>" in the temporary folder, made private as above.
std::optional<std::string> GetUserTempFolder();

}  // namespace Platform
