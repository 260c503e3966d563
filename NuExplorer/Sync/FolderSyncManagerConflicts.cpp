// Settling an item that changed on both sides: no real conflict when both
// are equal now, both are folders or the contents are byte-equal; else two
// copies on each side, Conflict_Local_ and Conflict_Server_, made in one
// undoable transaction and listed as a conflict.
#include "NuExplorer/Sync/FolderSyncManager.h"

#include <array>

#include "NuExplorer/Sync/ConflictCopyPath.h"
#include "NuExplorer/Sync/LastSyncError.h"
#include "NuExplorer/Sync/SyncLog.h"
#include "NuExplorer/Sync/SyncTransaction.h"
#include "OrbCommon/IsoTime.h"
#include "OrbFileSystem/OrbFileSystem.h"
#include "security/Digest.h"

namespace {

using namespace SyncTransaction;

// The highest number tried. ChooseNames also tries the plain set first, which makes 101 attempts
// in all.
constexpr int kNumberedSets = 100;

// The first word of each name is the side the copy stands on, the rest is whose content it holds.
// localServerCopy is the server's version in folder 1, and serverLocalCopy is the local version in
// folder 2.
struct ConflictNames {
  WinPath localCopy, localServerCopy, serverLocalCopy, serverCopy;
};

// All four names share one number, so the copies of one conflict can be recognized as a set on
// both sides.
ConflictNames MakeNames(const WinPath& localPath, const WinPath& serverPath, std::optional<std::int32_t> number) {
  return {MakeConflictCopyPath(localPath, kConflictLocalPrefix, number),
          MakeConflictCopyPath(localPath, kConflictServerPrefix, number),
          MakeConflictCopyPath(serverPath, kConflictLocalPrefix, number),
          MakeConflictCopyPath(serverPath, kConflictServerPrefix, number)};
}

// A name is free only when it could be read and nothing stands there: a
// name that cannot be read is taken for every set.
bool IsFree(FileAttributesInterface& side, const WinPath& path) {
  const auto attribute = side.MakeFileAttribute(path);
  return attribute && attribute->IsValid() && !attribute->Exists();
}

// A set is used only if all four names are free. If just the server copy's plain name is taken in
// folder 2, the whole plain set is dropped and number 1 is tried for all four. Gives nullopt when
// number 100 is taken too.
std::optional<ConflictNames> ChooseNames(FileAttributesInterface& folder1, FileAttributesInterface& folder2,
                                         const WinPath& localPath, const WinPath& serverPath) {
  for (int n = 0; n <= kNumberedSets; ++n) {
    const ConflictNames names =
        MakeNames(localPath, serverPath, n == 0 ? std::nullopt : std::optional<std::int32_t>(n));
    if (IsFree(folder1, names.localCopy) && IsFree(folder1, names.localServerCopy) &&
        IsFree(folder2, names.serverLocalCopy) && IsFree(folder2, names.serverCopy))
      return names;
  }
  return std::nullopt;
}

// Seconds since 1970.
std::int64_t Seconds(OrbCommon::FileTime time) {
  // Rounds down also before 1970: half a second before the epoch gives -1, not 0.
  return std::chrono::floor<std::chrono::seconds>(OrbCommon::FileClock::ToSys(time)).time_since_epoch().count();
}

}  // namespace

