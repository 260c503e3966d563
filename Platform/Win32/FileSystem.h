// Win32 calls on files and folders by path: attributes, move, copy, delete,
// folders, listings and free space. Paths go through PathMap.h; failures set
// the Win32 last error (a missing last component is 2, a missing folder on
// the way 3).
#pragma once

#include <functional>

#include "Platform/Win32/File.h"

#define MOVEFILE_REPLACE_EXISTING 0x00000001u
#define MOVEFILE_COPY_ALLOWED 0x00000002u
#define MOVEFILE_DELAY_UNTIL_REBOOT 0x00000004u
#define MOVEFILE_WRITE_THROUGH 0x00000008u

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;  // IO_REPARSE_TAG_SYMLINK for symbolic links
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAW = WIN32_FIND_DATAW*;
using PWIN32_FIND_DATAW = WIN32_FIND_DATAW*;

struct WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
};
using LPWIN32_FILE_ATTRIBUTE_DATA = WIN32_FILE_ATTRIBUTE_DATA*;

enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard, GetFileExMaxInfoLevel };

// Attributes: DIRECTORY for folders, READONLY when the owner may not write,
// HIDDEN for names starting with "." and REPARSE_POINT for symbolic links
// (with DIRECTORY when the link points at a folder). NORMAL when none apply.
// A symbolic link reports itself, not its target.
DWORD GetFileAttributesW(LPCWSTR fileName);
BOOL GetFileAttributesExW(LPCWSTR fileName, GET_FILEEX_INFO_LEVELS level, LPVOID info);
// Only READONLY has an effect: set, it clears every write bit; cleared, it
// gives the owner write access again.
BOOL SetFileAttributesW(LPCWSTR fileName, DWORD attributes);

// Without MOVEFILE_REPLACE_EXISTING an existing target fails with 183. A
// read-only or folder target is never replaced (5). Across file systems a
// file moves only with MOVEFILE_COPY_ALLOWED (else 17). With
// MOVEFILE_WRITE_THROUGH the rename, and the copy of a move made as a copy,
// are on disk when the call returns.
// MOVEFILE_DELAY_UNTIL_REBOOT with a null new name deletes the file at once
// (a process running it keeps it until it ends); with a new name it fails
// with ERROR_NOT_SUPPORTED.
BOOL MoveFileExW(LPCWSTR existingName, LPCWSTR newName, DWORD flags);
BOOL MoveFileW(LPCWSTR existingName, LPCWSTR newName);
// Copies content, the read-only attribute and the last write time. With
// failIfExists an existing target fails with 80; a read-only target with 5.
BOOL CopyFileW(LPCWSTR existingName, LPCWSTR newName, BOOL failIfExists);
// A read-only file or a folder fails with 5. A symbolic link to a file is
// removed itself.
BOOL DeleteFileW(LPCWSTR fileName);
// Removes an empty folder, or a symbolic link to a folder itself (never what
// it points to). 145 when not empty, 267 when not a folder.
BOOL RemoveDirectoryW(LPCWSTR pathName);
// 183 when the path exists, 3 when its parent folder is missing.
BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES securityAttributes);

// Listing with "*" and "?" masks in the last component, matched with ASCII
// case ignored ("*.*" matches every name). A pattern without wildcards finds
// that one entry. Names that cannot be represented are left out. No match
// in an existing folder is 2; a missing folder is 3.
HANDLE FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findData);
// FALSE with ERROR_NO_MORE_FILES after the last entry.
BOOL FindNextFileW(HANDLE findFile, LPWIN32_FIND_DATAW findData);
BOOL FindClose(HANDLE findFile);

BOOL GetDiskFreeSpaceExW(LPCWSTR directoryName, ULARGE_INTEGER* freeBytesAvailableToCaller,
                         ULARGE_INTEGER* totalNumberOfBytes, ULARGE_INTEGER* totalNumberOfFreeBytes);

namespace Platform {
// Tests answer GetDiskFreeSpaceExW themselves (the Windows-form path asked
// for); an empty hook restores the file system's figures.
using DiskFreeSpaceHook = std::function<BOOL(LPCWSTR directoryName, ULARGE_INTEGER* freeBytesAvailableToCaller,
                                             ULARGE_INTEGER* totalNumberOfBytes, ULARGE_INTEGER* totalNumberOfFreeBytes)>;
void SetDiskFreeSpaceHook(DiskFreeSpaceHook hook);

// Whether a name matches a Windows file mask ("*", "?", ASCII case ignored).
bool MatchFileMask(std::u16string_view mask, std::u16string_view name);
}  // namespace Platform
