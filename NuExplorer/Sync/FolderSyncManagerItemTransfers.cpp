// The engine's transfers of one item: the free-space check of the local
// volume, the item's states, its row after a success and its fail item
// after a failure.
#include "NuExplorer/Sync/FolderSyncManager.h"

#include <stack>
#include <utility>

#include "NuExplorer/ServerManager/ListedItemHint.h"
#include "NuExplorer/Sync/LastSyncError.h"
#include "NuExplorer/Sync/LocalFileAttribute.h"
#include "NuExplorer/Sync/LocalFileStatus.h"
#include "NuExplorer/Sync/ServerFileAttribute.h"
#include "NuExplorer/Sync/SyncLog.h"
#include "NuExplorer/Sync/SyncStepObserver.h"
#include "NuExplorer/Sync/SyncPathRules.h"
#include "OrbFileSystem/OrbFileSystem.h"

namespace {

constexpr int kDone = 101;
constexpr std::uint64_t kMinimumFreeSpace = 1073741824;  // 1 GiB

// The local item is as it was when the transfer started.
bool Unchanged(const FileAttributeInterface& before, const FileAttributeInterface& after) {
  // An item that could not be read, or is gone, counts as changed. Size alone would miss an edit
  // of equal length, so the write time is compared too, in ticks.
  return before.IsValid() && before.Exists() && after.IsValid() && after.Exists() &&
         before.IsDirectory() == after.IsDirectory() && before.GetFileSize() == after.GetFileSize() &&
         OrbCommon::TicksOf(before.GetLastWriteTime()) == OrbCommon::TicksOf(after.GetLastWriteTime());
}

}  // namespace

// On false the fail item is set and the item's status finished, so callers only return. The
// available space is written only on true.
bool FolderSyncManager::CheckLocalSpace(const WinPath& localPath, FileAttributesInterface& folder1,
                                        FileAttributesInterface& folder2, SyncFolderInterface& syncFolder,
                                        const FileAttributeInterface& attribute, bool upload,
                                        std::uint64_t* available) {
  const std::string& accountId = syncFolder.GetAccountId();
  const SyncStatus failed = upload ? SyncStatus::FailedUpload : SyncStatus::FailedDownload;
  std::error_code error;
  const std::filesystem::space_info space =
      OrbFileSystem::SpaceOfNearestExisting(WinPath(OrbFileSystem::ToLongPath(localPath)), error);
  if (error) {
    SyncLogger().Warn("File system error (Error code: {}, Error message: {})", error.value(), error.message());
    // Must come before SetSyncFailItem, which reads the thread's last error and clears it.
    SetLastSyncError(SyncFailType::System, error.value());
    SetSyncFailItem(SyncResult::FileSystemError, localPath, folder1, folder2, syncFolder, attribute.IsDirectory());
    FinishSyncStatus(accountId, localPath, failed);
    return false;
  }
  // The limit holds for uploads as well as downloads. Exactly 1073741824 free bytes pass; one byte
  // fewer fails.
  if (space.available < kMinimumFreeSpace) {
    SyncLogger().Warn(
        "The storage space of the drive ({}, {}) to which the local sync folder belongs is less than the minimum "
        "required sync capacity ({}).",
        localPath.root_path().native(), static_cast<std::uint64_t>(space.available), kMinimumFreeSpace);
    SetSyncFailItem(SyncResult::LocalSpaceLimit, localPath, folder1, folder2, syncFolder, attribute.IsDirectory());
    FinishSyncStatus(accountId, localPath, failed);
    if (m_host) m_host->RefreshSync11Setting(u"notEnoughDiskCapacity");
    return false;
  }
  *available = space.available;
  return true;
}

