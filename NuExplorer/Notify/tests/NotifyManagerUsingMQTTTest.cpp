/*
 * Runs the MQTT notify manager against a local TLS broker, from login and subscription to the
 * records that reach the drive, and checks what a kick-out or a resumed session does to the user
 * interface. Application.ini must name the broker's port before Connect, and the account, main
 * window and hooks must be in place by then as well. Pushed messages arrive on other threads and
 * end in the recorded drive dispatch, so those tests wait for them. Kick-outs are instead given
 * straight to HandleEvent, and their effects are read from the hooks and from the window's message
 * queue.
 */
#include "NuExplorer/Notify/NotifyManagerUsingMQTT.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "NuCommon/ApplicationIni.h"
#include "NuCommon/MainWindow.h"
#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/AccountMessages.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/Notify/tests/NotifyTestAccount.h"
#include "Platform/Mqtt/tests/support/TestServers.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Window.h"

namespace {

using Account = NotifyTestAccount;

// Matches the login the fixture's broker accepts: its user name contains the region from the
// KELMO_RE_LOC cookie and the id u123, and its password is the value of the KD_SES cookie up to
// the semicolon. Changing one side alone makes Connect fail.
CAccountData Record(const char16_t* domainId) {
  CAccountData d;
  d.m_strUniqueKey = u"u123";
  d.m_strLoginId = u"u123";
  d.m_strDomainId = domainId;
  d.m_strTenantId = u"T9";
  d.m_strCookie = u"KD_SES=sess=val; KELMO_RE_LOC=jp1";
  return d;
}

LRESULT Quiet(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

struct Shown {
  CString text;
  bool dialogFlag;
};

// A TLS broker for the account, the push broker's host in Application.ini,
// the account active with a drive, a message-only main window, and the
// hooks and the drive dispatch recorded.
class NotifyManagerTest : public ::testing::Test {
 protected:
  NotifyManagerTest()
      : broker({{"kelmo.jp1.u123", "sess=val"},
                {mqtt_test::TestBroker::kOtherUser, mqtt_test::TestBroker::kOtherPassword}}) {}
  void SetUp() override {
    ASSERT_TRUE(mqtt_test::TestTlsFiles::Get().ok());
    ASSERT_TRUE(broker.started());
    std::string ini;
    Platform::ToNativePath(NuUtility::GetApplicationIniPath().View(), ini);
    std::filesystem::create_directories(std::filesystem::path(ini).parent_path());
    // The port is known only once the broker runs, so the host entry is written anew for each test
    // and before Connect.
    testsupport::WriteFile(ini, "[HOSTS]\nPUSH_BROKER=push.kelmo.localhost:" + std::to_string(broker.port()) + "\n");
    // Records are dispatched with a reference to the account's drive, so there has to be one.
    account.m_pDrive = new CDrive(nullptr);
    CAccountManager::GetInstance()->SetActiveAccount(&account);

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Quiet;
    wc.lpszClassName = u"KdNotifyManagerMain";
    RegisterClassExW(&wc);
    main = CreateWindowExW(0, u"KdNotifyManagerMain", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(main, nullptr);
    NuUtility::SetMainWindow(main);

    // localString answers with the key in brackets followed by %s. A shown text therefore tells
    // which strings it was made of and whether its placeholder was filled.
    NotifyManagerUsingMQTT::SetHooks({
        .localString = [](const char* key) { return CString(Platform::Utf8ToUtf16(std::string("[") + key + "] %s").c_str()); },
        .showKickoutMessage = [this](const CString& text, bool flag) { shown.push_back({text, flag}); },
        .clearSessionCookie = [this](CAccount&) { ++cookiesCleared; },
    });
    // Called off the test thread, hence the lock and the notification.
    NotifyInterface::SetDriveDispatch([this](CDrive&, const NotifyData& record) {
      std::lock_guard guard(lock);
      records.push_back(record);
      changed.notify_all();
    });
  }
  void TearDown() override {
    // The manager goes first: its threads can still call the hooks and the dispatch, which point
    // into this fixture, or post to the window destroyed below.
    manager.reset();
    NotifyInterface::SetDriveDispatch(nullptr);
    NotifyManagerUsingMQTT::SetHooks({});
    CAccountManager::GetInstance()->SetActiveAccount(nullptr);
    NuUtility::SetMainWindow(nullptr);
    DestroyWindow(main);
  }
  // Posted messages of one number on the main window, taken off its queue.
  std::vector<WPARAM> Posted(UINT message) {
    std::vector<WPARAM> params;
    MSG msg{};
    while (PeekMessageW(&msg, main, message, message, PM_REMOVE)) params.push_back(msg.wParam);
    return params;
  }
  // Code 7 is the kick-out. Another code with the same key and reason shows that those two alone
  // log nobody out.
  NotiEvent Kickout(const std::string& clientKey, const char16_t* reason, int code = 7) {
    NotiEvent event;
    event.code = code;
    event.clientKey = Platform::Utf8ToUtf16(clientKey);
    event.kickoutReason = reason;
    return event;
  }

  mqtt_test::TestTlsBroker broker;
  Account account{Record(u"D1")};
  HWND main = nullptr;
  std::unique_ptr<NotifyManagerUsingMQTT> manager = std::make_unique<NotifyManagerUsingMQTT>(CString(u"u123"));
  std::vector<Shown> shown;
  int cookiesCleared = 0;
  // Guards records only. shown and cookiesCleared need no lock, as the tests raise kick-outs by
  // calling HandleEvent on their own thread.
  std::mutex lock;
  std::condition_variable changed;
  std::vector<NotifyData> records;
};

// Domain, tenant and user id go in as they are, so without a domain the set still holds an empty
// entry and has three members. With D1 there are four, as the update notice topic is built from
// the domain.
TEST_F(NotifyManagerTest, TheTopicSetHasTheUpdateNoticeTopicOnlyWithADomain) {
  manager->SetUserIdNo(u"u123");
  manager->m_domainId = u"";
  manager->m_tenantId = u"T9";
  EXPECT_EQ(manager->TopicSet(), (std::set<std::u16string>{u"", u"T9", u"u123"}));
  manager->m_domainId = u"D1";
  EXPECT_EQ(manager->TopicSet(), (std::set<std::u16string>{u"D1", u"T9", u"u123", u"zephane.win.did.D1"}));
}

// The first message has three targets and gives three records, the second is addressed to u456 and
// gives none, and the third gives one. Since K9 is published before K4, finding K4 in fourth place
// shows that K9 was skipped and not merely late.
TEST_F(NotifyManagerTest, ConnectsSubscribesAndHandsEachTargetOfAMessageToTheDrive) {
  ASSERT_EQ(manager->Connect(account.m_AccountData), 0) << broker.Log();
  auto session = manager->Session();
  ASSERT_NE(session, nullptr);
  // A successful Connect is not taken as proof that the subscriptions stand. A message published
  // before the broker has them would not be delivered to this client later.
  ASSERT_TRUE(mqtt_test::WaitUntil([&] {
    return session->m_pClient->IsTopicSubscribed("u123") && session->m_pClient->IsTopicSubscribed("zephane.win.did.D1");
  }));
  mqtt_test::Publisher other(broker.port(), true);
  ASSERT_TRUE(other.connected());
  ASSERT_TRUE(other.Publish("u123", R"({"action":"ADDON_NOTI_resource_sync","target":["K1","K2","K3"],
      "targetPath":["/Docs/a.txt"],"targetId":["u123"]})"));
  ASSERT_TRUE(other.Publish("u123", R"({"action":"ADDON_NOTI_resource_sync","target":["K9"],"targetId":["u456"]})"));
  ASSERT_TRUE(other.Publish("u123", R"({"action":"ADDON_NOTI_update_sync","target":["K4"],"targetPath":["/x/"]})"));
  // Held to the end of the test, so the dispatch cannot add to records while they are compared.
  std::unique_lock guard(lock);
  ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(20), [&] { return records.size() >= 4; }));
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].resourceKey, u"K1");
  EXPECT_EQ(records[0].path, u"/Docs/a.txt");
  EXPECT_EQ(records[0].action, "resource_sync");
  EXPECT_EQ(records[1].resourceKey, u"K2");
  EXPECT_EQ(records[1].resourceType, u"folder") << "an empty path is a folder";
  EXPECT_EQ(records[2].resourceKey, u"K3");
  EXPECT_EQ(records[3].resourceKey, u"K4");
  EXPECT_EQ(records[3].action, "update");
  // The topic u123 has no shared folder prefix, so all of it becomes the folder id.
  EXPECT_EQ(records[3].folderId, u"u123");
}

