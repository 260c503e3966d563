// The whole push road against real servers: a change made on the test
// server as another client travels through a TLS broker, the session, the
// handler's worker, the manager and "NotiJobQueue" to the company drive; a
// broker that goes away and comes back is found again by the login pulse,
// and the folders changed meanwhile list again; one that stays away logs the
// user out.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "NuCommon/ApplicationIni.h"
#include "NuCommon/MainWindow.h"
#include "NuCommon/ProductRegistryKey.h"
#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/DriveService/tests/DriveNodes.h"
#include "NuExplorer/DriveService/tests/DriveTestServer.h"
#include "NuExplorer/DriveService/tests/TestManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveKind.h"
#include "NuExplorer/FileManager/tests/TestDriveHost.h"
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"
#include "NuExplorer/Notify/DriveNotifyDispatch.h"
#include "NuExplorer/Notify/NotifyManagerUsingMQTT.h"
#include "NuExplorer/Notify/NotifyMqttSession.h"
#include "NuExplorer/Notify/tests/NotifyTestAccount.h"
#include "NuExplorer/Notify/tests/NotifyTestBroker.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/Registry.h"
#include "Platform/Cbfs/Storage.h"
#include "Platform/Mqtt/tests/support/TestServers.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Tick.h"
#include "Platform/Window.h"
#include "Platform/Window/MessageQueue.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/Flag.h"
#include "testsupport/TempDir.h"

namespace {

using tstest::json;
using namespace std::chrono_literals;

using Account = NotifyTestAccount;

CAccountData Record() {
  CAccountData d;
  d.m_strUniqueKey = u"100001";
  d.m_strLoginId = u"100001";  // the test server's user id number, the topic of its changes
  d.m_strTenantId = u"T1";
  d.m_strCookie = u"KD_SES=test-session; KELMO_RE_LOC=jp1";
  return d;
}

// The legacy log's lines of the push road, waited for. Made before any
// thread of the test logs and ended after the last.
class LegacyLines {
 public:
  LegacyLines() {
    Instance() = this;
    OrbCommon::g_enabledLogTags = {CString(u"NOTIFY"), CString(u"Error")};
    OrbCommon::Detail::g_logDebugOutput = &Take;
    OrbCommon::g_logOutputFlags = OrbCommon::kLogToDebugger;
  }
  ~LegacyLines() {
    OrbCommon::g_logOutputFlags = 0;
    Instance() = nullptr;
  }
  bool WaitFor(const std::string& part, std::chrono::seconds timeout = 30s) {
    std::unique_lock guard(m_lock);
    return m_changed.wait_for(guard, timeout, [&] { return Count(part) > 0; });
  }
  std::string All() {
    std::lock_guard guard(m_lock);
    std::string out;
    for (const std::string& line : m_lines) out += line + "\n";
    return out;
  }
  int CountOf(const std::string& part) {
    std::lock_guard guard(m_lock);
    return Count(part);
  }

