// The sync-settings handler against the test server's drive API, a real
// sync database and the main job queue.
#include <gtest/gtest.h>
#include <json/json.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/MainWindowServices.h"
#include "NuExplorer/Accounts/UserServiceInfo.h"
#include "NuExplorer/DriveService/tests/DriveTestServer.h"
#include "NuExplorer/DriveService/tests/TestManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveKind.h"
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"
#include "NuExplorer/Sync/FolderSyncManager.h"
#include "NuExplorer/Sync/tests/SyncTestSupport.h"
#include "NuExplorer/ThreadPool/SharedThreadPool.h"
#include "NuExplorer/UIInterfaces/SyncSettingHandler.h"
#include "OrbAsync/OrbAsyncJobQueue.h"
#include "Platform/Controls/Picker.h"
#include "Platform/Shell/KnownFolder.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Window/MessageBox.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/PathMap.h"
#include "OrbNetwork/NetworkLibrary.h"
#include "pipe/OrbPipeServer.h"
#include "testsupport/Child.h"
#include "testsupport/TempDir.h"

namespace {

using tstest::json;

// The least free space a local folder needs: exactly this much passes, and one byte less is
// refused.
constexpr ULONGLONG kGiB = 1073741824;

// An account whose login, refresh and logout answer fixed values without a server. It says that it
// has a client; the requests themselves go through the fixture's m_client.
class Account : public CAccount {
 public:
  using CAccount::CAccount;
  ACCOUNT_LOGIN_RESULT Login(CString) override { return static_cast<ACCOUNT_LOGIN_RESULT>(11); }
  ACCOUNT_LOGIN_RESULT RefreshToken() override { return static_cast<ACCOUNT_LOGIN_RESULT>(0); }
  int Logout(int, int, LogoutParameter*) override { return 1; }
  bool HasClient() override { return true; }
  CServerManager* CreateServerManager() override { return nullptr; }
};

// The main window as the handler sees it: its job queue and paused flag.
class MainWindowStandIn : public MainWindowServices {
 public:
  // The job is queued before it is counted. Once WaitForJobs(n) is true, the n-th job is therefore
  // already in the queue, and a following WaitMainJobQueueIdle waits for it too. A job the queue
  // turned down is counted as well.
  bool AddMainJob(std::function<void()> job) override {
    const bool added = m_queue.Add(std::move(job));
    std::lock_guard guard(m_lock);
    ++m_jobs;
    m_added.notify_all();
    return added;
  }
  // Until that many jobs were queued in all; false after 20 s.
  bool WaitForJobs(int count) {
    std::unique_lock guard(m_lock);
    return m_added.wait_for(guard, std::chrono::seconds(20), [&] { return m_jobs >= count; });
  }
  int Jobs() {
    std::lock_guard guard(m_lock);
    return m_jobs;
  }
  void WaitMainJobQueueIdle() override { m_queue.WaitIdle(); }
  bool AttachSyncFoldersAsync(CAccount*) override { return true; }
  void DetachSyncFolders(CAccount*) override {}
  void ReleaseSyncDatabases(CAccount*) override {}
  bool OfferSyncMigration(const CAccountData&) override { return false; }
  bool IsSyncPaused() override { return paused; }
  void SyncStop() override {}
  void SyncRestart() override {}
  bool ToastsSupported() override { return false; }
  void ClearToasts() override {}
  void StartUpdateNoticeWork() override {}
  // Atomic because the test sets it while other threads may ask for it.
  std::atomic<bool> paused{false};

 private:
  std::mutex m_lock;
  std::condition_variable m_added;
  int m_jobs = 0;
  OrbAsync::OrbAsyncJobQueue<> m_queue{u"JobQueueForMain"};
};

// The user-interface program's pipe served by this test program, which
// stands as the program folder's KelmoDrive_UI: the payloads it got.
class UIPipe {
 public:
  // The link gives this test program the name KelmoDrive_UI in its own folder. It stays there
  // between runs, so one that exists is kept, and a failure to make it goes into error instead of
  // being thrown.
  UIPipe() {
    const std::filesystem::path self = testsupport::SelfExe();
    const std::filesystem::path link = self.parent_path() / "KelmoDrive_UI";
    std::error_code error;
    if (!std::filesystem::exists(link, error)) std::filesystem::create_symlink(self, link, error);
    m_server.Start(
        u"TAVVO_KELMO_DRIVE_UI",
        [this](UINT32, std::u16string_view, OrbPipe::OverlappedSession*, std::span<const BYTE> payload) {
          // The payload is a view that does not own its bytes, so they are copied into a string
          // before the callback returns.
          std::lock_guard<std::mutex> guard(m_lock);
          m_messages.emplace_back(payload.begin(), payload.end());
          m_changed.notify_all();
        },
        nullptr, nullptr);
  }
  // The server must stop first: the callback uses the lock and the list, which are declared after
  // m_server and so are destroyed before it.
  ~UIPipe() { m_server.Stop(); }
  // The count-th payload once there, else empty after 20 s.
  std::string WaitFor(std::size_t count) {
    std::unique_lock<std::mutex> guard(m_lock);
    EXPECT_TRUE(m_changed.wait_for(guard, std::chrono::seconds(20), [&] { return m_messages.size() >= count; }));
    return m_messages.size() >= count ? m_messages[count - 1] : std::string();
  }
  // Does not wait, so it tells only what has come so far. The tests ask it after the work they
  // expect is done.
  std::size_t Count() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_messages.size();
  }

