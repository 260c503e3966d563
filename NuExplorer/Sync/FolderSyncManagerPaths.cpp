// Row upkeep of sync_table for one local path, deletions of an item on one
// side with its rows, and the checks that decide whether an item may sync.
#include "NuExplorer/Sync/FolderSyncManager.h"

#include "NuExplorer/Sync/GuardedDeletion.h"
#include "NuExplorer/Sync/LastSyncError.h"
#include "NuExplorer/Sync/LocalFileAttribute.h"
#include "NuExplorer/Sync/SyncLog.h"
#include "NuExplorer/Sync/SyncPathRules.h"
#include "NuExplorer/Sync/SyncRootBranches.h"
#include "OrbDatabase/SQLite3Manager.h"

namespace {

// Equals SQLite's SQLITE_DONE, the code of a statement stepped to its end. Only this value counts
// as success below, so even SQLITE_OK (0) from a row call would be handled as a failure.
constexpr int kDone = 101;
// Server codes as they are kept in the last sync error: this one is compared with the error found
// after a cloud deletion, the next one is stored by CheckServerPath itself.
constexpr std::int64_t kLockedFile = 4049;
constexpr std::int64_t kResourceHasVirus = 4029;

// Only writes the log line. Recording the fail item and closing the status stay with the caller,
// since they differ between the callers.
void LogDatabaseFailure(int code, const WinPath& path) {
  SyncLogger().Warn("Failed to update sync DB({}[{}]): {}", std::string(OrbDatabase::ErrorText(code)), code,
                    path.native());
}

// A null attribute gives an empty optional, not false, so "kind unknown" stays distinct from "is a
// file" in fail items and status records.
std::optional<bool> DirectoryOf(const FileAttributeInterface* attribute) {
  return attribute ? std::optional<bool>(attribute->IsDirectory()) : std::nullopt;
}

}  // namespace

// Builds a whole status record, stamped with the current time. FinishSyncStatus and
// UpdateSyncStatus take only account, path and status, so size and kind can reach the record only
// through this call; that is why failures first publish Pending and then finish as Failed. Pass
// nullopt for a value that was not read.
void FolderSyncManager::PublishState(SyncFolderInterface& syncFolder, const WinPath& localPath, SyncStatus state,
                                     std::optional<std::uint64_t> size, std::optional<bool> isDirectory) {
  SyncStatusInformation record;
  record.state = state;
  record.fileSize = size;
  record.isDirectory = isDirectory;
  record.occurrenceTime = SyncStatusNow();
  PublishSyncStatus(syncFolder.GetAccountId(), localPath, std::move(record));
}

// Reads the item from disk and writes its row. True means the row was stored. Each failure leaves
// a fail item and a status finished as Failed, so the caller need not report it again. A
// successful write publishes nothing; finishing the status is then up to the caller.
bool FolderSyncManager::UpdateDatabasePath(const WinPath& localPath, FileAttributesInterface& folder1,
                                           FileAttributesInterface& folder2, SyncFolderInterface& syncFolder) {
  const std::string& accountId = syncFolder.GetAccountId();
  const LocalFileAttribute local(localPath);
  if (!local.IsValid() || !local.Exists()) {
    // A row written from a failed query would claim an item nobody read.
    SyncLogger().Warn("Failed to get local path attribute: {}", localPath.native());
    // An item that is merely absent was queried without trouble, so only a failed query has an
    // error type and code to hand over.
    if (!local.IsValid()) SetLastSyncError(local.GetErrorType(), local.GetErrorCode());
    PublishState(syncFolder, localPath, SyncStatus::Pending, std::nullopt, std::nullopt);
    SetSyncFailItem(SyncResult::LocalPathAttributeGetFail, localPath, folder1, folder2, syncFolder);
    FinishSyncStatus(accountId, localPath, SyncStatus::Failed);
    return false;
  }
  const int code = WriteSyncRow(folder1, syncFolder, localPath, local);
  if (code == kDone) return true;
  LogDatabaseFailure(code, localPath);
  // The attributes were read before the write failed, so size and kind can be given here, unlike
  // in the branch above.
  PublishState(syncFolder, localPath, SyncStatus::Pending, local.GetFileSize(), local.IsDirectory());
  SetSyncFailItem(SyncResult::DatabaseUpdateFail, localPath, folder1, folder2, syncFolder, local.IsDirectory());
  FinishSyncStatus(accountId, localPath, SyncStatus::Failed);
  return false;
}