 private:
  int Count(const std::string& part) const {
    int n = 0;
    for (const std::string& line : m_lines) n += line.find(part) != std::string::npos;
    return n;
  }
  static LegacyLines*& Instance() {
    static LegacyLines* instance = nullptr;
    return instance;
  }
  static void Take(LPCWSTR line) {
    LegacyLines* self = Instance();
    if (!self) return;
    std::lock_guard guard(self->m_lock);
    self->m_lines.push_back(Platform::Utf16ToUtf8(std::u16string_view(line)));
    self->m_changed.notify_all();
  }
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::string> m_lines;
};

// The sorted names of a folder; empty when it cannot be opened.
std::vector<std::string> Names(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

LRESULT Quiet(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

// A TLS broker that knows the account and the test server's publisher, the
// test server publishing to it, the account active with a company drive
// ("\My Drive" and "\My Drive\Docs" explored), a message-only main window,
// and a manager whose login pulse beats every 300 ms.
class NotifyPipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    // The broker and the server are the program's; the server's publisher
    // is connected once a publish goes through (each try waits at most 5 s
    // for it).
    ASSERT_TRUE(broker.started());
    bool publishing = false;
    for (int i = 0; i < 6 && !publishing; ++i)
      publishing = server.ControlRaw("POST", "/control/publish", R"({"topic":"probe","message":{}})").status == 200;
    ASSERT_TRUE(publishing);
    ASSERT_TRUE(OrbCommon::WriteIniString(NuUtility::GetApplicationIniPath(), u"HOSTS", u"PUSH_BROKER",
                                          CString(("push.kelmo.localhost:" + std::to_string(broker.port())).c_str())));
    ids = server.Seed(json::parse(R"({"myDrive":[{"name":"Docs","children":[{"name":"a.txt","content":"a"}]}]})"));

    client.SetCookie(tstest::TestServer::kCookie);
    client.SetRegion(u"jp1");
    accountManager = std::make_unique<TestManager>(nullptr, &client, "000000000501");
    auto* manager = new TestManager(*accountManager, "000000000502", ServiceTypeMount);
    drive = new CDrive(manager);
    drive->m_dwDriveKind = 0xABCD0520;
    account.m_pDrive = drive;
    CAccountManager::GetInstance()->SetActiveAccount(&account);
    AddNode(*drive, u"\\", u"", NT_ROOT, true);
    AddNode(*drive, u"\\My Drive", u"", NT_FOLDER, true);
    docs = AddNode(*drive, u"\\My Drive\\Docs", W(ids.at("/my/Docs")), NT_FOLDER, true);
    AddNode(*drive, u"\\My Drive\\Docs\\a.txt", W(ids.at("/my/Docs/a.txt")), NT_FILE);

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Quiet;
    wc.lpszClassName = u"KdNotifyPipelineMain";
    RegisterClassExW(&wc);
    main = CreateWindowExW(0, u"KdNotifyPipelineMain", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                           nullptr);
    ASSERT_NE(main, nullptr);
    NuUtility::SetMainWindow(main);
    SetNotifySyncHandOff([this](const NotifyData& record) {
      std::lock_guard guard(lock);
      applied.push_back(record.action);
      changed.notify_all();
    });
  }
  void TearDown() override {
    if (notify) notify->Disconnect();
    notify.reset();
    if (brokerStopped) {
      EXPECT_TRUE(broker.Restart()) << "for the next test: " << broker.Describe();
    }
    if (mountedDrive) mountedDrive->UnmountFileSystem(1);
    if (mountHost) Platform::SetDriveMountFolder(u'W', u"");
    SetNotifySyncHandOff(nullptr);
    CAccountManager::GetInstance()->SetActiveAccount(nullptr);
    NuUtility::SetMainWindow(nullptr);
    DestroyWindow(main);
  }
  void MakeManager(DWORD logoutWaitMinutes) {
    OrbCommon::RegWriteDword(HKEY_CURRENT_USER, CString(kProductRegistryKey), u"WaitMinuteForLogout",
                             logoutWaitMinutes, false);
    notify = std::make_unique<NotifyManagerUsingMQTT>(CString(u"100001"), NotifyTimings{.sortWindowMs = 100,
                                                                                          .pulseIntervalMs = 300});
    ASSERT_EQ(notify->Connect(account.m_AccountData), 0);
    // A notice published before the broker acknowledged the subscription
    // would never arrive: the session's topics are waited for.
    std::shared_ptr<CMqttSession> session = notify->Session();
    ASSERT_NE(session, nullptr);
    const std::set<std::u16string> topics = notify->TopicSet();
    ASSERT_TRUE(mqtt_test::WaitUntil([&] {
      return std::all_of(topics.begin(), topics.end(), [&](const std::u16string& topic) {
        return topic.empty() || session->m_pClient->IsTopicSubscribed(Platform::Utf16ToUtf8(topic));
      });
    }));
  }
  // A drive made the way sign-in makes it, in place of the hand-made one,
  // mounted over FUSE as W:; the folder of its root.
  std::string Mount() {
    std::string reason;
    if (!Platform::Cbfs::IsFuseUsable(&reason)) {
      const char* required = std::getenv("KD_REQUIRE_PRIVILEGED_TESTS");
      if (required && std::string(required) == "1") ADD_FAILURE() << "FUSE is required here: " << reason;
      return "";
    }
    mountHost = std::make_unique<TestDriveHost>();
    Platform::SetDriveMountFolder(u'W', Platform::Utf8ToUtf16(mountFolder.Path() + "/KelmoDrive-W"));
    delete account.m_pDrive;
    mountedDrive = new CDrive(new TestManager(*accountManager, "000000000503", ServiceTypeMount));
    mountedDrive->m_dwDriveKind = kDriveKindKelmo;
    mountedDrive->m_strVolumeLabel = u"Kelmo Drive";
    mountedDrive->InitializeRootNode();
    drive = mountedDrive;
    docs = nullptr;
    account.m_pDrive = drive;
    drive->MountFileSystem(u"W:", DRIVE_TYPE_REMOVABLE, 0);
    return drive->m_bMounted ? Platform::GetDriveMountFolder(drive->m_strDriveLetter[0]) : "";
  }
  static CString W(const std::string& text) { return CString(Platform::Utf8ToUtf16(text).c_str()); }
  bool WaitApplied(size_t n) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, 30s, [&] { return applied.size() >= n; });
  }
  void StopBroker() {
    broker.Stop();
    brokerStopped = true;
  }
  // The wParam of the next posted message of the number, waited for.
  std::optional<WPARAM> WaitPosted(UINT message, DWORD timeoutMs = 30000) {
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
      MSG msg{};
      if (PeekMessageW(&msg, main, message, message, PM_REMOVE)) return msg.wParam;
      const ULONGLONG now = GetTickCount64();
      if (now >= end) return std::nullopt;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_POSTMESSAGE);
    }
  }
  int CountPosted(UINT message) {
    int n = 0;
    MSG msg{};
    while (PeekMessageW(&msg, main, message, message, PM_REMOVE)) ++n;
    return n;
  }
  std::vector<int> Refreshes(CNode* node) {
    std::vector<int> kinds;
    OrbCommon::CLockGuard guard(&node->m_ListLock);
    for (const RefreshInfo& info : node->m_RefreshInfos) kinds.push_back(info.type);
    return kinds;
  }

  LegacyLines lines;
  mqtt_test::TestTlsBroker& broker = NotifyTestBroker();
  tstest::TestServer& server = DriveTestServer();
  std::map<std::string, std::string> ids;
  CKelmoDriveClient client;
  std::unique_ptr<TestManager> accountManager;
  Account account{Record()};
  CDrive* drive = nullptr;  // the account's
  CNode* docs = nullptr;
  HWND main = nullptr;
  std::unique_ptr<NotifyManagerUsingMQTT> notify;
  testsupport::TempDir mountFolder{"kd-notify-mount"};
  std::unique_ptr<TestDriveHost> mountHost;
  CDrive* mountedDrive = nullptr;  // the account's once made
  bool brokerStopped = false;
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> applied;
};