// Returns true when the item is settled, with or without copies, and false after recording a fail
// item. Before anything is renamed it looks for cheaper ways out: equal attributes, two folders,
// equal contents.
bool FolderSyncManager::ConflictProcess(FileAttributesInterface& folder1, FileAttributesInterface& folder2,
                                        SyncFolderInterface& syncFolder, const FileAttributeInterface& local,
                                        const FileAttributeInterface& server, const std::u16string& scenario) {
  const std::string& accountId = syncFolder.GetAccountId();
  const WinPath localPath = local.GetPath();
  const WinPath serverPath = server.GetPath();
  // Both sides are read again, because they may have changed since the comparison that found the
  // conflict.
  std::unique_ptr<FileAttributeInterface> freshLocal = folder1.MakeFileAttribute(localPath);
  std::unique_ptr<FileAttributeInterface> freshServer = folder2.MakeFileAttribute(serverPath);
  const bool localThere = freshLocal && freshLocal->IsValid() && freshLocal->Exists();
  const bool serverThere = freshServer && freshServer->IsValid() && freshServer->Exists();
  const std::int64_t localUnix = localThere ? Seconds(freshLocal->GetLastWriteTime()) : 0;
  const std::u16string localText = OrbCommon::UnixTimeToIsoString(localUnix, 25).GetString();
  const bool isDirectory = localThere && freshLocal->IsDirectory();
  bool failed = false;

  // Each branch either returns or sets failed. If none applies, a real conflict is left for the
  // code below. The failure is reported later, after the item has been shown as being in conflict
  // processing.
  if (!localThere || !serverThere) {
    SyncLogger().Warn("The conflict process cannot be performed because the path does not exist. ({}, {})",
                      localThere, serverThere);
    failed = true;
  } else if (IsSameFileAttribute(*freshLocal, *freshServer)) {
    // The sides have become equal in the meantime, so a fresh row is enough.
    if (UpdateDatabasePath(localPath, folder1, folder2, syncFolder)) return true;
    SyncLogger().Warn("Failed to update sync DB: {}", localPath.native());
    SetLastSyncError(SyncFailType::Logic, 0);
    failed = true;
  } else if (server.IsEncrypted()) {
    // A locked server item gets its own reason, NotAllowedLockFile. That is why this branch
    // publishes and finishes by itself instead of using the common failure path, which would
    // record ConflictProcessFail.
    SyncLogger().Warn("Folder2 is password locked({} ↔ {})", localPath.native(), serverPath.native());
    PublishState(syncFolder, localPath, SyncStatus::PendingConflictProcessing, std::nullopt, isDirectory);
    UpdateSyncStatus(accountId, localPath, SyncStatus::ConflictProcessing);
    SetSyncFailItem(SyncResult::NotAllowedLockFile, localPath, folder1, folder2, syncFolder);
    FinishSyncStatus(accountId, localPath, SyncStatus::Failed);
    return false;
  } else if (local.IsDirectory() && server.IsDirectory()) {
    SyncLogger().Info("Folder conflict({} ↔ {})", localPath.native(), serverPath.native());
    // Two folders need no copies: the local one takes the server's write time and the row is
    // renewed. Both steps are attempted even if the first fails, and either failure fails the
    // item.
    bool ok = true;
    if (!syncFolder.LastWriteTimeForFolder1(localPath, freshServer->GetLastWriteTime())) {
      SyncLogger().Warn("Failed to update local path last modified time: {}", localPath.native());
      SetLastSyncError(SyncFailType::Logic, 0);
      ok = false;
    }
    if (!UpdateDatabasePath(localPath, folder1, folder2, syncFolder)) {
      SyncLogger().Warn("Failed to update sync DB: {}", localPath.native());
      SetLastSyncError(SyncFailType::Logic, 0);
      ok = false;
    }
    if (ok) return true;
    failed = true;
  }

  PublishState(syncFolder, localPath, SyncStatus::PendingConflictProcessing, std::nullopt, isDirectory);
  UpdateSyncStatus(accountId, localPath, SyncStatus::ConflictProcessing);
  // The callers choose the final state: Failed when the conflict could not be taken up at all,
  // FailedConflictProcessing once work on names, hashes or copies has begun.
  auto fail = [&](SyncStatus state, std::optional<bool> kind) {
    SetSyncFailItem(SyncResult::ConflictProcessFail, localPath, folder1, folder2, syncFolder, kind);
    FinishSyncStatus(accountId, localPath, state);
    return false;
  };
  if (failed) return fail(SyncStatus::Failed, std::nullopt);
  // A file on one side and a folder on the other have no common content to compare or copy.
  if (freshLocal->IsDirectory() != freshServer->IsDirectory()) {
    SyncLogger().Warn("Files and folders with the same name cannot be synchronized. (Folder1({}) != Folder2({}))",
                      freshLocal->IsDirectory(), freshServer->IsDirectory());
    return fail(SyncStatus::Failed, std::nullopt);
  }
  // All names are fixed before the first change, so running out of them leaves both sides as they
  // were.
  const std::optional<ConflictNames> names = ChooseNames(folder1, folder2, localPath, serverPath);
  if (!names) {
    SyncLogger().Warn("Conflict process failed ({}, {}): Unable to create file for conflict handling.",
                      localPath.native(), serverPath.native());
    return fail(SyncStatus::FailedConflictProcessing, isDirectory);
  }

  const std::uint64_t localSize = freshLocal->GetFileSize(), serverSize = freshServer->GetFileSize();
  const std::int64_t localTime = OrbCommon::TicksOf(freshLocal->GetLastWriteTime());
  const std::int64_t serverTime = OrbCommon::TicksOf(freshServer->GetLastWriteTime());
  // Contents of different length cannot be equal, so the server's hash is requested only when the
  // sizes agree. Otherwise the code goes straight on to the copies.
  if (localSize == serverSize) {
    SyncLogger().Warn("from {} Two conflicting files have the same size: {}({}, {}|{}) ↔ {}({}, {})", scenario,
                      localPath.native(), localSize, localTime, localText, serverPath.native(), serverSize,
                      serverTime);
    // Ticks to whole seconds, truncated toward zero: a difference of 25000000 ticks is logged as
    // 2. A negative value means that the local file is older.
    SyncLogger().Warn("Difference in last modified time of two conflicting files: {}",
                      (localTime - serverTime) / 10000000);
    GetHashCommand hash(&syncFolder, serverPath);
    MacroCommand hashing({&hash});
    if (!hashing.Excute()) {
      SyncLogger().Warn("Conflict process failed({}, {})", localPath.native(), serverPath.native());
      return fail(SyncStatus::FailedConflictProcessing, isDirectory);
    }
    if (OrbCommon::GetFileSha1Hex(OrbFileSystem::ToLongPath(localPath)) == hash.Hash()) {
      SyncLogger().Warn("from {} Two conflicting hashes are equal: {}({}, {}|{}) ↔ {}({}, {})", scenario,
                        localPath.native(), localSize, localTime, localText, serverPath.native(), serverSize,
                        serverTime);
      // The contents are equal and just the times differ. The local file takes the server's time,
      // which setTime gets from serverAttribute, so that command must stand before it in the list.
      FileAttributeCommand serverAttribute(freshServer);
      LastWriteTimeCommandForFolder1 setTime(&syncFolder, &serverAttribute, localPath);
      UpdateCommandForSyncFolderDatabase row(this, folder1, folder2, syncFolder, localPath, accountId);
      MacroCommand settle({&serverAttribute, &setTime, &row});
      if (settle.Excute()) {
        SyncLogger().Warn("If the hash is the same, conflict handling skip({}, {})", localPath.native(),
                          serverPath.native());
        // Ends as plain Done and adds nothing to the conflict list, because no copies were made.
        FinishSyncStatus(accountId, localPath, SyncStatus::Done);
        return true;
      }
      settle.Undo();
      SyncLogger().Warn("Conflict process failed ({}, {})", localPath.native(), serverPath.native());
      return fail(SyncStatus::FailedConflictProcessing, isDirectory);
    }
    SyncLogger().Warn("from {} The two conflicting hashes are different: {}({}, {}|{}) ↔ {}({}, {})", scenario,
                      localPath.native(), localSize, localTime, localText, serverPath.native(), serverSize,
                      serverTime);
  }

  // These objects only describe the steps; nothing is changed before copies.Excute(). They are
  // handed over by address, so they must outlive the macro command.
  DownloadCommand download(&syncFolder, serverPath, names->localServerCopy, serverSize);
  RenameCommandForFolder1 renameLocal(&syncFolder, localPath, names->localCopy);
  RenameCommandForFolder2 renameServer(&syncFolder, serverPath, names->serverCopy);
  UploadCommand upload(&syncFolder, names->localCopy, names->serverLocalCopy);
  FileAttributeCommand localAttribute(freshLocal);
  UpdateCommandForSyncFolderDatabase localCopyRow(this, folder1, folder2, syncFolder, names->localCopy, accountId);
  FileAttributeCommand serverAttribute(freshServer);
  LastWriteTimeCommandForFolder1 serverTimeOnCopy(&syncFolder, &serverAttribute, names->localServerCopy);
  UpdateCommandForSyncFolderDatabase serverCopyRow(this, folder1, folder2, syncFolder, names->localServerCopy,
                                                   accountId);
  // After both renames nothing stands under the original name on either side, so its stored rows
  // must go too. Left behind, they would describe an item that no longer exists.
  DeleteCommandForSyncFolderDatabase conflictedRows(this, folder1, localPath, accountId);
  // The order matters. The server file is downloaded while it still has its old name, and the
  // upload reads the renamed local copy, so it must follow the local rename. The time of the
  // downloaded copy is set after serverAttribute has run and before that copy's row is written.
  MacroCommand copies({&download, &renameLocal, &renameServer, &upload, &localAttribute, &localCopyRow,
                       &serverAttribute, &serverTimeOnCopy, &serverCopyRow, &conflictedRows},
                      "conflict");
  if (copies.Excute()) {
    // The conflict is listed only after every step has succeeded. The entry carries the write
    // times from the original comparison, not those read again above.
    m_conflicts.Add(accountId, localPath, names->localCopy, local.GetLastWriteTime(), names->localServerCopy,
                    server.GetLastWriteTime());
    SyncLogger().Warn("Conflict handling complete ({}, {})", localPath.native(), serverPath.native());
    FinishSyncStatus(accountId, localPath, SyncStatus::DoneConflictProcessing);
    return true;
  }
  // Undoing runs further operations that could replace the last error. It is saved and put back so
  // that the recorded failure names the step that really broke.
  const LastSyncError failure = GetLastSyncError();
  copies.Undo();
  GetLastSyncError() = failure;
  SyncLogger().Warn("Conflict process failed ({}, {})", localPath.native(), serverPath.native());
  return fail(SyncStatus::FailedConflictProcessing, isDirectory);
}
