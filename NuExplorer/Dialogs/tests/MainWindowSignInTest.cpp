// The main window's side of the sign-in, on a UI thread of its own: 3150
// signs in the first listed account or a new one, and each final result
// posted back as 1026/4 has its logout, its dialog over the login window and
// its clean-up of the account made for the sign-in.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NuExplorer/Accounts/AccountClasses.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/MainWindowServices.h"
#include "NuExplorer/Accounts/UIProgramBridge.h"
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "NuExplorer/Dialogs/MainWindowMessages.h"
#include "NuExplorer/KelmoDriveAccount/KelmoDriveAccount.h"
#include "NuExplorer/KelmoDriveAccount/KelmoDriveLoginController.h"
#include "OrbLibrary/Source/OrbLog/tests/Capture.h"
#include "Platform/MFC/MessageMap.h"
#include "Platform/MFC/Wnd.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Window.h"
#include "loginsdk/LoginSdkTypes.h"
#include "testsupport/Flag.h"
#include "NuExplorer/Dialogs/tests/MainWindowTestBridge.h"

namespace {

using namespace std::chrono_literals;

// Titles are compared as UTF-8, so the expected values can be plain string literals.
std::string U8(const CString& text) { return Platform::Utf16ToUtf8(text.View()); }

// What the accounts of one test did; the results their Login returns, in turn.
struct Record {
  // Accounts and window procedures write these fields on other threads while the test body reads
  // them, so every access is made under this lock.
  std::mutex lock;
  std::vector<int> results;  // 1 once used up
  int made = 0;
  int destroyed = 0;
  int logouts = 0;
  std::vector<std::string> dialogs;     // 3153 titles at the login window
  std::vector<std::string> ownDialogs;  // 3153 the main window posted itself: "title|content"
  std::vector<WPARAM> controller;       // 1026 requests other than results
  // Borrowed from SignIn, which lends its local flag for one sign-in. While it is null the
  // destructor just counts.
  testsupport::Flag* allDestroyed = nullptr;
  // The flag is raised when destroyed equals this number exactly. Since destroyed is counted up
  // first, 0 is never matched and SignIn does not wait in that case.
  int expectDestroyed = 0;
};
// The account factory and LoginWindowProc are plain functions that cannot capture the fixture, so
// they reach the record through this pointer. It is set before the UI thread starts and cleared
// after that thread is joined.
Record* g_record = nullptr;

// A drive account whose sign-in is scripted: Login takes its answer from the record, and
// construction, destruction and logout are counted there.
class ProbeAccount : public CKelmoDriveAccount {
 public:
  explicit ProbeAccount(CAccountData data) : CKelmoDriveAccount(std::move(data)) {
    std::lock_guard lock(g_record->lock);
    ++g_record->made;
  }
  // Raising under the lock matters: the flag lives on SignIn's stack, and SignIn takes the same
  // lock before it finishes, so the flag still exists while Raise runs. With two expected, the
  // first destructor counts 1 and stays quiet, the second raises.
  ~ProbeAccount() override {
    std::lock_guard lock(g_record->lock);
    if (++g_record->destroyed == g_record->expectDestroyed && g_record->allDestroyed) g_record->allDestroyed->Raise();
  }
  // Takes the next scripted result off the front. After SignIn({20}, 2) the first account answers
  // 20 and the account of the follow-up sign-in finds the list empty and answers 1, which ends the
  // chain.
  ACCOUNT_LOGIN_RESULT Login(CString) override {
    std::lock_guard lock(g_record->lock);
    int result = 1;
    if (!g_record->results.empty()) {
      result = g_record->results.front();
      g_record->results.erase(g_record->results.begin());
    }
    return static_cast<ACCOUNT_LOGIN_RESULT>(result);
  }
  // As the account's logout event does, an active account stops being so.
  int Logout(int, int, LogoutParameter*) override {
    {
      // The lock is released before the account manager is called, because std::mutex cannot be
      // taken twice by one thread and the manager's work may lead back to the record.
      std::lock_guard lock(g_record->lock);
      ++g_record->logouts;
    }
    CAccountManager* manager = CAccountManager::GetInstance();
    // Dropping the active account is what makes repeated logout requests harmless: the next
    // request finds no active account.
    if (manager->GetActiveAccount() == this) manager->SetActiveAccount(nullptr);
    return 1;
  }
};

// Calls that do nothing, in place of the login component's own, so no real login window appears.
// It has static lifetime because the controller is given its address.
const LoginComponentCalls kQuietComponent{
    [](const NetInfo*) {}, [](const InitBaseInfo*) {}, [](const EventCallbackBase*) {},
    [](const LastSuccessInfo*) {}, [](int32_t) {}, [](const char16_t*) {}, [](const char16_t*) {}, [] {},
    []() -> HWND { return nullptr; }};

// The login controller's listen window in the test: records the requests
// and dialogs meant for the login window and hands the results on to the
// main window.
LRESULT LoginWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == UM_LOGIN_CONTROLLER) {
    // A result goes to the main window whose handle OnInitDialog stored in the user data. It is
    // posted, so the main window handles it from its own queue, and lParam is passed on untouched.
    if (wParam == kLoginResult) {
      ::PostMessageW(reinterpret_cast<HWND>(GetWindowLongPtrW(window, GWLP_USERDATA)), message, wParam, lParam);
    } else {
      // Kept in order of arrival, because the failure test looks at the first two requests.
      std::lock_guard lock(g_record->lock);
      g_record->controller.push_back(wParam);
    }
    return 0;
  }
  if (message == UM_MESSAGE_DIALOG) {
    // The request arrives as a raw pointer in wParam and belongs to the receiver, so it is freed
    // here on return.
    std::unique_ptr<MessageDlgRequest> request(reinterpret_cast<MessageDlgRequest*>(wParam));
    std::lock_guard lock(g_record->lock);
    g_record->dialogs.push_back(U8(request->title));
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// The real main window plus a hidden login window on the same UI thread, so one message queue
// serves both and Flush covers them together.
class SignInMainDlg : public CDevAvizeMainDlg {
 public:
  // The base runs first because it provides the m_hWnd that the login window needs. Raising ready
  // comes last, since SetUp then goes on to use both windows from the test thread.
  BOOL OnInitDialog() override {
    const BOOL result = CDevAvizeMainDlg::OnInitDialog();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &LoginWindowProc;
    wc.lpszClassName = u"KdTestLoginWindow";
    // The result is not checked: when several tests run in one process the class is already
    // registered with the same procedure.
    RegisterClassExW(&wc);
    // A message-only window: it is never shown but receives posted and sent messages.
    m_login = CreateWindowExW(0, u"KdTestLoginWindow", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    // Must be set before the controller learns of the window, or a result could arrive with no
    // main window to forward it to.
    SetWindowLongPtrW(m_login, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(m_hWnd));
    m_loginWnd = std::make_unique<CWnd>(m_login);
    // The controller gets a bare pointer, so the wrapper is a member and lives as long as the
    // dialog.
    KelmoDriveLoginController::GetInstance().SetListenWindow(m_loginWnd.get());
    ready.Raise();
    return result;
  }
  // Takes the message ahead of the base class, copies the texts, then lets the real handler run.
  // The copy comes first because the handler is handed the request and may free it.
  LRESULT RecordOwnDialog(WPARAM wParam, LPARAM lParam) {
    if (auto* request = reinterpret_cast<MessageDlgRequest*>(wParam)) {
      std::lock_guard lock(g_record->lock);
      g_record->ownDialogs.push_back(U8(request->title) + "|" + U8(request->content));
    }
    return OnMessageDialogRequest(wParam, lParam);
  }
  testsupport::Flag ready;
  HWND m_login = nullptr;
  std::unique_ptr<CWnd> m_loginWnd;

 protected:
  DECLARE_MESSAGE_MAP()
};
// Messages without an entry here fall through to the map of CDevAvizeMainDlg.
BEGIN_MESSAGE_MAP(SignInMainDlg, CDevAvizeMainDlg)
ON_MESSAGE(WM_NCM_MESSAGE_DLG, RecordOwnDialog)
END_MESSAGE_MAP()

class MainWindowSignInTest : public ::testing::Test {
 protected:
  // The record, the quiet component and the probe factory must be in place before the thread
  // starts, because the window signs in by itself at its start and creates an account through
  // them.
  void SetUp() override {
    g_record = &m_record;
    KelmoDriveLoginControllerDetails::SetComponent(&kQuietComponent);
    AccountClasses::Details::Replace(CT_KELMODRIVE, [](CAccountData data) -> CAccount* {
      return new ProbeAccount(std::move(data));
    });
    // Drops accounts left by an earlier test. The start's sign-in would otherwise use a listed
    // account in place of a new one.
    AccountManagerDetails::ResetInstance();
    m_thread = std::thread([this] { m_dialog.DoModal(); });
    ASSERT_TRUE(m_dialog.ready.Wait(20s));
    // The sign-in of the start (no account listed: a new one, result 1) is over.
    Flush();
  }
  // The thread is joined before anything it uses is taken away. g_record is cleared last, because
  // accounts destroyed by ClearAccounts still lock and count into the record.
  void TearDown() override {
    if (m_dialog.m_hWnd) ::PostMessageW(m_dialog.m_hWnd, WM_CLOSE, 0, 0);
    m_thread.join();
    if (m_dialog.m_login) DestroyWindow(m_dialog.m_login);
    CAccountManager::GetInstance()->ClearAccounts();
    AccountClasses::Details::Replace(CT_KELMODRIVE, nullptr);
    KelmoDriveLoginControllerDetails::SetComponent(nullptr);
    g_record = nullptr;
  }
  // Every message posted so far, and those they posted, are handled.
  void Flush() {
    // Each round queues a job behind the messages posted so far and waits for it. What those
    // messages posted is handled in the next round, so four rounds cover a chain such as result,
    // forwarded result, dialog request and page switch.
    for (int round = 0; round < 4; ++round) {
      testsupport::Flag done;
      ASSERT_TRUE(m_dialog.RunOnUiThread(
          [&] {
            done.Raise();
            return 0;
          },
          true));
      ASSERT_TRUE(done.Wait(20s));
    }
  }
  // Starts a sign-in (3150) whose Login answers `results` in turn and waits
  // until `destroyed` accounts in all are gone.
  void SignIn(std::vector<int> results, int destroyed) {
    // The counters are reset before the message is posted, so the sign-in of the start does not
    // count. Waiting for the destructors covers work done off the UI thread, and the flush
    // afterwards covers messages still queued.
    testsupport::Flag gone;
    {
      std::lock_guard lock(m_record.lock);
      m_record.results = std::move(results);
      m_record.made = m_record.destroyed = m_record.logouts = 0;
      m_record.dialogs.clear();
      m_record.ownDialogs.clear();
      m_record.controller.clear();
      m_record.expectDestroyed = destroyed;
      m_record.allDestroyed = &gone;
    }
    ::PostMessageW(m_dialog.m_hWnd, WM_NCM_START_LOGIN, 0, 0);
    // With 0 there is no destruction to wait for, and the flush alone marks the end.
    if (destroyed > 0) ASSERT_TRUE(gone.Wait(20s));
    Flush();
    std::lock_guard lock(m_record.lock);
    // The flag is about to go out of scope, so later destructors must not find it.
    m_record.allDestroyed = nullptr;
  }

  Record m_record;
  SignInMainDlg m_dialog;
  std::thread m_thread;
};

TEST_F(MainWindowSignInTest, EachFailedResultOfANewAccount) {
  struct Case {
    int result;
    int logouts;
    std::vector<std::string> loginDialogs;  // titles over the login window
    std::vector<std::string> ownDialogs;
    // Also the number of destroyed accounts SignIn waits for, as a failed new account is not kept.
    int made;  // 20 starts one more sign-in
  };
  const std::string internalError = "IDS_APP_NAME|An internal error has happened.\r\nPlease retry login.";
  // For result 20 the first account is logged out and destroyed and a second one made, whose Login
  // answers 1. That gives one logout, two accounts made and no dialog. Results 1 and 9 end without
  // a logout or a dialog, while 5 shows a dialog without a logout.
  const Case cases[] = {
      {3, 1, {"com_login_autologout"}, {}, 1},
      {5, 0, {"login_fail_network"}, {}, 1},
      {7, 1, {}, {internalError}, 1},
      {16, 1, {"alert_multilogin_max_count"}, {}, 1},
      {17, 1, {"login_fail_network"}, {}, 1},
      {20, 1, {}, {}, 2},
      {21, 1, {"alert_login_authfail"}, {}, 1},
      {1, 0, {}, {}, 1},
      {9, 0, {}, {}, 1},
  };
  for (const Case& c : cases) {
    SignIn({c.result}, c.made);
    // Taken after SignIn, which locks the record itself, and released at the end of each round for
    // the next one.
    std::lock_guard lock(m_record.lock);
    EXPECT_EQ(m_record.made, c.made) << c.result;
    // The accounts made for the sign-in are gone, none was listed.
    EXPECT_EQ(m_record.destroyed, c.made) << c.result;
    EXPECT_EQ(m_record.logouts, c.logouts) << c.result;
    EXPECT_EQ(m_record.dialogs, c.loginDialogs) << c.result;
    EXPECT_EQ(m_record.ownDialogs, c.ownDialogs) << c.result;
    // A dialog over the login window first brings up its first page.
    if (!c.loginDialogs.empty()) {
      // Guards the two index accesses below. Further requests may follow them.
      ASSERT_GE(m_record.controller.size(), 2u) << c.result;
      EXPECT_EQ(m_record.controller[0], kLoginPageSwitch) << c.result;
      EXPECT_EQ(m_record.controller[1], kLoginShowWindow) << c.result;
    }
  }
  EXPECT_EQ(CAccountManager::GetInstance()->GetAccountCount(), 0u);
}

TEST_F(MainWindowSignInTest, AListedAccountSignsInAgainAndOutlivesAFailure) {
  CAccountData data;
  data.m_nType = CT_KELMODRIVE;
  data.m_strUniqueKey = u"listed-1";
  data.m_strLoginId = u"ann";
  CAccount* listed = CAccountManager::CreateAccount(data);
  ASSERT_NE(listed, nullptr);
  // Connects the account to the manager's callback before it is listed.
  listed->Initialize(&CAccountManager::OnAccountCallbackReceived, listed);
  CAccountManager::GetInstance()->AddAccount(listed);

  // SignIn resets the counters, so the account created above no longer counts in made. Nothing is
  // to be destroyed, hence 0.
  SignIn({3}, 0);
  std::lock_guard lock(m_record.lock);
  EXPECT_EQ(m_record.made, 0);  // the listed account, no new one
  EXPECT_EQ(m_record.logouts, 1);
  EXPECT_EQ(m_record.destroyed, 0);
  EXPECT_EQ(m_record.dialogs, std::vector<std::string>{"com_login_autologout"});
  EXPECT_EQ(CAccountManager::GetInstance()->GetAccounts(), std::vector<CAccount*>{listed});
}

TEST_F(MainWindowSignInTest, AResumedSignInActsOnlyOnAListedCompanyDriveAccount) {
  // An account removed after the post: dropped.
  CAccountData data;
  data.m_nType = CT_KELMODRIVE;
  data.m_strUniqueKey = u"resume-1";
  data.m_strLoginId = u"ann";
  // Owned by the test for as long as the manager does not list it.
  std::unique_ptr<CAccount> unlisted(CAccountManager::CreateAccount(data));
  // Sending across threads waits for the handler, so its answer can be checked directly: 0 for
  // dropped, 1 for accepted below.
  EXPECT_EQ(::SendMessageW(m_dialog.m_hWnd, WM_NCM_RESUME_ACCOUNT_LOGIN, reinterpret_cast<WPARAM>(unlisted.get()), 0),
            0);

  // A listed one refreshes its stored session; without one the sign-in ends
  // as a failed cookie take-over (3): logout and the dialog over the login
  // window. Its automatic sign-in is off for this run.
  CAccount* listed = unlisted.release();
  // SignIn is not used here, so the counters still hold the start's own sign-in, whose account is
  // already destroyed. The check at the end is therefore against this baseline.
  const int destroyedBefore = [&] {
    std::lock_guard lock(m_record.lock);
    return m_record.destroyed;
  }();
  listed->Initialize(&CAccountManager::OnAccountCallbackReceived, listed);
  // Set to 1 so that the change to 0 is visible afterwards.
  listed->m_AccountData.m_bAutoLogin = 1;
  CAccountManager::GetInstance()->AddAccount(listed);
  EXPECT_EQ(::SendMessageW(m_dialog.m_hWnd, WM_NCM_RESUME_ACCOUNT_LOGIN, reinterpret_cast<WPARAM>(listed), 0), 1);
  Flush();
  std::lock_guard lock(m_record.lock);
  EXPECT_EQ(listed->m_AccountData.m_bAutoLogin, 0);
  EXPECT_EQ(m_record.logouts, 1);
  EXPECT_EQ(m_record.dialogs, std::vector<std::string>{"com_login_autologout"});
  EXPECT_EQ(m_record.destroyed, destroyedBefore);
}

TEST_F(MainWindowSignInTest, AnExternalBrowsersLinkIsRefusedWithoutRecordOrWhileSignedIn) {
  ProgramLogCapture log;
  EXPECT_EQ(::SendMessageW(m_dialog.m_hWnd, WM_NCM_EXTERNAL_BROWSER_LOGIN, 0, 0), 0);
  CAccountData data;
  data.m_nType = CT_KELMODRIVE;
  data.m_strUniqueKey = u"active-1";
  data.m_strLoginId = u"ann";
  CAccount* active = CAccountManager::CreateAccount(data);
  CAccountManager::GetInstance()->AddAccount(active);
  CAccountManager::GetInstance()->SetActiveAccount(active);
  // Allocated on the heap because the pointer travels in wParam. The test does not free it after
  // the send.
  auto* record = new ExternalBrowserLoginRecord{"https://auth.kelmo.localhost/login/device/sso?key=K", 0};
  EXPECT_EQ(::SendMessageW(m_dialog.m_hWnd, WM_NCM_EXTERNAL_BROWSER_LOGIN, reinterpret_cast<WPARAM>(record), 0), 0);
  CAccountManager::GetInstance()->SetActiveAccount(nullptr);
  std::vector<std::u16string> warnings;
  // The log also holds other entries, so it is narrowed to this tag and level. The order shows
  // that the missing record was refused first and the signed-in user second.
  for (const CapturedRecord& r : log.records)
    if (r.tag == u"LoginURIScheme" && r.level == 3) warnings.push_back(r.message);
  EXPECT_EQ(warnings, (std::vector<std::u16string>{u"Scheme information is empty", u"User already login"}));
}

TEST_F(MainWindowSignInTest, AnEmptyResultIsLoggedAndChangesNothing) {
  ProgramLogCapture log;
  // The null lParam stands for a result without content. The message still counts as handled and
  // returns 1.
  EXPECT_EQ(::SendMessageW(m_dialog.m_hWnd, WM_NCM_LOGIN_CONTROLLER, kLoginResult, 0), 1);
  bool warned = false;
  for (const CapturedRecord& r : log.records) warned |= r.level == 3 && r.message == u"Receive empty login result";
  EXPECT_TRUE(warned);
  EXPECT_TRUE(::IsWindow(m_dialog.m_hWnd));
}

TEST_F(MainWindowSignInTest, AnExpiredSessionAsksForTheSignInOnceHoweverManyRequestsArrive) {
  // No active account: no logout, no dialog.
  ::PostMessageW(m_dialog.m_hWnd, WM_NCM_LOGOUT, kLogoutSessionExpired, 0);
  Flush();
  {
    // The inner scope frees the lock before the next posts. Logout takes it on the UI thread,
    // which would otherwise block while Flush waits for that thread.
    std::lock_guard lock(m_record.lock);
    EXPECT_EQ(m_record.logouts, 0);
    EXPECT_TRUE(m_record.dialogs.empty());
  }
  CAccountData data;
  data.m_nType = CT_KELMODRIVE;
  data.m_strUniqueKey = u"expired-1";
  data.m_strLoginId = u"ann";
  CAccount* listed = CAccountManager::CreateAccount(data);
  ASSERT_NE(listed, nullptr);
  CAccountManager::GetInstance()->AddAccount(listed);
  CAccountManager::GetInstance()->SetActiveAccount(listed);
  // All ten may be queued before the first is handled. That one logs the account out and leaves no
  // active account, so the other nine have nothing to act on.
  for (int i = 0; i < 10; ++i) ::PostMessageW(m_dialog.m_hWnd, WM_NCM_LOGOUT, kLogoutSessionExpired, 0);
  Flush();
  std::lock_guard lock(m_record.lock);
  EXPECT_EQ(m_record.logouts, 1);
  EXPECT_EQ(m_record.dialogs, std::vector<std::string>{"com_login_autologout"});
}

// The user-interface program: what a finished sign-in tells it.
class SignInBridge : public IgnoringBridge {
 public:
  CString GetLocalString(const CStringA& key) override { return CString(key); }
  void ShowOnboardDialog() override { Note("onboard"); }
  // The reason is part of the noted text, so the test can tell which event caused the refresh.
  void RefreshSync11Setting(const CStringA& reason) override { Note(std::string("sync ") + reason.GetString()); }
  // Returns a copy, because the notes are written on another thread.
  std::vector<std::string> Calls() {
    std::lock_guard lock(m_lock);
    return m_calls;
  }

 private:
  void Note(std::string call) {
    std::lock_guard lock(m_lock);
    m_calls.push_back(std::move(call));
  }
  std::mutex m_lock;
  std::vector<std::string> m_calls;
};

TEST_F(MainWindowSignInTest, ASuccessListsTheNewAccountAndRefreshesTheSyncSettingsOfTheUIProgram) {
  SignInBridge bridge;
  UIProgram::SetBridge(&bridge);
  SignIn({0}, 0);
  // The bridge is on this test's stack while the window's thread keeps running, so it is taken out
  // before the test ends.
  UIProgram::SetBridge(nullptr);
  {
    std::lock_guard lock(m_record.lock);
    EXPECT_EQ(m_record.made, 1);
    EXPECT_EQ(m_record.destroyed, 0);
  }
  EXPECT_EQ(CAccountManager::GetInstance()->GetAccountCount(), 1u);
  // No account is active yet: no onboarding, the sync settings still.
  EXPECT_EQ(bridge.Calls(), std::vector<std::string>{"sync afterLogin"});
}

TEST_F(MainWindowSignInTest, TheMainWindowServesTheAccounts) {
  // The cast converts to the base-class pointer before comparing, because that base need not lie
  // at the dialog's own address.
  EXPECT_EQ(MainWindow::Services(), static_cast<MainWindowServices*>(&m_dialog));
  testsupport::Flag ran;
  ASSERT_TRUE(MainWindow::Services()->AddMainJob([&] { ran.Raise(); }));
  EXPECT_TRUE(ran.Wait(20s));
  // Returns once the queued jobs have run, so the pause and resume below start from an idle queue.
  MainWindow::Services()->WaitMainJobQueueIdle();
  MainWindow::Services()->SyncStop();
  // The paused state is readable right after the call, without waiting for the queue.
  EXPECT_TRUE(MainWindow::Services()->IsSyncPaused());
  MainWindow::Services()->SyncRestart();
  EXPECT_FALSE(MainWindow::Services()->IsSyncPaused());
}

}  // namespace
