// The sync folders of the signed-in account: the engine the main window
// owns, the attachment of an account's pairs after its sign-in, their
// detachment at logout, the old sync log's migration, the overlap check of
// new pairs, a stopped pair and whether an account has a running pair.
#include <algorithm>
#include <exception>
#include <mutex>

#include "NuCommon/KelmoDriveServerMode.h"
#include "NuCommon/PlainName.h"
#include "NuCommon/ProductFolders.h"
#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/SyncAccountId.h"
#include "NuExplorer/Accounts/AccountSettingsMap.h"
#include "NuExplorer/Accounts/UIProgramBridge.h"
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "NuExplorer/Dialogs/MainWindowMessages.h"
#include "NuExplorer/Dialogs/Migration/MigrationDlg.h"
#include "NuExplorer/Dialogs/MainWindowSyncHost.h"
#include "NuExplorer/Dialogs/SyncStatusObserver.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/UIInterfaces/SyncSettingHandler.h"
#include "NuExplorer/Sync/FolderSyncManager.h"
#include "NuExplorer/Sync/FolderSyncMigrator.h"
#include "NuExplorer/Sync/LocalSyncFolderManager.h"
#include "NuExplorer/Sync/PathDecompositor.h"
#include "NuExplorer/Sync/ServerSyncFolderManager.h"
#include "NuExplorer/Sync/SyncFolderProcessorBetweenLocalAndServer.h"
#include "NuExplorer/Sync/SyncLog.h"
#include "NuExplorer/Sync/SyncMessages.h"
#include "NuExplorer/Sync/SyncRootGoneRecord.h"
#include "NuExplorer/ThreadPool/SharedThreadPool.h"
#include "NuExplorer/ServerManager/ResourceObject.h"
#include "OrbDatabase/SQLite3Manager.h"
#include "OrbFileSystem/WinPath.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/FileSystem.h"
#include "controls/OrbTheme.h"

using OrbFileSystem::WinPath;

namespace {

// The only account type whose folders are synced; both ways of attaching a pair refuse others with
// a warning.
constexpr int kCompanyDriveType = 50;
// The client mode of the engine's server manager.
constexpr std::int32_t kSyncClientMode = 2;

// Guards g_migrationPrompt, which is set and read by different methods. It is held only to swap or
// copy the prompt, not while the prompt runs.
std::mutex g_promptMutex;
CDevAvizeMainDlg::MigrationPrompt g_migrationPrompt;

// The key under which the engine, the fail list and the database know an account. All calls for
// one account must use this same text.
std::string AccountIdOf(CAccount* account) { return SyncAccountId(account->m_AccountData); }

WinPath ToWinPath(const CString& text) { return WinPath(std::u16string(text.View())); }

// True for files and folders alike. Any failure to read the attributes, a denied access included,
// counts as absent.
bool PathExists(const WinPath& path) { return GetFileAttributesW(path.native().c_str()) != INVALID_FILE_ATTRIBUTES; }

// The server manager all pairs of one attachment share: a copy of the
// drive's manager under the engine's own id.
std::shared_ptr<CServerManager> MakeSyncServerManager(CAccount* account, const std::string& engineId) {
  // The hold stays in scope until the copy is finished, and callers receive only the copy. Null
  // comes back when there is no drive, no manager or one of another type.
  CDriveHold drive(account);
  if (!drive || !drive->m_pServerManager) return nullptr;
  auto* existing = dynamic_cast<KelmoDriveServerManager*>(drive->m_pServerManager);
  if (!existing) return nullptr;
  auto copy = std::make_shared<KelmoDriveServerManager>(*existing, engineId, kSyncClientMode);
  // Set explicitly, so that the copy uses the same work folder as the drive's own manager.
  copy->m_strWorkFolder = existing->m_strWorkFolder;
  return copy;
}

// Accepts three virtual folders, a prefix of exactly one backslash and a postfix that is not
// empty. AttachSyncFolders deletes a stored pair that fails this test.
bool IsWellFormed(const SyncInfoRecord& pair) {
  const bool knownFolder = pair.virtualFolder == VirtualFolder::Personal ||
                           pair.virtualFolder == VirtualFolder::Collaborative ||
                           pair.virtualFolder == VirtualFolder::MessageRoom;
  return knownFolder && pair.serverBasePrefixPath.native() == u"\\" && !pair.serverBasePostfixPath.empty();
}

// The path's names, without case; a drive letter or root is a name too.
std::vector<std::u16string> FoldedElements(const CString& path) {
  std::vector<std::u16string> out;
  for (std::u16string element : ToWinPath(path).elements()) {
    // Empty names and lone backslashes are left out, so they do not shift the positions that
    // Nested compares.
    if (element.empty() || element == u"\\") continue;
    // Folds the letters A to Z only: "Docs" and "DOCS" both become "docs", while a capital letter
    // outside that range keeps its case.
    for (char16_t& c : element)
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    out.push_back(std::move(element));
  }
  return out;
}

// Whether one of the two paths equals or holds the other.
bool Nested(const std::vector<std::u16string>& a, const std::vector<std::u16string>& b) {
  // Compares as many whole names as the shorter path has. With {c:, data} and {c:, data, plans} n
  // is 2 and both names match, so they nest; {c:, data} and {c:, database} differ at the second
  // name. An empty list would nest with everything.
  const std::size_t n = std::min(a.size(), b.size());
  return std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin());
}

}  // namespace

