// The main window on a UI thread of its own, driven by its messages: never
// visible, Enter and Escape kept from ending it, ignored messages, one tray
// refresh for a burst of status changes, and the end-of-session messages
// that do not quit.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "NuExplorer/Dialogs/MainWindowMessages.h"
#include "Platform/MFC/MessageMap.h"
#include "Platform/Window/Input.h"
#include "Platform/Window/WindowPos.h"
#include "testsupport/Flag.h"
#include "testsupport/Gate.h"

namespace {

using namespace std::chrono_literals;

class TestMainDlg : public CDevAvizeMainDlg {
 public:
  BOOL OnInitDialog() override {
    const BOOL result = CDevAvizeMainDlg::OnInitDialog();
    ready.Raise();
    return result;
  }
  LRESULT CountRefresh(WPARAM wParam, LPARAM lParam) {
    ++refreshes;
    return OnRefreshTray(wParam, lParam);
  }
  testsupport::Flag ready;
  std::atomic<int> refreshes{0};

 protected:
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(TestMainDlg, CDevAvizeMainDlg)
ON_MESSAGE(WM_NCM_REFRESH_TRAY, CountRefresh)
END_MESSAGE_MAP()

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_thread = std::thread([this] { m_result = m_dialog.DoModal(); });
    ASSERT_TRUE(m_dialog.ready.Wait(20s));
    RunOnUiThread([] {});  // the first tray refresh, posted by the initialisation, is behind us
  }
  void TearDown() override {
    if (m_dialog.m_hWnd) ::PostMessageW(m_dialog.m_hWnd, WM_CLOSE, 0, 0);
    m_thread.join();
  }

  // Runs `body` on the UI thread after every message posted before it.
  void RunOnUiThread(std::function<void()> body) {
    testsupport::Flag done;
    auto* job = new std::function<void()>([&] {
      body();
      done.Raise();
    });
    ASSERT_TRUE(::PostMessageW(m_dialog.m_hWnd, WM_NCM_RUN_ON_UI_THREAD, reinterpret_cast<WPARAM>(job), 0));
    ASSERT_TRUE(done.Wait(20s));
  }

  TestMainDlg m_dialog;
  std::thread m_thread;
  INT_PTR m_result = 0;
};

TEST_F(MainWindowTest, NeverVisibleAndKeepsRunningOnEnterEscapeAndIgnoredMessages) {
  HWND window = m_dialog.m_hWnd;
  bool visible = true;
  RunOnUiThread([&] {
    ::ShowWindow(window, SW_SHOW);
    ::SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    visible = ::IsWindowVisible(window);
  });
  EXPECT_FALSE(visible);

  for (WPARAM key : {WPARAM{VK_RETURN}, WPARAM{VK_ESCAPE}}) {
    ::PostMessageW(window, WM_KEYDOWN, key, 0);
    ::PostMessageW(window, WM_CHAR, key, 0);
    // A private message with that wParam is dropped before dispatch: were
    // it dispatched, the handler would take 13 for a callable.
    ::PostMessageW(window, WM_NCM_RUN_ON_UI_THREAD, key, 0);
  }
  RunOnUiThread([] {});
  EXPECT_TRUE(::IsWindow(window));

  for (UINT message : {kIgnoredMessage3165, kIgnoredMessage3524, kIgnoredMessage3926}) {
    EXPECT_EQ(::SendMessageW(window, message, 7, 9), 1) << message;
  }
  EXPECT_EQ(::SendMessageW(window, WM_NCM_UPDATE_NOTICE_EVENT, 0, 0), 1);
  EXPECT_TRUE(::IsWindow(window));
}

TEST_F(MainWindowTest, ABurstOfStatusChangesGivesOneTrayRefresh) {
  testsupport::Gate gate;
  auto* hold = new std::function<void()>([&] { gate.Pass(); });
  ASSERT_TRUE(::PostMessageW(m_dialog.m_hWnd, WM_NCM_RUN_ON_UI_THREAD, reinterpret_cast<WPARAM>(hold), 0));
  ASSERT_TRUE(gate.WaitArrived(1, 20s));
  const int before = m_dialog.refreshes.load();
  std::thread others[4];
  for (auto& other : others) other = std::thread([&] {
      for (int i = 0; i < 50; ++i) m_dialog.OnSyncStatusChanged();
    });
  for (auto& other : others) other.join();
  gate.Open();
  RunOnUiThread([] {});
  EXPECT_EQ(m_dialog.refreshes.load() - before, 1);
  // A change after the refresh asks for the next one.
  m_dialog.OnSyncStatusChanged();
  RunOnUiThread([] {});
  EXPECT_EQ(m_dialog.refreshes.load() - before, 2);
}

TEST_F(MainWindowTest, EndSessionMessagesThatDoNotQuit) {
  HWND window = m_dialog.m_hWnd;
  EXPECT_EQ(::SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
  EXPECT_EQ(::SendMessageW(window, WM_ENDSESSION, TRUE, 0), 1);                   // shut-down: Windows ends it
  EXPECT_EQ(::SendMessageW(window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF), 1);  // the end was called off
  RunOnUiThread([] {});
  EXPECT_TRUE(::IsWindow(window));
}

TEST(EndSessionFlagsTest, Names) {
  struct Case {
    LPARAM flags;
    const char* name;
  };
  const Case cases[] = {{0, "Shutdown or restart the system."},
                        {ENDSESSION_CLOSEAPP, "ENDSESSION_CLOSEAPP"},
                        {ENDSESSION_CRITICAL, "ENDSESSION_CRITICAL"},
                        {static_cast<LPARAM>(ENDSESSION_LOGOFF), "ENDSESSION_LOGOFF"},
                        {static_cast<LPARAM>(ENDSESSION_LOGOFF | ENDSESSION_CLOSEAPP), "-"}};
  for (const Case& c : cases) EXPECT_STREQ(EndSessionFlagsName(c.flags), c.name) << c.flags;
}

}  // namespace
