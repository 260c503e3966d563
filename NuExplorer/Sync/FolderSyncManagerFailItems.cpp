// The fail items of the engine: a failed path becomes a fail item with its
// reason refined from the thread's last sync error; the row of an item that
// came into step; the counts the user interface shows.
#include "NuExplorer/Sync/FolderSyncManager.h"

#include <algorithm>

#include "NuExplorer/Sync/FailReasonRemap.h"
#include "NuExplorer/Sync/LastSyncError.h"
#include "NuExplorer/Sync/LocalFileAttribute.h"
#include "NuExplorer/Sync/SyncLog.h"
#include "NuExplorer/Sync/SyncPathRules.h"
#include "NuExplorer/Sync/SyncRootBranches.h"
#include "OrbDatabase/SQLite3Manager.h"

namespace {

// The code WriteSyncRow gives back once the row is written; UpdateSyncInformation takes every
// other value as a failed write.
constexpr int kDone = 101;

}  // namespace

// Takes the reason for the failure from two places: the argument, and the thread's last sync
// error, which it copies and clears at once. Callers must therefore set that error before the
// call, and a second call in a row finds none. True is returned on every path, also when nothing
// is recorded.
bool FolderSyncManager::SetSyncFailItem(SyncResult reason, const WinPath& localPath, FileAttributesInterface& folder1,
                                        FileAttributesInterface& folder2, SyncFolderInterface& syncFolder,
                                        std::optional<bool> isDirectory) {
  const LastSyncError error = GetLastSyncError();
  GetLastSyncError() = LastSyncError{SyncFailType::NotFailed, 0, {}};
  // Names that start with a tilde get no fail item, but their error is already cleared by now, so
  // it cannot stick to the next path.
  if (IsNameStartingWithTilde(localPath)) {
    SyncLogger().Info("Sync failed, but path is not failed: {}", localPath.native());
    return true;
  }

  SyncFailRecord record;
  record.accountId = syncFolder.GetAccountId();
  record.syncType = syncFolder.GetSyncType();
  record.localBasePath = folder1.GetSyncPath();
  record.serverBasePrefixPath = folder2.GetBasePath();
  record.serverVirtualFolder = folder2.GetVirtualFolder();
  record.serverBasePostfixPath = folder2.GetPostfixPath();
  const auto [base, vf, relative] = folder1.GetDecompositor().DecomposeInto3Parts(localPath);
  record.localVirtualFolder = vf;
  record.relativePath = relative;
  record.errorCode = error.code;
  record.errorMessage = error.message;
  record.isDirectory = isDirectory;
  SyncLogger().Warn("Synchronization failure information: Path: {}, SyncResult: {}, SyncFailType: {}, Error code: {}(0x{:X})",
                    localPath.native(), ToString(reason), SyncFailTypeToText(error.type), error.code, error.code);

  FailReasonContext context;
  // Only this server error depends on where the item lies, so the branch lookup is made for it
  // alone.
  if (error.type == SyncFailType::Server && error.code == 1003)
    context.inReceivedShares = IsInReceivedSharesBranch(
        MakeVirtualFolderPath(folder2.GetLanguage(), folder2.GetSyncPath(), vf, relative));
  record.failReason = RemapFailReason(reason, error.type, error.code, context);
  // A conflict failure, or an error without a code, never costs the item its rows.
  if (reason != SyncResult::ConflictProcessFail && error.code != 0) {
    FailRowAction rows = FailRowActionOf(error.type, error.code);
    // Here the row goes only when the local item was read and is truly absent. Attributes that are
    // null or not valid prove nothing, so the row is kept.
    if (rows == FailRowAction::DeleteWhenLocalGone) {
      const auto local = folder1.MakeFileAttribute(localPath);
      rows = local && local->IsValid() && !local->Exists() ? FailRowAction::Delete : FailRowAction::Keep;
    }
    if (rows == FailRowAction::Delete && !DeleteTuples(record.accountId, folder1, localPath))
      SyncLogger().Warn("Sync DB update failed: Failed to delete path {}.", localPath.native());
  }
  // The fail item is set even when deleting the rows failed above.
  m_failList.Set(record);
  return true;
}

// Reads the local item from disk again and writes its row from that. On false it has set no fail
// item; Download does that itself.
bool FolderSyncManager::UpdateSyncInformation(FileAttributesInterface& folder1, SyncFolderInterface& syncFolder,
                                              const WinPath& localPath) {
  const LocalFileAttribute local(localPath);
  if (!local.IsValid() || !local.Exists()) {
    SyncLogger().Warn("Sync Folder DB Update Error({} does NOT exist)", localPath.native());
    return false;
  }
  const int code = WriteSyncRow(folder1, syncFolder, localPath, local);
  if (code == kDone) return true;
  SyncLogger().Warn("Sync Folder DB Update Error({}[{}]): {}", std::string(OrbDatabase::ErrorText(code)), code,
                    localPath.native());
  return false;
}

std::uint64_t FolderSyncManager::GetFailAndConflictCount(const std::string& accountId) {
  const std::int64_t conflicts = m_conflicts.Count(accountId);
  const std::int64_t failed = m_failList.ShownCount(accountId);
  // Each count is raised to zero on its own before the sum: -1 conflicts and 3 failed items give
  // 3, not 2, and a negative total cannot wrap into a huge unsigned number.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(conflicts, 0) + std::max<std::int64_t>(failed, 0));
}