// ---- the engine's host -------------------------------------------------

std::int64_t MainWindowSyncHost::GetServerTime() { return m_window->GetServerTime(); }

// The reason crosses to the bridge as UTF-8; without a bridge the request is dropped.
void MainWindowSyncHost::RefreshSync11Setting(const std::u16string& reason) {
  if (UIProgramBridge* bridge = UIProgram::Bridge()) bridge->RefreshSync11Setting(CStringA(Platform::Utf16ToUtf8(reason).c_str()));
}

void MainWindowSyncHost::StopFolderSync(const WinPath& localBase, const WinPath& serverBase,
                                        const std::u16string& reason) {
  // On a pool thread of its own: the caller may hold the engine's host lock,
  // and the notice to the user-interface program waits on its pipe.
  const CString local(localBase.native().c_str()), server(serverBase.native().c_str()), key(reason.c_str());
  GetSharedThreadPool().Submit([local, server, key] {
    if (std::unique_ptr<CSyncSettingHandler> handler = CSyncSettingHandler::Registered())
      handler->StopFolderSync(local, server, key);
    else
      SyncLogger().Warn("No sync settings to stop the pair ({}, {}): {}", local, server, key);
  });
}

HWND MainWindowSyncHost::GetMainWindow() { return m_window->m_hWnd; }

// ---- the engine ---------------------------------------------------------

void CDevAvizeMainDlg::CreateSyncEngine() {
  // The host comes first because the engine is built with its bare pointer, and it must outlive
  // the engine.
  m_pSyncHost = std::make_unique<MainWindowSyncHost>(this);
  const CString database = NuUtility::KelmoDriveServerMode::GetInstance().GetFolderSyncDatabasePath();
  try {
    m_pFolderSyncManager = std::make_unique<FolderSyncManager>(ToWinPath(database), m_pSyncHost.get());
  } catch (const std::exception& e) {
    // A database that fails to open leaves m_pFolderSyncManager without an engine and skips the
    // observers, the bridge and the notices. The methods below therefore test the pointer before
    // they use it.
    SyncLogger().Error("The sync database '{}' cannot be opened: {}", database.View(), std::string(e.what()));
    return;
  }
  m_syncStatusObserver = MakeSyncStatusObserver();
  m_pFolderSyncManager->AttachSyncStatusObserver(m_syncStatusObserver);
  // The busy flag itself is ignored; a change in either direction only triggers a status refresh.
  m_pFolderSyncManager->SetBusyObserver([this](bool) { OnSyncStatusChanged(); });
  // The bridge gets a bare pointer; the window goes on owning the engine.
  if (UIProgramBridge* bridge = UIProgram::Bridge()) bridge->SetSyncEngine(m_pFolderSyncManager.get());
  StartSyncNotices();
}

// ---- attaching and detaching ---------------------------------------------

bool CDevAvizeMainDlg::AttachSyncFoldersAsync(CAccount* account) {
  // The job carries the bare account pointer, so the account must outlive it. The result tells
  // whether the job was queued, not whether any pair was attached.
  return m_jobQueue.Add([this, account] { AttachSyncFolders(account); });
}

