// The comparisons of one item's local, server and stored state, and the one
// action each case calls for.
#include "NuExplorer/Sync/FolderSyncManager.h"

#include "NuExplorer/Sync/LastSyncError.h"
#include "NuExplorer/Sync/SyncLog.h"
#include "NuExplorer/Sync/SyncPathRules.h"
#include "NuExplorer/Sync/SyncRootBranches.h"
#include "OrbCommon/FileClock.h"

namespace {

using ComparisonResult = FolderSyncManager::ComparisonResult;

// Ticks of 100 nanoseconds between the start of 1601 and the start of 1970. Subtracting it moves a
// file time count to the Unix epoch.
constexpr std::int64_t kUnixEpochTicks = 116444736000000000;

// Null, unreadable and missing all give false here. A caller that must tell "unreadable" from "not
// there" has to test IsValid() first, as CompareGuards and CompareThree do.
bool Present(const FileAttributeInterface* attribute) {
  return attribute && attribute->IsValid() && attribute->Exists();
}

// Dereferences both pointers, so call it only after Present() has held for both.
bool Match(const FileAttributeInterface* a, const FileAttributeInterface* b) { return IsSameFileAttribute(*a, *b); }

// The result is still in 100-nanosecond ticks, not seconds: one second after the epoch gives
// 10000000. It serves the conflict log lines.
std::int64_t UnixTicks(const FileAttributeInterface& attribute) {
  return OrbCommon::TicksOf(attribute.GetLastWriteTime()) - kUnixEpochTicks;
}

ComparisonResult Ok(bool done) { return done ? ComparisonResult::Synchronized : ComparisonResult::Failed; }

}  // namespace

// One flag per thread, false at the start. BinaryComparison2 reads it to choose between queueing a
// pair sync and running one in place.
thread_local bool FolderSyncManager::t_onComparisonQueue = false;

// Runs the shared comparison with no pending parent deletion and without deferring folders, so a
// folder deletion is carried out at once instead of being handed back for confirmation.
bool FolderSyncManager::TrigonometricComparison(WinPath localPath, WinPath serverPath, FileAttributesInterface& folder1,
                                                FileAttributesInterface& folder2, SyncFolderInterface& syncFolder,
                                                const FileAttributeInterface* local,
                                                const FileAttributeInterface* server,
                                                const FileAttributeInterface* stored) {
  // The caller gets a bool, so every outcome other than Failed counts as success.
  return CompareThree(CompareMode::Trigonometric, localPath, serverPath, folder1, folder2, syncFolder, local, server,
                      stored, ComparisonResult::Synchronized, false) != ComparisonResult::Failed;
}

// Passes on the parent folder's outcome and defers folder deletions. The caller therefore has to
// handle the ConfirmationRequired results, and the Canceled results that a transfer below such a
// folder gives.
FolderSyncManager::ComparisonResult FolderSyncManager::TriangularComparison(
    WinPath localPath, WinPath serverPath, FileAttributesInterface& folder1, FileAttributesInterface& folder2,
    SyncFolderInterface& syncFolder, const FileAttributeInterface* local, const FileAttributeInterface* server,
    const FileAttributeInterface* stored, ComparisonResult parent) {
  return CompareThree(CompareMode::Triangular, localPath, serverPath, folder1, folder2, syncFolder, local, server,
                      stored, parent, true);
}

// Returns true when the comparison must stop, with the outcome in result; on false, result is
// untouched. A null attribute passes, since it means absent rather than unreadable. The server
// attribute is not covered here: CompareThree tests it later.
bool FolderSyncManager::CompareGuards(const WinPath& localPath, FileAttributesInterface& folder1,
                                      FileAttributesInterface& folder2, SyncFolderInterface& syncFolder,
                                      const FileAttributeInterface* local, const FileAttributeInterface* stored,
                                      ComparisonResult& result) {
  const std::string& accountId = syncFolder.GetAccountId();
  auto fail = [&](SyncResult reason) {
    PublishState(syncFolder, localPath, SyncStatus::Pending, std::nullopt, std::nullopt);
    SetSyncFailItem(reason, localPath, folder1, folder2, syncFolder);
    FinishSyncStatus(accountId, localPath, SyncStatus::Failed);
    result = ComparisonResult::Failed;
    return true;
  };
  // Local is tested before stored, so when both are unreadable the recorded reason is the local
  // one.
  if (local && !local->IsValid()) return fail(SyncResult::LocalPathAttributeGetFail);
  if (stored && !stored->IsValid()) return fail(SyncResult::DatabasePathAttributeGetFail);
  return false;
}

