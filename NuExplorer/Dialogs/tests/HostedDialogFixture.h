// The surroundings of a dialog the main window hosts, in a test: private
// data folders, the main window on a UI thread of its own, stored accounts
// that record their sign-ins and sign-outs, and a generic-dialog maker that
// records every question and answers it with a set code.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "controls/OrbDialog.h"
#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Dialogs/CommonDialogMaker.h"
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "OrbCommon/SystemFolders.h"
#include "Platform/Dialog/Dialog.h"
#include "Platform/Dialog/TemplateWriter.h"
#include "Platform/MFC/MessageMap.h"
#include "Platform/Window.h"
#include "testsupport/Flag.h"
#include "testsupport/TempDir.h"

namespace atest {

using namespace std::chrono_literals;

class PrivateFolders : public ::testing::Environment {
 public:
  void SetUp() override {
    for (const char* sub : {"data", "config"}) ::mkdir(m_root.File(sub).c_str(), 0700);
    ::setenv("XDG_DATA_HOME", m_root.File("data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", m_root.File("config").c_str(), 1);
    OrbCommon::Details::ResetSpecialFolderCaches();
  }

 private:
  testsupport::TempDir m_root{"kd-account-windows"};
};

// An account that records its sign-ins and sign-outs (any thread).
class StoredAccount : public CAccount {
 public:
  // The unique key is the login id unless one is given.
  explicit StoredAccount(const CString& loginId, const CString& key = CString(), int loginResult = 11)
      : CAccount(Data(loginId, key.IsEmpty() ? loginId : key)), m_loginResult(loginResult) {}
  static CAccountData Data(const CString& loginId, const CString& key) {
    CAccountData data;
    data.m_strUniqueKey = key;
    data.m_nType = 50;
    data.m_strLoginId = loginId;
    return data;
  }
  ACCOUNT_LOGIN_RESULT Login(CString id) override {
    std::lock_guard lock(m_lock);
    logins.push_back(id);
    return static_cast<ACCOUNT_LOGIN_RESULT>(m_loginResult);
  }
  ACCOUNT_LOGIN_RESULT RefreshToken() override { return static_cast<ACCOUNT_LOGIN_RESULT>(0); }
  int Logout(int deleteData, int disconnected, LogoutParameter*) override {
    std::lock_guard lock(m_lock);
    events.push_back("logout");
    logouts.push_back({deleteData, disconnected});
    return 1;
  }
  void UnmountDrive(int reload, int flag) override {
    std::lock_guard lock(m_lock);
    ++unmounts;
    events.push_back(m_nMountStatus == 3 ? "unmount while unmounting" : "unmount");
    m_nMountStatus = 0;
  }
  bool HasClient() override { return true; }
  CServerManager* CreateServerManager() override { return nullptr; }
  std::vector<std::pair<int, int>> Logouts() {
    std::lock_guard lock(m_lock);
    return logouts;
  }
  std::vector<CString> Logins() {
    std::lock_guard lock(m_lock);
    return logins;
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(m_lock);
    return events;
  }
  int Unmounts() {
    std::lock_guard lock(m_lock);
    return unmounts;
  }

 private:
  std::mutex m_lock;
  std::vector<std::pair<int, int>> logouts;
  std::vector<CString> logins;
  std::vector<std::string> events;
  int unmounts = 0;
  int m_loginResult;
};

// Accounts listed in the manager for a scope (the first one active unless
// told otherwise); unlisted and deleted at its end. With a running main
// window, both go through `run` onto its thread, which reads the accounts
// as it refreshes.
class ListedAccounts {
 public:
  using Runner = std::function<void(const std::function<void()>&)>;
  ListedAccounts(std::vector<CString> ids, bool firstActive, Runner run = nullptr)
      : m_run(run ? std::move(run) : Runner([](const std::function<void()>& body) { body(); })) {
    m_run([&] {
      CAccountManager* manager = CAccountManager::GetInstance();
      int n = 0;
      for (const CString& id : ids) {
        CString key;
        key.Format(u"key-%d", ++n);
        accounts.push_back(new StoredAccount(id, key));
        manager->AddAccount(accounts.back());
      }
      if (firstActive && !accounts.empty()) manager->SetActiveAccount(accounts.front());
    });
  }
  ~ListedAccounts() {
    m_run([] { CAccountManager::GetInstance()->ClearAccounts(); });
  }
  ListedAccounts(const ListedAccounts&) = delete;
  ListedAccounts& operator=(const ListedAccounts&) = delete;
  std::vector<StoredAccount*> accounts;