// A kick-out applies if its client key is this session's or empty. The reason selects the text and
// the dialog flag, with the default error for an unknown or empty one. For KICKOUT_BY_USER the %s
// is replaced by the application name, which the hook returns as [IDS_APP_NAME] %s, so one
// placeholder remains; the other texts keep their own.
TEST_F(NotifyManagerTest, KickOuts) {
  EXPECT_EQ(manager->KickoutExceptMe(), 2) << "no session";
  ASSERT_EQ(manager->Connect(account.m_AccountData), 0) << broker.Log();
  // The key belongs to the session, so it can be read only after Connect.
  const std::string me = manager->Session()->m_strClientKey;
  struct Case {
    std::string clientKey;
    const char16_t* reason;
    int code;
    const char16_t* text;  // null: nothing happens
    bool dialogFlag;
  } cases[] = {
      {me, u"KICKOUT_BY_USER", 7, u"[alert_kickout_by_user] [IDS_APP_NAME] %s", true},
      {"", u"CHANGE_ACCOUNT", 7, u"[alert_kickout_change_account] %s", false},
      {me, u"CHANGE_PERMISSION", 7, u"[alert_kickout_change_permission] %s", false},
      {me, u"CHANGE_PASSWORD", 7, u"[alert_CHANGE_PASSWORD] %s", true},
      {me, u"something else", 7, u"[alert_default_error] %s", false},
      {me, u"", 7, u"[alert_default_error] %s", false},
      {"ANOTHER-DEVICE", u"KICKOUT_BY_USER", 7, nullptr, false},
      {me, u"KICKOUT_BY_USER", 6, nullptr, false},  // a quota update logs nobody out
      {"", u"", 6, nullptr, false},
  };
  for (const auto& c : cases) {
    shown.clear();
    cookiesCleared = 0;
    NotiEvent event = Kickout(c.clientKey, c.reason, c.code);
    // Bypasses the broker and the worker, so the hooks have run and the logout is posted by the
    // time this returns.
    manager->HandleEvent(event);
    const std::vector<WPARAM> logouts = Posted(NuUtility::kLogoutMessage);
    if (!c.text) {
      EXPECT_TRUE(shown.empty()) << c.clientKey;
      EXPECT_TRUE(logouts.empty());
      EXPECT_EQ(cookiesCleared, 0);
      continue;
    }
    ASSERT_EQ(shown.size(), 1u) << Platform::Utf16ToUtf8(c.reason);
    EXPECT_EQ(shown[0].text, CString(c.text));
    EXPECT_EQ(shown[0].dialogFlag, c.dialogFlag);
    // Exactly one logout is posted. Its 3 marks a kick-out, where the login pulse sends 1.
    EXPECT_EQ(logouts, std::vector<WPARAM>{3});
    EXPECT_EQ(cookiesCleared, 1);
  }
  // Without a hook, the main window gets the message to show.
  NotifyManagerUsingMQTT::SetHooks({.clearSessionCookie = [this](CAccount&) { ++cookiesCleared; }});
  NotiEvent event = Kickout(me, u"CHANGE_ACCOUNT");
  manager->HandleEvent(event);
  MSG msg{};
  ASSERT_TRUE(PeekMessageW(&msg, main, UM_MESSAGE_DIALOG, UM_MESSAGE_DIALOG, PM_REMOVE));
  // The message carries the address of a heap object that its receiver must delete, so it is put
  // in a unique_ptr at once.
  std::unique_ptr<MessageDlgRequest> request(reinterpret_cast<MessageDlgRequest*>(msg.wParam));
  // The localString hook is unset as well, and the bare key then serves as the text.
  EXPECT_EQ(request->content, CString(u"alert_kickout_change_account"));
  EXPECT_EQ(Posted(NuUtility::kLogoutMessage), std::vector<WPARAM>{3});

  EXPECT_EQ(manager->Kickout(NotifyLoginData{}), 3);
  NotifyLoginData mine;
  // An entry without a client key counts as this session, just as a kick-out event without one
  // applies to it.
  EXPECT_TRUE(manager->IsSessionOf(mine));
  mine.clientKey = me;
  EXPECT_TRUE(manager->IsSessionOf(mine));
  mine.clientKey = "ANOTHER-DEVICE";
  EXPECT_FALSE(manager->IsSessionOf(mine));
}

