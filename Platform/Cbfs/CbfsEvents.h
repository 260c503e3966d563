// The parameters of the virtual-disk events. Paths are in the disk's own
// form ("\folder\file.txt", the root "\"); times are FILETIME values; each
// handler stores its Windows error code in ResultCode (0 = success).
#pragma once

#include "Platform/Win32/Types.h"

// Fired by CBFS::MountMedia, before any path on the disk is asked for.
struct CBFSMountEventParams {
  INT ResultCode = 0;
};

struct CBFSUnmountEventParams {
  INT ResultCode = 0;
};

// Both counts are in sectors of the "SectorSize" setting, 512 bytes when it is unset: 2048 sectors
// then show as 1 MiB. A negative count is shown as 0.
struct CBFSGetVolumeSizeEventParams {
  INT64 TotalSectors = 0;
  INT64 AvailableSectors = 0;
  INT ResultCode = 0;
};

struct CBFSGetVolumeLabelEventParams {
  LPWSTR Buffer = nullptr;
  INT Length = 0;  // in: capacity in characters; out: the label's length
  INT ResultCode = 0;
};

struct CBFSSetVolumeLabelEventParams {
  LPCWSTR VolumeLabel = nullptr;
  INT ResultCode = 0;
};

struct CBFSGetVolumeIdEventParams {
  INT VolumeId = 0;
  INT ResultCode = 0;
};

// Serves both creating and opening. FileContext arrives with what earlier opens of the same file
// left there. Both contexts are taken back only when ResultCode is 0, so a failed open must not
// leave anything in them that needs freeing later.
struct CBFSCreateFileEventParams {
  LPCWSTR FileName = nullptr;
  INT DesiredAccess = 0;
  INT Attributes = 0;  // 0x10 creates a folder
  INT ShareMode = 0;
  INT NTCreateDisposition = 0;
  INT NTDesiredAccess = 0;
  void* FileInfo = nullptr;
  void* HandleInfo = nullptr;
  void* FileContext = nullptr;
  void* HandleContext = nullptr;
  INT ResultCode = 0;
};

using CBFSOpenFileEventParams = CBFSCreateFileEventParams;

// Fired once per handle, before CloseFile. A changed FileContext goes back to the file's record, a
// changed HandleContext does not.
struct CBFSCleanupFileEventParams {
  LPCWSTR FileName = nullptr;
  void* HandleInfo = nullptr;
  void* FileContext = nullptr;
  void* HandleContext = nullptr;
  INT ResultCode = 0;
};

struct CBFSCloseFileEventParams {
  LPCWSTR FileName = nullptr;
  // Set only when DeleteFile has just succeeded on this handle.
  BOOL PendingDeletion = FALSE;
  void* HandleInfo = nullptr;
  void* FileContext = nullptr;
  void* HandleContext = nullptr;
  INT ResultCode = 0;
};

struct CBFSGetFileInfoEventParams {
  LPCWSTR FileName = nullptr;
  // FALSE with ResultCode 0 is the ordinary answer for a missing name; the caller then sees "no
  // such file".
  BOOL FileExists = FALSE;
  INT64 CreationTime = 0;
  INT64 LastAccessTime = 0;
  INT64 LastWriteTime = 0;
  INT64 ChangeTime = 0;
  INT64 Size = 0;
  INT64 AllocationSize = 0;
  INT64 FileId = 0;
  INT Attributes = 0;
  INT ReparseTag = 0;
  INT HardLinkCount = 0;
  LPWSTR ShortFileName = nullptr;
  INT ShortFileNameLength = 0;
  LPWSTR RealFileName = nullptr;
  INT RealFileNameLength = 0;  // in: capacity in characters
  INT ResultCode = 0;
};

// Also fired before a write that reaches past the end, so the file has its new length when
// WriteFile arrives.
struct CBFSSetFileSizeEventParams {
  LPCWSTR FileName = nullptr;
  INT64 Size = 0;
  void* HandleInfo = nullptr;
  void* FileContext = nullptr;
  void* HandleContext = nullptr;
  INT ResultCode = 0;
};

struct CBFSSetFileAttributesEventParams {
  LPCWSTR FileName = nullptr;
  INT64 CreationTime = 0;  // 0 = unchanged, as every field below
  INT64 LastAccessTime = 0;
  INT64 LastWriteTime = 0;
  INT64 ChangeTime = 0;
  INT Attributes = 0;
  void* HandleInfo = nullptr;
  void* FileContext = nullptr;
  void* HandleContext = nullptr;
  INT ResultCode = 0;
};