 private:
  OrbPipe::OrbPipeServer m_server;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::string> m_messages;
};

std::string Text(const CString& text) { return Platform::Utf16ToUtf8(text.View()); }
CString Wide(const std::string& text) { return CString(Platform::Utf8ToUtf16(text).c_str()); }
// The handler and the database speak Windows paths, while the test makes its folders with native
// ones; this is the bridge between the two.
CString WindowsPath(const std::filesystem::path& native) {
  return CString(Platform::FromNativePath(native.string()).c_str());
}

class SyncSettings : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_server = &DriveTestServer(); }
  // Builds the whole chain anew for each test: the server's folders, an account with its drive,
  // the sync database, the window's services and then the handler that uses them. The test server
  // itself is shared by the suite, which is why its content is seeded here each time.
  void SetUp() override {
    // Two entries are there to be turned down: the folder named "..", which no listing may show,
    // and Plans, which the user may only read.
    s_server->Seed(json::parse(
        R"({"myDrive":[{"name":"Docs","children":[{"name":"Sub","children":[]}]},{"name":"Old","children":[]},)"
        R"({"name":"..","uncheckedName":true,"children":[]}],)"
        R"("sharedFolders":[{"name":"Plans","permissionType":"READ","children":[]},)"
        R"({"name":"Team","permissionType":"WRITE","children":[]}]})"));
    m_client.SetCookie(tstest::TestServer::kCookie);
    CAccountData data;
    data.m_strUniqueKey = u"key-of-sync-user";  // not the id the pairs go by
    data.m_strLoginId = u"sync-user";
    data.m_nType = CT_KELMODRIVE;
    data.m_strDriveLetter = u"W:";
    m_account = std::make_unique<Account>(data);
    // The drive reaches the test server through a manager built on m_client, whose session cookie
    // was set just above. Drive and account point at each other.
    auto* drive = new CDrive(new TestManager(m_account.get(), &m_client, "000000000401"));
    drive->m_pAccount = m_account.get();
    drive->m_dwDriveKind = kDriveKindKelmo;
    m_account->m_pDrive = drive;
    CAccountManager::GetInstance()->SetActiveAccount(m_account.get());
    m_engine = std::make_unique<FolderSyncManager>(WindowsPath(Dir() / "sync.db").GetString(), nullptr);
    // The tables go by the login id, the same "sync-user" under which the tests save and read
    // their pairs. They must exist before the first pair is saved.
    m_engine->CreateSyncTables("sync-user");
    ::chmod(m_runtime.Path().c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", m_runtime.Path().c_str(), 1);
    MainWindow::SetServices(&m_window);
    SyncSettingServices services;
    // The engine is looked up at each use. The other services stay unset, except in the test that
    // supplies its own attachPair.
    services.engine = [this] { return m_engine.get(); };
    m_handler = std::make_unique<CSyncSettingHandler>(services);
    // Forgets the requests made so far, so that Requests counts those of the test alone.
    s_server->Control("DELETE", "/control/requests");
  }
  // The queue is emptied first, since jobs still in it may use the engine, the account and the
  // window's services. The network override, the space hook and the server's faults would
  // otherwise reach into the next test.
  void TearDown() override {
    m_window.WaitMainJobQueueIdle();
    NetworkLibrary::Details::SetNetworkAvailableOverride(-1);
    MainWindow::SetServices(nullptr);
    Platform::SetDiskFreeSpaceHook({});
    CAccountManager::GetInstance()->SetActiveAccount(nullptr);
    s_server->Control("DELETE", "/control/faults");
  }
  // Makes the next matching requests fail, as many as times says; path needs to be only a part of
  // the request's path. Rules are added to those already there, so a test that wants a clean start
  // deletes them first.
  static void Fault(const std::string& path, int status, const std::string& code, int times) {
    s_server->Control("POST", "/control/faults?append=true",
                      json{{"rules",
                            {{{"path", path},
                              {"match", "contains"},
                              {"kind", "error"},
                              {"status", status},
                              {"code", code},
                              {"description", "x"},
                              {"times", times}}}}});
  }
  // Counts the logged requests whose path contains the part, since the log was last deleted.
  static int Requests(const std::string& part) {
    int n = 0;
    for (const json& entry : s_server->Control("GET", "/control/requests"))
      if (std::string(entry["path"]).find(part) != std::string::npos) ++n;
    return n;
  }
  // Free space as the volume query answers it for every path.
  static void FreeBytes(ULONGLONG bytes) {
    // The number is captured by copy because the hook is kept after this call, until the next one
    // or TearDown replaces it.
    Platform::SetDiskFreeSpaceHook([bytes](LPCWSTR, ULARGE_INTEGER* available, ULARGE_INTEGER* total,
                                           ULARGE_INTEGER* free) {
      if (available) available->QuadPart = bytes;
      if (total) total->QuadPart = bytes * 2;
      if (free) free->QuadPart = bytes;
      return TRUE;
    });
  }

  std::filesystem::path Dir() const { return std::filesystem::path(m_temp.Path()); }

  static inline tstest::TestServer* s_server = nullptr;
  // Members are destroyed from the last to the first, so the order counts: the handler goes before
  // the window and the engine it uses, the engine before the folder that holds its database, and
  // the account before the client its drive was given.
  testsupport::TempDir m_temp{"kd-sync-settings"};
  // Serves as XDG_RUNTIME_DIR, which has to belong to its user alone; SetUp therefore sets its
  // mode to 0700.
  testsupport::TempDir m_runtime{"kd-sync-settings-run"};
  CKelmoDriveClient m_client;
  std::unique_ptr<Account> m_account;
  std::unique_ptr<FolderSyncManager> m_engine;
  MainWindowStandIn m_window;
  std::unique_ptr<CSyncSettingHandler> m_handler;
};

