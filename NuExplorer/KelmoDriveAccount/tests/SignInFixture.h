// The surroundings of a company-drive sign-in in a test: the suite's test
// server (drive API and authentication service), the login component's
// settings pointing at it, a message-only listener window that plays the
// main window's part (it runs the login controller's commands on the
// component and records every message), fakes of the main window's services
// and of the user-interface program, and the account made as the account
// manager makes it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "NuCommon/MainWindow.h"
#include "NuCommon/ProductFolders.h"
#include "NuExplorer/Accounts/AccountDB.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/AccountMessages.h"
#include "NuExplorer/Accounts/AccountSettingsMap.h"
#include "NuExplorer/DriveService/tests/DriveTestServer.h"
#include "NuExplorer/KelmoDriveAccount/KelmoDriveAccount.h"
#include "NuExplorer/KelmoDrive/KelmoDriveDataProvider.h"
#include "NuExplorer/KelmoDriveAccount/KelmoDriveLoginController.h"
#include "NuExplorer/Accounts/MainWindowServices.h"
#include "NuExplorer/Accounts/UIProgramBridge.h"
#include "OrbLibrary/Source/OrbLog/tests/Capture.h"
#include "OrbNetwork/NetworkLibrary.h"
#include "Platform/MFC/Wnd.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Window.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Window/tests/PumpUntil.h"
#include "loginsdk/panel/LoginSdkApi.h"
#include "testsupport/TempDir.h"

namespace signin_test {

using tstest::json;
using LogCapture = ProgramLogCapture;

inline std::string U8(const CString& text) { return Platform::Utf16ToUtf8(text.View()); }

// Turns a path in the program's Windows form into one of the host, which std::filesystem and the
// streams need.
inline std::string Native(const CString& path) {
  std::string native;
  Platform::ToNativePath(std::u16string(path.View()), native);
  return native;
}

// The parameters are kept as plain numbers. One that carried a pointer may outlive its object: the
// cookie of kLoginLogoutServer is freed while its message is still in the list.
struct Message {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// The main window's part: records every message; runs the controller's
// commands on the login component; keeps the login results and the dialog
// requests (freed at the end).
class ListenerWindow {
 public:
  ListenerWindow() {
    // The static makes the registration happen once per process. A new listener is built for each
    // test, and registering the same class name again would fail.
    static const ATOM registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = &ListenerWindow::Proc;
      wc.lpszClassName = u"KdSignInListener";
      return RegisterClassExW(&wc);
    }();
    (void)registered;
    m_hwnd = CreateWindowExW(0, u"KdSignInListener", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    // Messages sent during creation arrive before this pointer is set; Proc finds no listener then
    // and hands them to the default procedure.
    SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    m_wnd = std::make_unique<CWnd>(m_hwnd);
  }
  // The window goes first, so nothing can be added to the lists while their records are freed.
  ~ListenerWindow() {
    DestroyWindow(m_hwnd);
    for (LoginResultRecord* r : results) delete r;
    for (MessageDlgRequest* r : dialogs) delete r;
  }
  HWND Hwnd() const { return m_hwnd; }
  CWnd* Wnd() const { return m_wnd.get(); }

  // Returns a copy made under the lock, so a caller can walk it while further messages arrive.
  std::vector<Message> Messages() {
    std::lock_guard lock(m_lock);
    return m_messages;
  }
  // The messages of one kind, in order.
  std::vector<Message> Of(UINT message) {
    std::vector<Message> found;
    for (const Message& m : Messages())
      if (m.message == message) found.push_back(m);
    return found;
  }
  // Forgets the recorded messages only; results, dialogs and serverLogouts keep their entries.
  void Clear() {
    std::lock_guard lock(m_lock);
    m_messages.clear();
  }

  // Whether the controller's commands reach the login component.
  bool driveComponent = true;
  // The listener owns these records and the dialog requests below. A test that deletes one has to
  // take it off the list as well.
  std::vector<LoginResultRecord*> results;
  std::vector<MessageDlgRequest*> dialogs;
  std::vector<std::u16string> serverLogouts;