 private:
  Runner m_run;
};

inline const std::vector<WORD>& AnswerTemplate() {
  static const std::vector<WORD> words = [] {
    Platform::DialogTemplateWriter t;
    t.Dialog(WS_POPUP, 0, 200, 100, u"", 9, u"Pretendard");
    return t.Words();
  }();
  return words;
}

// A generic dialog that ends with its answer once shown.
class AnswerDialog : public COrbDialog {
 public:
  static constexpr UINT kEnd = WM_APP + 41;
  AnswerDialog(CGlobalPopupController* host, int answer) : COrbDialog(0, host), m_answer(answer) {
    InitModalIndirect(reinterpret_cast<LPCDLGTEMPLATE>(AnswerTemplate().data()));
  }
  BOOL OnInitDialog() override {
    if (!COrbDialog::OnInitDialog()) return FALSE;
    PostMessage(kEnd, 0, 0);
    return TRUE;
  }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == kEnd) {
      EndDialog(m_answer);
      return 0;
    }
    return COrbDialog::WindowProc(message, wParam, lParam);
  }

 private:
  int m_answer;
};

inline const auto* const g_privateFolders = ::testing::AddGlobalTestEnvironment(new PrivateFolders);

// Records the message of every generic dialog and answers it (no dialog,
// so -1, with a negative answer).
class AnswerMaker {
 public:
  explicit AnswerMaker(int answer) : m_answer(answer) {
    CommonDialogs::SetMaker([this](const OrbCommonDlgRequest& request, const CommonDialogLook&,
                                   CGlobalPopupController* host) -> COrbDialog* {
      {
        std::lock_guard lock(m_lock);
        m_messages.push_back(request.Message);
        m_captions.push_back(request.Caption);
      }
      const int answer = m_answer.load();
      return answer < 0 ? nullptr : new AnswerDialog(host, answer);
    });
  }
  ~AnswerMaker() { CommonDialogs::SetMaker(nullptr); }
  void SetAnswer(int answer) { m_answer = answer; }
  std::vector<CString> Messages() {
    std::lock_guard lock(m_lock);
    return m_messages;
  }
  std::vector<CString> Captions() {
    std::lock_guard lock(m_lock);
    return m_captions;
  }

 private:
  std::atomic<int> m_answer;
  std::mutex m_lock;
  std::vector<CString> m_messages;
  std::vector<CString> m_captions;
};

class ReadyMainDlg : public CDevAvizeMainDlg {
 public:
  BOOL OnInitDialog() override {
    const BOOL result = CDevAvizeMainDlg::OnInitDialog();
    ready.Raise();
    return result;
  }
  testsupport::Flag ready;
};

// The main window running on its UI thread for the test.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_thread = std::thread([this] { m_dialog.DoModal(); });
    ASSERT_TRUE(m_dialog.ready.Wait(20s));
  }
  void TearDown() override {
    if (m_dialog.m_hWnd) ::PostMessageW(m_dialog.m_hWnd, WM_CLOSE, 0, 0);
    m_thread.join();
  }
  // Runs `body` on the UI thread after every message posted before it.
  void RunOnUiThread(std::function<void()> body) {
    testsupport::Flag done;
    ASSERT_TRUE(m_dialog.RunOnUiThread(
        [&] {
          body();
          done.Raise();
          return 0;
        },
        true));
    ASSERT_TRUE(done.Wait(20s));
  }
  // Accounts listed and unlisted on the UI thread.
  ListedAccounts Listed(std::vector<CString> ids, bool firstActive) {
    return ListedAccounts(std::move(ids), firstActive,
                          [this](const std::function<void()>& body) { RunOnUiThread(body); });
  }
  ReadyMainDlg m_dialog;
  std::thread m_thread;
};

}  // namespace atest