// Works in stages: unreadable states and names that must not be synchronized leave early, then the
// number of present states picks the scenario. The stored state is the last known common one, so
// the side that differs from it is the side that changed. Trigonometric and triangular runs share
// the scenarios and differ in folder deferral, the parent's outcome and some reporting.
FolderSyncManager::ComparisonResult FolderSyncManager::CompareThree(
    CompareMode mode, const WinPath& localPath, const WinPath& serverPath, FileAttributesInterface& folder1,
    FileAttributesInterface& folder2, SyncFolderInterface& syncFolder, const FileAttributeInterface* local,
    const FileAttributeInterface* server, const FileAttributeInterface* stored, ComparisonResult parent,
    bool deferFolders) {
  const std::string& accountId = syncFolder.GetAccountId();
  const bool triangular = mode == CompareMode::Triangular;
  const char* name = triangular ? "TriangularComparison" : "TrigonometricComparison";
  ComparisonResult result = ComparisonResult::Synchronized;
  if (CompareGuards(localPath, folder1, folder2, syncFolder, local, stored, result)) return result;

  // The three flags and their sum select the case. With local and stored present and the server
  // item gone, n is 2 and l && d holds, which leads to scenario 4 or 5.
  const bool l = Present(local), s = Present(server), d = Present(stored);
  const int n = int(l) + int(s) + int(d);
  // Reads local without a test, so it may be called only when l is true. Without a reason it
  // publishes the failure but records no fail item.
  auto failWithLocalKind = [&](std::optional<SyncResult> reason) {
    PublishState(syncFolder, localPath, SyncStatus::Pending, std::nullopt, local->IsDirectory());
    if (reason) SetSyncFailItem(*reason, localPath, folder1, folder2, syncFolder, local->IsDirectory());
    FinishSyncStatus(accountId, localPath, SyncStatus::Failed);
    return ComparisonResult::Failed;
  };

  // An excluded name that exists only locally is simply not uploaded and counts as synchronized.
  // If the server has the item too, the two sides cannot be brought together and it fails.
  if (l && IsExcludedFileName(localPath)) {
    SyncLogger().Info("The path {} is an exception path.", localPath.native());
    return s ? failWithLocalKind(SyncResult::Fail) : ComparisonResult::Synchronized;
  }
  // A download's temporary name may be the user's own file: it is neither
  // uploaded nor deleted here. The engine's own leftovers go by the replay
  // of the download journal.
  if (l && IsDownloadTemporaryFile(localPath)) {
    SyncLogger().Info("The path {} has a download's temporary name; it is left alone.", localPath.native());
    return ComparisonResult::Synchronized;
  }
  if (l && !IsValidPath(localPath, serverPath, folder1, folder2, syncFolder)) return failWithLocalKind(std::nullopt);

  // An unreadable server item must stop here. Present() makes it look absent, so an unchanged
  // local file with a stored row would otherwise reach scenario 4 and be deleted. A null server
  // pointer passes and does mean absent.
  if (server && !server->IsValid()) {
    SyncLogger().Warn("Failed to get properties of path({}) from cloud. (Error code: {})", serverPath.native(),
                      server->GetErrorCode());
    SetLastSyncError(server->GetErrorType(), server->GetErrorCode());
    GetLastSyncError().message = server->GetErrorMessage();
    std::optional<bool> kind;
    // The triangular run takes the kind from the server attribute. The other run reuses the kind
    // of an earlier fail item for this path, and leaves it unknown if there is none.
    if (triangular) {
      kind = server->IsDirectory();
    } else if (const auto item = m_failList.Find(accountId, folder1, localPath)) {
      kind = item->isDirectory;
    }
    SetSyncFailItem(SyncResult::CloudPathAttributeGetFail, localPath, folder1, folder2, syncFolder, kind);
    // Size and kind shown for the failed item come from the local state, else from the stored one,
    // else the size stays empty.
    if (l) {
      PublishState(syncFolder, localPath, SyncStatus::Pending, local->GetFileSize(), local->IsDirectory());
    } else if (d) {
      PublishState(syncFolder, localPath, SyncStatus::Pending, stored->GetFileSize(), stored->IsDirectory());
    } else {
      PublishState(syncFolder, localPath, SyncStatus::Pending, std::nullopt, triangular ? std::nullopt : kind);
    }
    FinishSyncStatus(accountId, localPath, SyncStatus::Failed);
    return ComparisonResult::Failed;
  }

  if (s) {
    // Certificate folder paths are reported as synchronized with nothing transferred or deleted,
    // whatever the local and stored states are.
    if (IsCertificateFolderPath(serverPath)) {
      if (triangular)
        SyncLogger().Info("Synchronize exception path ({})", serverPath.native());
      else
        SyncLogger().Info("Synchronize exception {} path ({})", "Kelmo Drive", serverPath.native());
      return ComparisonResult::Synchronized;
    }
    // Reached only when the local item is absent, as a present one has already returned above.
    // Without this test the server item would be downloaded in scenario 2 or 7, or deleted in
    // scenario 6.
    if (IsDownloadTemporaryFile(localPath)) {
      SyncLogger().Info("The path {} has a download's temporary name; it is left alone.", localPath.native());
      return ComparisonResult::Synchronized;
    }
    // A refused server path has its local copy removed first and its stored row second. If the
    // local deletion fails, the row stays, so the stored state still describes the file that is
    // left.
    if (!CheckServerPath(localPath, serverPath, folder1, folder2, syncFolder, *server)) {
      if (l && !DeleteFolder1PathForEncryption(localPath, folder1, folder2, syncFolder, *local, *server))
        return ComparisonResult::Failed;
      if (d && !DeleteDatabasePath(localPath, folder1, folder2, syncFolder, true)) {
        SyncLogger().Warn("Failed to update sync DB ({}, {})", localPath.native(), serverPath.native());
        return ComparisonResult::Failed;
      }
      // After the clean-up, an encrypted server item counts as synchronized; any other refused
      // item is still a failure.
      return Ok(server->IsEncrypted());
    }
  }

  auto scenario = [&](int number, const char* text) {
    SyncLogger().Info("({}, {}): {} Scenario {}: {}", localPath.native(), serverPath.native(), name, number, text);
  };
  // An upload or a download, and what it means to a folder deletion
  // pending above.
  auto upload = [&] {
    const bool done = Upload(localPath, serverPath, folder1, folder2, syncFolder, *local);
    // Example: a folder is unchanged locally but gone from the server, so its local deletion
    // awaits confirmation. A changed file inside it is uploaded, and the deletion must be called
    // off or that file would be lost. A failed upload gives Failed and cancels nothing.
    if (done && parent == ComparisonResult::LocalFolderDeletionConfirmationRequired)
      return ComparisonResult::LocalFolderDeletionCanceled;
    return Ok(done);
  };
  auto download = [&] {
    const bool done = Download(localPath, serverPath, folder1, folder2, syncFolder, *server);
    // The mirror case: an item fetched from the server shows that the server folder awaiting
    // deletion still holds something new.
    if (done && parent == ComparisonResult::ServerFolderDeletionConfirmationRequired)
      return ComparisonResult::ServerFolderDeletionCanceled;
    return Ok(done);
  };
  // Reads local, so it is for scenarios where the local item is present.
  auto done = [&] {
    PublishState(syncFolder, localPath, SyncStatus::Pending, local->GetFileSize(), local->IsDirectory());
    FinishSyncStatus(accountId, localPath, SyncStatus::Done);
    return ComparisonResult::Synchronized;
  };
  auto conflict = [&](const char16_t* scenarioName) {
    return Ok(ConflictProcess(folder1, folder2, syncFolder, *local, *server, scenarioName));
  };

  switch (n) {
    // Nothing is left on any side. The trigonometric run takes the kind for the published state
    // from the item's fail entry, since no attribute can tell it any more.
    case 0: {
      scenario(0, "No data");
      std::optional<bool> kind;
      if (!triangular)
        if (const auto item = m_failList.Take(accountId, folder1, localPath)) kind = item->isDirectory;
      PublishState(syncFolder, localPath, SyncStatus::Pending, std::nullopt, kind);
      FinishSyncStatus(accountId, localPath, SyncStatus::Done);
      return ComparisonResult::Synchronized;
    }
    case 1:
      if (l) {
        scenario(1, "Only folder 1 has data");
        return upload();
      }
      if (s) {
        scenario(2, "Only folder 2 has data");
        return download();
      }
      // Both sides have lost the item, so there is nothing to transfer and just the stored row
      // goes.
      scenario(3, "Only DB has data");
      return Ok(DeleteDatabasePath(localPath, folder1, folder2, syncFolder, true));
    case 2:
      if (l && d) {
        // Local still equals the stored state, so it has not changed since the last sync and its
        // absence on the server means it was deleted there. The deletion is repeated locally.
        if (Match(local, stored)) {
          scenario(4, "Only folder 1 and DB have data, and the two values \u200b\u200bmatch");
          // A folder is handed back instead of deleted, because an item below it may still need an
          // upload that cancels the deletion.
          if (deferFolders && local->IsDirectory()) return ComparisonResult::LocalFolderDeletionConfirmationRequired;
          return Ok(DeleteFolder1Path(localPath, folder1, folder2, syncFolder, local, true, true));
        }
        // The local item changed after the last sync, so it wins over the deletion on the server
        // and is uploaded again.
        scenario(5, "Only folder1 and DB have data, and the two values \u200b\u200bdo not match");
        return upload();
      }
      if (s && d) {
        // The same reasoning with the sides swapped: an unchanged server item without a local one
        // was deleted locally, while a changed one is downloaded again.
        if (Match(server, stored)) {
          scenario(6, "Only folder2 and DB have data, and the two values \u200b\u200bmatch");
          if (deferFolders && server->IsDirectory()) return ComparisonResult::ServerFolderDeletionConfirmationRequired;
          return Ok(DeleteFolder2Path(localPath, serverPath, folder1, folder2, syncFolder, stored, true));
        }
        scenario(7, "Only folder2 and DB have data, and the two values \u200b\u200bdo not match");
        return download();
      }
      // Both sides already agree and just the stored row is missing, so writing the row settles it
      // without a transfer.
      if (Match(local, server)) {
        scenario(8, "Only folder 1 and folder 2 have data, and the two values \u200b\u200bmatch");
        if (!UpdateDatabasePath(localPath, folder1, folder2, syncFolder)) return ComparisonResult::Failed;
        return done();
      }
      // With no stored state there is no way to tell which side changed, so neither may overwrite
      // the other.
      scenario(9, "Only folder 1 and folder 2 have data, and the two values \u200b\u200bdo not match");
      SyncLogger().Info("Start conflict process (9): {}({}, {}) ↔ {}({}, {})", localPath.native(),
                        local->GetFileSize(), UnixTicks(*local), serverPath.native(), server->GetFileSize(),
                        UnixTicks(*server));
      return conflict(u"Scenario_9");
    default:
      break;
  }
  // Only n == 3 gets here, as cases 0 to 2 all return. That makes dereferencing all three pointers
  // valid.
  const bool ls = Match(local, server), ld = Match(local, stored), sd = Match(server, stored);
  if (ls && ld && sd) {
    scenario(10, "All three data are present and all match");
    return done();
  }
  // Tested before ld and sd on purpose: whenever the two sides agree, the row is rewritten and no
  // data moves, even if one of them also matches the stored state.
  if (ls) {
    scenario(11, "All three data are present, only folder1 and folder2 match");
    if (!UpdateDatabasePath(localPath, folder1, folder2, syncFolder)) return ComparisonResult::Failed;
    return done();
  }
  // Local equals the stored state, so the change is on the server and may replace the local item.
  // Download is called directly here, so the parent's outcome plays no part.
  if (ld) {
    scenario(12, "All three data are present, only folder1 and DB match");
    return Ok(Download(localPath, serverPath, folder1, folder2, syncFolder, *server));
  }
  // The server equals the stored state, so the change is local and is uploaded.
  if (sd) {
    scenario(13, "All three data are present, only folder2 and DB match");
    return Ok(Upload(localPath, serverPath, folder1, folder2, syncFolder, *local));
  }
  scenario(14, "All three data are present, and all are inconsistent");
  SyncLogger().Info("Start conflict process (14): {}({}, {}) ↔ {}({}, {}) ↔ {}({}, {})", localPath.native(),
                    local->GetFileSize(), UnixTicks(*local), serverPath.native(), server->GetFileSize(),
                    UnixTicks(*server), stored->GetPath().native(), stored->GetFileSize(), UnixTicks(*stored));
  return conflict(u"Scenario_14");
}

