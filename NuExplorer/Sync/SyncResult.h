// The kinds of failure, the reasons stored with failed items and the states
// of synced paths, with their texts.
#pragma once

#include <cstdint>
#include <string>

enum class SyncFailType : std::int32_t {
  Unknown = 0,
  ServerResponse = 1,
  Server = 2,
  System = 3,
  Logic = 4,
  Network = 5,
  Cancel = 6,
  NotFailed = 7,
  NotUsed = 8,
};

enum class SyncResult : std::int32_t {
  Success = 0, Unknown = 1, Fail = 2, SameNameFolderExist = 3, SameNameFileExist = 4,
  FolderNameExceeds255Characters = 5, BaseFoldlerNotExist = 6, ParentFolderSyncFail = 7, MaxFileSize = 8,
  FileNameExceeds255Characters = 9, CloudSpaceLimit = 10, PathExceeds255Charaters = 11, Malware = 12,
  MultimediaDownloadRestrict = 13, MultimediaUploadRestrict = 14, NetworkError = 15, NotAllowedPath = 16,
  LocalSpaceLimit = 17, ShareAccessDenied = 18, MoveSharedFolder = 19, EncryptedFile = 20, NotAllowedLockFile = 21,
  NameStartingWithDot = 22, FileLock = 23, ProtectAutoUpload = 24, UploadCanceled = 25, DownloadCanceled = 26,
  ConflictProcessFail = 27, OverUploadQuota = 28, OverUploadQuotaOfOtherAccount = 29, TBD = 30,
  DatabaseUpdateFail = 31, CouldNotUploadInSpecialPath = 32, LocalPathCreateFail = 33, LocalPathRemoveFail = 34,
  LocalPathRenameFail = 35, LocalPathAttributeGetFail = 36, LocalPathAttributeSetFail = 37, CloudPathRemoveFail = 38,
  CloudPathRenameFail = 39, CloudPathAttributeGetFail = 40, CloudPathAttributeSetFail = 41, UploadFail = 42,
  DownloadFail = 43, DownloadFailMasterNoCapa = 44, RealTimeSyncFail = 45, InternalServerError = 46,
  FileSystemError = 47, NotDeleted = 48, ResponseError = 49, HttpError = 50, WritePermissionNeeded = 51,
  AccessDenied = 52, DuplicateName = 53, CloudFileProviderNotRunning = 54, DatabasePathAttributeGetFail = 55,
  AutoUploadFolderMigrateInProgress = 56,
};

enum class SyncStatus : std::int32_t {
  Pending = 0, PendingDownload, PendingUpload, PendingRename, PendingMove, PendingCopy, PendingDelete,
  PendingConflictProcessing, Syncing, Downloading, Uploading, Renaming, Moving, Copying, Deleting,
  ConflictProcessing, Done, Downloaded, Uploaded, Renamed, Moved, Copied, Deleted, DeletedEncryptedFile,
  DeletedRestrictedFile, DoneConflictProcessing, Canceled, CanceledDownload, CanceledUpload, CanceledRename,
  CanceledMove, CanceledCopy, CanceledDelete, CanceledConflictProcessing, Failed, FailedDownload, FailedUpload,
  FailedRename, FailedMove, FailedCopy, FailedDelete, FailedConflictProcessing, Retry,
};

// "Server", "System", "Logic", "Network", "Cancel", "NotFailed", "NotUsed";
// "Unknown" for every other value (0 and 1 included).
std::u16string SyncFailTypeToText(SyncFailType type);
// The enumerator's name; "Unknown" for the values whose enumerator is
// qualified (1, 49 to 53) and for values without one.
std::u16string ToString(SyncResult result);
// The enumerator's name; "Unknown" for values without one.
std::u16string ToString(SyncStatus status);