// Removes rows only and touches neither the local nor the cloud item. With publish false no status
// changes, but a failure is still logged and kept as a fail item, so the caller must act on the
// returned value.
bool FolderSyncManager::DeleteDatabasePath(const WinPath& localPath, FileAttributesInterface& folder1,
                                           FileAttributesInterface& folder2, SyncFolderInterface& syncFolder,
                                           bool publish) {
  const std::string& accountId = syncFolder.GetAccountId();
  const int code = DeleteSyncRows(folder1, syncFolder, localPath);
  if (code == kDone) {
    if (publish) FinishSyncStatus(accountId, localPath, SyncStatus::Done);
    return true;
  }
  LogDatabaseFailure(code, localPath);
  SetSyncFailItem(SyncResult::DatabaseUpdateFail, localPath, folder1, folder2, syncFolder);
  if (publish) {
    PublishState(syncFolder, localPath, SyncStatus::Pending, std::nullopt, std::nullopt);
    FinishSyncStatus(accountId, localPath, SyncStatus::Failed);
  }
  return false;
}

// Deletes the local item first and its rows second. If the rows went first and the deletion then
// failed, the item would remain on disk with no record of its last sync. The attribute may be
// null; it serves only to tell whether the item is a directory.
bool FolderSyncManager::DeleteFolder1Path(const WinPath& localPath, FileAttributesInterface& folder1,
                                          FileAttributesInterface& folder2, SyncFolderInterface& syncFolder,
                                          const FileAttributeInterface* attribute, bool toRecycleBin, bool publish) {
  const std::string& accountId = syncFolder.GetAccountId();
  const std::optional<bool> isDirectory = DirectoryOf(attribute);
  if (publish) {
    PublishState(syncFolder, localPath, SyncStatus::PendingDelete, std::nullopt, isDirectory);
    UpdateSyncStatus(accountId, localPath, SyncStatus::Deleting);
  }
  // The callbacks capture the parameters by reference, so the guard must not outlive this call.
  // The row callback drops the result code; the code that decides success is the one from
  // DeleteSyncRows further down.
  GuardedDeletion guard({folder1,
                         [&](const WinPath& path) { return GetDatabaseFileAttribute(path, folder1, folder2, syncFolder); },
                         [&](const WinPath& path) { return syncFolder.DeleteForFolder1(path, toRecycleBin); },
                         [&](const WinPath& path) { DeleteSyncRows(folder1, syncFolder, path); }});
  const GuardedDeletion::Match match = guard.Check(localPath, localPath);
  if (match == GuardedDeletion::Match::Differs) {
    SyncLogger().Warn("The local path ({}) changed since the last sync; it is kept.", localPath.native());
    // No deletion is tried in this case, so no failing call supplies an error. It is set here,
    // before the fail item is made, so that an older error does not stand for this one.
    SetLastSyncError(SyncFailType::Logic, 0);
  }
  // Gone counts as deleted without touching the disk, so leftover rows are still cleaned up. The
  // short circuit matters: DeleteForFolder1 runs only on Matches, and Differs gives false with the
  // item kept.
  const bool deleted = match == GuardedDeletion::Match::Gone ||
                       (match == GuardedDeletion::Match::Matches && syncFolder.DeleteForFolder1(localPath, toRecycleBin));
  if (deleted) {
    const int code = DeleteSyncRows(folder1, syncFolder, localPath);
    if (code == kDone) {
      if (publish) FinishSyncStatus(accountId, localPath, SyncStatus::Deleted);
      return true;
    }
    // The item is already off the disk here, yet the result is false because its rows remain. A
    // repeated call that finds it gone skips the deletion and goes straight to the rows.
    LogDatabaseFailure(code, localPath);
    SetSyncFailItem(SyncResult::DatabaseUpdateFail, localPath, folder1, folder2, syncFolder, isDirectory);
    if (publish) FinishSyncStatus(accountId, localPath, SyncStatus::FailedDelete);
    return false;
  }
  SyncLogger().Warn("Failed to delete local path ({})", localPath.native());
  SetSyncFailItem(SyncResult::LocalPathRemoveFail, localPath, folder1, folder2, syncFolder, isDirectory);
  if (publish) FinishSyncStatus(accountId, localPath, SyncStatus::FailedDelete);
  return false;
}