// The seeded ".." is missing from the answer, and both spellings of the path give the same list.
// The JSON text ends in a line feed, which is part of the answer.
TEST_F(SyncSettings, ChildFoldersAreTheWritableOnesWithUsableNamesWhicheverSeparator) {
  EXPECT_EQ(Text(m_handler->GetChildFolderNames(u"\\My Drive")), "[\"Docs\",\"Old\"]\n");
  EXPECT_EQ(Text(m_handler->GetChildFolderNames(u"/My Drive")), "[\"Docs\",\"Old\"]\n");
  EXPECT_EQ(Text(m_handler->GetChildFolderNames(u"\\My Drive\\Docs")), "[\"Sub\"]\n");
}

// The first child is My Drive, already filled with its own folders, and the second is the shared
// category. When the server denies the listing, My Drive is left out altogether and the shared
// category moves up to the first place.
TEST_F(SyncSettings, RootNodeHoldsMyDriveWithItsFoldersAndLosesItOnAccessDenied) {
  Json::Value root;
  ASSERT_TRUE(Json::Reader().parse(Text(m_handler->GetRootFolders()), root));
  EXPECT_EQ(root["path"].asString(), "W:");
  // The message-room node comes with the user's message service.
  const unsigned messages = UserServiceInfo::GetInstance().MessageService() ? 1 : 0;
  ASSERT_EQ(root["childNodes"].size(), 2u + messages);
  EXPECT_EQ(root["childNodes"][1]["folderNm"].asString(), "COMMON_TITLE_SHDRIVE_CATEGORY");
  const Json::Value& my = root["childNodes"][0];
  EXPECT_EQ(my["path"].asString(), "\\My Drive");
  ASSERT_EQ(my["childNodes"].size(), 2u);
  EXPECT_EQ(my["childNodes"][0]["path"].asString(), "\\My Drive\\Docs");
  EXPECT_FALSE(my["childNodes"][0]["isRoot"].asBool());

  // Ten faults leave room for more than one listing, so that no later request of the same call
  // slips through.
  Fault("/v1/files", 403, "ACCESS_DENIED", 10);
  ASSERT_TRUE(Json::Reader().parse(Text(m_handler->GetRootFolders()), root));
  ASSERT_EQ(root["childNodes"].size(), 1u + messages);
  EXPECT_EQ(root["childNodes"][0]["folderNm"].asString(), "COMMON_TITLE_SHDRIVE_CATEGORY");
}

TEST_F(SyncSettings, CreateFolderNumbersTakenNamesAndGivesUpAfterAThousand) {
  EXPECT_EQ(Text(m_handler->CreateFolder(u"/My Drive")), "{\"errorMsg\":null,\"name\":\"select_fld_new\"}\n");
  // A single "already exists" answers the plain name; the next try, with (1), gets through.
  Fault("createfolder", 409, "RESOURCE_ALREADY_EXIST", 1);
  EXPECT_EQ(Text(m_handler->CreateFolder(u"\\My Drive")), "{\"errorMsg\":null,\"name\":\"select_fld_new (1)\"}\n");
  EXPECT_EQ(Text(m_handler->GetChildFolderNames(u"\\My Drive")),
            "[\"Docs\",\"Old\",\"select_fld_new\",\"select_fld_new (1)\"]\n");

  // The creates above are dropped from the log, so that the count below is that of the last call
  // alone.
  s_server->Control("DELETE", "/control/requests");
  // Far more refusals than the handler makes tries, so it is the handler that gives up, after
  // exactly 1000 requests.
  Fault("createfolder", 409, "RESOURCE_ALREADY_EXIST", 5000);
  EXPECT_EQ(Text(m_handler->CreateFolder(u"\\My Drive")),
            "{\"errorMsg\":\"alert_create_fld_directsub\",\"name\":null}\n");
  EXPECT_EQ(Requests("createfolder"), 1000);
}

