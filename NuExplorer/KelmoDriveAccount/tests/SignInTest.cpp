// A company-drive sign-in from the login window to the live account: the
// login component's exports and headless web view against the test server's
// authentication service, the drive API, the accounts store in a real
// SQLite file, and a message-only window in the main window's place.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "NuExplorer/Accounts/AccountSettingsMap.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"
#include "NuExplorer/KelmoDriveAccount/tests/SignInFixture.h"
#include "Platform/Cbfs/Storage.h"
#include "loginsdk/panel/tests/PanelFixture.h"

namespace signin_test {
namespace {

namespace PW = Platform::WebView;

// The first page's login click, as the panel tests make it.
struct ClickAccess : paneltest::PanelFixture {
  using paneltest::PanelFixture::Click;
};

class SignIn : public SignInFixture {
 protected:
  // Agents for the component's first page and the server's password form:
  // the user types the e-mail address, then the password.
  void BindPages(const std::string& email, const std::string& password) {
    auto first = std::make_shared<paneltest::FirstPageScript::Shared>();
    first->onInit = [email](PW::Page& page) { ClickAccess::Click(page, email, false); };
    const std::u16string local =
        u"https://" + LoginSDK::SdkConfiguration::GetInstance().GetLocalPageHost() + u"/HTMLPage/index.html";
    m_agents.push_back(std::make_unique<PW::ScopedPageAgent>(
        local, [first] { return std::make_unique<paneltest::FirstPageScript>(first); }));
    auto submits = std::make_shared<int>(0);
    m_agents.push_back(std::make_unique<PW::ScopedPageAgent>(
        Platform::Utf8ToUtf16(s_server->AuthOrigin("auth") + "/login/device/application"),
        [password, submits] { return std::make_unique<paneltest::PasswordFormUser>(password, submits); }));
  }

  // Signs the account in through the login window; the posted result.
  LoginResultRecord* SignInThroughTheWindow(CKelmoDriveAccount* account) {
    BindPages("ann@corp.kelmo.localhost", "pw-ann");
    EXPECT_EQ(account->Login(CString()), LOGIN_RESULT_PENDING);
    if (!PumpUntil([&] { return !listener.results.empty(); })) return nullptr;
    return listener.results.front();
  }

