/*
 * Turns the failure kinds, results and states of sync into fixed English texts. The failure kinds
 * go through a switch, while results and states index an array with the enumerator's number. Those
 * arrays therefore have to keep the order of the enumerations in the header, and a number outside
 * them reads "Unknown".
 */
#include "NuExplorer/Sync/SyncResult.h"

#include <iterator>

// A kind without its own case, ServerResponse among them, falls to the default, so a newly added
// enumerator reads "Unknown" until it gets a line here.
std::u16string SyncFailTypeToText(SyncFailType type) {
  switch (type) {
    case SyncFailType::Server: return u"Server";
    case SyncFailType::System: return u"System";
    case SyncFailType::Logic: return u"Logic";
    case SyncFailType::Network: return u"Network";
    case SyncFailType::Cancel: return u"Cancel";
    case SyncFailType::NotFailed: return u"NotFailed";
    case SyncFailType::NotUsed: return u"NotUsed";
    default: return u"Unknown";
  }
}

// The position in the array is the enumerator's value: 22 gives "NameStartingWithDot" and 56, the
// last, "AutoUploadFolderMigrateInProgress". The "Unknown" fillers hold the places of 49 to 53;
// without them CloudFileProviderNotRunning, 54, would read the wrong text.
std::u16string ToString(SyncResult result) {
  // Values 1 and 49 to 53 are qualified enumerators, printed "Unknown".
  static constexpr const char16_t* kNames[] = {
      u"Success", u"Unknown", u"Fail", u"SameNameFolderExist", u"SameNameFileExist",
      u"FolderNameExceeds255Characters", u"BaseFoldlerNotExist", u"ParentFolderSyncFail", u"MaxFileSize",
      u"FileNameExceeds255Characters", u"CloudSpaceLimit", u"PathExceeds255Charaters", u"Malware",
      u"MultimediaDownloadRestrict", u"MultimediaUploadRestrict", u"NetworkError", u"NotAllowedPath",
      u"LocalSpaceLimit", u"ShareAccessDenied", u"MoveSharedFolder", u"EncryptedFile", u"NotAllowedLockFile",
      u"NameStartingWithDot", u"FileLock", u"ProtectAutoUpload", u"UploadCanceled", u"DownloadCanceled",
      u"ConflictProcessFail", u"OverUploadQuota", u"OverUploadQuotaOfOtherAccount", u"TBD", u"DatabaseUpdateFail",
      u"CouldNotUploadInSpecialPath", u"LocalPathCreateFail", u"LocalPathRemoveFail", u"LocalPathRenameFail",
      u"LocalPathAttributeGetFail", u"LocalPathAttributeSetFail", u"CloudPathRemoveFail", u"CloudPathRenameFail",
      u"CloudPathAttributeGetFail", u"CloudPathAttributeSetFail", u"UploadFail", u"DownloadFail",
      u"DownloadFailMasterNoCapa", u"RealTimeSyncFail", u"InternalServerError", u"FileSystemError", u"NotDeleted",
      u"Unknown", u"Unknown", u"Unknown", u"Unknown", u"Unknown", u"CloudFileProviderNotRunning",
      u"DatabasePathAttributeGetFail", u"AutoUploadFolderMigrateInProgress",
  };
  // The value is checked at both ends because an enumeration with a fixed underlying type can hold
  // any 32-bit number, for example one read from storage. With 57 names, -1 and 57 both give
  // "Unknown".
  const auto value = static_cast<std::int32_t>(result);
  return value >= 0 && value < static_cast<std::int32_t>(std::size(kNames)) ? kNames[value] : u"Unknown";
}

// SyncStatus numbers its enumerators by position, so inserting one in the middle shifts all later
// values and the text must go in at the same place. Done is 16 and Retry, the last, is 42.
std::u16string ToString(SyncStatus status) {
  static constexpr const char16_t* kNames[] = {
      u"Pending", u"PendingDownload", u"PendingUpload", u"PendingRename", u"PendingMove", u"PendingCopy",
      u"PendingDelete", u"PendingConflictProcessing", u"Syncing", u"Downloading", u"Uploading", u"Renaming",
      u"Moving", u"Copying", u"Deleting", u"ConflictProcessing", u"Done", u"Downloaded", u"Uploaded", u"Renamed",
      u"Moved", u"Copied", u"Deleted", u"DeletedEncryptedFile", u"DeletedRestrictedFile", u"DoneConflictProcessing",
      u"Canceled", u"CanceledDownload", u"CanceledUpload", u"CanceledRename", u"CanceledMove", u"CanceledCopy",
      u"CanceledDelete", u"CanceledConflictProcessing", u"Failed", u"FailedDownload", u"FailedUpload",
      u"FailedRename", u"FailedMove", u"FailedCopy", u"FailedDelete", u"FailedConflictProcessing", u"Retry",
  };
  const auto value = static_cast<std::int32_t>(status);
  return value >= 0 && value < static_cast<std::int32_t>(std::size(kNames)) ? kNames[value] : u"Unknown";
}