// Prepares the account's tables and fail list, makes one server manager for all pairs, then goes
// through the stored pairs: a malformed one is deleted, one switched off is skipped, the rest are
// added to the engine. A restart removes the account's pairs before it calls this, so that they
// are not added on top of running ones.
void CDevAvizeMainDlg::AttachSyncFolders(CAccount* account) {
  if (!account) {
    SyncLogger().Warn("account is null");
    return;
  }
  FolderSyncManager* engine = m_pFolderSyncManager.get();
  if (!engine) return;
  const std::string id = AccountIdOf(account);
  // An id that is no plain name would name a folder elsewhere.
  if (!NuUtility::IsPlainName(id)) {
    SyncLogger().Error("The account id is no plain name; its sync folders are not attached");
    return;
  }
  try {
    // The tables come first, since the fail list and the stored pairs below are read for the same
    // id.
    engine->CreateSyncTables(id);
  } catch (const std::exception& e) {
    SyncLogger().Error("The sync database of {} cannot be opened: {}", id, std::string(e.what()));
    return;
  }
  // Brings back the marks that DetachSyncFolders saved for this id.
  engine->FailList().Load(engine->Mediator(), id);
  if (account->m_AccountData.m_nType != kCompanyDriveType) {
    SyncLogger().Warn("Account type: {} is not supported, ID: {}", account->m_AccountData.m_nType, id);
    return;
  }
  const std::shared_ptr<CServerManager> server = MakeSyncServerManager(account, engine->GetInstanceId());
  if (!server) return;
  const ExplorerLanguage::Language language = GetThemeInfo().GetLanguage();
  // The settings manager turns the one-to-one flag on at every load: pairs
  // of sync type 0 always run.
  for (const SyncInfoRecord& pair : engine->GetSyncInformation(id)) {
    // Only this pair is lost; the loop goes on with the others.
    if (!IsWellFormed(pair)) {
      engine->DeleteSyncInformation(id, pair.syncType, pair.localBasePath);
      SyncLogger().Error("Malformed sync pair deleted: '{}' ('{}', {}, '{}')", pair.localBasePath.native(),
                         pair.serverBasePrefixPath.native(), VirtualFolderName(pair.virtualFolder),
                         pair.serverBasePostfixPath.native());
      continue;
    }
    // A pair switched off keeps its stored record and is just not attached.
    if (!pair.syncOnOff) continue;
    // Used for the log lines only; the server folder manager below is built from the separate
    // parts.
    const WinPath serverPath =
        MakeVirtualFolderPath(language, pair.serverBasePrefixPath, pair.virtualFolder, pair.serverBasePostfixPath);
    // The last argument is the one AttachBetaSyncFolder takes as createMissing; stored pairs pass
    // false.
    const SyncAdditionResult result = engine->Add(
        id, std::make_unique<LocalSyncFolderManager>(pair.localBasePath, pair.language),
        std::make_unique<ServerSyncFolderManager>(pair.serverBasePrefixPath, pair.virtualFolder,
                                                  pair.serverBasePostfixPath, language, server),
        std::make_unique<SyncFolderProcessorBetweenLocalAndServer>(id, pair.syncType, server, engine), false);
    if (result == SyncAdditionResult::Success) {
      SyncLogger().Warn("Add '{}' <-> '{}' 1:1 sync", pair.localBasePath.native(), serverPath.native());
    } else {
      SyncLogger().Error("Failed to add 1:1 sync: '{}' <-> '{}'", pair.localBasePath.native(), serverPath.native());
      // The stored pair is switched off, so the next attachment skips it at the syncOnOff test
      // instead of failing again.
      engine->UpdateSyncInfo(id, pair.localBasePath, false);
      PostMessage(WM_NCM_REFRESH_TRAY, 0, 0);
    }
  }
  // Runs once after the whole loop, even when no pair was added; the early returns above skip it.
  OnSyncStatusChanged();
}

