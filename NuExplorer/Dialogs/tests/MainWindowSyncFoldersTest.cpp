// The sync folders of the signed-in account, through the main window on a
// UI thread of its own and the company drive on the test server: stored
// pairs attached after the sign-in keep their folders in step both ways and
// publish their item states, malformed ones are deleted, switched-off ones
// left alone; the detach, a stopped pair, the overlap check and the old
// sync log's migration; the sync settings' start of a pair through the
// window, and the engine's capacity stop and the drive's loss of My Drive
// through the sync settings, told to the real user-interface program; a
// pushed server change brought down through the window's engine.
#include <gtest/gtest.h>
#include <json/json.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "NuCommon/ApplicationIni.h"
#include "NuCommon/KelmoDriveServerMode.h"
#include "NuCommon/ProductFolders.h"
#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/UIProgramBridge.h"
#include "NuExplorer/Accounts/UserServiceInfo.h"
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "NuExplorer/Dialogs/MainWindowMessages.h"
#include "NuExplorer/Dialogs/FolderSelect/FolderSelectDlg.h"
#include "NuExplorer/Dialogs/Migration/MigrationDlg.h"
#include "Platform/Sync/ThreadId.h"
#include "Platform/Window.h"
#include "NuExplorer/Dialogs/SyncStatusObserver.h"
#include "NuExplorer/DriveService/PrivateDriveGoneHook.h"
#include "NuExplorer/DriveService/tests/DriveTestServer.h"
#include "NuExplorer/DriveService/tests/TestManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"
#include "NuExplorer/Notify/NotifyManagerUsingMQTT.h"
#include "NuExplorer/Notify/NotifyMqttSession.h"
#include "NuExplorer/Notify/tests/NotifyTestBroker.h"
#include "NuExplorer/UIInterfaces/SyncSettingHandler.h"
#include "NuExplorer/Sync/FolderSyncManager.h"
#include "NuExplorer/Sync/SyncMessages.h"
#include "NuExplorer/Sync/SyncRootGoneRecord.h"
#include "OrbCommon/Profile.h"
#include "OrbLibrary/Source/OrbLog/tests/Capture.h"
#include "Platform/Mqtt/tests/support/TestServers.h"
#include "Platform/MFC/MessageMap.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/Child.h"
#include "testsupport/FileWait.h"
#include "testsupport/Flag.h"
#include "testsupport/TempDir.h"
#include "NuExplorer/Dialogs/tests/MainWindowTestAccount.h"
#include "NuExplorer/Dialogs/tests/MainWindowTestBridge.h"

namespace {

using namespace std::chrono_literals;
using OrbFileSystem::WinPath;
using tstest::json;

// The login id under which the pairs are stored. Fixtures with a push session replace it through
// m_id.
constexpr char kAccountId[] = "sync-user";

// The user-interface program as the main window sees it: the item states
// and the sync-settings refreshes it is sent.
class RecordingBridge : public IgnoringBridge {
 public:
  // Answers with the key itself, so a text can be recognised without a language file.
  CString GetLocalString(const CStringA& key) override { return CString(Platform::Utf8ToUtf16(key.GetString()).c_str()); }
  // Called from the window's side while the test thread waits, hence the lock and the wake-up.
  void RefreshSync11Setting(const CStringA& reason) override {
    std::lock_guard lock(m_mutex);
    refreshes.emplace_back(reason.GetString());
    m_changed.notify_all();
  }
  // The window hands its engine over at its start and null when it goes. The pointer is borrowed
  // and must not be used after the window has ended.
  void SetSyncEngine(FolderSyncManager* given) override { engine.store(given); }
  std::atomic<FolderSyncManager*> engine{nullptr};
  void UpdateSyncItem(int action, const std::string& id, const std::u16string& path,
                      const SyncStatusInformation& status) override {
    // Each state is appended instead of replacing the last one. A state an item merely passed
    // through is still found, however late the test begins to wait.
    std::lock_guard lock(m_mutex);
    items.push_back({action, id, Platform::Utf16ToUtf8(path), status.state});
    m_changed.notify_all();
  }

  struct Item {
    int action;
    std::string id;
    std::string path;
    SyncStatus state;
  };
  // Until an item whose path ends with the name reaches the state.
  bool WaitForItem(const std::string& name, SyncStatus state) {
    // The predicate is checked before sleeping, so a state reported earlier returns at once. The
    // size check keeps the subtraction in the suffix comparison from wrapping on short paths. A
    // path ending in "\Sync\a.txt" matches "a.txt" by its last five characters, so no test name
    // may be the ending of another.
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, 30s, [&] {
      for (const Item& item : items)
        if (item.state == state && item.path.size() >= name.size() &&
            item.path.compare(item.path.size() - name.size(), name.size(), name) == 0)
          return true;
      return false;
    });
  }
  // Waits for at least the given number of refreshes with this reason, as further ones may arrive
  // meanwhile.
  bool WaitForRefreshes(const std::string& reason, long count) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, 20s,
                              [&] { return std::count(refreshes.begin(), refreshes.end(), reason) >= count; });
  }
  // "path state" of every item told, for failure messages.
  std::string Told() {
    // Takes the same lock as the waits, so it can be called only after they have returned.
    std::lock_guard lock(m_mutex);
    std::string out;
    for (const Item& item : items) out += item.path + " " + Platform::Utf16ToUtf8(ToString(item.state)) + "\n";
    return out;
  }

  // Filled from other threads. The waits and Told read it under m_mutex.
  std::vector<Item> items;
  std::vector<std::string> refreshes;

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
};

// A signed-in company-drive account whose drive's manager talks to the
// test server.
class DriveAccount : public MainWindowTestAccount {
 public:
  // The unique key stays "sync-1" while the login id is the given one. Pairs are stored under the
  // login id, so code mixing up the two finds no pairs.
  DriveAccount(CKelmoDriveClient* client, const std::string& id)
      : MainWindowTestAccount(u"sync-1", CString(Platform::Utf8ToUtf16(id).c_str())) {
    // Made before the drive, because the manager for the drive is built from this one.
    m_accountManager = std::make_unique<TestManager>(nullptr, client, "000000000501");
    m_pDrive = new CDrive(new TestManager(*m_accountManager, "000000000502", ServiceTypeMount));
  }

 private:
  std::unique_ptr<TestManager> m_accountManager;
};

// The real main window with two signals for the test thread: when its start is over and when the
// tray has reached the step with running pairs.
class SyncMainDlg : public CDevAvizeMainDlg {
 public:
  BOOL OnInitDialog() override {
    const BOOL result = CDevAvizeMainDlg::OnInitDialog();
    // Raised after the base has finished, as the test uses the handle and the engine as soon as it
    // wakes.
    ready.Raise();
    return result;
  }
  // The tray refresh, and whether it has shown the pairs in step (4).
  LRESULT Refresh(WPARAM wParam, LPARAM lParam) {
    // The real handler runs first because it sets the m_nTrayState looked at next.
    const LRESULT result = OnRefreshTray(wParam, lParam);
    if (m_nTrayState == 4) inStep.Raise();
    return result;
  }
  testsupport::Flag ready;
  testsupport::Flag inStep;