// The cases run in order and share the server's state. The first needs Old to be there still; the
// third renames it, with forward slashes. The final listing shows that the failed requests changed
// nothing.
TEST_F(SyncSettings, RenameAnswersTakenNamesOtherFailuresAndSuccess) {
  struct Case {
    const char* request;
    const char* answer;
  } cases[] = {
      {R"({"existingPath":"\\My Drive\\Old","newPath":"\\My Drive\\Docs"})", "alert_select_fld_name_duplicated"},
      {R"({"existingPath":"\\My Drive\\Gone","newPath":"\\My Drive\\New"})", "alert_select_fld_commonerror"},
      {R"({"existingPath":"/My Drive/Old","newPath":"/My Drive/New"})", ""},
      {"not json", "alert_select_fld_commonerror"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(m_handler->RenameFolder(c.request)), c.answer) << c.request;
  EXPECT_EQ(Text(m_handler->GetChildFolderNames(u"\\My Drive")), "[\"Docs\",\"New\"]\n");
}

// Plans can only be read and so needs a permit, while Team can be written to and passes. A cut
// connection gives the disconnected key only if the machine is offline as well; online it is an
// unknown error.
TEST_F(SyncSettings, ServerCheckKeys) {
  struct Case {
    const char16_t* path;
    const char* code;  // a fault of the listing ("drop": the connection cut), or none
    bool offline;
    const char* key;
  } cases[] = {
      {u"", nullptr, false, "alert_add_mapping_empty"},
      {u"\\My Drive\\Docs", nullptr, false, "ok"},
      {u"\\My Drive\\Missing", nullptr, false, "alert_server_err_not_found"},
      {u"\\My Drive\\Docs", "UNAUTHORIZED", false, "ok"},
      {u"\\My Drive\\Docs", "ACCESS_DENIED", false, "alert_server_err_access_denied"},
      {u"\\Collaborative Drive\\Plans", nullptr, false, "alert_server_err_permit_needed"},
      {u"\\Collaborative Drive\\Team", nullptr, false, "ok"},
      {u"\\My Drive\\Old", "drop", true, "SYSTRAY_PAGE_NETWORKS_DISCONNECT"},
      // No answer, or a failing server, says nothing of the folder.
      {u"\\My Drive\\Old", "drop", false, "alert_unknown_error"},
      {u"\\My Drive\\Old", "503", false, "alert_unknown_error"},
  };
  for (const Case& c : cases) {
    // A case may use up fewer than its ten faults. The rest are removed here, or they would hit
    // the next case.
    s_server->Control("DELETE", "/control/faults");
    // The network state is forced both ways, 0 for offline and 1 for online, so the answers do not
    // hang on the machine that runs the test.
    NetworkLibrary::Details::SetNetworkAvailableOverride(c.offline ? 0 : 1);
    if (c.code && std::string(c.code) == "drop") {
      s_server->Control("POST", "/control/faults?append=true",
                        json{{"rules", {{{"path", "/v1/files"}, {"match", "contains"}, {"kind", "drop"}, {"times", 10}}}}});
    } else if (c.code && std::string(c.code) == "503") {
      Fault("/v1/files", 503, "SERVICE_UNAVAILABLE", 10);
    } else if (c.code) {
      // The other codes all come with status 403, so it is the code in the answer that tells them
      // apart: UNAUTHORIZED still passes, ACCESS_DENIED does not.
      Fault("/v1/files", 403, c.code, 10);
    }
    EXPECT_EQ(Text(m_handler->ValidateServerPath(c.path)), c.key) << Text(c.path) << " " << (c.code ? c.code : "");
  }
}

// The limit is inclusive: with 1073741824 bytes free the folder passes, and with 1073741823 it is
// refused. The root of a drive is refused although there is space enough.
TEST_F(SyncSettings, LocalCheckKeys) {
  const std::filesystem::path folder = Dir() / "pair";
  std::filesystem::create_directory(folder);
  struct Case {
    CString path;
    ULONGLONG free;
    const char* key;
  } cases[] = {
      {u"", kGiB, "alert_add_mapping_empty"},
      {WindowsPath(folder), kGiB, "ok"},
      {WindowsPath(folder), kGiB - 1, "alert_local_capacity_exceed"},
      {WindowsPath(Dir() / "missing"), kGiB, "alert_folder_not_found"},
      {u"C:\\", kGiB, "alert_select_fld_root"},
  };
  for (const Case& c : cases) {
    FreeBytes(c.free);
    EXPECT_EQ(Text(m_handler->ValidateLocalPath(c.path)), c.key) << Text(c.path) << " " << c.free;
  }
  // On the account's own drive: the space rule still comes first.
  m_account->m_AccountData.m_strDriveLetter = u"C:";
  // The test's folder maps to a path on C:, so with C: as the account's letter it lies inside the
  // virtual drive. With enough space free, that is the key it gets.
  FreeBytes(kGiB);
  EXPECT_EQ(Text(m_handler->ValidateLocalPath(WindowsPath(folder))), "alert_select_fld_in_virtual_drive_2");
  FreeBytes(kGiB - 1);
  EXPECT_EQ(Text(m_handler->ValidateLocalPath(WindowsPath(folder))), "alert_local_capacity_exceed");
}

// Each side is first checked by its own rules, and only a side that passed is compared with the
// stored pairs. In the second request the missing local folder keeps its own key, while the server
// folder, used by the stored pair, is denied. Text that cannot be read gives the unknown error on
// both sides.
TEST_F(SyncSettings, PairCheckRefusesAUsedLocalFolderAfterItsOwnChecks) {
  FreeBytes(2 * kGiB);
  const std::filesystem::path folder = Dir() / "pair";
  std::filesystem::create_directory(folder);
  const CString local = WindowsPath(folder);
  ASSERT_TRUE(m_engine->SaveSyncInfo("sync-user", local.GetString(), u"\\My Drive\\Old", false));
  // The quoting doubles the backslashes of the Windows path, as JSON needs it.
  const std::string used = "{\"localPath\":" + Json::valueToQuotedString(Text(local).c_str()) +
                           ",\"serverPath\":\"\\\\My Drive\\\\Docs\"}";
  EXPECT_EQ(Text(m_handler->ValidateSyncItemPath(used.c_str())),
            R"({"localPathError":"alert_access_denied","serverPathError":"ok"})");
  EXPECT_EQ(Text(m_handler->ValidateSyncItemPath(R"({"localPath":"C:\\nowhere","serverPath":"\\My Drive\\Old"})")),
            R"({"localPathError":"alert_folder_not_found","serverPathError":"alert_access_denied"})");
  EXPECT_EQ(Text(m_handler->ValidateSyncItemPath("{")),
            R"({"localPathError":"alert_unknown_error","serverPathError":"alert_unknown_error"})");
}

TEST_F(SyncSettings, ListingGivesThePairsInReverseOrder) {
  EXPECT_EQ(Text(m_handler->GetSyncItems()), "[]\n");
  ASSERT_TRUE(m_engine->SaveSyncInfo("sync-user", u"C:\\p1", u"\\My Drive\\Docs", false));
  ASSERT_TRUE(m_engine->SaveSyncInfo("sync-user", u"C:\\p2\\", u"\\My Drive\\Old", true));
  Json::Value items;
  ASSERT_TRUE(Json::Reader().parse(Text(m_handler->GetSyncItems()), items));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["computerSyncPath"].asString(), "C:\\p2\\");
  EXPECT_EQ(items[0]["computerSyncDir"].asString(), "");
  EXPECT_TRUE(items[0]["valid"].asBool());
  EXPECT_EQ(items[1]["computerSyncDir"].asString(), "p1");
  EXPECT_EQ(items[1]["cloudSyncPath"].asString(), "\\My Drive\\Docs");
  EXPECT_EQ(items[1]["cloudSyncDir"].asString(), "Docs");
}