// Adds one pair of type Beta from its parts, with a server manager copy of its own. True means
// that the engine took the pair; on a refusal the pair is also switched off in the stored settings
// and the tray refreshed.
bool CDevAvizeMainDlg::AttachBetaSyncFolder(CAccount* account, const CString& localPath,
                                            const CString& serverBasePrefixPath, int virtualFolder,
                                            const CString& serverBasePostfixPath, bool createMissing) {
  FolderSyncManager* engine = m_pFolderSyncManager.get();
  if (!account || !engine) return false;
  const std::string id = AccountIdOf(account);
  if (account->m_AccountData.m_nType != kCompanyDriveType) {
    SyncLogger().Warn("Account type: {} is not supported, ID: {}", account->m_AccountData.m_nType, id);
    return false;
  }
  const std::shared_ptr<CServerManager> server = MakeSyncServerManager(account, engine->GetInstanceId());
  if (!server) {
    SyncLogger().Error("No drive or server manager for the sync folder of {}", id);
    return false;
  }
  const ExplorerLanguage::Language language = GetThemeInfo().GetLanguage();
  const auto folder = static_cast<VirtualFolder>(virtualFolder);
  const WinPath local = ToWinPath(localPath);
  const WinPath serverPath =
      MakeVirtualFolderPath(language, ToWinPath(serverBasePrefixPath), folder, ToWinPath(serverBasePostfixPath));
  // Unlike stored pairs, which bring their own language for the local side, both sides here use
  // the current theme language.
  const SyncAdditionResult result = engine->Add(
      id, std::make_unique<LocalSyncFolderManager>(local, language),
      std::make_unique<ServerSyncFolderManager>(ToWinPath(serverBasePrefixPath), folder,
                                                ToWinPath(serverBasePostfixPath), language, server),
      std::make_unique<SyncFolderProcessorBetweenLocalAndServer>(id, SyncType::Beta, server, engine), createMissing);
  if (result == SyncAdditionResult::Success) {
    SyncLogger().Warn("Add {} <-> {} 1:1 sync", local.native(), serverPath.native());
    OnSyncStatusChanged();
    return true;
  }
  SyncLogger().Error("Failed to add 1:1 sync: {} <-> {}", local.native(), serverPath.native());
  engine->UpdateSyncInfo(id, local, false);
  PostMessage(WM_NCM_REFRESH_TRAY, 0, 0);
  return false;
}

// Finds the window through MainWindow::Services() and attaches only for the active account. False
// covers a missing window, a changed account and a refused pair alike.
bool CDevAvizeMainDlg::AttachSyncSettingPair(const std::string& accountId, const CString& localPath,
                                             const CString& serverBasePostfixPath, VirtualFolder virtualFolder,
                                             const CString& serverBasePrefixPath) {
  auto* window = dynamic_cast<CDevAvizeMainDlg*>(MainWindow::Services());
  CAccount* active = CAccountManager::GetInstance()->GetActiveAccount();
  // The pair belongs to the account that asked; another one signed in since
  // does not get it.
  if (!window || !active || AccountIdOf(active) != accountId)
    return false;
  return window->AttachBetaSyncFolder(active, localPath, serverBasePrefixPath, static_cast<int>(virtualFolder),
                                      serverBasePostfixPath, false);
}

// Takes the pairs out of the engine first and saves the fail list after that, so the saved list is
// the one left when they are gone. A failure of either step is only logged and the next step still
// runs.
void CDevAvizeMainDlg::DetachSyncFolders(CAccount* account) {
  FolderSyncManager* engine = m_pFolderSyncManager.get();
  if (!account || !engine) return;
  const std::string id = AccountIdOf(account);
  if (!engine->RemoveUsingID(id)) SyncLogger().Warn("Failed to disable sync settings. (ID: {})", id);
  if (!engine->FailList().Save(engine->Mediator(), id))
    SyncLogger().Warn("Failed to save Fail List to Sync DB. (ID: {})", id);
  OnSyncStatusChanged();
}

void CDevAvizeMainDlg::ReleaseSyncDatabases(CAccount* account) { ReleaseAccountSyncDatabase(account); }

void CDevAvizeMainDlg::ReleaseAccountSyncDatabase(CAccount* account) {
  if (!account || !m_pFolderSyncManager) return;
  // DetachSyncFolders saves the fail list through the same mediator, so it belongs before this
  // call.
  m_pFolderSyncManager->Mediator().ReleaseAccount(AccountIdOf(account));
}

// ---- the old sync log ---------------------------------------------------

void CDevAvizeMainDlg::SetMigrationPrompt(MigrationPrompt prompt) {
  // Setting an empty prompt brings back the dialog, since the migration tests whether one is set.
  std::lock_guard lock(g_promptMutex);
  g_migrationPrompt = std::move(prompt);
}

