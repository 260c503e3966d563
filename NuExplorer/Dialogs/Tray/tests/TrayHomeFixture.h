// The main window on a UI thread of its own with its tray home window, a
// bridge that records the tray's requests to the user-interface program,
// and the main window's web pages, folders, toasts and sign-in messages
// recorded instead of carried out.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/AccountMessages.h"
#include "NuExplorer/Accounts/ConditionalAccessPolicy.h"
#include "NuExplorer/Accounts/MainWindowServices.h"
#include "NuExplorer/Dialogs/Tray/KDClientHomeDlg.h"
#include "Platform/Tray/TrayIcon.h"
#include "NuExplorer/Dialogs/Tray/tests/TrayTestSupport.h"
#include "NuExplorer/Dialogs/tests/MainWindowTestAccount.h"
#include "NuExplorer/Dialogs/tests/MainWindowTestBridge.h"
#include "Platform/Text/CodePage.h"
#include "testsupport/Flag.h"

namespace traytest {

using namespace std::chrono_literals;

class Recorder {
 public:
  void Add(std::string call) {
    {
      std::lock_guard lock(m_lock);
      m_calls.push_back(std::move(call));
    }
    m_changed.notify_all();
  }
  // Waits (at most 20 s) until the call is among those recorded.
  bool WaitFor(const std::string& call) {
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::seconds(20), [&] {
      return std::find(m_calls.begin(), m_calls.end(), call) != m_calls.end();
    });
  }
  std::vector<std::string> Take() {
    std::lock_guard lock(m_lock);
    return std::exchange(m_calls, {});
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::string> m_calls;
};

class HomeBridge : public IgnoringBridge {
 public:
  explicit HomeBridge(Recorder* calls) : m_calls(calls) {}
  CString GetLocalString(const CStringA& key) override {
    if (key == "IDS_LOGIN_BALLOON_TIP" || key == "IDS_LOGOUT_BALLOON_TIP") return CString(key) + u" %s";
    return CString(key);
  }
  void ShowSettingDlg(const CStringA& tab) override { m_calls->Add("showSettingDlg " + std::string(tab.GetString())); }
  void NotifyLoginStatus(bool on) override { m_calls->Add(on ? "notifyLoginStatus true" : "notifyLoginStatus false"); }
  void OpenNoticeList() override { m_calls->Add("noticeList"); }
  void RefreshLogInList() override { m_calls->Add("getLogInList"); }

 private:
  Recorder* m_calls;
};

class HomeMainDlg : public CDevAvizeMainDlg {
 public:
  explicit HomeMainDlg(Recorder* calls) : m_calls(calls) {}
  BOOL OnInitDialog() override {
    const BOOL result = CDevAvizeMainDlg::OnInitDialog();
    ready.Raise();
    return result;
  }
  bool ToastsSupported() override { return true; }
  void ShowTrayToast(const CString& text, int type) override {
    m_calls->Add("toast " + std::to_string(type) + " " + Platform::Utf16ToUtf8(text.GetString()));
  }
  void OpenURLWithCookie_IfExists(CString address) override {
    m_calls->Add("url " + Platform::Utf16ToUtf8(address.GetString()));
  }
  void OpenExplorer(CString path) override { m_calls->Add("explorer " + Platform::Utf16ToUtf8(path.GetString())); }
  testsupport::Flag ready;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == kTrayNotifyMessage) m_calls->Add("tray " + std::to_string(lParam & 0xFFFF));
    if (message == UM_LOGOUT_ACTIVE_ACCOUNT || message == UM_START_SIGN_IN) {
      m_calls->Add("posted " + std::to_string(message));
      return 1;
    }
    return CDevAvizeMainDlg::WindowProc(message, wParam, lParam);
  }

 private:
  Recorder* m_calls;
};

class TrayHomeTest : public ::testing::Test {
 protected:
  // Before the main window's thread makes its windows.
  virtual void BeforeMainWindow() {}
  void SetUp() override {
    BeforeMainWindow();
    if (HasFatalFailure()) return;
    UIProgram::SetBridge(&m_bridge);
    m_thread = std::thread([this] { m_main.DoModal(); });
    ASSERT_TRUE(m_main.ready.Wait(20s));
    Ui([] {});
    m_home = m_main.GetClientHomeDlg();
    ASSERT_NE(m_home, nullptr);
    ASSERT_NE(m_home->m_hWnd, nullptr);
    m_calls.Take();
  }
  void TearDown() override {
    // Allowed again, the policy resumes the sync it paused: a job of the
    // account, which must end before the account goes.
    CConditionalAccessPolicy::SetSuccess();
    m_main.WaitMainJobQueueIdle();
    MainWindow::SetForcedUpdateInProgress(false);
    if (m_main.m_hWnd) Ui([] { CAccountManager::GetInstance()->SetActiveAccount(nullptr); });
    if (m_main.m_hWnd) ::PostMessageW(m_main.m_hWnd, WM_CLOSE, 0, 0);
    if (m_thread.joinable()) m_thread.join();
    UIProgram::SetBridge(nullptr);
  }
  // Runs the body on the UI thread after every message posted before it.
  void Ui(std::function<void()> body) {
    testsupport::Flag done;
    ASSERT_TRUE(m_main.RunOnUiThread(
        [&] {
          body();
          done.Raise();
          return 0;
        },
        true));
    ASSERT_TRUE(done.Wait(20s));
  }
  void Command(UINT id) {
    Ui([&] { m_home->SendMessage(WM_COMMAND, id, 0); });
    Ui([] {});  // what the command posted
  }
  void SignIn() { CAccountManager::GetInstance()->SetActiveAccount(&m_account); }

  ScopedScale m_scale{1.5f};
  Recorder m_calls;
  HomeBridge m_bridge{&m_calls};
  HomeMainDlg m_main{&m_calls};
  std::thread m_thread;
  CPCClientHomeDlg* m_home = nullptr;
  MainWindowTestAccount m_account{u"key-ann", u"ann"};
};

}  // namespace traytest