// The pairs are stored with backslashes and the request names one with forward slashes, so it is
// found only if the separators are evened out. A request that is not JSON deletes nothing.
TEST_F(SyncSettings, DeletesWithSlashesRunAfterQueuedSwitchesAndLeaveNothing) {
  ASSERT_TRUE(m_engine->SaveSyncInfo("sync-user", u"C:\\p1", u"\\My Drive\\Docs", false));
  ASSERT_TRUE(m_engine->SaveSyncInfo("sync-user", u"C:\\p2", u"\\My Drive\\Old", false));
  m_handler->DeleteSyncItems(R"([{"computerSyncPath":"C:/p1","cloudSyncPath":"/My Drive/Docs"}])");
  // The delete runs as a job of the main queue, so the database is read only after the queue is
  // idle.
  m_window.WaitMainJobQueueIdle();
  const std::vector<SyncInfoRecord> left = m_engine->GetSyncInformation("sync-user");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].localBasePath, WinPath(u"C:\\p2"));
  m_handler->DeleteSyncItems("not json");
  m_window.WaitMainJobQueueIdle();
  EXPECT_EQ(m_engine->GetSyncInformation("sync-user").size(), 1u);
}

// The pair starts switched off. The test does not wait for the main queue before it looks, so the
// new state has to be in the database when UpdateSyncItem returns.
TEST_F(SyncSettings, WhilePausedSwitchesOnlyStoreTheState) {
  FreeBytes(2 * kGiB);
  const std::filesystem::path folder = Dir() / "pair";
  std::filesystem::create_directory(folder);
  const std::string local = Text(WindowsPath(folder));
  ASSERT_TRUE(m_engine->SaveSyncInfo("sync-user", WindowsPath(folder).GetString(), u"\\My Drive\\Docs", false));
  m_window.paused = true;
  const std::string on = "{\"computerSyncPath\":" + Json::valueToQuotedString(local.c_str()) +
                         ",\"cloudSyncPath\":\"\\\\My Drive\\\\Docs\",\"valid\":true}";
  m_handler->UpdateSyncItem(on.c_str());
  EXPECT_TRUE(m_engine->GetSyncInformation("sync-user").at(0).syncOnOff);
}