 protected:
  DECLARE_MESSAGE_MAP()
};
// This entry takes the tray message before the base class does. Refresh then calls the base
// handler itself.
BEGIN_MESSAGE_MAP(SyncMainDlg, CDevAvizeMainDlg)
ON_MESSAGE(WM_NCM_REFRESH_TRAY, Refresh)
END_MESSAGE_MAP()

class MainWindowSyncFoldersTest : public ::testing::Test {
 protected:
  // One server is shared by the tests of the suite, so what a test changes there has to be reset
  // in SetUp or TearDown.
  static void SetUpTestSuite() { s_server = &DriveTestServer(); }

  // The bridge is set before the window is made, so the window finds it when it hands over its
  // engine. The account becomes active only after the window is ready, so each test starts its
  // attach itself.
  void SetUp() override {
    // The log sink is added before the window's threads log.
    ProgramLogLines::Get();
    // The server outlives a single test, so the tree is seeded anew. Sync has a file to bring
    // down, Off a file that must stay on the server, and Empty no items, which the migration test
    // needs.
    s_server->Seed(json::parse(R"({"myDrive":[
      {"name":"Sync","children":[{"name":"a.txt","content":"from the server"}]},
      {"name":"Off","children":[{"name":"off.txt","content":"never"}]},
      {"name":"Empty","children":[]}]})"));
    m_client.SetCookie(tstest::TestServer::kCookie);
    m_client.SetRegion(u"jp1");
    // The local sides of the pairs. Bad has no counterpart on the server.
    for (const char* sub : {"Sync", "Bad", "Off"}) std::filesystem::create_directory(m_dir.File(sub));
    UIProgram::SetBridge(&m_bridge);
    m_dialog = std::make_unique<SyncMainDlg>();
    m_thread = std::thread([this] { m_dialog->DoModal(); });
    ASSERT_TRUE(m_dialog->ready.Wait(20s));
    m_account = std::make_unique<DriveAccount>(&m_client, m_id);
    CAccountManager::GetInstance()->SetActiveAccount(m_account.get());
  }
  // The pairs are detached and the account's database released while the account is still there
  // and the window's thread still runs. Then comes the close, the join, and the end of window and
  // account, in this order.
  void TearDown() override {
    // A test may already have closed and destroyed the window itself, and then there is nothing to
    // detach.
    if (m_dialog && m_dialog->m_hWnd) {
      m_dialog->DetachSyncFolders(m_account.get());
      m_dialog->ReleaseAccountSyncDatabase(m_account.get());
      CAccountManager::GetInstance()->SetActiveAccount(nullptr);
      m_dialog->PostMessage(WM_CLOSE, 0, 0);
    }
    // Not joinable any more when the test has joined it, and joining twice would throw.
    if (m_thread.joinable()) m_thread.join();
    m_dialog.reset();
    m_account.reset();
    // Removed after the window, which tells the bridge on its way out that the engine is gone.
    UIProgram::SetBridge(nullptr);
    // Fault rules stay on the shared server until deleted and would hit the next test.
    s_server->Control("DELETE", "/control/faults");
  }

  // Valid while m_dialog exists. It must not be used once the window has been reset.
  FolderSyncManager& Engine() { return *m_dialog->GetFolderSyncManager(); }
  // The engine works with Windows-style paths, so the folder in the temporary directory is
  // translated from its native form.
  WinPath Local(const char* sub) const { return WinPath(Platform::FromNativePath(m_dir.File(sub))); }
  // A stored pair, as the sync settings leave it.
  void StorePair(const char* local, VirtualFolder folder, const char16_t* postfix, bool on) {
    // Makes the tables first, because a test may store pairs before any attach job has created
    // them. Just the record is written; nothing is synced until the pair is attached.
    Engine().CreateSyncTables(m_id);
    Engine().Mediator().Add(m_id, SyncType::Beta, on, ExplorerLanguage::English, Local(local), u"\\", folder, postfix,
                            OrbCommon::FileTime{});
  }
  std::string ServerFile(const std::string& path) {
    // The body is returned whatever the status, so for a missing file it holds the server's error
    // text. The capacity test relies on that.
    return s_server->ControlRaw("GET", "/control/file?path=" + path, "").body;
  }

  static inline tstest::TestServer* s_server = nullptr;
  // Derived fixtures set it in their constructor, before SetUp creates the account from it.
  std::string m_id = kAccountId;
  testsupport::TempDir m_dir{"kd-main-sync"};
  CKelmoDriveClient m_client;
  // Declared ahead of the window, so it is destroyed after it and can take the window's last
  // calls.
  RecordingBridge m_bridge;
  std::unique_ptr<SyncMainDlg> m_dialog;
  std::thread m_thread;
  std::unique_ptr<DriveAccount> m_account;
};