namespace {

// The migration dialog over the candidates, modal on this thread; its close
// question is the main window's generic dialog. True for OK.
bool AskSyncMigration(CDevAvizeMainDlg& main, std::vector<FolderSyncMigrator::SyncSettingInformation> candidates) {
  CMigrationDlg dialog;
  dialog.SetSyncFolderList(candidates);
  // Holding the window by reference is enough, as the dialog is modal and ends before this
  // function returns.
  dialog.m_fnAsk = [&main](const CString& message, int type, int width) {
    return main.ShowCommonDlgFull(message, type, width, CString(), CString(), CString(), CString(), CString());
  };
  return dialog.DoModal() == IDOK;
}

}  // namespace

bool CDevAvizeMainDlg::OfferSyncMigration(const CAccountData& record) { return MigrateSyncDatabaseAsync(record); }

// Checks, server listings and the question to the user run on the calling thread; only the
// migration itself goes to the job queue. True means that this job was queued, not that it
// succeeded. False covers nothing to migrate, a refusal by the user and an error.
bool CDevAvizeMainDlg::MigrateSyncDatabaseAsync(const CAccountData& record) {
  FolderSyncManager* engine = m_pFolderSyncManager.get();
  if (!engine) return false;
  const std::string id = SyncAccountId(record);
  // The id names the old log's file and the account's folder.
  if (!NuUtility::IsPlainName(id)) {
    SyncLogger().Error("Sync migration failed: the account id is no plain name");
    return false;
  }
  try {
    const CString current = NuUtility::KelmoDriveServerMode::GetInstance().GetSyncInfoDatabasePath(id);
    // An account that already has a current database is not offered the migration, so its settings
    // are not replaced by old ones.
    if (PathExists(ToWinPath(current))) return false;
    const WinPath oldLog =
        ToWinPath(NuUtility::GetAppDataDir()) / WinPath(u"migration") / WinPath(Platform::Utf8ToUtf16(id) + u"_DOVavoViz.db");
    if (!PathExists(oldLog)) return false;
    std::vector<FolderSyncMigrator::SyncSettingInformation> records;
    {
      // The inner block closes the old log again before the user is asked and before the job is
      // given the same file.
      OrbDatabase::SQLite3Manager old(oldLog);
      records = FolderSyncMigrator().MakeSyncSettingInformation(old);
    }
    CAccount* active = CAccountManager::GetInstance()->GetActiveAccount();
    if (!active) return false;
    CDriveHold drive(active);
    if (!drive || !drive->m_pServerManager) return false;
    std::vector<FolderSyncMigrator::SyncSettingInformation> candidates;
    for (const auto& entry : records) {
      // A pair whose local folder is gone is dropped without a message.
      if (!PathExists(entry.localPath)) continue;
      CResourceObjectList listing;
      const int listed = drive->m_pServerManager->PROPFIND(CString(entry.serverPath.native().c_str()), listing, 1, nullptr);
      // The listing must return 1 and hold at least two entries: a count of 1 leaves the pair out,
      // a count of 2 makes it a candidate.
      if (listed == 1 && listing.GetCount() > 1) candidates.push_back(entry);
    }
    if (candidates.empty()) return false;
    MigrationPrompt prompt;
    {
      // The prompt is copied under the lock and called without it, so a slow prompt blocks nobody
      // and may itself call SetMigrationPrompt without a deadlock.
      std::lock_guard lock(g_promptMutex);
      prompt = g_migrationPrompt;
    }
    if (prompt) {
      // A registered prompt takes the place of the dialog and sees only the local paths.
      std::vector<CString> localPaths;
      for (const auto& entry : candidates) localPaths.emplace_back(entry.localPath.native().c_str());
      if (!prompt(localPaths)) return false;
    } else if (!AskSyncMigration(*this, candidates)) {
      return false;
    }
    // Reached only after the user has agreed. The stored pairs of the id are cleared before the
    // tables are created, so the migration does not mix with earlier records.
    engine->DeleteAccountSyncInfo(id);
    // Only candidates of sync type 0 hand their local path to the migration: with types 0, 1 and 0
    // two paths are taken.
    std::vector<WinPath> taken;
    for (const auto& entry : candidates)
      if (entry.syncType == 0) taken.push_back(entry.localPath);
    engine->CreateSyncTables(id);
    const WinPath accounts(NuUtility::GetAppDataAccountsDir());
    // Everything is captured by value, with neither the window nor the engine among it, so the job
    // does not depend on this call still running.
    return m_jobQueue.Add([id, oldLog, accounts, taken] {
      // The outer try has ended by the time the job runs, so the job must catch its own
      // exceptions.
      try {
        FolderSyncMigrator().Migrate(id, oldLog, accounts, taken);
      } catch (const std::exception& e) {
        SyncLogger().Error("Sync migration failed: {}", std::string(e.what()));
      }
    });
  } catch (const std::exception& e) {
    SyncLogger().Error("Sync migration failed: {}", std::string(e.what()));
    return false;
  }
}