// True means that nothing failed, not that the server has the item in its present state: a
// canceled upload and a file saved during its upload return true as well. A failed space check
// returns false before the server is touched.
bool FolderSyncManager::Upload(const WinPath& localPath, const WinPath& serverPath, FileAttributesInterface& folder1,
                               FileAttributesInterface& folder2, SyncFolderInterface& syncFolder,
                               const FileAttributeInterface& attribute) {
  const std::string& accountId = syncFolder.GetAccountId();
  const auto stored = GetDatabaseFileAttribute(localPath, folder1, folder2, syncFolder);
  auto publishPending = [&] {
    PublishState(syncFolder, localPath, SyncStatus::PendingUpload, attribute.GetFileSize(), attribute.IsDirectory());
  };
  // A folder that already has a row is not announced as pending or uploading; files and new
  // folders are.
  if (!stored || !stored->IsDirectory()) {
    publishPending();
    UpdateSyncStatus(accountId, localPath, SyncStatus::Uploading);
  }
  std::uint64_t available = 0;
  if (!CheckLocalSpace(localPath, folder1, folder2, syncFolder, attribute, true, &available)) return false;

  // The row holds what was uploaded: the attributes the upload started from.
  const LocalFileAttribute before(localPath);
  if (syncFolder.Upload(localPath, serverPath)) {
    const LocalFileAttribute after(localPath);
    // Folders are exempt, because the write time of a folder moves whenever an entry is made or
    // removed in it.
    if (!before.IsDirectory() && !Unchanged(before, after)) {
      // Saved during the upload: the save's own change brings it across.
      SyncLogger().Info("The local file ({}) changed during its upload; no row is written.", localPath.native());
      DeleteSyncRows(folder1, syncFolder, localPath);
      FinishSyncStatus(accountId, localPath, SyncStatus::CanceledUpload);
      return true;
    }
    // The row gets the attributes read before the transfer. If they were read afterwards, a save
    // that slipped in between would be recorded as uploaded.
    if (WriteSyncRow(folder1, syncFolder, localPath, before) == kDone) {
      ObserveSyncStep("upload.row");
      FinishSyncStatus(accountId, localPath, SyncStatus::Uploaded);
      return true;
    }
    SyncLogger().Warn("Failed to update sync DB ({})", localPath.native());
    // The server has the item by now, yet it is recorded as failed: without a row, later
    // comparisons do not know what was last in step.
    SetSyncFailItem(SyncResult::DatabaseUpdateFail, localPath, folder1, folder2, syncFolder, attribute.IsDirectory());
    FinishSyncStatus(accountId, localPath, SyncStatus::FailedUpload);
    return false;
  }
  // The error has to be looked at here, while it is still set. A cancel leaves no fail item and is
  // no failure to the caller.
  if (GetLastSyncError().type == SyncFailType::Cancel) {
    SyncLogger().Info("Cancel upload({} → {})", localPath.native(), serverPath.native());
    FinishSyncStatus(accountId, localPath, SyncStatus::CanceledUpload);
    return true;
  }
  if (!IsNameStartingWithTilde(localPath))
    SyncLogger().Warn("Upload failed({} → {})", localPath.native(), serverPath.native());
  // Stands before SetSyncFailItem, after which the thread's last error is empty.
  AlertIfDataCapacityExceeded(folder1.GetSyncPath(), folder2.GetSyncPath());
  SetSyncFailItem(SyncResult::UploadFail, localPath, folder1, folder2, syncFolder, attribute.IsDirectory());
  // A folder with a row skipped this at the start, so its size and type are published before the
  // failed state is set.
  publishPending();
  FinishSyncStatus(accountId, localPath, SyncStatus::FailedUpload);
  return false;
}

