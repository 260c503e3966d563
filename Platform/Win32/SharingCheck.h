// Share modes are not enforced by this file system (File.h), so an open for
// reading is never refused while another program writes the file. This check
// stands for that refusal.
#pragma once

#include "Platform/Win32/Types.h"

namespace Platform {

// For a file opened for reading: ERROR_SHARING_VIOLATION (32) while any
// process (this one too) holds it open for writing, else ERROR_SUCCESS. The
// test is a read lease, which is refused while a writer has the file open.
// Where leases are refused (a file of another owner, a file system without
// them), a write to it that a watched folder's handle saw without a close
// after it counts (DirectoryChanges.h). ERROR_INVALID_HANDLE for a handle
// that is no open file.
DWORD SharingCheckForRead(HANDLE file);

}  // namespace Platform