TEST_F(NotifyPipeline, ARenameOnTheServerRenamesTheNodeOnTheDrive) {
  MakeManager(3);
  const json reply = server.Control("POST", "/control/change",
                                    json{{"op", "rename"}, {"path", "/my/Docs/a.txt"}, {"name", "b.txt"}});
  ASSERT_EQ(reply["published"], true);
  ASSERT_TRUE(WaitApplied(1));
  EXPECT_EQ(applied[0], "rename");
  EXPECT_EQ(drive->m_NodeMap.Lookup(u"\\My Drive\\Docs\\a.txt"), nullptr);
  CNode* renamed = drive->m_NodeMap.Lookup(u"\\My Drive\\Docs\\b.txt");
  ASSERT_NE(renamed, nullptr);
  EXPECT_EQ(Refreshes(docs), (std::vector<int>{RT_DELETE, RT_ADD}));
}

TEST_F(NotifyPipeline, AnUpdateNoticeOfAFolderListsItAgain) {
  MakeManager(3);
  const json message = {{"action", "ADDON_NOTI_update_sync"}, {"target", {ids.at("/my/Docs")}},
                        {"targetPath", {"/Docs/"}},           {"clientKey", "other|OTHERDEVICE"},
                        {"ownerId", "100001"},                {"resourceLocation", "7"}};
  server.Control("POST", "/control/publish", json{{"topic", "100001"}, {"message", message}});
  ASSERT_TRUE(WaitApplied(1));
  EXPECT_EQ(applied[0], "update");
  EXPECT_EQ(Refreshes(docs), (std::vector<int>{RT_CLEAR}));
}