// One call asks for one entry. The listing ends when FileFound stays FALSE or ResultCode is
// ERROR_NO_MORE_FILES; another error ends it as a failure.
struct CBFSEnumerateDirectoryEventParams {
  LPCWSTR DirectoryName = nullptr;
  LPCWSTR Mask = nullptr;
  // TRUE only on the first call of a repeated listing through the same handle.
  BOOL Restart = FALSE;
  BOOL FileFound = FALSE;
  LPWSTR FileName = nullptr;
  // The handler must replace the capacity with the name's length, since exactly that many
  // characters are read; an entry with a length of 0 or beyond the capacity is skipped.
  INT FileNameLength = 0;  // in: capacity in characters
  LPWSTR ShortFileName = nullptr;
  INT ShortFileNameLength = 0;
  INT64 CreationTime = 0;
  INT64 LastAccessTime = 0;
  INT64 LastWriteTime = 0;
  INT64 ChangeTime = 0;
  INT64 Size = 0;
  INT64 AllocationSize = 0;
  INT64 FileId = 0;
  INT Attributes = 0;
  INT ReparseTag = 0;
  void* HandleInfo = nullptr;
  void* DirectoryContext = nullptr;
  void* HandleContext = nullptr;
  void* EnumerationContext = nullptr;  // kept by the disk between the calls of one listing
  INT ResultCode = 0;
};

// Fired only for a folder handle that was listed; the place to free EnumerationContext.
struct CBFSCloseDirectoryEnumerationEventParams {
  LPCWSTR DirectoryName = nullptr;
  void* DirectoryContext = nullptr;
  void* EnumerationContext = nullptr;
  INT ResultCode = 0;
};

struct CBFSIsDirectoryEmptyEventParams {
  LPCWSTR DirectoryName = nullptr;
  // Starts as FALSE, so a handler that does not answer makes the folder's removal fail as "not
  // empty".
  BOOL IsEmpty = FALSE;
  INT ResultCode = 0;
};

struct CBFSReadFileEventParams {
  LPCWSTR FileName = nullptr;
  INT64 Position = 0;
  void* Buffer = nullptr;
  INT64 BytesToRead = 0;
  // May be less than BytesToRead at the end of the file; a larger value is cut to the request.
  INT64 BytesRead = 0;
  void* HandleInfo = nullptr;
  void* FileContext = nullptr;
  void* HandleContext = nullptr;
  INT ResultCode = 0;
};

struct CBFSWriteFileEventParams {
  LPCWSTR FileName = nullptr;
  INT64 Position = 0;
  const void* Buffer = nullptr;
  INT64 BytesToWrite = 0;
  // 0 for a non-empty write is reported as an I/O error, a smaller count as a partial write.
  INT64 BytesWritten = 0;
  void* HandleInfo = nullptr;
  void* FileContext = nullptr;
  void* HandleContext = nullptr;
  INT ResultCode = 0;
};

struct CBFSEnumerateNamedStreamsEventParams {
  LPCWSTR FileName = nullptr;
  BOOL NamedStreamFound = FALSE;
  INT ResultCode = 0;
};

struct CBFSCanFileBeDeletedEventParams {
  LPCWSTR FileName = nullptr;
  // Starts as TRUE: a handler has to object for the removal to be refused.
  BOOL CanBeDeleted = TRUE;
  void* HandleInfo = nullptr;
  void* FileContext = nullptr;
  void* HandleContext = nullptr;
  INT ResultCode = 0;
};

// Comes between the cleanup and the close of the handle opened for the removal.
struct CBFSDeleteFileEventParams {
  LPCWSTR FileName = nullptr;
  void* FileContext = nullptr;
  INT ResultCode = 0;
};

// Both names are full paths on the disk, so a move to another folder and a rename look alike.
struct CBFSRenameOrMoveFileEventParams {
  LPCWSTR FileName = nullptr;
  LPCWSTR NewFileName = nullptr;
  void* HandleInfo = nullptr;
  void* FileContext = nullptr;
  void* HandleContext = nullptr;
  INT ResultCode = 0;
};

struct CBFSGetFileSecurityEventParams {
  LPCWSTR FileName = nullptr;
  void* SecurityDescriptor = nullptr;
  INT BufferLength = 0;
  INT DescriptorLength = 0;
  void* HandleInfo = nullptr;
  INT ResultCode = 0;
};

struct CBFSSetFileSecurityEventParams {
  LPCWSTR FileName = nullptr;
  const void* SecurityDescriptor = nullptr;
  INT Length = 0;
  void* HandleInfo = nullptr;
  INT ResultCode = 0;
};