// Decides from the local and stored states alone and asks the server only in scenario 0. The
// parent's outcome is accepted for the common signature but not used.
FolderSyncManager::ComparisonResult FolderSyncManager::BinaryComparison2(
    WinPath localPath, WinPath serverPath, FileAttributesInterface& folder1, FileAttributesInterface& folder2,
    SyncFolderInterface& syncFolder, const FileAttributeInterface* local, const FileAttributeInterface* stored,
    ComparisonResult) {
  const std::string& accountId = syncFolder.GetAccountId();
  ComparisonResult result = ComparisonResult::Synchronized;
  if (CompareGuards(localPath, folder1, folder2, syncFolder, local, stored, result)) return result;
  const bool l = Present(local), d = Present(stored);
  // Here the stored row stands in for the server item: an excluded name that was once synchronized
  // fails, one without a row is just skipped.
  if (l && IsExcludedFileName(localPath)) {
    SyncLogger().Info("The path {} is an exception path.", localPath.native());
    if (!d) return ComparisonResult::Synchronized;
    PublishState(syncFolder, localPath, SyncStatus::Pending, std::nullopt, local->IsDirectory());
    SetSyncFailItem(SyncResult::Fail, localPath, folder1, folder2, syncFolder, local->IsDirectory());
    FinishSyncStatus(accountId, localPath, SyncStatus::Failed);
    return ComparisonResult::Failed;
  }
  // Tested even when the local item is absent, so a leftover row with such a name does not lead to
  // a deletion on the server in scenario 2.
  if (IsDownloadTemporaryFile(localPath)) {
    SyncLogger().Info("The path {} has a download's temporary name; it is left alone.", localPath.native());
    return ComparisonResult::Synchronized;
  }
  if (l && !IsValidPath(localPath, serverPath, folder1, folder2, syncFolder)) {
    PublishState(syncFolder, localPath, SyncStatus::Pending, std::nullopt, local->IsDirectory());
    FinishSyncStatus(accountId, localPath, SyncStatus::Failed);
    return ComparisonResult::Failed;
  }
  auto log = [&](const char* text) { SyncLogger().Info("({}, {}): {}", localPath.native(), serverPath.native(), text); };
  // Neither local nor stored knows the item, so the server is asked now. An unreadable answer is
  // recorded as a fail item, while an item that is not there ends as Failed without one.
  if (!l && !d) {
    log("BinaryComparison Scenario 0: Only folder 2 has data");
    const auto server = folder2.MakeFileAttribute(serverPath);
    if (!server || !server->IsValid()) {
      PublishState(syncFolder, localPath, SyncStatus::Pending, std::nullopt, std::nullopt);
      SetSyncFailItem(SyncResult::CloudPathAttributeGetFail, localPath, folder1, folder2, syncFolder);
      FinishSyncStatus(accountId, localPath, SyncStatus::Failed);
      return ComparisonResult::Failed;
    }
    if (!server->Exists() || !Download(localPath, serverPath, folder1, folder2, syncFolder, *server))
      return ComparisonResult::Failed;
    const WinPath base = folder1.GetSyncPath();
    if (t_onComparisonQueue) {
      // A run waits for this queue; on its worker the run goes to the
      // dispatcher instead.
      QueuePairSync(accountId, syncFolder.GetSyncType(), base, folder2.GetSyncPath());
      return ComparisonResult::Synchronized;
    }
    // The download is followed by a run over the whole pair, and any progress other than Completed
    // makes this item fail as well.
    return Ok(DoSync(base, VirtualFolder::Nothing, WinPath(), true) == JobProgress::Completed);
  }
  if (l && !d) {
    log("Binary Comparison Scenario 1: Only Folder 1 has data");
    return Ok(Upload(localPath, serverPath, folder1, folder2, syncFolder, *local));
  }
  // The case without both states has already returned, so stored is present here. The item was
  // deleted locally: a file is deleted on the server at once, a folder is handed back for
  // confirmation.
  if (!l) {
    log("Binary Comparison Scenario 2: Only DB has data");
    if (stored->IsDirectory()) return ComparisonResult::ServerFolderDeletionConfirmationRequired;
    return Ok(DeleteFolder2Path(localPath, serverPath, folder1, folder2, syncFolder, stored, true));
  }
  // Local is unchanged since the last sync, so there is nothing to send and the published state
  // goes straight to Done.
  if (IsSameFileAttribute(*local, *stored)) {
    log("Binary Comparison Scenario 3: Two values \u200b\u200bmatch");
    PublishState(syncFolder, localPath, SyncStatus::Pending, local->GetFileSize(), local->IsDirectory());
    FinishSyncStatus(accountId, localPath, SyncStatus::Done);
    return ComparisonResult::Synchronized;
  }
  log("Binary Comparison Scenario 4: Only folder 1 and DB have data, and the two values \u200b\u200bdo not match");
  return Ok(Upload(localPath, serverPath, folder1, folder2, syncFolder, *local));
}
