// Files that only their owner may read, such as settings that hold
// credentials.
#pragma once

#include <string_view>

#include "Platform/Win32/Types.h"

namespace Platform {

// Makes the whole content of the file at a Windows-form path the given
// bytes: missing folders are created with mode 0700, the file's own folder
// is set to 0700, and the file is replaced through a temporary file renamed
// over it, with mode 0600. Answers ERROR_SUCCESS or a Win32 code; after a
// failure an existing file still holds its old bytes.
DWORD WritePrivateFile(std::u16string_view path, std::string_view bytes);

// Readies a file at a Windows-form path that another library will open by
// name: missing folders are created with mode 0700, the file's own folder is
// set to 0700, a missing file is created empty with mode 0600, and an
// existing one loses every access right of group and others. Contents are
// never changed; a symbolic link is refused (ERROR_ACCESS_DENIED).
DWORD PreparePrivateFile(std::u16string_view path);

// Takes group's and others' rights from an existing file; a missing file is
// no failure.
DWORD RestrictExistingFile(std::u16string_view path);

// Makes the folder at a Windows-form path (missing parents too) with mode
// 0700, and sets an existing one to 0700. ERROR_SUCCESS or a Win32 code.
DWORD CreatePrivateFolder(std::u16string_view path);

}  // namespace Platform
