// The kind of the drive a folder lies on, from the file system mounted
// there (statfs): NFS, SMB/CIFS and FUSE file systems are remote.
#pragma once

#include "Platform/Win32/Types.h"

#define DRIVE_UNKNOWN 0u
#define DRIVE_NO_ROOT_DIR 1u
#define DRIVE_REMOVABLE 2u
#define DRIVE_FIXED 3u
#define DRIVE_REMOTE 4u
#define DRIVE_CDROM 5u
#define DRIVE_RAMDISK 6u

// `rootPathName` is a folder in Windows form ("C:\", "X:\", null for the
// current folder's drive); DRIVE_NO_ROOT_DIR when it does not exist or has no
// local mapping.
UINT GetDriveTypeW(LPCWSTR rootPathName);