// Only a session that comes back is announced; the first Connect posts nothing. The message
// carries the account's address and must be there exactly once.
TEST_F(NotifyManagerTest, ASessionDroppedWithCodeZeroChangesNothingAndAResumedOneIsAnnouncedOnce) {
  manager->OnSessionDropped(0);
  EXPECT_FALSE(manager->IsSessionDropTimeSet());
  ASSERT_EQ(manager->Connect(account.m_AccountData), 0) << broker.Log();
  EXPECT_TRUE(Posted(kNotifyReconnectedMessage).empty());
  // Set by hand, so that its disappearance after Resume shows that the folders were listed again.
  manager->SetSessionDropTime();
  // Suspend keeps the session object and leaves it unconnected, so Resume can go on with it.
  // Disconnect, further down, removes it.
  manager->Suspend();
  EXPECT_FALSE(manager->Session()->m_bConnected);
  manager->Resume();
  EXPECT_TRUE(manager->Session()->m_bConnected);
  // The connected report arrives on the MQTT thread; the re-listing runs as a job.
  ASSERT_TRUE(mqtt_test::WaitUntil([&] { return !manager->IsSessionDropTimeSet(); }));
  EXPECT_EQ(Posted(kNotifyReconnectedMessage), std::vector<WPARAM>{reinterpret_cast<WPARAM>(&account)});
  // An intended disconnect ends the session without posting another reconnect message.
  manager->Disconnect();
  EXPECT_EQ(manager->Session(), nullptr);
  EXPECT_TRUE(Posted(kNotifyReconnectedMessage).empty());
}

}  // namespace