TEST_F(MainWindowSyncFoldersTest, StoredPairsAreAttachedAfterTheSignInAndKeptInStepBothWays) {
  ProgramLogLines& log = ProgramLogLines::Get();
  // The log is shared by the tests of the process. Without clearing, the exact count below would
  // include earlier lines.
  log.Clear();
  // One pair that should run, one that counts as malformed and one that is switched off, each with
  // a different outcome after the attach.
  StorePair("Sync", VirtualFolder::Personal, u"Sync", true);
  StorePair("Bad", VirtualFolder::Share, u"Other", true);
  StorePair("Off", VirtualFolder::Personal, u"Off", false);
  // Written before the attach, so the first run finds one file on each side and has to work in
  // both directions.
  std::ofstream(m_dir.File("Sync/b.txt")) << "from the desk";
  ASSERT_TRUE(m_dialog->AttachSyncFoldersAsync(m_account.get()));
  // The attach call only queues the job. The engine's state can be checked once the queue is idle.
  m_dialog->WaitMainJobQueueIdle();

  EXPECT_EQ(log.Count("Add '" + Platform::Utf16ToUtf8(Local("Sync").native()) + "' <-> '\\My Drive\\Sync' 1:1 sync"), 1);
  EXPECT_EQ(Engine().Handlers().Size(), 1u) << "only the well-formed pair that is on";
  // Each stored pair is reduced to its local folder name and its switch, for example "Sync on".
  // The comparison covers the order as well as the missing Bad.
  std::vector<std::string> stored;
  for (const SyncInfoRecord& pair : Engine().GetSyncInformation(m_id))
    stored.push_back(Platform::Utf16ToUtf8(pair.localBasePath.filename().native()) + (pair.syncOnOff ? " on" : " off"));
  EXPECT_EQ(stored, (std::vector<std::string>{"Sync on", "Off off"})) << "the malformed pair is deleted";
  EXPECT_TRUE(m_dialog->HasActiveSyncFolder(m_id));

  // The pair's first run brings the server's file down and the local one
  // up; the states reach the user-interface program.
  ASSERT_TRUE(m_bridge.WaitForItem("a.txt", SyncStatus::Downloaded)) << m_bridge.Told();
  std::ifstream in(m_dir.File("Sync/a.txt"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "from the server");
  ASSERT_TRUE(m_bridge.WaitForItem("b.txt", SyncStatus::Uploaded)) << m_bridge.Told();
  // The same folder has three spellings here: Sync under the temporary directory, \My Drive\Sync
  // for the engine and /my/Sync on the test server.
  EXPECT_EQ(ServerFile("/my/Sync/b.txt"), "from the desk");
  EXPECT_FALSE(std::filesystem::exists(m_dir.File("Off/off.txt"))) << "a switched-off pair is not synced";
  // The tray shows the running pairs: in step (4) when the engine is idle.
  EXPECT_TRUE(m_dialog->inStep.Wait(30s));

  // The logout's detach stops the pairs and keeps them stored.
  m_dialog->DetachSyncFolders(m_account.get());
  EXPECT_EQ(Engine().Handlers().Size(), 0u);
  EXPECT_TRUE(m_dialog->HasActiveSyncFolder(m_id)) << "the stored pair is still on";
}

TEST_F(MainWindowSyncFoldersTest, TheFolderSelectionKnowsTheAccountsSyncFolders) {
  StorePair("Sync", VirtualFolder::Personal, u"Sync", true);
  // The pair lies one level deeper than the folder asked about, so Off is reported as synced
  // because of what is below it. Being switched off makes no difference.
  StorePair("Off", VirtualFolder::Personal, u"Off\\Deep", false);
  CFolderSelectDlg dialog(u"", u"W:\\My Drive", m_dialog.get(), 2);
  struct Case {
    const char16_t* server;
    bool synced;
  } cases[] = {{u"\\My Drive\\Sync", true},      {u"\\my drive\\sync", true}, {u"\\My Drive\\Sync\\In", true},
               {u"\\My Drive\\Off", true},       {u"\\My Drive\\Empty", false}, {u"\\My Drive\\Synced", false}};
  // The rows cover the pair's own folder, another case, a folder below a pair and one above it.
  // "Synced" begins with "Sync" but is a different folder, so names are compared whole.
  for (const Case& c : cases)
    EXPECT_EQ(dialog.IsSyncedServerFolder(c.server), c.synced) << Platform::Utf16ToUtf8(c.server);
  // Another account's pairs are not its own.
  CAccountManager::GetInstance()->SetActiveAccount(nullptr);
  // The stored pairs are unchanged, but without an active account they belong to nobody the dialog
  // knows.
  EXPECT_FALSE(dialog.IsSyncedServerFolder(u"\\My Drive\\Sync"));
  CAccountManager::GetInstance()->SetActiveAccount(m_account.get());
}

TEST_F(MainWindowSyncFoldersTest, TheProgramsBridgeHasTheEngineOnlyWhileTheWindowLives) {
  ASSERT_NE(m_dialog->GetFolderSyncManager(), nullptr);
  // The pointer itself is compared: the bridge must have this window's engine, not just any.
  EXPECT_EQ(m_bridge.engine.load(), m_dialog->GetFolderSyncManager());
  CAccountManager::GetInstance()->SetActiveAccount(nullptr);
  m_dialog->PostMessage(WM_CLOSE, 0, 0);
  // After the join and the reset, TearDown finds no window and no joinable thread and skips both
  // steps.
  m_thread.join();
  m_dialog.reset();
  EXPECT_EQ(m_bridge.engine.load(), nullptr);
}

TEST_F(MainWindowSyncFoldersTest, APairTheEngineRefusesIsSwitchedOff) {
  // Missing is not in the seeded tree, so the pair is well-formed but has no server folder to work
  // on.
  StorePair("Sync", VirtualFolder::Personal, u"Missing", true);
  ASSERT_TRUE(m_dialog->AttachSyncFoldersAsync(m_account.get()));
  m_dialog->WaitMainJobQueueIdle();
  EXPECT_EQ(Engine().Handlers().Size(), 0u);
  const std::vector<SyncInfoRecord> pairs = Engine().GetSyncInformation(m_id);
  // Stops the test before the index access if the pair was deleted. Unlike a malformed pair, a
  // refused one stays stored, with its switch off.
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_FALSE(pairs[0].syncOnOff);
  EXPECT_FALSE(m_dialog->HasActiveSyncFolder(m_id));
}

TEST_F(MainWindowSyncFoldersTest, ANewPairIsAddedAndAStoppedPairIsSwitchedOffAndItsRecordFreed) {
  // The sign-in's attach job has made the account's tables.
  ASSERT_TRUE(m_dialog->AttachSyncFoldersAsync(m_account.get()));
  m_dialog->WaitMainJobQueueIdle();
  // Attaches the pair directly, without storing it first as StorePair does. The call returns with
  // the pair running, so the queue is not waited for.
  ASSERT_TRUE(m_dialog->AttachBetaSyncFolder(m_account.get(), CString(Local("Sync").native().c_str()), u"\\",
                                             static_cast<int>(VirtualFolder::Personal), u"Sync", false));
  EXPECT_EQ(Engine().Handlers().Size(), 1u);
  // The pair must be at work before it is reported as stopped, otherwise the second record below
  // would show little.
  ASSERT_TRUE(m_bridge.WaitForItem("a.txt", SyncStatus::Downloaded)) << m_bridge.Told();

  // The record is freed whether the pair is known or not (ASan).
  for (const std::u16string& local : {std::u16string(u"C:\\nowhere"), Local("Sync").native()}) {
    // The pointer travels in the message and the window frees it, so each round makes a new
    // record.
    auto* record = new SyncRootGoneRecord{u"\\My Drive\\Sync", local, SyncType::Beta, m_id};
    ASSERT_TRUE(m_dialog->PostMessage(WM_NCM_SYNC_STOPPED, reinterpret_cast<WPARAM>(record), 0));
  }
  // Each record leads to a refresh, the unknown folder too. Two of them mean both messages were
  // handled, and the stored switch can be read.
  ASSERT_TRUE(m_bridge.WaitForRefreshes("syncStop", 2));
  EXPECT_FALSE(m_dialog->HasActiveSyncFolder(m_id));
}

TEST_F(MainWindowSyncFoldersTest, OfAQuickPauseAndResumeOnlyTheResumeActs) {
  ProgramLogLines& log = ProgramLogLines::Get();
  log.Clear();
  StorePair("Sync", VirtualFolder::Personal, u"Sync", true);
  ASSERT_TRUE(m_dialog->AttachSyncFoldersAsync(m_account.get()));
  m_dialog->WaitMainJobQueueIdle();
  ASSERT_EQ(Engine().Handlers().Size(), 1u);

  // Both jobs wait behind a held one, so both are queued before either runs.
  testsupport::Flag release;
  // Main jobs run one after another, so this one holds the queue until release is raised. It
  // captures the flag by reference and is waited out below, before the flag goes out of scope.
  ASSERT_TRUE(m_dialog->AddMainJob([&] { EXPECT_TRUE(release.Wait(20s)); }));
  m_dialog->SyncStop();
  // The paused flag changes at the call, while the detaching or attaching waits in the queue.
  EXPECT_TRUE(m_dialog->IsSyncPaused());
  m_dialog->SyncRestart();
  EXPECT_FALSE(m_dialog->IsSyncPaused());
  release.Raise();
  m_dialog->WaitMainJobQueueIdle();
  // The pause took generation 1 and the resume 2. When the pause's job finally runs, the current
  // generation is 2, so it skips its work. The numbers hold because each test has a new window.
  EXPECT_EQ(log.Count("Skipping stale SyncStop (generation 1 vs 2)"), 1);
  EXPECT_EQ(log.Count("Skipping stale SyncRestart"), 0);
  EXPECT_EQ(Engine().Handlers().Size(), 1u) << "the resume attached the pair again";

  // A pause alone detaches.
  m_dialog->SyncStop();
  m_dialog->WaitMainJobQueueIdle();
  EXPECT_EQ(Engine().Handlers().Size(), 0u);
  m_dialog->SyncRestart();
  m_dialog->WaitMainJobQueueIdle();
  EXPECT_EQ(Engine().Handlers().Size(), 1u);
}

TEST_F(MainWindowSyncFoldersTest, AnExistingSyncDatabaseKeepsTheOldLogUnopened) {
  ProgramLogLines& log = ProgramLogLines::Get();
  log.Clear();
  std::string native;
  // The old client's log is looked for in the migration folder of the application data, under the
  // login id with a fixed ending. ToNativePath gives 0 on success.
  ASSERT_EQ(Platform::ToNativePath(std::u16string(NuUtility::GetAppDataDir().View()) + u"\\migration\\" +
                                       Platform::Utf8ToUtf16(m_id) + u"_DOVavoViz.db",
                                   native),
            0u);
  const std::filesystem::path oldLog = native;
  std::filesystem::create_directories(oldLog.parent_path());
  // Plain text, so opening it as a database fails. The failure line in the log therefore shows
  // whether the file was opened at all.
  std::ofstream(oldLog) << "no database at all";
  // The prompt is static and outlives the test, so it is reset at the end.
  CDevAvizeMainDlg::SetMigrationPrompt([](const std::vector<CString>&) { return true; });
  // Without a current sync database the old log is read, and fails.
  EXPECT_FALSE(m_dialog->MigrateSyncDatabaseAsync(m_account->m_AccountData));
  EXPECT_EQ(log.Count("Sync migration failed"), 1);
  // Creates the account's current database, and with it the old log is no longer of interest.
  Engine().CreateSyncTables(m_id);
  EXPECT_FALSE(m_dialog->MigrateSyncDatabaseAsync(m_account->m_AccountData));
  EXPECT_EQ(log.Count("Sync migration failed"), 1) << "not opened again";
  // An id that is no plain name is refused before any path is made of it.
  CAccountData other = m_account->m_AccountData;
  // As a file name part, ".." could lead out of the migration folder, so the id has to be checked
  // before the path is built.
  other.m_strLoginId = u"..";
  EXPECT_FALSE(m_dialog->MigrateSyncDatabaseAsync(other));
  EXPECT_EQ(log.Count("Sync migration failed: the account id is no plain name"), 1);
  CDevAvizeMainDlg::SetMigrationPrompt(nullptr);
}

// The old sync log of the previous client for the account, as it left it:
// one 1:1 pair and its synced file.
void WriteOldSyncLog(const std::string& path, const std::string& local, const std::string& serverFolder) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // The low half is written as a signed 32-bit number: -1692368896 stands for 4294967296 -
  // 1692368896 = 2602598400. The reader has to add it as unsigned to the high half times 2^32.
  const std::string time = "-1692368896:30966475";  // 2022-06-18 as a FILETIME's "low:high"
  // The tb_file_info column holds the name of the table with the pair's files, here files_1,
  // created without rows. The paths are put into the statement as they are, so they must not
  // contain an apostrophe.
  const std::string sql =
      "CREATE TABLE tb_sync_conf_info (syncType INTEGER, localpath TEXT, server_path TEXT, update_base_time TEXT, "
      "tb_file_info TEXT, syncno INTEGER);"
      "INSERT INTO tb_sync_conf_info VALUES (0, '" + local + "', '\\. personal_folder\\" + serverFolder + "', '" +
      time + "', 'files_1', 7);"
      "CREATE TABLE files_1 (file_name TEXT, dir_flag INTEGER, file_size INTEGER, file_time TEXT);";
  char* error = nullptr;
  // An expectation instead of an assertion, so that the message is freed and the database closed
  // even when the statement fails.
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

TEST_F(MainWindowSyncFoldersTest, TheOldSyncLogIsOfferedAndItsPairsAttachedAfterTheMigration) {
  std::string native;
  ASSERT_EQ(Platform::ToNativePath(std::u16string(NuUtility::GetAppDataDir().View()) + u"\\migration\\" +
                                       Platform::Utf8ToUtf16(m_id) + u"_DOVavoViz.db",
                                   native),
            0u);
  std::vector<std::string> offered;
  // The prompt captures a local by reference and is static in the window class, so it has to be
  // removed before the test returns.
  CDevAvizeMainDlg::SetMigrationPrompt([&](const std::vector<CString>& locals) {
    for (const CString& local : locals) offered.push_back(Platform::Utf16ToUtf8(local.View()));
    return true;
  });
  // A server folder without items is no candidate: nothing is offered.
  WriteOldSyncLog(native, Platform::Utf16ToUtf8(Local("Sync").native()), "Empty");
  // False means nothing was taken over. The prompt was not asked either, which shows in the empty
  // list below.
  EXPECT_FALSE(m_dialog->MigrateSyncDatabaseAsync(m_account->m_AccountData));
  EXPECT_TRUE(offered.empty());

  // With an item on the server the pair is offered, taken over before the
  // sign-in's attach job runs, and attached by it.
  std::filesystem::remove(native);
  WriteOldSyncLog(native, Platform::Utf16ToUtf8(Local("Sync").native()), "Sync");
  ASSERT_TRUE(m_dialog->MigrateSyncDatabaseAsync(m_account->m_AccountData));
  // Equality shows that the prompt was asked once and with this pair alone.
  EXPECT_EQ(offered, std::vector<std::string>{Platform::Utf16ToUtf8(Local("Sync").native())});
  ASSERT_TRUE(m_dialog->AttachSyncFoldersAsync(m_account.get()));
  m_dialog->WaitMainJobQueueIdle();
  EXPECT_EQ(Engine().Handlers().Size(), 1u);
  const std::vector<SyncInfoRecord> pairs = Engine().GetSyncInformation(m_id);
  ASSERT_EQ(pairs.size(), 1u);
  // The old log's personal folder prefix is gone; the pair now stores its virtual folder
  // separately and just the path below it.
  EXPECT_EQ(pairs[0].serverBasePostfixPath.native(), u"Sync");
  ASSERT_TRUE(m_bridge.WaitForItem("a.txt", SyncStatus::Downloaded)) << m_bridge.Told();
  CDevAvizeMainDlg::SetMigrationPrompt(nullptr);
}

// The migration dialog on the calling (UI) thread, once its window exists.
CMigrationDlg* OpenMigrationDialog() {
  CMigrationDlg* found = nullptr;
  // The lambda has no captures, as the system calls it through a plain function pointer, so the
  // result travels through the LPARAM.
  EnumWindows(
      [](HWND window, LPARAM out) {
        // Windows of other threads are passed over. The permanent map asked next belongs to the
        // calling thread, so the search works only when made on the UI thread.
        if (GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId()) return TRUE;
        if (auto* dialog = dynamic_cast<CMigrationDlg*>(CWnd::FromHandlePermanent(window))) {
          *reinterpret_cast<CMigrationDlg**>(out) = dialog;
          // FALSE ends the enumeration at the first match.
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  // Null while the dialog is not up yet, and the caller then asks again.
  return found;
}

TEST_F(MainWindowSyncFoldersTest, WithoutAPromptTheMigrationDialogOffersThePairs) {
  std::string native;
  ASSERT_EQ(Platform::ToNativePath(std::u16string(NuUtility::GetAppDataDir().View()) + u"\\migration\\" +
                                       Platform::Utf8ToUtf16(m_id) + u"_DOVavoViz.db",
                                   native),
            0u);
  WriteOldSyncLog(native, Platform::Utf16ToUtf8(Local("Sync").native()), "Sync");
  struct Case {
    int button;
    bool taken;
  } cases[] = {{IDCANCEL, false}, {IDOK, true}};
  for (const Case& c : cases) {
    std::vector<std::pair<CString, CString>> offered;
    // Answers the dialog from inside its loop; until it is up, asks again.
    std::function<int()> answer = [&]() -> int {
      CMigrationDlg* dialog = OpenMigrationDialog();
      // Queues itself again instead of looping, so the UI thread can go on building the dialog
      // between two attempts. The function object is captured by reference and stays alive because
      // the test thread waits below.
      if (!dialog) return static_cast<int>(m_dialog->RunOnUiThread(answer, true));
      // Copied before the click, since the dialog's contents go with it.
      offered = dialog->m_KeptFolders;
      // The same message a real click on the button sends, so the dialog's own handler decides the
      // outcome.
      dialog->PostMessage(WM_COMMAND, MAKEWPARAM(c.button, BN_CLICKED),
                          reinterpret_cast<LPARAM>(::GetDlgItem(dialog->m_hWnd, c.button)));
      return 0;
    };
    bool taken = false;
    // With false the test thread waits until the job is over, so taken can be read without a lock.
    m_dialog->RunOnUiThread(
        [&] {
          // Queued before the migration call, because that call blocks in the dialog's own message
          // loop. This loop then picks the answer up.
          m_dialog->RunOnUiThread(answer, true);
          taken = m_dialog->MigrateSyncDatabaseAsync(m_account->m_AccountData);
          return 0;
        },
        false);
    EXPECT_EQ(taken, c.taken) << c.button;
    ASSERT_EQ(offered.size(), 1u) << c.button;
    // The first part of each offered entry is the local folder.
    EXPECT_EQ(offered[0].first, CString(Local("Sync").native().c_str()));
  }
  m_dialog->WaitMainJobQueueIdle();
}

TEST_F(MainWindowSyncFoldersTest, AConflictEntryIsRemovedByItsThreePaths) {
  ConflictList& conflicts = Engine().Conflicts();
  conflicts.Add(m_id, u"C:\\s\\a.txt", u"C:\\s\\a (1).txt", OrbCommon::FileTime{}, u"C:\\s\\a (2).txt",
                OrbCommon::FileTime{});
  conflicts.Add(m_id, u"C:\\s\\b.txt", u"C:\\s\\b (1).txt", OrbCommon::FileTime{}, u"C:\\s\\b (2).txt",
                OrbCommon::FileTime{});
  // Brings the counts up to date with the two added entries before they are read.
  conflicts.Recount(m_id);
  ASSERT_EQ(conflicts.Count(m_id), 2);
  EXPECT_FALSE(m_dialog->RemoveSyncConflict("nobody", u"C:\\s\\a.txt", u"C:\\s\\a (1).txt", u"C:\\s\\a (2).txt"));
  // The first two paths belong to the first entry, the third does not. Two matches are not enough,
  // and the count stays at 2.
  EXPECT_FALSE(m_dialog->RemoveSyncConflict(m_id, u"C:\\s\\a.txt", u"C:\\s\\a (1).txt", u"C:\\s\\other.txt"));
  EXPECT_EQ(conflicts.Count(m_id), 2);
  // The first path differs from the stored one in case alone and still matches, as Windows paths
  // do.
  EXPECT_TRUE(m_dialog->RemoveSyncConflict(m_id, u"c:\\S\\A.txt", u"C:\\s\\a (1).txt", u"C:\\s\\a (2).txt"));
  EXPECT_EQ(conflicts.Count(m_id), 1);
  // Shows that the right one of the two was removed.
  EXPECT_EQ(conflicts.List(m_id).at(0).path.native(), u"C:\\s\\b.txt");
}

TEST_F(MainWindowSyncFoldersTest, ClearingFailMarksHidesTheListedItemsOnly) {
  SyncFailHandler& fails = Engine().FailList();
  std::vector<SyncFailRecord> records;
  // The records differ in nothing but the relative path, so the clearing can tell them apart by
  // that field alone.
  for (const char16_t* name : {u"a.txt", u"b.txt", u"c.txt"}) {
    SyncFailRecord record;
    record.accountId = m_id;
    record.localBasePath = Local("Sync");
    record.serverBasePrefixPath = WinPath(u"\\");
    record.serverVirtualFolder = VirtualFolder::Personal;
    record.serverBasePostfixPath = WinPath(u"Sync");
    record.localVirtualFolder = VirtualFolder::Personal;
    record.relativePath = WinPath(name);
    record.failReason = SyncResult::Fail;
    fails.Set(record);
    records.push_back(record);
  }
  ASSERT_EQ(fails.ShownCount(m_id), 3);
  SyncFailRecord unknown = records[0];
  // A copy of a listed record with a path that was never added, so clearing it must neither fail
  // nor hide another item.
  unknown.relativePath = WinPath(u"never.txt");
  m_dialog->ClearSyncFailMarks({records[0], records[2], unknown});
  EXPECT_EQ(fails.ShownCount(m_id), 1);
  const std::vector<SyncFailRecord> shown = fails.GetShownItems(m_id, ExplorerLanguage::English);
  // Guards the index access. Of three marks, a.txt and c.txt were cleared, so b.txt is left.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].relativePath.native(), u"b.txt");
}

TEST(SyncFolderOverlap, NestedPathsCollideWhicheverComesFirst) {
  using Entry = CDevAvizeMainDlg::SyncFolderCandidate;
  struct Case {
    std::vector<Entry> entries;
    bool accepted;
  };
  // The first two rows are the same nesting in both orders, so each entry has to be checked
  // against the other both ways. D:\a and D:\ab share their first letters but are siblings and are
  // accepted. Server folders collide in the same way, ignoring case, while empty server paths are
  // not compared with each other.
  const Case cases[] = {
      {{{u"\\My Drive\\x", u"D:\\a"}, {u"\\My Drive\\y", u"D:\\a\\b"}}, false},
      {{{u"\\My Drive\\x", u"D:\\a\\b"}, {u"\\My Drive\\y", u"D:\\a"}}, false},
      {{{u"\\My Drive\\x", u"D:\\A"}, {u"\\My Drive\\y", u"d:\\a\\b"}}, false},
      {{{u"\\My Drive\\x", u"D:\\a"}, {u"\\My Drive\\y", u"D:\\ab"}}, true},
      {{{u"\\My Drive\\x", u"D:\\a"}, {u"\\my drive\\X\\sub", u"D:\\b"}}, false},
      {{{u"\\My Drive\\x", u"D:\\a"}, {u"\\My Drive\\x", u"D:\\b"}}, false},
      {{{u"", u"D:\\a"}, {u"", u"D:\\b"}}, true},
      {{}, true},
  };
  for (const Case& c : cases) {
    // Collected for the failure message, which would otherwise not say which row failed.
    std::string shown;
    for (const Entry& e : c.entries) shown += Platform::Utf16ToUtf8(e.localPath.View()) + " ";
    EXPECT_EQ(CDevAvizeMainDlg::CheckSyncFolderOverlap(c.entries), c.accepted) << shown;
  }
}

TEST(SyncStatusObserverTest, ItemStatesArePublishedUnlessTheNameBeginsWithATilde) {
  std::vector<std::string> published;
  // The element's key is an account id with a path, and the path is what is recorded here.
  SyncStatusObserver observer([&](OrbDataStructure::ObserverAction, const SyncStatusObserver::Element& element) {
    published.push_back(Platform::Utf16ToUtf8(element.first.second.native()));
  });
  // The last path has the tilde in its folder while the file is called y.txt, so it is published.
  // Just the first, whose own name begins with one, is held back.
  for (const char16_t* path : {u"C:\\s\\~report.docx", u"C:\\s\\report.docx", u"C:\\s\\~$x\\y.txt"}) {
    const SyncStatusObserver::Element element{{"acct", WinPath(path)}, SyncStatusInformation{}};
    observer.Update(OrbDataStructure::ObserverAction::Modified, element);
  }
  EXPECT_EQ(published, (std::vector<std::string>{"C:\\s\\report.docx", "C:\\s\\~$x\\y.txt"}));
}

// The sync settings as the program puts them in place, the real
// KelmoDrive_UI recording what it is told on a private pipe; the account's
// unique key ("sync-1") differs from its login id, which names its pairs.
class MainWindowSyncSettingsTest : public MainWindowSyncFoldersTest {
 protected:
  void SetUp() override {
    MainWindowSyncFoldersTest::SetUp();
    // An assertion in the base returns from the base's SetUp alone, so without this check the rest
    // would run with a half-built fixture.
    if (HasFatalFailure()) return;
    ::chmod(m_runtime.Path().c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", m_runtime.Path().c_str(), 1);
    // The notices go only to the KelmoDrive_UI beside this program.
    const std::filesystem::path link = std::filesystem::path(testsupport::SelfExe()).parent_path() / "KelmoDrive_UI";
    // The error code keeps both calls from throwing. A link left by an earlier run is used as it
    // is.
    std::error_code error;
    if (!std::filesystem::exists(link, error)) std::filesystem::create_symlink(KD_UI_PROGRAM, link, error);
    m_record = m_runtime.File("record.jsonl");
    // Waits for the program's ready line, so notices sent by the tests find it listening.
    ASSERT_TRUE(m_program.Start({.argv = {link.string(), "--record", m_record}, .readyText = "serving\n"}))
        << m_program.Describe();
    SyncSettingServices services;
    FolderSyncManager* engine = m_dialog->GetFolderSyncManager();
    // Holds the engine pointer by value, so the services must not be used after the window has
    // gone. TearDown removes the handler first for that reason.
    services.engine = [engine] { return engine; };
    services.attachPair = &CDevAvizeMainDlg::AttachSyncSettingPair;
    CSyncSettingHandler::Register(std::move(services));
    // The test takes the handler over and frees it in TearDown, while the engine still exists.
    m_handler = CSyncSettingHandler::Registered();
    ASSERT_NE(m_handler, nullptr);
    // The tables, and no pair running yet.
    ASSERT_TRUE(m_dialog->AttachSyncFoldersAsync(m_account.get()));
    m_dialog->WaitMainJobQueueIdle();
  }
  void TearDown() override {
    // The maker and the hook are process-wide and would still refer to this test's window in the
    // next one. They and the handler go before the base ends the window.
    SetSyncSettingHandlerMaker(nullptr);
    DriveService::SetPrivateDriveGoneHook({});
    m_handler.reset();
    MainWindowSyncFoldersTest::TearDown();
  }
  // The item of a pair in the display form, as the pages send it.
  CStringA Item(const char* local, const char* server, bool valid) const {
    // The handler is called as the settings pages call it, with a JSON text. The server folder is
    // given in the display form with backslashes.
    const json item{{"computerSyncPath", Platform::Utf16ToUtf8(Local(local).native())},
                    {"cloudSyncPath", server},
                    {"valid", valid}};
    return CStringA(item.dump().c_str());
  }
  // The record's lines once one holds the text; all of them otherwise.
  std::string RecordWith(const std::string& text) {
    // The program leaves numbered files beside its record, record.jsonl.1 and so on. Each one that
    // appears prompts another look at the whole record, so the text is found soon after it is
    // written. A file that does not come in time, or the fortieth, ends the search.
    for (int n = 1; n <= 40; ++n) {
      if (!testsupport::WaitForFile(m_record + "." + std::to_string(n))) break;
      const std::string all = testsupport::ReadFile(m_record);
      if (all.find(text) != std::string::npos) return all;
    }
    return testsupport::ReadFile(m_record);
  }
  // False also when no such pair is stored, so checks for a switched-off pair do not tell it from
  // a deleted one.
  bool PairOn(const char* local) {
    for (const SyncInfoRecord& pair : Engine().GetSyncInformation(m_id))
      if (pair.localBasePath == Local(local)) return pair.syncOnOff;
    return false;
  }

  testsupport::TempDir m_runtime{"kd-main-sync-run"};
  testsupport::Child m_program;
  std::string m_record;
  std::unique_ptr<CSyncSettingHandler> m_handler;
};

TEST_F(MainWindowSyncSettingsTest, APairSwitchedOnRunsAndTheCapacityStopSwitchesItOffAndTellsTheProgram) {
  StorePair("Sync", VirtualFolder::Personal, u"Sync", false);
  // Stored switched off, the pair is started by the settings handler, which both attaches it and
  // stores it as on.
  m_handler->UpdateSyncItem(Item("Sync", "\\My Drive\\Sync", true));
  m_dialog->WaitMainJobQueueIdle();
  EXPECT_EQ(Engine().Handlers().Size(), 1u) << testsupport::ReadFile(m_record);
  EXPECT_TRUE(PairOn("Sync"));
  ASSERT_TRUE(m_bridge.WaitForItem("a.txt", SyncStatus::Downloaded)) << m_bridge.Told();

  // The server refuses the upload for the account's full storage.
  s_server->Control("PUT", "/control/faults",
                    json{{"rules",
                          {{{"path", "/upload"}, {"match", "contains"}, {"kind", "error"}, {"status", 400},
                            {"code", "EXCEED_CAPACITY"}, {"description", "Data capacity exceeds limit."}}}}});
  // Written after the fault rule is in place, so the upload has no chance to succeed before.
  std::ofstream(m_dir.File("Sync/big.txt")) << "too much";
  const std::string record = RecordWith("alert_capacity_exceed");
  // Compared as text: dump gives compact JSON with sorted keys, and the record has to contain the
  // same sequence, backslashes escaped.
  const json expected{{"action", "notifySync11Error"},
                      {"detail",
                       {{"cloudSyncPath", "\\My Drive\\Sync"},
                        {"computerSyncPath", Platform::Utf16ToUtf8(Local("Sync").native())},
                        {"errorMsg", "alert_capacity_exceed"}}}};
  EXPECT_NE(record.find(expected.dump()), std::string::npos) << record;
  // The notice can arrive before the job that stops the pair has run, so the queue is waited for
  // before the engine is checked.
  m_dialog->WaitMainJobQueueIdle();
  EXPECT_EQ(Engine().Handlers().Size(), 0u) << "the pair is stopped";
  EXPECT_FALSE(PairOn("Sync")) << "and stored off";
  EXPECT_NE(ServerFile("/my/Sync/big.txt").find("NOT_FOUND"), std::string::npos) << "nothing was stored";
}

TEST_F(MainWindowSyncSettingsTest, ASwitchedOffPersonalDriveStopsTheMyDrivePairs) {
  Json::Value info;
  // Starts with My Drive allowed, so the change to false at the end is caused by the refusal.
  info["serviceFunction"]["usePrivateFolder"] = true;
  UserServiceInfo::GetInstance().Load(info);
  StorePair("Sync", VirtualFolder::Personal, u"Sync", false);
  m_handler->UpdateSyncItem(Item("Sync", "\\My Drive\\Sync", true));
  m_dialog->WaitMainJobQueueIdle();
  ASSERT_EQ(Engine().Handlers().Size(), 1u) << testsupport::ReadFile(m_record);
  // The pair's first run is over: the refusal meets the listing below.
  ASSERT_TRUE(m_bridge.WaitForItem("a.txt", SyncStatus::Downloaded)) << m_bridge.Told();

  // Set after the first run, so the pair itself started without hindrance. The rule matches
  // requests whose path contains /v1/files.
  s_server->Control("PUT", "/control/faults",
                    json{{"rules",
                          {{{"path", "/v1/files"}, {"match", "contains"}, {"kind", "error"}, {"status", 403},
                            {"code", "ACCESS_DENIED"}, {"description", "Access is denied: My Drive is not available."}}}}});
  // This listing meets the refusal. The answer switches off the personal drive and, through the
  // hook, the pairs that lie in it.
  m_handler->GetChildFolderNames(u"\\My Drive");
  const std::string record = RecordWith("alert_server_err_access_denied");
  EXPECT_NE(record.find("alert_server_err_access_denied"), std::string::npos) << record;
  m_dialog->WaitMainJobQueueIdle();
  EXPECT_EQ(Engine().Handlers().Size(), 0u);
  EXPECT_FALSE(PairOn("Sync"));
  EXPECT_FALSE(UserServiceInfo::GetInstance().UsePrivateFolder());
  // The service info is a singleton, so the test's own setting is loaded again for whatever runs
  // after it.
  UserServiceInfo::GetInstance().Load(info);
}

// The push session's notices reach the window's engine: a change made on
// the test server by another client travels through a real TLS broker, the
// session and the notification queue to the window, whose engine brings
// the file down into the running pair's folder.
class MainWindowSyncNoticesTest : public MainWindowSyncFoldersTest {
 protected:
  // Before the test server is first made in this process: it publishes to
  // the broker.
  static void SetUpTestSuite() {
    // This has to be set before the base asks for the test server, which reads it when it is first
    // made. Doing it later would leave a server that publishes nothing.
    DriveTestServerBroker() = [] {
      mqtt_test::TestTlsBroker& broker = NotifyTestBroker();
      return DriveTestBroker{"127.0.0.1:" + std::to_string(broker.port()),
                             {kNotifyPublisher, kNotifyPublisherPassword, mqtt_test::TestTlsFiles::Get().CaFile()}};
    };
    MainWindowSyncFoldersTest::SetUpTestSuite();
  }
  // The broker's account: the test server's user id number is the topic of
  // its changes.
  MainWindowSyncNoticesTest() { m_id = "100001"; }
  void SetUp() override {
    MainWindowSyncFoldersTest::SetUp();
    if (HasFatalFailure()) return;
    mqtt_test::TestTlsBroker& broker = NotifyTestBroker();
    ASSERT_TRUE(broker.started());
    // The server's publisher is connected once a publish goes through.
    bool publishing = false;
    // Up to six attempts, as the publisher may still be connecting. The loop stops at the first
    // status 200.
    for (int i = 0; i < 6 && !publishing; ++i)
      publishing = s_server->ControlRaw("POST", "/control/publish", R"({"topic":"probe","message":{}})").status == 200;
    ASSERT_TRUE(publishing);
    // The broker's port is known only at run time, so the session is pointed to it through the
    // application's INI file before it connects.
    ASSERT_TRUE(OrbCommon::WriteIniString(NuUtility::GetApplicationIniPath(), u"HOSTS", u"PUSH_BROKER",
                                          CString(("push.kelmo.localhost:" + std::to_string(broker.port())).c_str())));
    CAccountData& data = m_account->m_AccountData;
    // Replaces the base fixture's "sync-1": here the unique key, the login id and the topic are
    // the same number.
    data.m_strUniqueKey = u"100001";
    data.m_strTenantId = u"T1";
    data.m_strCookie = u"KD_SES=test-session; KELMO_RE_LOC=jp1";
    m_account->GetDrive()->m_dwDriveKind = 0xABCD0520;
  }
  void TearDown() override {
    // The session ends before the window does, so no notice can arrive for an engine that is gone.
    // It is null when a test did not connect.
    if (m_notify) m_notify->Disconnect();
    m_notify.reset();
    MainWindowSyncFoldersTest::TearDown();
  }
  // The account's push session, once the broker has acknowledged its topics.
  void Connect() {
    m_notify = std::make_unique<NotifyManagerUsingMQTT>(CString(u"100001"), NotifyTimings{.sortWindowMs = 100});
    ASSERT_EQ(m_notify->Connect(m_account->m_AccountData), 0);
    // Shared ownership keeps the session alive while the wait below looks at its client.
    std::shared_ptr<CMqttSession> session = m_notify->Session();
    ASSERT_NE(session, nullptr);
    const std::set<std::u16string> topics = m_notify->TopicSet();
    // A message published before the subscription is acknowledged could be lost, so the test goes
    // on only when every non-empty topic is confirmed.
    ASSERT_TRUE(mqtt_test::WaitUntil([&] {
      return std::all_of(topics.begin(), topics.end(), [&](const std::u16string& topic) {
        return topic.empty() || session->m_pClient->IsTopicSubscribed(Platform::Utf16ToUtf8(topic));
      });
    }));
  }

  std::unique_ptr<NotifyManagerUsingMQTT> m_notify;
};

TEST_F(MainWindowSyncNoticesTest, AServerChangeByAnotherClientComesDownThroughThePush) {
  ProgramLogLines& log = ProgramLogLines::Get();
  StorePair("Sync", VirtualFolder::Personal, u"Sync", true);
  ASSERT_TRUE(m_dialog->AttachSyncFoldersAsync(m_account.get()));
  m_dialog->WaitMainJobQueueIdle();
  ASSERT_EQ(Engine().Handlers().Size(), 1u);
  // The pair's first run is over.
  ASSERT_TRUE(m_bridge.WaitForItem("a.txt", SyncStatus::Downloaded)) << m_bridge.Told();
  // Connected after the first run, so the changes of that run are not mixed with the pushed one.
  Connect();
  // Cleared here, so the count at the end covers only notices received after the session was set
  // up.
  log.Clear();

  const json reply = s_server->Control("POST", "/control/change",
                                       json{{"op", "write"}, {"path", "/my/Sync/pushed.txt"}, {"content", "pushed"}});
  // Confirms that the server sent the change to the broker. Otherwise the wait below would fail
  // without telling why.
  ASSERT_EQ(reply["published"], true);
  ASSERT_TRUE(m_bridge.WaitForItem("pushed.txt", SyncStatus::Downloaded)) << m_bridge.Told();
  std::ifstream in(m_dir.File("Sync/pushed.txt"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "pushed");
  // The file could also arrive through a comparison of both sides. The logged notice shows that
  // the push was at work.
  EXPECT_GE(log.Count("Received a notify data("), 1) << "it came by the push, not by a comparison run";
}

}  // namespace

namespace {

// A suspend drops the signed-in account's push session at the broker; the
// resume connects it again.
class MainWindowPushSuspendTest : public MainWindowSyncFoldersTest {
 protected:
  MainWindowPushSuspendTest() { m_id = "100001"; }
  // Sets up the same account and broker as the notices fixture but does not wait for a publisher,
  // because no server change is sent here.
  void SetUp() override {
    MainWindowSyncFoldersTest::SetUp();
    if (HasFatalFailure()) return;
    mqtt_test::TestTlsBroker& broker = NotifyTestBroker();
    ASSERT_TRUE(broker.started());
    ASSERT_TRUE(OrbCommon::WriteIniString(NuUtility::GetApplicationIniPath(), u"HOSTS", u"PUSH_BROKER",
                                          CString(("push.kelmo.localhost:" + std::to_string(broker.port())).c_str())));
    CAccountData& data = m_account->m_AccountData;
    data.m_strUniqueKey = u"100001";
    data.m_strTenantId = u"T1";
    data.m_strCookie = u"KD_SES=test-session; KELMO_RE_LOC=jp1";
    m_account->GetDrive()->m_dwDriveKind = 0xABCD0520;
  }
};

TEST_F(MainWindowPushSuspendTest, SuspendDisconnectsAtTheBrokerAndResumeConnectsAgain) {
  mqtt_test::TestTlsBroker& broker = NotifyTestBroker();
  // Shared, because the account gets a reference too and the test keeps its own until the end.
  auto push = std::make_shared<NotifyManagerUsingMQTT>(CString(u"100001"), NotifyTimings{.sortWindowMs = 100});
  ASSERT_EQ(push->Connect(m_account->m_AccountData), 0);
  ASSERT_NE(push->Session(), nullptr);
  // Connect returns before the broker has answered. The counts below must include this first
  // connection.
  ASSERT_TRUE(mqtt_test::WaitUntil([&] { return push->Session()->m_bConnected.load(); }));
  // Counts the places where the text occurs in the broker's log. A copy is taken first, as the
  // broker keeps writing to it.
  const auto count = [&](const std::string& text) {
    const std::string log = broker.Log();
    std::size_t n = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  // The broker serves other tests as well and its log keeps growing, so the test waits for one
  // more line than these baselines. If the log already has 3 connections, the resume has to bring
  // the fourth.
  const std::size_t connects = count("New client connected");
  const std::size_t disconnects = count(" disconnected.");
  // The window reaches the push session through the active account, so it must be in place before
  // the suspend is sent.
  m_account->m_pNotify = push;
  // The value 4 announces the suspend, and 7 further down the resume. Both are answered with TRUE.
  EXPECT_EQ(m_dialog->SendMessage(WM_POWERBROADCAST, 4, 0), TRUE);
  // Waited for before the resume is sent, so the new connection cannot be mistaken for the old one
  // still being open.
  EXPECT_TRUE(broker.WaitForLog(" disconnected.", disconnects + 1)) << broker.Log();
  EXPECT_EQ(m_dialog->SendMessage(WM_POWERBROADCAST, 7, 0), TRUE);
  EXPECT_TRUE(broker.WaitForLog("New client connected", connects + 1)) << broker.Log();
  // Taken from the account first, so the window no longer finds the session when the test
  // disconnects it.
  m_account->m_pNotify.reset();
  push->Disconnect();
}

}  // namespace