// Cloud counterpart of DeleteFolder1Path. The item is deleted by its server path, while rows,
// statuses and fail items are all keyed by the local path, so the two paths must belong to the
// same item.
bool FolderSyncManager::DeleteFolder2Path(const WinPath& localPath, const WinPath& serverPath,
                                          FileAttributesInterface& folder1, FileAttributesInterface& folder2,
                                          SyncFolderInterface& syncFolder, const FileAttributeInterface* attribute,
                                          bool publish) {
  const std::string& accountId = syncFolder.GetAccountId();
  const std::optional<bool> isDirectory = DirectoryOf(attribute);
  if (publish) {
    // Without an attribute there is no size or kind to put in a record, so only the status is
    // moved on.
    if (attribute) {
      PublishState(syncFolder, localPath, SyncStatus::PendingDelete, attribute->GetFileSize(), isDirectory);
    } else {
      UpdateSyncStatus(accountId, localPath, SyncStatus::Deleting);
    }
  }
  // The guard compares against folder2 because the item lies in the cloud, but rows are still
  // removed through folder1, as in the local case.
  GuardedDeletion guard({folder2,
                         [&](const WinPath& path) { return GetDatabaseFileAttribute(path, folder1, folder2, syncFolder); },
                         [&](const WinPath& path) { return syncFolder.DeleteForFolder2(path, true, false); },
                         [&](const WinPath& path) { DeleteSyncRows(folder1, syncFolder, path); }});
  const GuardedDeletion::Match match = guard.Check(localPath, serverPath);
  bool deleted = match == GuardedDeletion::Match::Gone;
  if (match == GuardedDeletion::Match::Matches) deleted = syncFolder.DeleteForFolder2(serverPath, true, false);
  // All failing exits below return through this helper, so with publish set none of them leaves
  // the status open at PendingDelete or Deleting.
  auto finishFailed = [&] {
    if (publish) FinishSyncStatus(accountId, localPath, SyncStatus::FailedDelete);
    return false;
  };
  if (deleted) {
    const int code = DeleteSyncRows(folder1, syncFolder, localPath);
    if (code == kDone) {
      if (publish) FinishSyncStatus(accountId, localPath, SyncStatus::Deleted);
      return true;
    }
    LogDatabaseFailure(code, localPath);
    SetSyncFailItem(SyncResult::DatabaseUpdateFail, localPath, folder1, folder2, syncFolder, isDirectory);
    return finishFailed();
  }
  if (match == GuardedDeletion::Match::Differs) {
    SyncLogger().Warn("The cloud path ({}) changed since the last sync; it is kept.", serverPath.native());
    SetLastSyncError(SyncFailType::Logic, 0);
  } else {
    SyncLogger().Warn("Failed to delete cloud path ({})", serverPath.native());
    // For a locked item the rows are dropped although the cloud item was not deleted. The call
    // still ends as a failure: with the rows gone it falls through to CloudPathRemoveFail, and if
    // they cannot be removed it reports DatabaseUpdateFail instead.
    if (GetLastSyncError().code == kLockedFile) {
      const int code = DeleteSyncRows(folder1, syncFolder, localPath);
      if (code != kDone) {
        LogDatabaseFailure(code, localPath);
        SetSyncFailItem(SyncResult::DatabaseUpdateFail, localPath, folder1, folder2, syncFolder, isDirectory);
        return finishFailed();
      }
    }
  }
  SetSyncFailItem(SyncResult::CloudPathRemoveFail, localPath, folder1, folder2, syncFolder, isDirectory);
  return finishFailed();
}