 private:
  static LRESULT Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<ListenerWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // System messages stay below WM_USER and get the default handling, so only the program's own
    // messages are recorded.
    if (!self || message < WM_USER) return DefWindowProcW(window, message, wParam, lParam);
    {
      // The lock covers the recording alone. The commands below may send further messages to this
      // window, and Proc would then block on its own mutex if it were still held.
      std::lock_guard lock(self->m_lock);
      self->m_messages.push_back({message, wParam, lParam});
    }
    // A dialog request comes in wParam, whereas a login result comes in lParam beside its command
    // code.
    if (message == UM_MESSAGE_DIALOG) self->dialogs.push_back(reinterpret_cast<MessageDlgRequest*>(wParam));
    if (message != UM_LOGIN_CONTROLLER) return 0;
    // The command is in wParam and its argument in lParam: a flag for showing the window, a page
    // number for switching, or a pointer whose object passes to the listener.
    switch (wParam) {
      case kLoginBeginInstance:
        if (self->driveComponent) beginLoginInstance(1);
        break;
      case kLoginShowWindow:
        if (self->driveComponent) showLoginWindow(lParam != 0, false);
        break;
      case kLoginPageSwitch:
        if (self->driveComponent) loginPageSwitch(static_cast<int32_t>(lParam), u"");
        break;
      case kLoginClearEmail:
        if (self->driveComponent) setEmail(u"");
        break;
      case kLoginResult:
        self->results.push_back(reinterpret_cast<LoginResultRecord*>(lParam));
        break;
      case kLoginLogoutServer: {
        // The sender hands over the cookie text, so it is freed here once its characters are
        // copied.
        std::unique_ptr<CString> cookie(reinterpret_cast<CString*>(lParam));
        self->serverLogouts.emplace_back(cookie->View());
        break;
      }
      default:
        break;
    }
    return 0;
  }

  HWND m_hwnd = nullptr;
  std::unique_ptr<CWnd> m_wnd;
  // Guards m_messages only; the other lists are filled by Proc, which runs on the thread that
  // pumps the window's messages.
  std::mutex m_lock;
  std::vector<Message> m_messages;
};

// The main window's services, recorded; its job queue runs jobs at once.
class FakeMainWindow : public MainWindowServices {
 public:
  // The job has finished when this returns, so tests need not wait for it. It is noted before it
  // runs, which puts the calls it makes after "job" in the list, and the lock is free again by
  // then, so the job may call this object.
  bool AddMainJob(std::function<void()> job) override {
    Note("job");
    job();
    return true;
  }
  void WaitMainJobQueueIdle() override { Note("wait idle"); }
  bool AttachSyncFoldersAsync(CAccount*) override {
    Note("attach");
    return true;
  }
  void DetachSyncFolders(CAccount*) override { Note("detach"); }
  void ReleaseSyncDatabases(CAccount*) override { Note("release databases"); }
  bool OfferSyncMigration(const CAccountData&) override { return false; }
  bool IsSyncPaused() override { return paused; }
  // Stopping and restarting change the flag that IsSyncPaused reports, so the code under test sees
  // the effect of its own calls.
  void SyncStop() override {
    Note("sync stop");
    paused = true;
  }
  void SyncRestart() override {
    Note("sync restart");
    paused = false;
  }
  bool ToastsSupported() override { return true; }
  void ClearToasts() override { Note("clear toasts"); }
  void StartUpdateNoticeWork() override { Note("notice work"); }

  std::vector<std::string> Calls() {
    std::lock_guard lock(m_lock);
    return m_calls;
  }
  // Compares whole entries, so "sync" would not count "sync stop".
  int Count(const std::string& call) {
    int n = 0;
    for (const std::string& c : Calls()) n += c == call;
    return n;
  }
  // Also ends a pause, so that a later step does not start with the sync stopped.
  void Reset() {
    std::lock_guard lock(m_lock);
    m_calls.clear();
    paused = false;
  }
  bool paused = false;