TEST_F(NotifyPipeline, AFileWrittenElsewhereShowsInTheMountedFolderAfterItsUpdateNotice) {
  const std::string root = Mount();
  ASSERT_FALSE(root.empty());
  MakeManager(3);
  const std::string folder = root + "/My Drive/Docs";
  ASSERT_EQ(Names(folder), (std::vector<std::string>{"a.txt"}));
  server.Control("POST", "/control/change",
                 json{{"op", "write"}, {"path", "/my/Docs/new.txt"}, {"content", "n"}, {"push", false}});
  EXPECT_EQ(Names(folder), (std::vector<std::string>{"a.txt"})) << "no notice, no listing";
  const json message = {{"action", "ADDON_NOTI_update_sync"}, {"target", {ids.at("/my/Docs")}},
                        {"targetPath", {"/Docs/"}},           {"clientKey", "other|OTHERDEVICE"},
                        {"ownerId", "100001"},                {"resourceLocation", "7"}};
  server.Control("POST", "/control/publish", json{{"topic", "100001"}, {"message", message}});
  ASSERT_TRUE(WaitApplied(1));
  EXPECT_EQ(Names(folder), (std::vector<std::string>{"a.txt", "new.txt"}));
}

TEST_F(NotifyPipeline, TheMountedFolderListsWhileANoticesListingOfItsItemIsHeld) {
  const std::string root = Mount();
  ASSERT_FALSE(root.empty());
  MakeManager(3);
  const std::string folder = root + "/My Drive/Docs";
  ASSERT_EQ(Names(folder), (std::vector<std::string>{"a.txt"}));
  // Made after the folder was listed: the drive has no node for it, so the
  // rename lists the item at its new name.
  server.Control("POST", "/control/change",
                 json{{"op", "write"}, {"path", "/my/Docs/z.txt"}, {"content", "z"}, {"push", false}});
  server.Control("PUT", "/control/faults",
                 json{{"rules", {{{"path", "/files/"}, {"match", "contains"}, {"kind", "hold"}, {"times", 1}}}}});
  server.Control("POST", "/control/change", json{{"op", "rename"}, {"path", "/my/Docs/z.txt"}, {"name", "y.txt"}});
  const json held = server.Control("GET", "/control/held?atLeast=1");
  ASSERT_EQ(held.size(), 1u) << held.dump();
  auto listing = std::async(std::launch::async, [&] { return Names(folder); });
  const bool listed = listing.wait_for(30s) == std::future_status::ready;
  {
    std::lock_guard guard(lock);
    EXPECT_TRUE(applied.empty()) << "the notice is still held";
  }
  server.Control("POST", "/control/release", json::object());
  EXPECT_TRUE(listed) << "the folder waited for the held listing";
  EXPECT_EQ(listing.get(), (std::vector<std::string>{"a.txt"}));
  ASSERT_TRUE(WaitApplied(1));
  EXPECT_EQ(applied[0], "rename");
  EXPECT_EQ(Names(folder), (std::vector<std::string>{"a.txt", "y.txt"}));
}

TEST_F(NotifyPipeline, ALostBrokerIsFoundAgainAndTheFoldersChangedMeanwhileListAgain) {
  MakeManager(100);
  StopBroker();
  ASSERT_TRUE(lines.WaitFor("try login with pulse")) << lines.All();
  // Changed while the session is away: no push reaches the client.
  server.Control("POST", "/control/change",
                 json{{"op", "write"}, {"path", "/my/Docs/new.txt"}, {"content", "n"}, {"push", false}});
  ASSERT_TRUE(broker.Restart());
  EXPECT_TRUE(WaitPosted(kNotifyReconnectedMessage).has_value());
  ASSERT_TRUE(lines.WaitFor("Session drop time is reset to min"));
  EXPECT_EQ(Refreshes(docs), (std::vector<int>{RT_CLEAR})) << "Docs lists again";
  EXPECT_EQ(CountPosted(kNotifyReconnectedMessage), 0) << "announced once";
  EXPECT_EQ(CountPosted(NuUtility::kLogoutMessage), 0);

  // The found session carries pushes again.
  server.Control("POST", "/control/change", json{{"op", "rename"}, {"path", "/my/Docs/a.txt"}, {"name", "c.txt"}});
  ASSERT_TRUE(WaitApplied(1));
  EXPECT_NE(drive->m_NodeMap.Lookup(u"\\My Drive\\Docs\\c.txt"), nullptr);
}