// Two pairs are switched on. One has no local folder; the other has its folder, but its server
// side cannot be reached while the machine is offline. Being offline is no reason to release a
// pair, so just the first is reported and switched off.
TEST_F(SyncSettings, AMissingFolderIsReportedAndReleasedWhileAnOfflinePairStays) {
  FreeBytes(2 * kGiB);
  UIPipe ui;
  const std::filesystem::path folder = Dir() / "kept";
  std::filesystem::create_directory(folder);
  const CString gone = WindowsPath(Dir() / "gone");
  ASSERT_TRUE(m_engine->SaveSyncInfo("sync-user", gone.GetString(), u"\\My Drive\\Docs", true));
  ASSERT_TRUE(m_engine->SaveSyncInfo("sync-user", WindowsPath(folder).GetString(), u"\\My Drive\\Old", true));
  // The kept pair's server folder cannot be reached and the machine is offline.
  s_server->Control("POST", "/control/faults?append=true",
                    json{{"rules", {{{"path", "Old"}, {"match", "contains"}, {"kind", "drop"}, {"times", 100}}}}});
  NetworkLibrary::Details::SetNetworkAvailableOverride(0);
  m_handler->ValidateAllItems();
  EXPECT_EQ(ui.WaitFor(1), R"({"action":"notifySync11Error","detail":{"cloudSyncPath":"\\My Drive\\Docs",)"
                           R"("computerSyncPath":)" + Json::valueToQuotedString(Text(gone).c_str()) +
                           R"(,"errorMsg":"alert_folder_not_found"}})" "\n");
  // The wait for the job comes before the wait for the idle queue. The other way round, a queue
  // that had not been given the job yet would already count as idle.
  ASSERT_TRUE(m_window.WaitForJobs(1));
  m_window.WaitMainJobQueueIdle();
  for (const SyncInfoRecord& pair : m_engine->GetSyncInformation("sync-user"))
    EXPECT_EQ(pair.syncOnOff, pair.localBasePath != WinPath(gone.GetString())) << Text(pair.localBasePath.native().c_str());
  // One notice and one job in all: the kept pair caused neither.
  EXPECT_EQ(ui.Count(), 1u);
  EXPECT_EQ(m_window.Jobs(), 1);
}

// Both the local folder and the server folder are missing. The notice carries the local key, and
// there is no second one for the server side.
TEST_F(SyncSettings, APairFailingOnBothSidesIsReportedOnceWithItsLocalKey) {
  FreeBytes(2 * kGiB);
  UIPipe ui;
  const CString gone = WindowsPath(Dir() / "gone");
  ASSERT_TRUE(m_engine->SaveSyncInfo("sync-user", gone.GetString(), u"\\My Drive\\Missing", true));
  m_handler->ValidateAllItems();
  EXPECT_EQ(ui.WaitFor(1), R"({"action":"notifySync11Error","detail":{"cloudSyncPath":"\\My Drive\\Missing",)"
                           R"("computerSyncPath":)" + Json::valueToQuotedString(Text(gone).c_str()) +
                           R"(,"errorMsg":"alert_folder_not_found"}})" "\n");
  ASSERT_TRUE(m_window.WaitForJobs(1));
  m_window.WaitMainJobQueueIdle();
  EXPECT_FALSE(m_engine->GetSyncInformation("sync-user").at(0).syncOnOff);
  EXPECT_EQ(ui.Count(), 1u);
}

// No program listens: the batch's connection is tried three times, then
// each failing pair tries once for its own notice; the pairs are released
// all the same.
TEST_F(SyncSettings, WithoutTheProgramThePipeIsTriedThreeTimesThenOncePerFailingPair) {
  FreeBytes(2 * kGiB);
  LogCapture log;
  ASSERT_TRUE(m_engine->SaveSyncInfo("sync-user", WindowsPath(Dir() / "gone1").GetString(), u"\\My Drive\\Docs", true));
  ASSERT_TRUE(m_engine->SaveSyncInfo("sync-user", WindowsPath(Dir() / "gone2").GetString(), u"\\My Drive\\Old", true));
  m_handler->ValidateAllItems();
  // One job for each of the two pairs. The shared pool is then drained so that the tries made
  // there have written their lines before the log is read.
  ASSERT_TRUE(m_window.WaitForJobs(2));
  GetSharedThreadPool().Drain();
  m_window.WaitMainJobQueueIdle();
  int batchTries = 0, ownTries = 0;
  // Each comparison asks whether the line begins with that text, and adds one if it does.
  for (const std::u16string& line : log.Messages(u"Sync")) {
    batchTries += line.rfind(u"Failed to connect UI pipe", 0) == 0;
    ownTries += line.rfind(u"Failed to connect named pipe", 0) == 0;
  }
  EXPECT_EQ(batchTries, 3);
  EXPECT_EQ(ownTries, 2);
  for (const SyncInfoRecord& pair : m_engine->GetSyncInformation("sync-user")) EXPECT_FALSE(pair.syncOnOff);
}