// A folder is made locally together with its missing parents; a file is fetched and its row
// written from what landed on disk. As in Upload, true also covers a cancel.
bool FolderSyncManager::Download(const WinPath& localPath, const WinPath& serverPath,
                                 FileAttributesInterface& folder1, FileAttributesInterface& folder2,
                                 SyncFolderInterface& syncFolder, const FileAttributeInterface& attribute) {
  const std::string& accountId = syncFolder.GetAccountId();
  PublishState(syncFolder, localPath, SyncStatus::PendingDownload, attribute.GetFileSize(), attribute.IsDirectory());
  if (!attribute.IsDirectory()) {
    std::uint64_t available = 0;
    if (!CheckLocalSpace(localPath, folder1, folder2, syncFolder, attribute, false, &available)) return false;
    // The second of two checks. With 2 GiB free, a 3 GiB file passes the fixed minimum but is
    // refused here; a file exactly as large as the free space goes ahead.
    if (available < attribute.GetFileSize()) {
      SyncLogger().Warn(
          "The storage space on the drive ({}, {}) that contains the local sync folder is smaller than the file you "
          "are trying to download ({}).",
          localPath.root_path().native(), available, attribute.GetFileSize());
      SetSyncFailItem(SyncResult::LocalSpaceLimit, localPath, folder1, folder2, syncFolder, false);
      FinishSyncStatus(accountId, localPath, SyncStatus::FailedDownload);
      return false;
    }
  }
  UpdateSyncStatus(accountId, localPath, SyncStatus::Downloading);

  if (attribute.IsDirectory()) {
    // The missing folders from the item up, then made top first.
    std::stack<std::pair<WinPath, WinPath>> missing;
    WinPath local = localPath, server = serverPath;
    DWORD error = 0;
    // Climbs until a folder exists, moving the local and server paths up together. For C:\A\B\C
    // where only C:\A exists, C and then B are pushed; the stack gives back B first, so each
    // folder is made inside an existing parent.
    for (;;) {
      WIN32_FILE_ATTRIBUTE_DATA data{};
      const DWORD status = LocalFileStatus::Query(OrbFileSystem::ToLongPath(local), data);
      if (status == 0) break;
      // Only a missing item sends the walk further up. Any other status is kept and reported once
      // the folders already collected are dealt with.
      if (!LocalFileStatus::IsMissing(status)) {
        error = status;
        break;
      }
      missing.emplace(local, server);
      const WinPath parent = local.parent_path();
      // The parent of a root is the root itself, and a relative path runs out into an empty one.
      // Without this test the walk would never end when the drive is gone.
      if (parent == local || parent.empty()) break;
      local = parent;
      server = server.parent_path();
    }
    while (!missing.empty()) {
      const auto [folder, serverFolder] = missing.top();
      missing.pop();
      syncFolder.CreateDirectoryForFolder1(folder);
      // Each folder gets its row right after it is made, so an early return leaves the rows of the
      // upper folders in place.
      if (!UpdateDatabasePath(folder, folder1, folder2, syncFolder)) return false;
    }
    if (error) {
      SyncLogger().Warn("Failed to create local path ({}) (Error code: {}, Error message: {})", localPath.native(),
                        error, LocalFileStatus::SystemMessage(error));
      SetLastSyncError(SyncFailType::System, error);
      SetSyncFailItem(SyncResult::LocalPathCreateFail, localPath, folder1, folder2, syncFolder, true);
      FinishSyncStatus(accountId, localPath, SyncStatus::FailedDownload);
      return false;
    }
    FinishSyncStatus(accountId, localPath, SyncStatus::Downloaded);
    return true;
  }

  // The download lands only over what the decision saw: nothing, or the
  // local file as it is now; a save made meanwhile stays.
  const LocalFileAttribute seen(localPath);
  // Three cases are kept apart: no value when the local item could not be read, a default item
  // when nothing is there, and size and write time when something is.
  std::optional<ExpectedLocalItem> expected;
  if (seen.IsValid())
    expected = seen.Exists() ? ExpectedLocalItem{true, seen.GetFileSize(), seen.GetLastWriteTime()} : ExpectedLocalItem{};
  // The item the decision saw in the listing is the one fetched.
  const auto* listed = dynamic_cast<const ServerFileAttribute*>(&attribute);
  // Nothing passes this object on; it is a named local so that it lives across the Download call
  // below. An unnamed temporary would be gone before the call starts.
  const ListedItemHint hint(CString(serverPath.native()), listed ? CString(listed->GetFileId()) : CString(),
                            listed ? CString(listed->GetDownloadUrl()) : CString());
  if (syncFolder.Download(serverPath, localPath, attribute.GetFileSize(), attribute.GetLastWriteTime(), expected)) {
    // Unlike Upload, the row is written from a fresh read, because the file on disk is now the one
    // that came down.
    if (UpdateSyncInformation(folder1, syncFolder, localPath)) {
      FinishSyncStatus(accountId, localPath, SyncStatus::Downloaded);
      return true;
    }
    SyncLogger().Warn("Failed to update sync DB ({})", localPath.native());
    SetSyncFailItem(SyncResult::DatabaseUpdateFail, localPath, folder1, folder2, syncFolder, false);
    FinishSyncStatus(accountId, localPath, SyncStatus::FailedDownload);
    return false;
  }
  // Tested before SetSyncFailItem for the same reason as in Upload: the type is cleared there.
  if (GetLastSyncError().type == SyncFailType::Cancel) {
    SyncLogger().Info("Cancel download ({} → {})", serverPath.native(), localPath.native());
    FinishSyncStatus(accountId, localPath, SyncStatus::CanceledDownload);
    return true;
  }
  SyncLogger().Warn("Download failed ({} → {})", serverPath.native(), localPath.native());
  SetSyncFailItem(SyncResult::DownloadFail, localPath, folder1, folder2, syncFolder, false);
  FinishSyncStatus(accountId, localPath, SyncStatus::FailedDownload);
  return false;
}