// Removes the local copy of an item whose server side may not be synced. It owns the status from
// PendingDelete to the end, so that the final status can name the cause: DeletedEncryptedFile if
// the server item is encrypted, otherwise DeletedRestrictedFile.
bool FolderSyncManager::DeleteFolder1PathForEncryption(const WinPath& localPath, FileAttributesInterface& folder1,
                                                       FileAttributesInterface& folder2,
                                                       SyncFolderInterface& syncFolder,
                                                       const FileAttributeInterface& local,
                                                       const FileAttributeInterface& server) {
  const std::string& accountId = syncFolder.GetAccountId();
  const bool encrypted = server.IsEncrypted();
  PublishState(syncFolder, localPath, SyncStatus::PendingDelete, std::nullopt, local.IsDirectory());
  UpdateSyncStatus(accountId, localPath, SyncStatus::Deleting);
  // Only the engine's own copy goes: an edited or unrowed one stays, with
  // the fail item that CheckServerPath made for it.
  GuardedDeletion guard({folder1,
                         [&](const WinPath& path) { return GetDatabaseFileAttribute(path, folder1, folder2, syncFolder); },
                         [&](const WinPath& path) { return syncFolder.DeleteForFolder1(path, false); },
                         [&](const WinPath& path) { DeleteSyncRows(folder1, syncFolder, path); }});
  // Checked ahead of DeleteFolder1Path, which makes the same check but would add a
  // LocalPathRemoveFail item for a changed copy. Leaving here avoids that second entry.
  if (guard.Check(localPath, localPath) == GuardedDeletion::Match::Differs) {
    SyncLogger().Warn("The local copy ({}) was changed since the last sync; it is kept.", localPath.native());
    FinishSyncStatus(accountId, localPath, SyncStatus::FailedDelete);
    return false;
  }
  // The first false bypasses the recycle bin. The second turns publishing off, since
  // DeleteFolder1Path would otherwise finish the status as Deleted or FailedDelete before the
  // lines below set theirs. A copy that is already gone also succeeds here once its rows are
  // removed.
  if (DeleteFolder1Path(localPath, folder1, folder2, syncFolder, &server, false, false)) {
    FinishSyncStatus(accountId, localPath,
                     encrypted ? SyncStatus::DeletedEncryptedFile : SyncStatus::DeletedRestrictedFile);
    return true;
  }
  SyncLogger().Warn("Failed to delete local sync path ({})", localPath.native());
  FinishSyncStatus(accountId, localPath, SyncStatus::FailedDelete);
  return false;
}

// Tests the name alone, so the item need not exist on either side. A refusal leaves a fail item
// but publishes no status.
bool FolderSyncManager::IsValidPath(const WinPath& localPath, const WinPath& serverPath,
                                    FileAttributesInterface& folder1, FileAttributesInterface& folder2,
                                    SyncFolderInterface& syncFolder) {
  // Only the third part is tested, so a name in the first two parts cannot exclude everything
  // beneath it.
  const auto [base, vf, relative] = folder1.GetDecompositor().DecomposeInto3Parts(localPath);
  if (!IsExcludedFileName(relative) && !IsDownloadTemporaryFile(relative)) return true;
  SyncLogger().Info("The path ({}, {}) is excluded from synchronization.", localPath.native(), serverPath.native());
  const LocalFileAttribute local(localPath);
  // The disk is read only to fill in the kind; a missing or unreadable item is still refused, with
  // its kind left empty.
  const std::optional<bool> isDirectory =
      local.IsValid() && local.Exists() ? std::optional<bool>(local.IsDirectory()) : std::nullopt;
  SetSyncFailItem(SyncResult::NotAllowedPath, localPath, folder1, folder2, syncFolder, isDirectory);
  return false;
}