TEST_F(SyncSettings, ADeleteAfterAQueuedSwitchOnLeavesNothing) {
  FreeBytes(2 * kGiB);
  const std::filesystem::path folder = Dir() / "pair";
  std::filesystem::create_directory(folder);
  const std::string local = Text(WindowsPath(folder));
  ASSERT_TRUE(m_engine->SaveSyncInfo("sync-user", WindowsPath(folder).GetString(), u"\\My Drive\\Docs", false));
  // Each start notes whether the pair's row was still there.
  std::vector<bool> startsWithRow;
  SyncSettingServices services;
  services.engine = [this] { return m_engine.get(); };
  // Stands in for the real start of a pair. It runs on the main queue's thread, and the list it
  // fills is read only after that queue is idle.
  services.attachPair = [&](const std::string& account, const CString&, const CString&, VirtualFolder, const CString&) {
    startsWithRow.push_back(!m_engine->GetSyncInformation(account).empty());
    return true;
  };
  CSyncSettingHandler handler(services);
  // The switch-on waits on the main queue behind a job the test holds.
  std::promise<void> release, holding;
  bool released = false;
  // Declared after the promises, so it acts before they are destroyed. Without it a failed
  // assertion would leave the held job waiting, and TearDown would wait for the queue without end.
  struct Release {
    std::promise<void>& release;
    bool& done;
    ~Release() {
      if (!done) release.set_value();  // also when an assertion ends the test
    }
  } guard{release, released};
  // The future is shared because a std::function must be able to copy its job, and a plain future
  // can only be moved.
  ASSERT_TRUE(m_window.AddMainJob([&holding, wait = release.get_future().share()] {
    holding.set_value();
    wait.wait();
  }));
  // Goes on only when the held job is really running, so that whatever is queued next has to line
  // up behind it.
  ASSERT_EQ(holding.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // The closing brace is left off on purpose: the update adds the valid field before it, and the
  // delete closes the item as it is and puts it into an array.
  const std::string item = "{\"computerSyncPath\":" + Json::valueToQuotedString(local.c_str()) +
                           ",\"cloudSyncPath\":\"\\\\My Drive\\\\Docs\"";
  handler.UpdateSyncItem((item + ",\"valid\":true}").c_str());
  handler.DeleteSyncItems(("[" + item + "}]").c_str());
  release.set_value();
  released = true;
  m_window.WaitMainJobQueueIdle();
  // Exactly one start, and it still found the row. A delete that jumped the queue would have left
  // false here. The empty database shows that the delete then ran as well.
  EXPECT_EQ(startsWithRow, std::vector<bool>{true}) << "the switch-on ran before the delete";
  EXPECT_TRUE(m_engine->GetSyncInformation("sync-user").empty());
}

// The folder is checked before anything is queued. The notice goes out, no job is added, and the
// pair stays off in the database.
TEST_F(SyncSettings, SwitchingOnAMissingFolderOnlyTellsTheProgram) {
  FreeBytes(2 * kGiB);
  UIPipe ui;
  ASSERT_TRUE(m_engine->SaveSyncInfo("sync-user", u"C:\\nowhere", u"\\My Drive\\Docs", false));
  m_handler->UpdateSyncItem(R"({"computerSyncPath":"C:\\nowhere","cloudSyncPath":"\\My Drive\\Docs","valid":true})");
  EXPECT_NE(ui.WaitFor(1).find(R"("errorMsg":"alert_folder_not_found")"), std::string::npos);
  EXPECT_EQ(m_window.Jobs(), 0);
  EXPECT_FALSE(m_engine->GetSyncInformation("sync-user").at(0).syncOnOff);
  // A detail that is not an item changes nothing and says so.
  m_handler->UpdateSyncItem("[1]");
  // The second payload is asked for, as the notice above already counts as the first.
  EXPECT_NE(ui.WaitFor(2).find(R"("errorMsg":"alert_unknown_error")"), std::string::npos);
  EXPECT_EQ(m_window.Jobs(), 0);
}

// The picker's source answers the choices in turn, then cancels; the
// refusals come back as the message boxes shown meanwhile.
TEST_F(SyncSettings, PickerRefusesByTheRulesStaysOpenAndTakesTheNextChoice) {
  FreeBytes(2 * kGiB);
  const std::filesystem::path inside = Dir() / "inside";
  std::filesystem::create_directory(inside);
  PWSTR documents = nullptr;
  ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &documents), S_OK);
  // The path is copied before its buffer is given back, since the caller owns what
  // SHGetKnownFolderPath returns.
  const std::u16string docs = documents;
  CoTaskMemFree(documents);
  // The virtual drive and a second local drive as folders of the test.
  for (const char* sub : {"W", "W/Docs", "D"}) std::filesystem::create_directories(Dir() / sub);
  // Gives the letters W and D folders of the test, so that paths on them can be chosen like real
  // ones. W is the account's own drive.
  Platform::SetDriveMountFolder(u'W', Platform::Utf8ToUtf16((Dir() / "W").string()));
  Platform::SetDriveMountFolder(u'D', Platform::Utf8ToUtf16((Dir() / "D").string()));
  std::string nativeDocs;
  ASSERT_EQ(Platform::ToNativePath(docs, nativeDocs), 0u);
  // The Documents folder is made to exist, so that it is refused for what it is and not because it
  // is missing.
  std::filesystem::create_directories(nativeDocs);
  // Four choices are refused by place: the virtual drive, a folder in it, the root of another
  // drive and the Documents folder itself. The last two rows choose the same good folder, first
  // one byte short of space and then with enough.
  struct Case {
    std::u16string choice;
    ULONGLONG free;
    const char* refusal;  // null: taken
  } cases[] = {
      {u"W:\\", 2 * kGiB, "alert_select_fld_root"},
      {u"W:\\Docs", 2 * kGiB, "alert_select_fld_root"},
      {u"D:\\", 2 * kGiB, "alert_select_fld_root"},
      {docs, 2 * kGiB, "alert_select_fld_root"},
      {WindowsPath(inside).GetString(), kGiB - 1, "alert_local_capacity_exceed"},
      {WindowsPath(inside).GetString(), 2 * kGiB, nullptr},
  };
  // Taking the boxes also clears them, so those left from earlier are not counted for the first
  // case.
  Platform::Headless::TakeMessageBoxes();
  for (const Case& c : cases) {
    FreeBytes(c.free);
    int asked = 0;
    // The case's choice first; after a refusal, the folder inside.
    Platform::SetPickerSource([&](const Platform::PickerRequest& request) -> std::optional<std::u16string> {
      EXPECT_EQ(request.initialFolder, u"C:\\start");
      if (asked++ == 0) return c.choice;
      FreeBytes(2 * kGiB);
      return std::u16string(WindowsPath(inside).GetString());
    });
    EXPECT_EQ(Text(m_handler->SelectLocalFolder(u"C:\\start", nullptr)), Text(WindowsPath(inside)));
    const auto boxes = Platform::Headless::TakeMessageBoxes();
    ASSERT_EQ(boxes.size(), c.refusal ? 1u : 0u) << Text(c.choice.c_str());
    if (c.refusal) EXPECT_EQ(Platform::Utf16ToUtf8(boxes[0].text), c.refusal);
    EXPECT_EQ(asked, c.refusal ? 2 : 1);
  }
  // A cancelled picker gives back the folder it was opened with, not an empty path.
  Platform::SetPickerSource([](const Platform::PickerRequest&) { return std::nullopt; });
  EXPECT_EQ(Text(m_handler->SelectLocalFolder(u"C:\\start", nullptr)), "C:\\start");
  // The picker source and the drive folders are settings of the whole process, and TearDown does
  // not reset them, so the test does it here.
  Platform::SetPickerSource(nullptr);
  Platform::SetDriveMountFolder(u'W', u"");
  Platform::SetDriveMountFolder(u'D', u"");
}

