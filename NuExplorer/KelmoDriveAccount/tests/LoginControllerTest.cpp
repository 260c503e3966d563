// The login controller's records and messages and the component's
// callbacks, with the component's calls recorded.
#include <gtest/gtest.h>

#include "NuExplorer/KelmoDriveAccount/KelmoDriveLoginCallback.h"
#include "NuExplorer/KelmoDriveAccount/tests/SignInFixture.h"
#include "NuExplorer/Settings/SettingsFacade.h"
#include "Platform/Window/Input.h"

namespace signin_test {
namespace {

// What the controller handed the component.
struct Recorded {
  // The counters tell "not called" from "called with empty values", which the copied strings alone
  // could not.
  int netInfos = 0;
  NetInfo lastNet{};
  // Copied during the call, because the record's text is only pointed to. Afterwards lastNet is
  // read for its flags and timeouts alone.
  std::u16string netHost;
  int lastLogins = 0;
  bool autoLogin = false;
  std::u16string email, phone, country, mode, cookie, url, loginId, domainId;
};
// Global because the recording functions capture nothing and have no other place to write to.
// SetUp replaces it for each test.
Recorded g_recorded;

// A null pointer becomes an empty string, so the checks see no difference between the two.
std::u16string Text(const char16_t* t) { return t ? std::u16string(t) : std::u16string(); }

// The entries are matched to the component's calls by position, so their order must follow the
// declaration of LoginComponentCalls. Calls these tests do not look at do nothing, and the window
// handle is null.
const LoginComponentCalls kRecorder{
    [](const NetInfo* info) {
      ++g_recorded.netInfos;
      g_recorded.netHost = Text(info->strHost);
      g_recorded.lastNet = *info;
    },
    [](const InitBaseInfo*) {},
    [](const EventCallbackBase*) {},
    [](const LastSuccessInfo* info) {
      ++g_recorded.lastLogins;
      g_recorded.autoLogin = info->IsAutoLogin;
      g_recorded.email = Text(info->LastLoginEmail);
      g_recorded.phone = Text(info->LastLoginPhoneNumber);
      g_recorded.country = Text(info->LastLoginCountryNumber);
      g_recorded.mode = Text(info->LastLoginMode);
      g_recorded.cookie = Text(info->Cookie);
      g_recorded.url = Text(info->SuccessLoginUrl);
      g_recorded.loginId = Text(info->userIdNo);
      g_recorded.domainId = Text(info->domainID);
    },
    [](int32_t) {},
    [](const char16_t*) {},
    [](const char16_t*) {},
    [] {},
    []() -> HWND { return nullptr; },
};

// Puts the recorder in the component's place for the length of a test. TearDown takes it out
// before the base fixture is torn down, so the controller is not left with the recorder
// afterwards.
class LoginController : public SignInFixture {
 protected:
  void SetUp() override {
    SignInFixture::SetUp();
    listener.driveComponent = false;
    g_recorded = Recorded{};
    KelmoDriveLoginControllerDetails::SetComponent(&kRecorder);
  }
  void TearDown() override {
    KelmoDriveLoginControllerDetails::SetComponent(nullptr);
    SignInFixture::TearDown();
  }
  // Runs the thread's message queue until it is empty. Posted messages reach the listener only
  // when they are dispatched, so the checks on them come after this.
  static void Drain() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  // The controller is a single instance that outlives the test, so tests that depend on an account
  // set it themselves.
  KelmoDriveLoginController& controller = KelmoDriveLoginController::GetInstance();
};

TEST(LoginControllerCodes, TheComponentsCodesForLanguageServiceAndEnvironment) {
  // Four ids have a code of their own; the other two, 1033 and 2057, share 0.
  const std::pair<int, int> languages[] = {{1042, 1}, {1041, 4}, {2052, 2}, {1028, 3}, {1033, 0}, {2057, 0}};
  for (auto [id, code] : languages) EXPECT_EQ(KelmoDriveLoginController::LanguageCode(id), code) << id;
  const std::pair<int, int> services[] = {{1, 2}, {0, 1}, {3, 4}, {2, 0}, {7, 0}};
  for (auto [family, code] : services) EXPECT_EQ(KelmoDriveLoginController::ServiceCode(family), code) << family;
  // Alpha and Dev share a code, and the unknown mode 9 gets the same code as Real.
  const std::pair<int, int> modes[] = {{NuUtility::Stage, 1}, {NuUtility::Alpha, 0}, {NuUtility::Dev, 0},
                                       {NuUtility::Real, 2}, {9, 2}};
  for (auto [mode, code] : modes) EXPECT_EQ(KelmoDriveLoginController::EnvironmentCode(mode), code) << mode;
}

TEST_F(LoginController, TheNetworkRecordGoesOnlyWithAProxyHost) {
  SettingsFacade& settings = OrbSettingsMgr::GetGlobalSettings();
  settings.Create();
  settings.manager->m_nLoaded = 1;
  controller.InitNetInfo();
  EXPECT_EQ(g_recorded.netInfos, 0);  // no proxy in use
  settings.manager->m_nUseSystemProxy = 1;
  controller.InitNetInfo();
  EXPECT_EQ(g_recorded.netInfos, 0);  // the system proxy, but no host known
  settings.manager->m_nUseSystemProxy = 0;
  settings.manager->m_nUseProxy = 1;
  // The type "SOCKS" has to set the SOCKS5 flag and leave the HTTP one off.
  settings.manager->m_proxyInfo = ProxyInfo{"SOCKS", "proxy.kelmo.localhost", "1080", "u", "p"};
  controller.InitNetInfo();
  // Exactly one, as the two calls before sent nothing.
  ASSERT_EQ(g_recorded.netInfos, 1);
  EXPECT_EQ(g_recorded.netHost, u"proxy.kelmo.localhost");
  EXPECT_TRUE(g_recorded.lastNet.bUseSocks5Proxy);
  EXPECT_FALSE(g_recorded.lastNet.bUseHttpProxy);
  EXPECT_EQ(g_recorded.lastNet.iNetTimeOut, 6);
  EXPECT_EQ(g_recorded.lastNet.iNetConnectTimeOut, 5);
  // These settings are global, so they are created anew rather than left with the proxy set.
  settings.Create();
}

TEST_F(LoginController, TheLastLoginRecordByLoginMode) {
  struct Case {
    const char16_t* mode;
    const char16_t* email;
    const char16_t* phone;
  } cases[] = {{u"phone", u"", u"1012345678"}, {u"email_sso", u"ann@corp.kelmo.localhost", u""},
               {u"ribboId", u"", u""}};
  // Each record carries both an email and a phone number, so the login mode alone decides what is
  // handed over: "phone" gives the number, "email_sso" the email and "ribboId" neither.
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(CString(c.mode)));
    std::unique_ptr<CKelmoDriveAccount> account(MakeAccount(u"U100"));
    CAccountData& record = account->m_AccountData;
    record.m_strLoginMode = c.mode;
    record.m_strEmail = u"ann@corp.kelmo.localhost";
    record.m_strPhoneNumber = u"1012345678";
    record.m_strCountryCode = u"82";
    record.m_strDomainId = u"D1";
    record.m_strCookie = u"KD_SES=x";
    controller.SetAccount(account.get());
    controller.InitLastLoginInfo();
    EXPECT_EQ(g_recorded.mode, c.mode);
    EXPECT_EQ(g_recorded.email, c.email);
    EXPECT_EQ(g_recorded.phone, c.phone);
    // The country code goes only together with the phone number.
    EXPECT_EQ(g_recorded.country, std::u16string(c.phone).empty() ? u"" : u"82");
    EXPECT_EQ(g_recorded.loginId, u"U100");
    EXPECT_EQ(g_recorded.domainId, u"D1");
    EXPECT_FALSE(g_recorded.autoLogin);  // no AutoLogin setting
  }
}