 protected:
  void Note(const std::string& call) {
    std::lock_guard lock(m_lock);
    m_calls.push_back(call);
  }

 private:
  std::mutex m_lock;
  std::vector<std::string> m_calls;
};

// Whether the run must have FUSE and root (a missing one fails the test).
inline bool PrivilegedTestsRequired() {
  // Only the exact value "1" counts; an unset variable or a text such as "true" gives false.
  const char* value = std::getenv("KD_REQUIRE_PRIVILEGED_TESTS");
  return value && std::string(value) == "1";
}

// Whether the folder is a mount point in /proc/self/mounts (whose octal
// escapes are decoded).
inline bool IsMountPoint(const std::string& folder) {
  std::ifstream in("/proc/self/mounts");
  std::string device, point, rest;
  // Each line starts with the device and the mount point; getline takes the remaining fields, so
  // the next round begins at a new line.
  while (in >> device >> point && std::getline(in, rest)) {
    std::string decoded;
    for (std::size_t i = 0; i < point.size(); ++i) {
      // A blank in a mount point is written as \040, which is 4*8 = 32 in octal. For "/a\040b" the
      // backslash is at 2, the three digits after it give the blank, and i moves on to the "b". A
      // backslash with fewer than three characters behind it is copied as it is.
      if (point[i] == '\\' && i + 3 < point.size()) {
        decoded += static_cast<char>(std::stoi(point.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        decoded += point[i];
      }
    }
    // The comparison is by text, so the folder must be spelled as the system lists it, without a
    // trailing slash.
    if (decoded == folder) return true;
  }
  return false;
}

// The user-interface program, recorded; texts are "<key>" with a marker.
class FakeUIProgram : public UIProgramBridge {
 public:
  // Every other key comes back as its own text, so a test can recognise a message by its key. This
  // one has the {{ip}} marker, so that the filling in of the address can be seen.
  CString GetLocalString(const CStringA& key) override {
    if (key == "IDS_WEB_LOGIN_ERROR14") return CString(u"Access from {{ip}} is blocked");
    return CString(key);
  }
  void NotifyLogin(const CAccountData& record) override { Note("login " + U8(record.m_strLoginId)); }
  void SendAction(const CStringA& action, const CString&) override { Note(std::string("action ") + action.GetString()); }
  void HandleWindowsDisplay(const CStringA& name, bool show) override {
    Note(std::string(show ? "show " : "hide ") + name.GetString());
  }
  void SetConditionalAccessPolicy(const CString& description) override { Note("policy " + U8(description)); }
  void ShowOnboardDialog() override { Note("onboard"); }
  void RefreshSync11Setting(const CStringA& reason) override { Note(std::string("sync settings ") + reason.GetString()); }
  // Only the title is noted and neither callback runs, so nothing that depends on an answer from
  // the user goes on from here.
  void ShowMessageDlg(const CString& title, const CString&, bool, int, int, std::function<void()>,
                      std::function<void()>, HWND) override {
    Note("message " + U8(title));
  }
  void ShowTrayDialog() override { Note("tray dialog"); }
  void NotifyProxyAuthenticateFail() override { Note("proxy authentication failed"); }

  std::vector<std::string> Calls() {
    std::lock_guard lock(m_lock);
    return m_calls;
  }
  void Clear() {
    std::lock_guard lock(m_lock);
    m_calls.clear();
  }

 private:
  void Note(const std::string& call) {
    std::lock_guard lock(m_lock);
    m_calls.push_back(call);
  }
  std::mutex m_lock;
  std::vector<std::string> m_calls;
};

// The accounts and the authentication service of the sign-in tests.
inline const char* kAuthSeed = R"({
  "accounts": [
    {"id": "ann", "email": "ann@corp.kelmo.localhost", "password": "pw-ann", "userIdNo": "U100", "domainId": "D1",
     "subServices": ["drive_client"]}],
  "departments": [{"domainId": "D1", "mailDomain": "corp.kelmo.localhost", "serviceKey": "K1", "serviceName": "Corp"}]
})";

// A new fixture object, with its own listener and fakes, is built for each test, while the server,
// the login component and the account manager are shared by the process. SetUp therefore resets
// the shared parts and points them at this object's members, and TearDown has to undo that before
// the members are destroyed.
class SignInFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_server = &DriveTestServer(); }

  void SetUp() override {
    Platform::SetRegistryMachineRoot(m_mounts.Path() + "/machine");
    // Every letter from D to Z gets a folder of its own under the temporary one, such as
    // "KelmoDrive-D", so whichever letter a drive takes, its mount stays inside the test's folder.
    for (char16_t letter = u'D'; letter <= u'Z'; ++letter)
      Platform::SetDriveMountFolder(letter, Platform::Utf8ToUtf16(m_mounts.Path() + "/KelmoDrive-" +
                                                                 static_cast<char>(letter)));
    RegisterKelmoDriveAccountClass();
    NetworkLibrary::Details::SetNetworkAvailableOverride(1);
    // The manager is reset before its database file is removed, so no old instance still works on
    // the file and the next one starts without rows.
    AccountManagerDetails::ResetInstance();
    std::filesystem::remove_all(Native(CString(CAccountDB::DefaultPath().c_str())));
    SeedDrive(2, true);
    // Cleared after the drive is seeded, so that a test counts only requests of its own and meets
    // no fault rule of an earlier one.
    s_server->Control("DELETE", "/control/requests");
    s_server->Control("DELETE", "/control/faults");
    Auth("POST", "seed", json::parse(kAuthSeed));
    // The name has to agree with SessionName in the settings file and with the cookie texts the
    // tests use.
    Auth("POST", "config", {{"sessionCookie", "KD_SES"}});
    // The settings must be in place before StartComponent, or the component would start without
    // the test server's hosts.
    WriteLoginSettings();
    NuUtility::SetMainWindow(listener.Hwnd());
    KelmoDriveLoginController::GetInstance().SetListenWindow(listener.Wnd());
    StartComponent();
    CAccountManager::GetInstance()->AddListener(listener.Wnd());
    MainWindow::SetServices(&main);
    UIProgram::SetBridge(&ui);
  }
  void TearDown() override {
    // The services and the bridge point at members of this object, so they are taken away first.
    MainWindow::SetServices(nullptr);
    UIProgram::SetBridge(nullptr);
    KelmoDriveLoginController::GetInstance().SetAccount(nullptr);
    KelmoDriveLoginController::GetInstance().SetListenWindow(nullptr);
    stopRefreshCookie();
    quitSDK();
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    AccountManagerDetails::ResetInstance();
    NuUtility::SetMainWindow(nullptr);
    NetworkLibrary::Details::SetNetworkAvailableOverride(-1);
    // An empty folder takes the letter's mapping away, before the temporary folder it led to is
    // deleted.
    for (char16_t letter = u'D'; letter <= u'Z'; ++letter) Platform::SetDriveMountFolder(letter, u"");
    Platform::SetRegistryMachineRoot("");
  }

  // The component as the controller's first use starts it (again after an
  // earlier test's quitSDK).
  static void StartComponent() {
    // Network data, program data and the event callback are handed over before the instance
    // begins, so it starts with all three set.
    KelmoDriveLoginController& controller = KelmoDriveLoginController::GetInstance();
    controller.InitNetInfo();
    controller.InitAppInfo();
    controller.InitEventCallback();
    beginLoginInstance(1);
  }

  // The drive's user with the given number of signed-in clients of the
  // user; `more` adds to the seed.
  static void SeedDrive(int clients, bool autoLoginAllowed, const json& more = json::object()) {
    // The function code is listed only when automatic sign-in is allowed; otherwise the user has
    // an empty list.
    json functions = json::array();
    if (autoLoginAllowed) functions.push_back("F056");
    json seed = {{"user",
                  {{"userName", "Ann Lee"}, {"userIdNo", "U100"}, {"email", "ann@corp.kelmo.localhost"},
                   {"onFunctionCodes", functions}, {"resourceLocation", 1}}},
                 {"myDrive", json::array({{{"name", "Docs"}, {"children", json::array()}}})},
                 {"clients", json::array()}};
    // The keys end in the running number, so two clients are "00000000C0" and "00000000C1".
    for (int i = 0; i < clients; ++i)
      seed["clients"].push_back({{"clientKey", "00000000C" + std::to_string(i)}, {"clientIp", "192.0.2.9"}});
    // The update replaces whole top-level entries: a "user" in `more` takes the place of the
    // complete user above, not just of the fields it names.
    seed.update(more);
    s_server->Seed(seed);
  }

  static json Auth(const std::string& method, const std::string& what, const json& body = json()) {
    return s_server->Control(method, "/control/auth/" + what, body);
  }
  static json DriveRequests() { return s_server->Control("GET", "/control/requests"); }
  // Counts requests whose path equals the given one exactly; an entry without a path is read as an
  // empty path.
  static int DriveRequestCount(const std::string& path) {
    int n = 0;
    for (const json& r : DriveRequests()) n += r.value("path", "") == path;
    return n;
  }

  // The login component's settings beside its web data: every host at the
  // authentication service.
  static void WriteLoginSettings() {
    // The file goes into the folder the component itself names for its web data, which may not
    // exist yet.
    const std::u16string folder = GetLoginUserDataFolder();
    std::string native;
    Platform::ToNativePath(folder, native);
    std::filesystem::create_directories(native);
    std::ofstream out(native + "/LoginSDK.ini");
    out << "[Hosts]\n";
    const char* kinds[][2] = {{"Contact", "contact"}, {"Auth", "auth"}, {"Common", "common"},
                              {"Login", "login"},     {"Stats", "stats"}};
    // Environment, domain and kind are joined into one key, for example
    // "AlphaCorpAuth=auth.kelmo.localhost:" and the port. The 4 environments, 4 domains and 5
    // kinds make 80 lines, so whichever combination is looked up leads to the test server.
    for (const char* env : {"Alpha", "Stage", "Real", "CB"})
      for (const char* domain : {"Corp", "Comm", "Gov", "Gov2"})
        for (auto& kind : kinds)
          out << env << domain << kind[0] << "=" << kind[1] << ".kelmo.localhost:" << s_server->AuthPort() << "\n";
    out << "[Cookies]\nSessionName=KD_SES\nCorpDomain=.kelmo.localhost\nCommDomain=.kelmo.localhost\n";
  }

  // A company-drive account as the manager makes one from a record.
  static CKelmoDriveAccount* MakeAccount(const char16_t* loginId = u"") {
    // The caller owns the returned account. The cast relies on the class registered in SetUp,
    // through which the manager makes a CKelmoDriveAccount for this type. With the default empty
    // id the account is one that has not signed in before.
    CAccountData data;
    data.m_nType = CT_KELMODRIVE;
    data.m_strLoginId = loginId;
    data.m_strUniqueKey = loginId;
    auto* account = static_cast<CKelmoDriveAccount*>(CAccountManager::CreateAccount(data));
    // Connects the account's callbacks to the manager, which passes the outcome on to the
    // listener; without it a test would wait in vain for a result.
    account->Initialize(&CAccountManager::OnAccountCallbackReceived, account);
    return account;
  }

  static bool PumpUntil(const std::function<bool()>& done) { return WindowTest::PumpUntil(done, 60000); }

  static inline tstest::TestServer* s_server = nullptr;
  // Declared before the listener and the fakes, so it is destroyed after them and the folder
  // outlives whatever they still use.
  testsupport::TempDir m_mounts{"kd-signin-mounts"};
  ListenerWindow listener;
  FakeMainWindow main;
  FakeUIProgram ui;
};

}  // namespace signin_test