// ---- checks and queries ---------------------------------------------------

bool CDevAvizeMainDlg::CheckSyncFolderOverlap(const std::vector<SyncFolderCandidate>& entries) {
  // Local and server paths are held in separate lists, so a local path is never compared with a
  // server path. Only the given entries are compared with one another, not with stored pairs.
  std::vector<std::vector<std::u16string>> locals, servers;
  auto admit = [](std::vector<std::vector<std::u16string>>& held, const CString& path) {
    // An empty path is admitted but not held; it would otherwise nest with every later one.
    if (path.IsEmpty()) return true;
    // After D:\Work is held, d:\work\2024 is refused because it lies inside, and D:\Work a second
    // time because it is equal; D:\Works is admitted.
    std::vector<std::u16string> elements = FoldedElements(path);
    for (const auto& other : held)
      if (Nested(other, elements)) return false;
    held.push_back(std::move(elements));
    return true;
  };
  for (const SyncFolderCandidate& entry : entries) {
    if (!admit(locals, entry.localPath)) return false;
    if (!admit(servers, entry.serverPath)) return false;
  }
  return true;
}

// Answers by one of two rules. With a settings manager for the account, only a Beta pair that is
// switched on counts; without one, the engine decides. No engine or no stored pairs means false.
bool CDevAvizeMainDlg::HasActiveSyncFolder(const std::string& accountId) {
  FolderSyncManager* engine = m_pFolderSyncManager.get();
  if (!engine) return false;
  const std::vector<SyncInfoRecord> pairs = engine->GetSyncInformation(accountId);
  if (pairs.empty()) return false;
  if (AccountSettingsMap::GetInstance().GetSettingManager(CString(Platform::Utf8ToUtf16(accountId).c_str()))) {
    return std::any_of(pairs.begin(), pairs.end(),
                       [](const SyncInfoRecord& pair) { return pair.syncType == SyncType::Beta && pair.syncOnOff; });
  }
  return engine->HasEnabledSyncFolder(accountId);
}

bool CDevAvizeMainDlg::RemoveSyncConflict(const std::string& accountId, const CString& path, const CString& firstCopy,
                                          const CString& secondCopy) {
  std::size_t removed = 0;
  if (FolderSyncManager* engine = m_pFolderSyncManager.get()) {
    removed = engine->Conflicts().Remove(accountId, ToWinPath(path), ToWinPath(firstCopy), ToWinPath(secondCopy));
    // The recount is needed only when something was removed; the tray is refreshed in either case.
    if (removed) engine->Conflicts().Recount(accountId);
  }
  PostMessage(WM_NCM_REFRESH_TRAY, 0, 0);
  return removed != 0;
}

// Dismisses each record in the engine's fail list and refreshes the tray once at the end, even for
// an empty list or without an engine.
void CDevAvizeMainDlg::ClearSyncFailMarks(const std::vector<SyncFailRecord>& records) {
  if (FolderSyncManager* engine = m_pFolderSyncManager.get())
    for (const SyncFailRecord& record : records) engine->FailList().Dismiss(record);
  PostMessage(WM_NCM_REFRESH_TRAY, 0, 0);
}

LRESULT CDevAvizeMainDlg::OnSyncStopped(WPARAM wParam, LPARAM) {
  // The message hands over a heap record, which is freed on return; a null one is answered with 1
  // and changes nothing.
  std::unique_ptr<SyncRootGoneRecord> record(reinterpret_cast<SyncRootGoneRecord*>(wParam));
  if (!record) return 1;
  // Switching the stored pair off keeps the next attachment from starting it again. The settings
  // refresh follows, so it comes after the stored change, with "syncStop" standing in for an empty
  // reason.
  if (m_pFolderSyncManager) m_pFolderSyncManager->UpdateSyncInfo(record->accountId, record->localRoot, false);
  if (UIProgramBridge* bridge = UIProgram::Bridge())
    bridge->RefreshSync11Setting(CStringA(record->reason.empty() ? "syncStop" : record->reason.c_str()));
  OnSyncStatusChanged();
  return 1;
}