TEST_F(LoginController, AutomaticSignInIsOfferedOnlyWithASavedCookie) {
  std::unique_ptr<CKelmoDriveAccount> account(MakeAccount(u"U100"));
  CAccountData& record = account->m_AccountData;
  record.m_strLoginMode = u"email";
  record.m_strSuccessLoginUrl = u"https://auth.kelmo.localhost/login/device/mSuccess?userIdNo=U100";
  ASSERT_EQ(CAccountManager::GetInstance()->UpdateAccountData(record), 1);
  // The account's own settings are looked up by its key, after the account has been stored under
  // it.
  std::shared_ptr<SettingsFacade> settings = AccountSettingsMap::GetInstance().Find(u"U100");
  ASSERT_TRUE(settings && settings->manager);
  settings->manager->SetAutoLogin(1);
  controller.SetAccount(account.get());
  // Both rounds have the setting on and the flag at 1, so only the cookie differs. Without one,
  // InitLastLoginInfo offers no automatic sign-in and also writes 0 back to the record.
  for (const char16_t* cookie : {u"", u"KD_SES=saved"}) {
    record.m_strCookie = cookie;
    // Set in each round because the one without a cookie leaves it at 0.
    record.m_bAutoLogin = 1;
    controller.InitLastLoginInfo();
    const bool offered = !std::u16string(cookie).empty();
    EXPECT_EQ(g_recorded.autoLogin, offered);
    EXPECT_EQ(record.m_bAutoLogin, offered ? 1 : 0);
    EXPECT_EQ(g_recorded.cookie, offered ? std::u16string(cookie) : u"");
  }
}