TEST_F(NotifyPipeline, ABrokerThatStaysAwayLogsOutAtTheFirstFailedPulse) {
  MakeManager(1);
  StopBroker();
  const std::optional<WPARAM> reason = WaitPosted(NuUtility::kLogoutMessage);
  ASSERT_TRUE(reason.has_value());
  EXPECT_EQ(*reason, 1u) << "the push session was lost";
  EXPECT_EQ(lines.CountOf("Login pulse count over (0), Do logout"), 1) << "the first pulse already" << lines.All();
}

}  // namespace

// Device sign-out through the test server and the broker: signing out the
// other devices leaves this one signed in and on the server's list; another
// device signing this one out logs it out with the by-user message.
TEST_F(NotifyPipeline, SigningOutTheOtherDevicesSparesThisOneAndBeingSignedOutLogsOut) {
  MakeManager(3);
  const std::string me = notify->Session()->m_strClientKey;
  ASSERT_FALSE(me.empty());
  server.Seed(json{{"clients",
                    {{{"clientKey", me}, {"clientIp", "10.0.0.1"}, {"loggedInTime", "2024-03-05T09:07:33Z"}},
                     {{"clientKey", "PHONE"}, {"clientIp", "10.0.0.2"}, {"loggedInTime", "2024-03-05T09:07:33Z"}},
                     {{"clientKey", "TABLET"}, {"clientIp", "10.0.0.3"}, {"loggedInTime", "2024-03-05T09:07:33Z"}}}},
                   {"myDrive", json::array()}});
  // Set on the push worker: the message is its last step.
  std::atomic<int> cookiesCleared{0};
  std::atomic<int> shown{0};
  std::atomic<bool> byUser{false};
  testsupport::Flag messageShown;
  NotifyManagerUsingMQTT::SetHooks({
      .localString = [](const char* key) { return CString(Platform::Utf8ToUtf16(key).c_str()); },
      .showKickoutMessage =
          [&](const CString&, bool flag) {
            byUser = flag;
            ++shown;
            messageShown.Raise();
          },
      .clearSessionCookie = [&](CAccount&) { ++cookiesCleared; },
  });
  struct ResetHooks {
    ~ResetHooks() { NotifyManagerUsingMQTT::SetHooks({}); }
  } resetHooks;

  ASSERT_EQ(notify->KickoutExceptMe(), 0);
  const auto signedIn = [&] {
    std::vector<std::string> keys;
    for (const NotifyLoginData& login : notify->GetLoginList().loginList) keys.push_back(login.clientKey);
    return keys;
  };
  EXPECT_EQ(signedIn(), std::vector<std::string>{me});

  // As another device would: the server's notice for this device comes after
  // those for the two others, which changed nothing here.
  NotifyLoginData mine;
  mine.clientKey = me;
  ASSERT_EQ(notify->Kickout(mine), 0);
  ASSERT_TRUE(messageShown.Wait(std::chrono::seconds(30)));
  const std::optional<WPARAM> logout = WaitPosted(NuUtility::kLogoutMessage, 0);
  ASSERT_TRUE(logout.has_value());
  EXPECT_EQ(*logout, kLogoutKickout);
  EXPECT_EQ(CountPosted(NuUtility::kLogoutMessage), 0) << "the other devices' notices log nobody out";
  EXPECT_EQ(cookiesCleared.load(), 1);
  EXPECT_EQ(shown.load(), 1);
  EXPECT_TRUE(byUser.load());
  EXPECT_TRUE(signedIn().empty());
}
