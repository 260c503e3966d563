// The mapping between the Windows-form paths the program uses and the local
// file system: "C:\" is "/", the "\\?\" prefix is dropped, any other drive
// letter is the mount folder of a virtual drive, and UNC paths have no local
// mapping.
#pragma once

#include <string>
#include <string_view>

#include "Platform/Win32/Types.h"

namespace Platform {

// Maps a drive letter (other than C) to a local folder, given in native form.
// An empty folder restores the default, "$HOME/KelmoDrive-X".
void SetDriveMountFolder(WCHAR letter, std::u16string_view folder);
// The local folder of a drive letter, native form, without a trailing "/".
std::string GetDriveMountFolder(WCHAR letter);

// Maps a Windows-form path ("\" or "/" separators) to a native path. Answers
// ERROR_SUCCESS, or ERROR_BAD_NETPATH for UNC and device paths, or
// ERROR_INVALID_NAME for an empty path or a bad drive.
DWORD ToNativePath(std::u16string_view path, std::string& native);

// The Windows form of a native path: inside a drive's mount folder "X:\...",
// otherwise "C:\..." for absolute paths; relative paths only change their
// separators.
std::u16string FromNativePath(std::string_view native);

// Whether a local name can be shown to the program: it must not contain "\"
// and must be valid UTF-8. Otherwise the name is reported on stderr, once.
bool IsRepresentableName(std::string_view folder, std::string_view name);

// Sets the last error for a failed call on a native path: ENOENT is
// ERROR_PATH_NOT_FOUND when the parent folder is missing, and
// ERROR_FILE_NOT_FOUND when only the last component is. Answers the code.
DWORD SetLastErrorForPath(int err, const std::string& native);

// The native parent folder of a native path ("." for a bare name).
std::string NativeParent(const std::string& native);

}  // namespace Platform