TEST_F(LoginController, AMessageDialogPostsItsMessagesInOrder) {
  for (bool restart : {true, false}) {
    SCOPED_TRACE(restart);
    // Leftover messages are delivered first and then cleared from the listener, so only those of
    // this dialog are compared.
    Drain();
    listener.Clear();
    controller.DoModalMessageDlg(u"TITLE", u"", restart, kMessageDialogNotice);
    Drain();
    std::vector<std::pair<UINT, WPARAM>> posted;
    // For the dialog message only its place in the order matters, so its wParam is replaced by 0.
    for (const Message& m : listener.Messages()) posted.push_back({m.message, m.message == UM_MESSAGE_DIALOG ? 0 : m.wParam});
    std::vector<std::pair<UINT, WPARAM>> expected = {{UM_LOGIN_CONTROLLER, kLoginPageSwitch},
                                                     {UM_LOGIN_CONTROLLER, kLoginShowWindow}};
    // Without a restart the email is cleared as well, after the window is shown and before the
    // dialog comes up.
    if (!restart) expected.push_back({UM_LOGIN_CONTROLLER, kLoginClearEmail});
    expected.push_back({UM_MESSAGE_DIALOG, 0});
    EXPECT_EQ(posted, expected);
    ASSERT_FALSE(listener.dialogs.empty());
    // Only the restart variant has something to run on OK.
    EXPECT_EQ(static_cast<bool>(listener.dialogs.back()->onOk), restart);
    EXPECT_EQ(listener.dialogs.back()->style, 2);
  }
}

TEST_F(LoginController, KeysClosingAndCallbacksAfterTheAccountsDeletion) {
  std::unique_ptr<CKelmoDriveAccount> account(MakeAccount(u"U100"));
  controller.SetAccount(account.get());
  // Counts the requests to hide the login window, which are show messages with lParam 0.
  auto hides = [&] {
    int n = 0;
    for (const Message& m : listener.Of(UM_LOGIN_CONTROLLER)) n += m.wParam == kLoginShowWindow && m.lParam == 0;
    return n;
  };
  KelmoDriveLoginCallback::OnKeyEvent(WM_KEYDOWN, 'W', 0);
  EXPECT_EQ(hides(), 0);  // W alone
  // Alt+F4 arrives as a system key message. The count is taken without Drain, so the hide must
  // have reached the listener by the time the callback returns.
  KelmoDriveLoginCallback::OnKeyEvent(WM_SYSKEYDOWN, VK_F4, 0);
  EXPECT_EQ(hides(), 1);

  // A closed login window reports result 1 for the account.
  KelmoDriveLoginCallback::NotifyCloseLoginPannel();
  Drain();
  ASSERT_EQ(listener.results.size(), 1u);
  EXPECT_EQ(listener.results.front()->result, LOGIN_RESULT_CANCELED);
  EXPECT_EQ(listener.results.front()->account, account.get());

  // Once the account is gone the callbacks find no account.
  account.reset();
  // The test does not call SetAccount(nullptr): destroying the account is enough for the
  // controller to stop returning it.
  EXPECT_EQ(controller.GetAccount(), nullptr);
  listener.Clear();
  KelmoDriveLoginCallback::NotifyCloseLoginPannel();
  KelmoDriveLoginCallback::OnRefreshCookieError(u"01");
  // The address and cookies are filled in, so the missing account is what keeps this sign-in from
  // being reported.
  KelmoDriveLoginCallback::OnLoginSuccess(u"https://a/?userIdNo=U1", u"KD_SES=a;KD_SCHK=b;kelmo_ses=c", u"email", u"",
                                          u"", false);
  Drain();
  // Still one, as after the first close, and no message has arrived from the three callbacks.
  EXPECT_EQ(listener.results.size(), 1u);
  EXPECT_TRUE(listener.Messages().empty());
}

}  // namespace
}  // namespace signin_test
