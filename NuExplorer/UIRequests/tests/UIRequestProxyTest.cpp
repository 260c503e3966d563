/*
 * Sends UI requests as JSON over the private pipe and checks the exact replies, the messages
 * reaching the windows and the state left in handlers and settings. SettingsRequests works without
 * an account, and SignedInRequests puts an active one on top of it. Ask serves requests that
 * reply, Unanswered those that must not, and MainWindowMessages those whose effect is a window
 * message. Global settings, proxy variables and the account manager are shared by the process, so
 * set-up or tear-down resets them, and the order of steps within a test matters.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "NuExplorer/Accounts/AccountSettingsMap.h"
#include "NuExplorer/Accounts/tests/TestAccounts.h"
#include "NuExplorer/Settings/SettingKeys.h"
#include "NuExplorer/UIRequests/tests/UIRequestFixture.h"
#include "NuExplorer/UIInterfaces/ConnectSettingHandler.h"
#include "NuExplorer/Settings/SettingsFacade.h"
#include "Platform/Sync/Wait.h"
#include "OrbCommon/DeviceIdentity.h"
#include "testsupport/Ports.h"

namespace {

using namespace uirequest_test;

// The rows of the proxy, access-policy and basic-settings pages, with the
// global settings over a file of a temporary folder and no system proxy.
class SettingsRequests : public UIRequests {
 protected:
  void SetUp() override {
    UIRequests::SetUp();
    // Cleared at set-up and not at tear-down: two tests set https_proxy and leave it set, and the
    // tests after them start without a system proxy because of this loop.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"}) ::unsetenv(name);
  }
  void TearDown() override {
    // The global settings outlive the fixture, while the folder holding their file does not.
    // Dropping the manager here also lets the next test begin without loaded settings.
    OrbSettingsMgr::GetGlobalSettings().manager.reset();
    UIRequests::TearDown();
  }
  // Not part of SetUp, because some tests first check what the requests answer before any settings
  // are loaded.
  void LoadGlobalSettings() {
    SettingsFacade& global = OrbSettingsMgr::GetGlobalSettings();
    global.Create();
    global.manager->Load(CString(Platform::FromNativePath(m_settings.File("Global.ini")).c_str()));
  }
  // The handler comes from the same UI manager the dispatcher was given, so a test can read the
  // pending proxy that a request left behind.
  ConnectSettingHandler& Connect() { return *m_ui->GetHandler<ConnectSettingHandler>(kConnectSettingHandler); }
  // The reply's text.
  std::string Ask(const std::string& request) {
    BYTE* reply = nullptr;
    UINT32 length = 0;
    const UINT32 result = m_client.Transact(reinterpret_cast<const BYTE*>(request.data()),
                                            static_cast<UINT32>(request.size()), &reply, &length, 20000);
    EXPECT_EQ(result, 0u) << request;
    // The reply is copied by its length, as nothing here says it ends in a null, and the buffer is
    // the caller's to free with operator delete.
    std::string text(reinterpret_cast<const char*>(reply), length);
    ::operator delete(reply);
    return text;
  }
  // True when the request got no reply: the session serves its frames in
  // order, so the next request's reply comes after any reply of this one.
  bool Unanswered(const std::string& request) {
    HANDLE answered = nullptr;
    EXPECT_EQ(m_client.SendRequest(reinterpret_cast<const BYTE*>(request.data()), static_cast<UINT32>(request.size()),
                                   &answered),
              0u);
    Ask(R"({"action":"getUploadStatus"})");
    // The later request acts as a fence. Once Ask has returned, a reply to the first request would
    // already have signalled its event, so a wait of zero is enough and a timeout means that none
    // came.
    return WaitForSingleObject(answered, 0) == WAIT_TIMEOUT;
  }
  // The main window's messages up to a marker (command 216 to the tray home).
  std::vector<Received> MainWindowMessages() {
    // Both windows live on one thread and write to one list, so a command to the tray home also
    // marks the end of what was posted to the main window before it. The base fixture's marker
    // would not do here, since the proxy tests look for that very restart message.
    Send(R"({"action":"openSettingsDialog"})");
    std::vector<Received> got;
    for (;;) {
      EXPECT_TRUE(m_windows.WaitFor(1));
      for (const Received& one : m_windows.Take()) {
        // Anything behind the marker in the same batch is dropped, so a test sends its next
        // requests only after this returns.
        if (one.message == WM_COMMAND && one.wParam == kTrayHomeSettings) return got;
        got.push_back(one);
      }
      // Ends the loop after a timed-out wait, or any earlier failure in the test, instead of
      // waiting without end for a marker. The list may then be incomplete.
      if (::testing::Test::HasFailure()) return got;
    }
  }

  testsupport::TempDir m_settings{"kd-uireq-settings"};
};

// Whole texts are compared, so the key order, the escapes and the closing line feed are all fixed
// here. The requests run first without settings, then with a stored manual proxy, and last with a
// system proxy taken from the environment.
TEST_F(SettingsRequests, TheProxyPagesReadsAreJsoncppTextsEndingInALineFeed) {
  EXPECT_EQ(Ask(R"({"action":"getProxySetting"})"),
            R"({"action":"getProxySettingResponse","detail":{"notUseProxy":true,"password":"",)"
            R"("proxyType":"HTTP/HTTPS","serverIp":"","serverPort":"","systemProxyPassword":"",)"
            R"("systemProxyUserId":"","useManualProxy":false,"useSystemProxy":false,"userId":""}})"
            "\n");
  EXPECT_EQ(Ask(R"({"action":"getSystemProxyInfo"})"),
            R"({"action":"getSystemProxyInfo","detail":{"IsProxyBlank":true,"SystemProxyPassword":"",)"
            R"("SystemProxyUserId":""}})"
            "\n");
  LoadGlobalSettings();
  SettingsFacade& global = OrbSettingsMgr::GetGlobalSettings();
  global.SetUseProxy(1);
  NetworkProxy stored;
  // Kind 7 reads back as "HTTP/HTTPS" in both replies below.
  stored.kind = 7;
  stored.host = "proxy.example";
  stored.port = "3128";
  stored.userName = "\xEB\xAF\xBC";  // 민
  stored.password = "pw";
  global.SetProxyInfo(stored);
  global.manager->SetSystemProxyCredentials("sys", "secret");
  EXPECT_EQ(Ask(R"({"action":"getProxySetting"})"),
            R"({"action":"getProxySettingResponse","detail":{"notUseProxy":false,"password":"pw",)"
            R"("proxyType":"HTTP/HTTPS","serverIp":"proxy.example","serverPort":"3128","systemProxyPassword":"secret",)"
            R"("systemProxyUserId":"sys","useManualProxy":true,"useSystemProxy":false,"userId":"\ubbfc"}})"
            "\n");
  EXPECT_EQ(Ask(R"({"action":"getProxyUsageInfo"})"),
            R"({"action":"getProxyUsageInfo","detail":{"IsProxyValid":true,"Password":"pw","Port":"3128",)"
            R"("Server":"proxy.example","Type":"HTTP/HTTPS","Username":"\ubbfc","UsingProxy":true}})"
            "\n");
  ::setenv("https_proxy", "http://127.0.0.1:3128", 1);
  // The same request reported a blank proxy earlier in this test, so the environment is looked at
  // when the request is served. With a proxy present, the stored credentials are now given as
  // well.
  EXPECT_EQ(Ask(R"({"action":"getSystemProxyInfo"})"),
            R"({"action":"getSystemProxyInfo","detail":{"IsProxyBlank":false,"SystemProxyPassword":"secret",)"
            R"("SystemProxyUserId":"sys"}})"
            "\n");
}

// The user name of the pending proxy shows which requests led to a test: "ann" comes from the one
// well-formed request, and "bob" or "carl" would appear if a malformed one had got through.
TEST_F(SettingsRequests, AManualTestAnswersTheBareWordAndABadDetailTestsNothing) {
  // A loopback port with no listener makes the connection fail without any outside host. The
  // request carries the port as text.
  const std::string closed = std::to_string(testsupport::FreeLoopbackPort());
  const nlohmann::json request{{"action", "connectManualProxy"},
                               {"detail",
                                {{"proxyType", "socks"},
                                 {"serverIp", "127.0.0.1"},
                                 {"serverPort", closed},
                                 {"userId", "ann"},
                                 {"password", "pw"},
                                 {"fromSystemProxy", "true"}}}};
  EXPECT_EQ(Ask(request.dump()), "connect_failed");
  EXPECT_EQ(Connect().GetPendingProxyInfo().kind, 0) << "a lower-case SOCKS name is type 0";
  EXPECT_EQ(Connect().GetPendingProxyInfo().userName, CStringA("ann"));

  nlohmann::json bad = request;
  // This row wants the flag as text, so a real boolean is the wrong type. The disconnectProxy row
  // has it the other way round.
  bad["detail"]["fromSystemProxy"] = true;
  bad["detail"]["userId"] = "bob";
  EXPECT_TRUE(Unanswered(bad.dump()));
  nlohmann::json missing = request;
  // A missing key is treated like one of the wrong type: no reply and no test.
  missing["detail"].erase("password");
  missing["detail"]["userId"] = "carl";
  EXPECT_TRUE(Unanswered(missing.dump()));
  EXPECT_EQ(Connect().GetPendingProxyInfo().userName, CStringA("ann")) << "nothing was tested";
}

// The flag useInputAuthInfo tells whether the request brought credentials, even when there was no
// proxy to try them on. The pending proxy then shows which credentials were really used.
TEST_F(SettingsRequests, ASystemProxyTestTellsWhetherItUsedTheTypedCredentials) {
  // No system proxy: nothing to test, the typed credentials are not taken.
  EXPECT_EQ(Ask(R"({"action":"connectSystemProxy"})"), R"({"result":"success","useInputAuthInfo":false})");
  EXPECT_EQ(Ask(R"({"action":"connectSystemProxy","detail":{"username":"ann","password":"pw"}})"),
            R"({"result":"success","useInputAuthInfo":true})");
  // Still blank although "success" was answered and credentials were typed: without a system proxy
  // nothing becomes pending.
  EXPECT_TRUE(Connect().GetPendingProxyInfo().IsBlank());
  // A system proxy on a closed port: the typed credentials, else the stored ones.
  LoadGlobalSettings();
  // These are the credentials a request without a detail falls back on.
  OrbSettingsMgr::GetGlobalSettings().manager->SetSystemProxyCredentials("sys", "secret");
  const std::string closed = std::to_string(testsupport::FreeLoopbackPort());
  ::setenv("https_proxy", ("http://127.0.0.1:" + closed).c_str(), 1);
  EXPECT_EQ(Ask(R"({"action":"connectSystemProxy","detail":{"username":"ann","password":"pw"}})"),
            R"({"result":"connect_failed","useInputAuthInfo":true})");
  EXPECT_EQ(Connect().GetPendingProxyInfo().userName, CStringA("ann"));
  // Host and port come from the variable's URL, so the port here must be the closed one chosen
  // above.
  EXPECT_EQ(Connect().GetPendingProxyInfo().port, CStringA(closed.c_str()));
  EXPECT_EQ(Ask(R"({"action":"connectSystemProxy"})"), R"({"result":"connect_failed","useInputAuthInfo":false})");
  EXPECT_EQ(Connect().GetPendingProxyInfo().userName, CStringA("sys"));
  // A detail with only a user name is not the same as no detail: it is not completed from the
  // stored credentials but dropped, and "sys" stays from the request before.
  EXPECT_TRUE(Unanswered(R"({"action":"connectSystemProxy","detail":{"username":"bob"}})"));
  EXPECT_EQ(Connect().GetPendingProxyInfo().userName, CStringA("sys"));
}

TEST_F(SettingsRequests, DisconnectTakesOnlyABooleanAndRestarts) {
  // Shows that set-up left no messages behind, so those counted below come from this test's own
  // requests.
  EXPECT_TRUE(MainWindowMessages().empty());
  Send(R"({"action":"disconnectProxy","detail":{"fromSystemProxy":"true"}})");
  Send(R"({"action":"disconnectProxy"})");
  // The flag as text and a missing detail both cause no restart.
  EXPECT_TRUE(MainWindowMessages().empty());
  Send(R"({"action":"disconnectProxy","detail":{"fromSystemProxy":false}})");
  Send(R"({"action":"applyProxy"})");
  // Two restarts are due, one for the disconnect with a real boolean and one for applyProxy, which
  // needs no detail.
  const std::vector<Received> got = MainWindowMessages();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].message, WM_NCM_RESTART_APP);
  EXPECT_EQ(got[1].message, WM_NCM_RESTART_APP);
}

TEST_F(SettingsRequests, TheAccessPolicyRows) {
  EXPECT_EQ(Ask(R"({"action":"canAccessService"})"),
            R"({"action":"canAccessService","detail":{"CanAccessService":true}})");
  Send(R"({"action":"capLogout"})");
  std::vector<Received> got = MainWindowMessages();
  // One capLogout yields two messages, and their order counts: the sign-out comes before the start
  // of the sign-in.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].message, UM_LOGOUT_ACTIVE_ACCOUNT);
  EXPECT_EQ(got[1].message, UM_START_SIGN_IN);
  Send(R"({"action":"capRefresh"})");
  EXPECT_TRUE(MainWindowMessages().empty());
}

TEST_F(SettingsRequests, BaseSettingRowsWithoutASignedInAccount) {
  // The detail of the reply is the resulting state and no echo: true is asked for, and false comes
  // back because no account has a drive.
  EXPECT_EQ(Ask(R"({"action":"setUseVirtualDrive","detail":true})"), R"({"action":"setUseVirtualDrive","detail":false})");
  // A detail of another type still gets the state.
  EXPECT_EQ(Ask(R"({"action":"setUseVirtualDrive","detail":"true"})"),
            R"({"action":"setUseVirtualDrive","detail":false})");
  EXPECT_EQ(Ask(R"({"action":"getIsUseDrive"})"), R"({"action":"getIsUseDrive","detail":false})");
  // These four rows send no reply here. Unanswered waits for a later reply each time, so one row
  // has been served before the next is sent.
  for (const char* request : {R"({"action":"setAutoLogin","detail":"true"})", R"({"action":"initBaseConfig"})",
                              R"({"action":"kickOutOther","detail":5})",
                              R"({"action":"updateVirtualDrive","detail":"X"})"})
    EXPECT_TRUE(Unanswered(request)) << request;
}

}  // namespace

namespace {

// The notice manager's pop-up renewals, recorded.
class Renewals : public UINoticeSource {
 public:
  bool GetNoticeListData() override { return true; }
  UINoticeDetail GetNoticeReadInfo(const std::string&) override { return {}; }
  void MarkNoticeRead(const std::string&, std::int64_t) override {}
  void RunUpdateAsync(const UINoticeDetail&) override {}
  // May be called off the test's own thread, hence the lock shared with Uuids.
  void RenewNoticePopupTime(const std::string& uuid) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_uuids.push_back(uuid);
  }
  std::vector<std::string> Uuids() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_uuids;
  }

 private:
  std::mutex m_lock;
  std::vector<std::string> m_uuids;
};

TEST_F(SettingsRequests, TheInformationPageWithoutAnAccount) {
  // The id depends on the machine, so the expected texts are built from the same function instead
  // of a fixed value.
  const std::string device = Platform::Utf16ToUtf8(OrbCommon::GetPCUniqueID(false).View());
  EXPECT_EQ(Ask(R"({"action":"getInfoSetting"})"),
            R"({"action":"getInfoSetting","detail":{"DeviceId":")" + device +
                R"(","FreeBytes":0,"TotalBytes":0,"UsePrivateDrive":true,"UsedBytes":0}})");
  EXPECT_EQ(Ask(R"({"action":"getDeviceId"})"), R"({"action":"getDeviceId","detail":{"DeviceId":")" + device + R"("}})");
  // Without account settings the switches read false, whereas settings that lack the section read
  // as all true, as the signed-in test below shows.
  EXPECT_EQ(Ask(R"({"action":"getFileNotiSetting"})"),
            R"({"action":"getFileNotiSetting","detail":{"FileUpdateNoti":false,"InviteMemberNoti":false,)"
            R"("LockUnlockNoti":false}})");
  EXPECT_EQ(Ask(R"({"action":"isExplorerActive"})"), R"({"action":"isExplorerActive","detail":{"IsExplorerActive":false}})");
  EXPECT_EQ(Ask(R"({"action":"getUpgradeStatus"})"), R"({"action":"getUpgradeStatus","detail":{"UpgradeStatus":false}})");
  // Without settings the detail is not even read.
  EXPECT_TRUE(Unanswered(R"({"action":"setFileNotiSetting","detail":"x"})"));
  EXPECT_TRUE(Unanswered(R"({"action":"adjustLogLevel","detail":{"IsTrace":1}})"));
}

TEST_F(SettingsRequests, NoticePopUpTimesReachTheNoticeManagerWhenThereIsOne) {
  EXPECT_TRUE(Unanswered(R"({"action":"renewNoticePopupTime","detail":{"Uuid":"n-0"}})"));
  Renewals notices;
  m_ui->SetNoticeSource(&notices);
  EXPECT_TRUE(Unanswered(R"({"action":"renewNoticePopupTime","detail":{"Uuid":"n-1"}})"));
  EXPECT_TRUE(Unanswered(R"({"action":"renewNoticePopupTime","detail":{"Uuid":7}})"));
  EXPECT_TRUE(Unanswered(R"({"action":"renewNoticePopupTime"})"));
  // The UI manager was given the address of a local object, so it is taken back before that object
  // goes out of scope.
  m_ui->SetNoticeSource(nullptr);
  // "n-0" came before there was a source and is not kept for later. The numeric Uuid and the
  // missing detail never reached the source.
  EXPECT_EQ(notices.Uuids(), std::vector<std::string>{"n-1"});
}

}  // namespace

namespace {

// A signed-in account whose drive is mounted or mounting by the test's word.
class SignedIn : public accounts_test::TestAccount {
 public:
  using TestAccount::TestAccount;
  bool HasClient() override { return true; }
  // Only counts the call. The mount status stays as the test set it, so a reply of true cannot
  // come from a mount made here.
  int MountDrive() override {
    ++mounts;
    return 1;
  }
  std::atomic<int> mounts{0};
};

class SignedInRequests : public SettingsRequests {
 protected:
  void SetUp() override {
    SettingsRequests::SetUp();
    Platform::SetUserNameOverride("tester");
    // The old instance goes before the folder is emptied, and the account is then added to a fresh
    // one, so accounts from earlier tests do not show up.
    AccountManagerDetails::ResetInstance();
    std::filesystem::remove_all(accounts_test::AccountsFolder());
    std::filesystem::create_directories(accounts_test::AccountsFolder());
    m_account = new SignedIn(accounts_test::Record(u"key-1", 50, u"user1"));
    CAccountManager::GetInstance()->AddAccount(m_account);
    CAccountManager::GetInstance()->SetActiveAccount(m_account);
  }
  void TearDown() override {
    // Undoes SetUp backwards: the account stops being active, is removed, and only then is the
    // manager instance reset.
    CAccountManager::GetInstance()->SetActiveAccount(nullptr);
    CAccountManager::GetInstance()->RemoveAccount(m_account);
    AccountManagerDetails::ResetInstance();
    Platform::SetUserNameOverride(std::nullopt);
    SettingsRequests::TearDown();
  }
  SignedIn* m_account = nullptr;
};

TEST_F(SignedInRequests, TheVirtualDriveAnswerIsTheMountStateWhenTheReplyIsBuilt) {
  // Status 1 is still mounting and 2 is mounted. The same request therefore answers false and then
  // true, as the detail follows the status and not the requested value.
  m_account->m_nMountStatus = 1;
  EXPECT_EQ(Ask(R"({"action":"setUseVirtualDrive","detail":true})"), R"({"action":"setUseVirtualDrive","detail":false})")
      << "still mounting";
  m_account->m_nMountStatus = 2;
  EXPECT_EQ(Ask(R"({"action":"setUseVirtualDrive","detail":true})"), R"({"action":"setUseVirtualDrive","detail":true})");
  // The count covers both requests, so a drive that is still mounting is not mounted a second time
  // either.
  EXPECT_EQ(m_account->mounts, 0) << "a mounted drive is not mounted again";
}

}  // namespace

namespace {

TEST_F(SignedInRequests, NotificationSwitchesTakeNumbersAndBooleans) {
  // The map is shared by the process, so its entries are dropped before the test and again at its
  // end.
  AccountSettingsMap::GetInstance().Clear();
  ASSERT_NE(AccountSettingsMap::GetInstance().Obtain(u"user1"), nullptr);
  EXPECT_EQ(Ask(R"({"action":"getFileNotiSetting"})"),
            R"({"action":"getFileNotiSetting","detail":{"FileUpdateNoti":true,"InviteMemberNoti":true,)"
            R"("LockUnlockNoti":true}})")
      << "no [Notification] section: all on";
  EXPECT_TRUE(Unanswered(
      R"({"action":"setFileNotiSetting","detail":{"FileUpdateNoti":0,"LockUnlockNoti":true,"InviteMemberNoti":1}})"));
  auto* settings = AccountSettingsMap::GetInstance().GetSettingManager(u"user1");
  ASSERT_NE(settings, nullptr);
  namespace Keys = OrbSettingsMgr::Keys;
  // The default of 7 is neither off nor on, so a switch that was never stored would be noticed.
  // The 0 of FileUpdateNoti lands in UseUploadNotify, the true of LockUnlockNoti in
  // UseLockFileNotify as 1, and the 1 of InviteMemberNoti in UseRemindMeNotify.
  EXPECT_EQ(settings->GetBool(Keys::Notification, Keys::UseUploadNotify, 7), 0);
  EXPECT_EQ(settings->GetBool(Keys::Notification, Keys::UseLockFileNotify, 7), 1);
  EXPECT_EQ(settings->GetBool(Keys::Notification, Keys::UseRemindMeNotify, 7), 1);
  // A text is a type error after the keys before it were stored.
  EXPECT_TRUE(Unanswered(
      R"({"action":"setFileNotiSetting","detail":{"FileUpdateNoti":true,"LockUnlockNoti":"0","InviteMemberNoti":0}})"));
  // The upload switch went from 0 to 1 before the text stopped the request. The 0 for
  // InviteMemberNoti came after it and was not stored, so that switch keeps its 1.
  EXPECT_EQ(settings->GetBool(Keys::Notification, Keys::UseUploadNotify, 7), 1);
  EXPECT_EQ(settings->GetBool(Keys::Notification, Keys::UseRemindMeNotify, 7), 1);
  AccountSettingsMap::GetInstance().Clear();
}

}  // namespace
