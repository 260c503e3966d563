// Volumes and their mount paths, from the kernel's mount table
// (/proc/self/mountinfo). A volume is one mounted file system, identified by
// its device number; its name is "\\?\Volume{MMMMMMMM-0000-0000-0000-mmmmmmmmmmmm}\"
// with the major and minor device numbers in hexadecimal. Its NT device name
// (QueryDosDeviceW) is "\Device\" followed by the block device's name
// ("sda1", "mapper_vg-root" for /dev/mapper/vg-root) or, for file systems
// without a block device of their own, the file-system type and the device
// numbers ("tmpfs_0_25"). Its mount paths are the Windows forms of the
// folders where the volume's root is mounted ("C:\", "C:\boot\"), in the
// order of the mount table; mounts of a folder inside the volume are not
// mount paths of it.
#pragma once

#include <string>

#include "Platform/Win32/Types.h"

// The first volume; fills name (at most length characters with the
// terminator). INVALID_HANDLE_VALUE with the last error set on failure:
// ERROR_NO_MORE_FILES with no volume, ERROR_FILENAME_EXCED_RANGE when the
// name does not fit.
HANDLE FindFirstVolumeW(LPWSTR volumeName, DWORD length);
// The next volume, or FALSE with ERROR_NO_MORE_FILES after the last.
BOOL FindNextVolumeW(HANDLE findVolume, LPWSTR volumeName, DWORD length);
BOOL FindVolumeClose(HANDLE findVolume);

// For a volume name without "\\?\" and without the trailing "\"
// ("Volume{...}"), the NT device name as a list of strings ending in an extra
// terminator. Answers the characters stored, terminators included; 0 with
// ERROR_FILE_NOT_FOUND for an unknown name or ERROR_INSUFFICIENT_BUFFER.
DWORD QueryDosDeviceW(LPCWSTR deviceName, LPWSTR targetPath, DWORD maxLength);

// The mount paths of a volume ("\\?\Volume{...}\"), each ending in "\", as a
// list of strings ending in an extra terminator; returnLength receives the
// characters of the list, terminators included (1 for a volume without a
// mount path). FALSE with ERROR_MORE_DATA and the needed length when the
// buffer is too small, ERROR_INVALID_NAME for a name of another form, or
// ERROR_FILE_NOT_FOUND for an unknown volume.
BOOL GetVolumePathNamesForVolumeNameW(LPCWSTR volumeName, LPWSTR volumePathNames, DWORD bufferLength,
                                      PDWORD returnLength);

// The drive roots in use, each ending in a terminator, with an extra
// terminator after the last: "C:\" always, then every other letter whose
// mount folder (Platform::GetDriveMountFolder) is a mount point of the mount
// table. Answers the characters stored without the final terminator, or,
// when the buffer is too small, the size needed with it.
DWORD GetLogicalDriveStringsW(DWORD bufferLength, LPWSTR buffer);

namespace Platform {
// The list GetLogicalDriveStringsW copies.
std::u16string LogicalDriveList();

// The source of the mount table text. Tests install their own; null restores
// the reading of /proc/self/mountinfo. The text is read again by every
// FindFirstVolumeW, QueryDosDeviceW and GetVolumePathNamesForVolumeNameW.
using MountInfoSource = std::string (*)();
void SetMountInfoSource(MountInfoSource source);
}  // namespace Platform