// Of the three pairs, mine is on and lies in My Drive, idle lies there too but is already off, and
// team is on but belongs to the shared drive. Only mine needs stopping, hence one notice and one
// job, and team is the only pair still on.
TEST_F(SyncSettings, APersonalDriveSwitchedOffStopsOnlyTheRunningMyDrivePairs) {
  UIPipe ui;
  ASSERT_TRUE(m_engine->SaveSyncInfo("sync-user", u"C:\\mine", u"\\My Drive\\Docs", true));
  ASSERT_TRUE(m_engine->SaveSyncInfo("sync-user", u"C:\\idle", u"\\My Drive\\Old", false));
  ASSERT_TRUE(m_engine->SaveSyncInfo("sync-user", u"C:\\team", u"\\Collaborative Drive\\Team", true));
  m_handler->StopSyncPersonalItem();
  EXPECT_NE(ui.WaitFor(1).find(R"("errorMsg":"alert_server_err_access_denied")"), std::string::npos);
  ASSERT_TRUE(m_window.WaitForJobs(1));
  m_window.WaitMainJobQueueIdle();
  for (const SyncInfoRecord& pair : m_engine->GetSyncInformation("sync-user"))
    EXPECT_EQ(pair.syncOnOff, pair.localBasePath == WinPath(u"C:\\team")) << Text(pair.localBasePath.native().c_str());
  EXPECT_EQ(m_window.Jobs(), 1);
  EXPECT_EQ(ui.Count(), 1u);
}

// Pipe workers serve requests at once: eight threads mixing them.
TEST_F(SyncSettings, EightThreadsMixingRequests) {
  FreeBytes(2 * kGiB);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(m_handler->GetChildFolderNames(u"\\My Drive").IsEmpty());
        EXPECT_NE(Text(m_handler->ValidateSyncItemPath(R"({"localPath":"C:\\none","serverPath":"\\My Drive\\Docs"})")), "");
        EXPECT_EQ(Text(m_handler->GetSyncItems()), "[]\n");
        // Racing creates of one name: one is made, the others answer a key.
        if (i == 0) EXPECT_EQ(Text(m_handler->CreateFolder(u"\\My Drive\\Docs")).back(), '\n') << t;
      }
    });
  }
  // All creates are over once the threads are joined, so the last listing sees their final result.
  for (std::thread& thread : threads) thread.join();
  EXPECT_NE(Text(m_handler->GetChildFolderNames(u"\\My Drive\\Docs")).find("\"select_fld_new\""), std::string::npos);
}

// Runs outside the fixture, with no active account and no services set. Each call still answers
// instead of failing: the tree and the rename give a key, the child list an empty text and the
// pairs an empty array. A server path is passed as ok, since there is no account to check it with.
TEST(SyncSettingsWithoutAccount, Answers) {
  CSyncSettingHandler handler{SyncSettingServices{}};
  EXPECT_EQ(Text(handler.GetRootFolders()), "alert_select_fld_commonerror");
  EXPECT_EQ(Text(handler.GetChildFolderNames(u"\\My Drive")), "");
  EXPECT_EQ(Text(handler.CreateFolder(u"\\My Drive")), "{\"errorMsg\":\"alert_create_fld_directsub\",\"name\":null}\n");
  EXPECT_EQ(Text(handler.RenameFolder(R"({"existingPath":"\\a","newPath":"\\b"})")), "alert_select_fld_commonerror");
  EXPECT_EQ(Text(handler.ValidateServerPath(u"\\My Drive\\x")), "ok");
  EXPECT_EQ(Text(handler.GetSyncItems()), "[]\n");
}

}  // namespace