  std::vector<std::unique_ptr<PW::ScopedPageAgent>> m_agents;
};

TEST_F(SignIn, TheUserSignsInAndTheAccountBecomesLive) {
  CKelmoDriveAccount* account = MakeAccount();
  LoginResultRecord* result = SignInThroughTheWindow(account);
  ASSERT_NE(result, nullptr) << "no sign-in result";
  EXPECT_EQ(result->result, LOGIN_RESULT_SUCCESS);
  EXPECT_EQ(result->account, account);

  // The user from the success address, stored in the accounts database.
  EXPECT_EQ(U8(account->m_AccountData.m_strLoginId), "U100");
  EXPECT_EQ(U8(account->m_AccountData.m_strEmail), "ann@corp.kelmo.localhost");
  EXPECT_EQ(U8(account->m_AccountData.m_strLoginMode), "email");
  std::optional<CAccountData> row = CAccountManager::GetInstance()->AccountDB()->GetAccount(u"U100");
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(U8(row->m_strCookie), U8(account->m_strCookie));
  EXPECT_NE(U8(account->m_strCookie).find("kelmo_ses="), std::string::npos);

  // Live: the active account with its client (region from the cookie) and its drive.
  EXPECT_EQ(CAccountManager::GetInstance()->GetActiveAccount(), account);
  ASSERT_TRUE(account->HasClient());
  EXPECT_EQ(U8(account->m_pClient.load()->GetRegion()), "jp1");
  ASSERT_NE(account->GetDrive(), nullptr);
  EXPECT_EQ(account->GetDrive()->m_pAccount, account);
  // Where FUSE is usable (always where privileged tests are required), the disk is mounted.
  std::string noFuse;
  const char* required = std::getenv("KD_REQUIRE_PRIVILEGED_TESTS");
  if (Platform::Cbfs::IsFuseUsable(&noFuse) || (required && std::string(required) == "1"))
    EXPECT_NE(account->GetDrive()->m_bMounted.load(), 0) << noFuse;

  // The login, then the tray refresh, reached the listener; the login window was hidden.
  const std::vector<Message> all = listener.Messages();
  int login = -1, tray = -1, hide = -1;
  for (int i = 0; i < static_cast<int>(all.size()); ++i) {
    if (all[i].message == UM_ACCOUNT_LOGIN && login < 0) login = i;
    if (all[i].message == UM_REFRESH_TRAY && login >= 0 && tray < 0) tray = i;
    if (all[i].message == UM_LOGIN_CONTROLLER && all[i].wParam == kLoginShowWindow && all[i].lParam == 0) hide = i;
  }
  ASSERT_GE(login, 0);
  EXPECT_EQ(all[login].lParam, reinterpret_cast<LPARAM>(account));
  EXPECT_GT(tray, login);
  EXPECT_GE(hide, 0);
  EXPECT_EQ(ui.Calls(), std::vector<std::string>{"login U100"});
  EXPECT_EQ(main.Count("attach"), 1);
  EXPECT_EQ(main.Count("notice work"), 1);

  // The three root lists were paged through with the account's session.
  for (const char* path : {"/v1/shared-folders", "/v1/share-drives", "/v1/collabo-drives"})
    EXPECT_GE(DriveRequestCount(path), 1) << path;

  // Signing in the active account again changes nothing.
  listener.results.clear();
  account->OnKelmoDriveGetCookieComplete(false);
  ASSERT_TRUE(PumpUntil([&] { return !listener.results.empty(); }));
  EXPECT_EQ(listener.results.front()->result, LOGIN_RESULT_ALREADY_ACTIVE);
  delete listener.results.front();
  listener.results.clear();
  delete result;
  // The account's drive is mounted: deleting the account takes the disk down.
  CAccountManager::GetInstance()->SetActiveAccount(nullptr);
  delete account;
}

// Signed in through the window against the test server: the account's disk
// is mounted at W: only while "UseMount" is on, the listener hears the login
// before the tray refresh, and the three root lists are paged through
// either way.
TEST_F(SignIn, TheSignedInAccountsDiskIsMountedAtWWhenUseMountIsOn) {
  std::string noFuse;
  if (!Platform::Cbfs::IsFuseUsable(&noFuse)) {
    if (PrivilegedTestsRequired()) FAIL() << "FUSE is required here: " << noFuse;
    GTEST_SKIP() << "no FUSE here: " << noFuse;
  }
  // Two roots of each kind, one a page.
  json roots = {{"rootPageSize", 1}};
  for (const char* kind : {"sharedFolders", "shareDrives", "collaboDrives"})
    roots[kind] = json::array({{{"name", std::string(kind) + "-1"}, {"children", json::array()}},
                               {{"name", std::string(kind) + "-2"}, {"children", json::array()}}});
  const std::string w = Platform::GetDriveMountFolder(u'W');
  for (const bool useMount : {true, false}) {
    SCOPED_TRACE(useMount ? "UseMount on" : "UseMount off");
    quitSDK();
    m_agents.clear();
    Auth("POST", "seed", json::parse(kAuthSeed));
    StartComponent();
    AccountManagerDetails::ResetInstance();
    CAccountManager::GetInstance()->AddListener(listener.Wnd());
    SeedDrive(2, true, roots);
    s_server->Control("DELETE", "/control/requests");
    std::shared_ptr<SettingsFacade> settings = AccountSettingsMap::GetInstance().Obtain(u"U100");
    ASSERT_TRUE(settings && settings->manager);
    settings->SetUseMount(useMount ? 1 : 0);
    listener.Clear();
    main.Reset();

    CKelmoDriveAccount* account = MakeAccount();
    LoginResultRecord* result = SignInThroughTheWindow(account);
    ASSERT_NE(result, nullptr) << "no sign-in result";
    EXPECT_EQ(result->result, LOGIN_RESULT_SUCCESS);
    EXPECT_EQ(CAccountManager::GetInstance()->GetActiveAccount(), account);
    ASSERT_NE(account->GetDrive(), nullptr);

    // The root lists, each in two pages: the second asked with a cursor.
    for (const char* path : {"/v1/shared-folders", "/v1/share-drives", "/v1/collabo-drives"}) {
      int first = 0, next = 0;
      for (const json& r : DriveRequests()) {
        if (r.value("path", "") != path) continue;
        const std::string query = r.value("query", "");
        const std::size_t at = query.find("cursor=");
        ++(at != std::string::npos && at + 7 < query.size() && query[at + 7] != '&' ? next : first);
      }
      EXPECT_EQ(first, 1) << path;
      EXPECT_EQ(next, 1) << path;
    }

    // The login, then the tray refresh.
    ASSERT_TRUE(PumpUntil([&] { return !listener.Of(UM_REFRESH_TRAY).empty(); }));
    const std::vector<Message> all = listener.Messages();
    int login = -1, tray = -1;
    for (int i = 0; i < static_cast<int>(all.size()); ++i) {
      if (all[i].message == UM_ACCOUNT_LOGIN && login < 0) login = i;
      if (all[i].message == UM_REFRESH_TRAY && tray < 0) tray = i;
    }
    ASSERT_GE(login, 0);
    EXPECT_EQ(all[login].wParam, 0u);
    EXPECT_EQ(all[login].lParam, reinterpret_cast<LPARAM>(account));
    EXPECT_GT(tray, login);

    if (useMount) {
      EXPECT_EQ(account->m_nMountStatus, 2);
      EXPECT_EQ(U8(account->m_AccountData.m_strDriveLetter), "W:");
      EXPECT_NE(account->GetDrive()->m_bMounted.load(), 0);
      EXPECT_TRUE(IsMountPoint(w)) << w;
      EXPECT_TRUE(std::filesystem::is_directory(w + "/My Drive/Docs"));
    } else {
      EXPECT_EQ(account->m_nMountStatus, 0);
      EXPECT_EQ(account->GetDrive()->m_bMounted.load(), 0);
      EXPECT_FALSE(IsMountPoint(w));
    }
    delete result;
    listener.results.clear();
    // The account's deletion takes its disk down.
    CAccountManager::GetInstance()->SetActiveAccount(nullptr);
    delete account;
    EXPECT_FALSE(IsMountPoint(w));
    settings->SetUseMount(1);
  }
}

// The concurrent-login limit and the automatic sign-in rule, with the
// number of the user's signed-in clients and the F056 function as the
// server says.
TEST_F(SignIn, TheServiceRulesDecideWhetherTheSignInGoesOn) {
  struct Case {
    const char* name;
    int clients;
    bool autoLoginAllowed;
    bool autoLogin;  // the account signs in automatically
    ACCOUNT_LOGIN_RESULT expected;
  } cases[] = {
      {"two clients", 2, true, false, LOGIN_RESULT_SUCCESS},
      {"three clients", 3, true, false, LOGIN_RESULT_CONCURRENT_LIMIT},
      {"automatic sign-in no longer allowed", 0, false, true, LOGIN_RESULT_AUTO_LOGIN_DISABLED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new login window and a new session each time.
    quitSDK();
    m_agents.clear();
    Auth("POST", "seed", json::parse(kAuthSeed));
    StartComponent();
    AccountManagerDetails::ResetInstance();
    CAccountManager::GetInstance()->AddListener(listener.Wnd());
    SeedDrive(c.clients, c.autoLoginAllowed);
    listener.Clear();
    for (LoginResultRecord* r : listener.results) delete r;
    listener.results.clear();
    CKelmoDriveAccount* account = MakeAccount();
    LoginResultRecord* result = SignInThroughTheWindow(account);
    ASSERT_NE(result, nullptr);
    if (c.autoLogin) {
      // As if the component had signed in with the saved cookie.
      std::shared_ptr<SettingsFacade> settings = AccountSettingsMap::GetInstance().Find(u"U100");
      ASSERT_TRUE(settings && settings->manager);
      settings->manager->SetAutoLogin(1);
      CAccountManager::GetInstance()->SetActiveAccount(nullptr);
      account->DeleteDrive();
      account->m_AccountData.m_bAutoLogin = 1;
      listener.results.clear();
      listener.Clear();
      delete result;
      account->OnKelmoDriveGetCookieComplete(false);
      ASSERT_TRUE(PumpUntil([&] { return !listener.results.empty(); }));
      result = listener.results.front();
      EXPECT_EQ(settings->manager->m_nAutoLogin, 0);
      EXPECT_EQ(CAccountManager::GetInstance()->AccountDB()->GetAccount(u"U100")->m_bAutoLogin, 0);
      // The login window stays.
      for (const Message& m : listener.Of(UM_LOGIN_CONTROLLER))
        EXPECT_FALSE(m.wParam == kLoginShowWindow && m.lParam == 0);
    }
    EXPECT_EQ(result->result, c.expected);
    const bool live = c.expected == LOGIN_RESULT_SUCCESS;
    EXPECT_EQ(account->GetDrive() != nullptr, live);
    EXPECT_EQ(CAccountManager::GetInstance()->GetActiveAccount() == account, live);
    EXPECT_EQ(listener.Of(UM_ACCOUNT_LOGIN).empty(), !live);
    delete result;
    listener.results.clear();
    CAccountManager::GetInstance()->SetActiveAccount(nullptr);
    delete account;
  }
}

}  // namespace
}  // namespace signin_test