// The order of the checks decides the outcome. An item both encrypted and infected leaves at the
// first check with just a log line, so its status is up to the caller. Infected or restricted
// items get a fail item and a Failed status here.
bool FolderSyncManager::CheckServerPath(const WinPath& localPath, const WinPath& serverPath,
                                        FileAttributesInterface& folder1, FileAttributesInterface& folder2,
                                        SyncFolderInterface& syncFolder, const FileAttributeInterface& server) {
  if (server.IsEncrypted()) {
    SyncLogger().Info("Encrypted files are excluded from synchronization. ({})", serverPath.native());
    return false;
  }
  // Has no initial value: each branch below must either set it or return before it is used.
  SyncResult reason;
  if (server.IsVirus()) {
    SyncLogger().Warn("Virus files are excluded from synchronization. ({})", localPath.native());
    // The finding comes from an attribute, not from a failed request, so the matching server code
    // is stored by hand for the fail item.
    SetLastSyncError(SyncFailType::Server, kResourceHasVirus);
    reason = SyncResult::Malware;
  } else if (server.IsCopyrighted() && IsInReceivedSharesBranch(serverPath)) {
    SyncLogger().Warn("Copyrighted files are excluded from synchronization. ({})", localPath.native());
    reason = SyncResult::MultimediaDownloadRestrict;
  } else {
    return true;
  }
  SetSyncFailItem(reason, localPath, folder1, folder2, syncFolder, server.IsDirectory());
  PublishState(syncFolder, localPath, SyncStatus::Pending, server.GetFileSize(), server.IsDirectory());
  FinishSyncStatus(syncFolder.GetAccountId(), localPath, SyncStatus::Failed);
  return false;
}

// Turns the result of a local attribute read into a go or no-go. Every result but Success ends
// with a fail item, a Failed status and false, including values this switch does not name.
bool FolderSyncManager::ValidateFolder1Attributes(FileAttributesInterface::Result result, const WinPath& localPath,
                                                  FileAttributesInterface& folder1, FileAttributesInterface& folder2,
                                                  SyncFolderInterface& syncFolder) {
  using Result = FileAttributesInterface::Result;
  switch (result) {
    case Result::Success: return true;
    case Result::AccessDenied:
      // Win32 ERROR_ACCESS_DENIED; the 87 in the next case is ERROR_INVALID_PARAMETER. The result
      // enum carries no system code, so it is restored here.
      SetLastSyncError(SyncFailType::System, 5);
      SetSyncFailItem(SyncResult::LocalPathAttributeGetFail, localPath, folder1, folder2, syncFolder, true);
      SyncLogger().Warn("Unable to get subpath({}) property.", localPath.native());
      break;
    case Result::InvalidParameter:
      SetLastSyncError(SyncFailType::System, 87);
      SetSyncFailItem(SyncResult::LocalPathAttributeGetFail, localPath, folder1, folder2, syncFolder, true);
      SyncLogger().Warn("The path is not allowed. (Path: {})", localPath.native());
      break;
    // No single system code fits the remaining results, so the last sync error is left as it
    // stands.
    default:
      SetSyncFailItem(SyncResult::FileSystemError, localPath, folder1, folder2, syncFolder, true);
      SyncLogger().Warn("File system error: {}", localPath.native());
      break;
  }
  // Shared by all failing cases, which leave the switch by break. Nothing was read, so size and
  // kind stay empty.
  PublishState(syncFolder, localPath, SyncStatus::Pending, std::nullopt, std::nullopt);
  FinishSyncStatus(syncFolder.GetAccountId(), localPath, SyncStatus::Failed);
  return false;
}

// Cloud counterpart of ValidateFolder1Attributes. It does not tell failures apart and leaves the
// last sync error untouched, so no other call that sets that error should come between the cloud
// query and this check.
bool FolderSyncManager::ValidateFolder2Attributes(FileAttributesInterface::Result result, const WinPath& localPath,
                                                  FileAttributesInterface& folder1, FileAttributesInterface& folder2,
                                                  SyncFolderInterface& syncFolder) {
  if (result == FileAttributesInterface::Result::Success) return true;
  SetSyncFailItem(SyncResult::CloudPathAttributeGetFail, localPath, folder1, folder2, syncFolder, true);
  SyncLogger().Warn("File system error: {}", localPath.native());
  PublishState(syncFolder, localPath, SyncStatus::Pending, std::nullopt, std::nullopt);
  FinishSyncStatus(syncFolder.GetAccountId(), localPath, SyncStatus::Failed);
  return false;
}
