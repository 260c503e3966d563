// The tray icon of the main window on a UI thread of its own: the icon,
// animation and sync status of each tray state; a single click told apart
// from a double click by the 300 ms wait (on the fake clock); the modal
// prompt brought forward before the toggle; a double click the access
// policy refuses; and the usage event of every click at the collector.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NuCommon/tests/ProductEnvironment.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/ConditionalAccessPolicy.h"
#include "NuExplorer/Accounts/UIProgramBridge.h"
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "NuExplorer/Dialogs/MainWindowMessages.h"
#include "NuExplorer/Dialogs/Tray/KDClientHomeDlg.h"
#include "NuExplorer/Dialogs/tests/MainWindowTestAccount.h"
#include "NuExplorer/Dialogs/tests/MainWindowTestBridge.h"
#include "NuExplorer/Logging/OrbLOGManager.h"
#include "NuExplorer/Logging/tests/CollectedUsageEvents.h"
#include "NuExplorer/Notify/OrbPopupManager.h"
#include "OrbCommon/LegacyLog.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Thread/FakeClock.h"
#include "Platform/Tray/TrayIcon.h"
#include "Platform/Window.h"
#include "testserver/harness/SuiteServer.h"
#include "testserver/harness/TestServerHarness.h"
#include "testsupport/Flag.h"

namespace {

using namespace std::chrono_literals;

constexpr LPARAM kPress = 513;
constexpr LPARAM kDoubleClick = 515;
constexpr LPARAM kRightButtonUp = 517;

class TrayBridge : public IgnoringBridge {
 public:
  void ShowTrayDialog() override {
    std::lock_guard lock(mutex);
    ++trayDialogs;
    changed.notify_all();
  }
  void UpdateSyncStatus(int status) override {
    std::lock_guard lock(mutex);
    statuses.push_back(status);
  }
  // The tray dialogs shown once count are, or after 20 s.
  int WaitForTrayDialogs(int count) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 20s, [&] { return trayDialogs >= count; });
    return trayDialogs;
  }
  int TrayDialogs() {
    std::lock_guard lock(mutex);
    return trayDialogs;
  }
  std::mutex mutex;
  std::condition_variable changed;
  int trayDialogs = 0;
  std::vector<int> statuses;
};

class TrayMainDlg : public CDevAvizeMainDlg {
 public:
  explicit TrayMainDlg(bool withHome) : m_withHome(withHome) {}
  void CreateClientHomeDlg() override {
    if (m_withHome) CDevAvizeMainDlg::CreateClientHomeDlg();
  }
  BOOL OnInitDialog() override {
    const BOOL result = CDevAvizeMainDlg::OnInitDialog();
    ready.Raise();
    return result;
  }
  testsupport::Flag ready;

 private:
  bool m_withHome;
};

std::mutex g_legacyLock;
std::vector<std::string> g_legacyLines;

void KeepLegacyLine(LPCWSTR line) {
  std::lock_guard lock(g_legacyLock);
  g_legacyLines.push_back(Platform::Utf16ToUtf8(std::u16string_view(line)));
}

int LegacyCount(const std::string& part) {
  std::lock_guard lock(g_legacyLock);
  int count = 0;
  for (const std::string& line : g_legacyLines) count += line.find(part) != std::string::npos;
  return count;
}

template <class Base>
class TrayFixture : public Base {
 protected:
  void StartWindow(bool withHome) {
    UIProgram::SetBridge(&m_bridge);
    m_dialog = std::make_unique<TrayMainDlg>(withHome);
    m_thread = std::thread([this] { m_dialog->DoModal(); });
    ASSERT_TRUE(m_dialog->ready.Wait(20s));
    Ui([] {});  // the first tray refresh is behind us
  }
  void StopWindow() {
    if (m_dialog && m_dialog->m_hWnd) ::PostMessageW(m_dialog->m_hWnd, WM_CLOSE, 0, 0);
    if (m_thread.joinable()) m_thread.join();
    m_dialog.reset();
    UIProgram::SetBridge(nullptr);
  }
  // Runs body on the UI thread after every message posted before it.
  void Ui(std::function<void()> body) {
    testsupport::Flag done;
    ASSERT_TRUE(m_dialog->RunOnUiThread(
        [&] {
          body();
          done.Raise();
          return 0;
        },
        true));
    ASSERT_TRUE(done.Wait(20s));
  }
  LRESULT Notify(LPARAM mouse) { return m_dialog->SendMessage(kTrayNotifyMessage, 0, mouse); }
  int TrayHidden() {
    int hidden = -1;
    Ui([&] { hidden = m_dialog->m_bTrayHidden; });
    return hidden;
  }
  std::vector<int> TakeStatuses() {
    std::lock_guard lock(m_bridge.mutex);
    return std::exchange(m_bridge.statuses, {});
  }

  TrayBridge m_bridge;
  std::unique_ptr<TrayMainDlg> m_dialog;
  std::thread m_thread;
};

// The legacy log captured, tags "UI" and "Global", before the window's
// threads log.
class MainWindowTrayTest : public TrayFixture<ProductEnvironment> {
 protected:
  void SetUp() override {
    ProductEnvironment::SetUp();
    {
      std::lock_guard lock(g_legacyLock);
      g_legacyLines.clear();
    }
    OrbCommon::g_enabledLogTags = {u"UI", u"Global"};
    OrbCommon::Detail::g_logDebugOutput = &KeepLegacyLine;
    OrbCommon::g_logOutputFlags = OrbCommon::kLogToDebugger;
    StartWindow(true);
  }
  void TearDown() override {
    StopWindow();
    OrbCommon::g_logOutputFlags = 0;
    OrbCommon::g_enabledLogTags.clear();
    OrbCommon::Detail::g_logDebugOutput = nullptr;
    ProductEnvironment::TearDown();
  }
};

TEST_F(MainWindowTrayTest, EachStateShowsItsIconAndTellsItsSyncStatus) {
  struct Step {
    int state;
    UINT icon;  // 0: animated
    std::vector<int> told;
  };
  const Step steps[] = {
      {3, 194, {}}, {0, 202, {0}}, {4, 201, {0}}, {5, 0, {1}}, {5, 0, {}},
      {4, 201, {0}}, {6, 198, {2}}, {7, 197, {0}}, {9, 193, {}}, {3, 194, {}},
  };
  TakeStatuses();
  for (const Step& step : steps) {
    UINT icon = 1;
    bool animating = false;
    int state = -1;
    Ui([&] {
      m_dialog->SetTrayIconState(step.state, false);
      icon = m_dialog->m_nTrayIconShown;
      animating = m_dialog->m_trayIcon.IsAnimating();
      state = m_dialog->m_nTrayState;
    });
    EXPECT_EQ(state, step.state);
    EXPECT_EQ(icon, step.icon) << "state " << step.state;
    EXPECT_EQ(animating, step.icon == 0) << "state " << step.state;
    EXPECT_EQ(TakeStatuses(), step.told) << "state " << step.state;
  }
}

TEST_F(MainWindowTrayTest, ASingleClickTogglesAfterTheWaitAndADoubleClickCancelsIt) {
  Platform::FakeClock& clock = Platform::FakeClock::Install();
  // A press alone: the tray view opens once the 300 ms are up.
  Notify(kPress);
  ASSERT_TRUE(clock.WaitForDeadline(clock.Now() + 300));
  Ui([] {});
  EXPECT_EQ(m_bridge.TrayDialogs(), 0) << "not before the wait ends";
  clock.Advance(300);
  EXPECT_EQ(m_bridge.WaitForTrayDialogs(1), 1);
  EXPECT_EQ(TrayHidden(), 0);

  // A press and a double click within the wait: one toggle (no drive to
  // show), by the double click, none by the wait.
  Notify(kPress);
  ASSERT_TRUE(clock.WaitForDeadline(clock.Now() + 300));
  Notify(kDoubleClick);
  EXPECT_EQ(TrayHidden(), 1) << "the open view was hidden";
  Ui([this] { EXPECT_FALSE(::IsWindowVisible(m_dialog->GetClientHomeDlg()->m_hWnd)); });
  clock.Advance(300);
  EXPECT_EQ(TrayHidden(), 1);
  EXPECT_EQ(m_bridge.TrayDialogs(), 1);

  // While the program's modal windows are up, clicks are ignored.
  m_dialog->m_bBlockAllWindows.store(true);
  EXPECT_EQ(Notify(kPress), 1);
  clock.Advance(300);
  m_dialog->m_bBlockAllWindows.store(false);
  EXPECT_EQ(TrayHidden(), 1);
  EXPECT_EQ(m_bridge.TrayDialogs(), 1);
  Platform::FakeClock::Uninstall();
}

// While the home window's modal prompt is open, the home window comes to the
// front before the toggle, after the single-click wait (on the window's
// thread) and on a double click alike; without it nothing is brought forward.
TEST_F(MainWindowTrayTest, AnOpenModalPromptComesForwardBeforeTheToggle) {
  Platform::FakeClock& clock = Platform::FakeClock::Install();
  HWND other = nullptr;
  Ui([&] {
    other = ::CreateWindowExW(0, u"STATIC", u"other", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr,
                              nullptr, nullptr);
  });
  ASSERT_NE(other, nullptr);
  const struct {
    bool doubleClick;
    int modalCount;
    bool homeInFront;
  } cases[] = {{false, 0, false}, {false, 1, true}, {true, 0, false}, {true, 2, true}};
  int shown = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "double click " << c.doubleClick << ", modal count " << c.modalCount);
    Ui([&] {
      m_dialog->m_bTrayHidden = 1;
      m_dialog->GetClientHomeDlg()->m_nModalCount = c.modalCount;
      ::SetForegroundWindow(other);
    });
    Notify(kPress);
    ASSERT_TRUE(clock.WaitForDeadline(clock.Now() + 300));
    if (c.doubleClick)
      Notify(kDoubleClick);
    else
      clock.Advance(300);
    EXPECT_EQ(m_bridge.WaitForTrayDialogs(++shown), shown);
    HWND front = nullptr, home = nullptr;
    Ui([&] {
      front = ::GetForegroundWindow();
      home = m_dialog->GetClientHomeDlg()->m_hWnd;
    });
    EXPECT_EQ(front == home, c.homeInFront);
    EXPECT_EQ(front == other, !c.homeInFront);
  }
  Ui([&] {
    m_dialog->GetClientHomeDlg()->m_nModalCount = 0;
    ::DestroyWindow(other);
  });
  Platform::FakeClock::Uninstall();
}

// A balloon request is shown while an account is signed in or when it
// forces it, and a kind again only after its interval; the request and its
// block are freed on every path (a null request too).
TEST_F(MainWindowTrayTest, BalloonsShowWhileSignedInOrForcedAndOncePerInterval) {
  std::atomic<std::int64_t> now{1000};
  Ui([&] {
    m_dialog->GetClientHomeDlg()->m_pBalloons =
        std::make_unique<COrbPopupManager>(1.0f, [&now] { return now.load(); });
  });
  MainWindowTestAccount account(u"tray-balloons", u"ann@example.com");
  const struct {
    bool signedIn;
    std::int64_t at;
    const char* text;
    int kind, interval, force;
    bool shown;
  } cases[] = {
      {false, 1000, "nobody", 4, 0, 0, false},  {false, 1000, "forced", 3, 0, 1, true},
      {true, 1000, "first", 4, 60, 0, true},    {true, 1030, "too soon", 4, 60, 0, false},
      {true, 1030, "other kind", 5, 60, 0, true}, {true, 1061, "after", 4, 60, 0, true},
  };
  m_dialog->PostMessage(WM_NCM_SHOW_BALLOON, reinterpret_cast<WPARAM>(new INT32(7)), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CAccountManager::GetInstance()->SetActiveAccount(c.signedIn ? &account : nullptr);
    now = c.at;
    auto* request = new BalloonRequest{CString(Platform::Utf8ToUtf16(c.text).c_str()), u"W:\\Docs", c.kind,
                                       c.interval, c.force};
    m_dialog->PostMessage(WM_NCM_SHOW_BALLOON, reinterpret_cast<WPARAM>(new INT32(0)),
                          reinterpret_cast<LPARAM>(request));
    Ui([] {});
    EXPECT_EQ(LegacyCount(std::string("말풍선표시:") + c.text + " ("), c.shown ? 1 : 0);
    EXPECT_EQ(LegacyCount(std::string("말풍선내용: ") + c.text), c.signedIn || c.force ? 1 : 0);
  }
  CAccountManager::GetInstance()->SetActiveAccount(nullptr);
  EXPECT_EQ(LegacyCount("[Global] CDevAvizeMainDlg::ShowBalloon 말풍선 요청") -
                LegacyCount("CDevAvizeMainDlg::ShowBalloon 말풍선 요청 IsLogin()="),
            7);
  EXPECT_EQ(LegacyCount("CDevAvizeMainDlg::ShowBalloon 말풍선 요청 IsLogin()=0, pBalloon->bForceShow=0"), 1);
  EXPECT_EQ(LegacyCount("CDevAvizeMainDlg::ShowBalloon 말풍선 요청 IsLogin()=1, pBalloon->bForceShow=0"), 4);
  EXPECT_EQ(LegacyCount("말풍선제한으로 무시:too soon, ForbiddenTime:60초, Duration:30초"), 1);
}

// A double click while the access policy refuses the service does nothing.
TEST_F(MainWindowTrayTest, ADoubleClickTheAccessPolicyRefusesIsIgnored) {
  MainWindowTestAccount account(u"tray-policy", u"ann@example.com");
  CAccountManager::GetInstance()->SetActiveAccount(&account);
  CConditionalAccessPolicy::SetFailure(u"restricted");
  EXPECT_EQ(Notify(kDoubleClick), 1);
  EXPECT_EQ(TrayHidden(), 1);
  EXPECT_EQ(m_bridge.TrayDialogs(), 0);
  CConditionalAccessPolicy::SetSuccess();
  Notify(kDoubleClick);
  EXPECT_EQ(m_bridge.WaitForTrayDialogs(1), 1);
  EXPECT_EQ(TrayHidden(), 0);
  m_dialog->WaitMainJobQueueIdle();
  CAccountManager::GetInstance()->SetActiveAccount(nullptr);
  m_dialog->WaitMainJobQueueIdle();
}

// Every press, double click and right click sends "tray icon sysmenu" to the
// analytics collector; a click while the program's modal windows are up
// sends nothing. Without the home window the toggle and the menu do nothing.
class MainWindowTrayUsageTest : public TrayFixture<tstest::SuiteServer<ProductEnvironment>> {
 protected:
  void SetUp() override {
    ProductEnvironment::SetUp();
    s_server->Control("DELETE", "/control/analytics/events");
    WriteIni(u"HOSTS", kAnalyticsCollectorHostKey,
             CString(("analytics.kelmo.localhost:" + std::to_string(s_server->ApiPort())).c_str()));
    StartWindow(false);
  }
  void TearDown() override {
    StopWindow();
    ProductEnvironment::TearDown();
  }
  std::vector<std::string> SentEvents() { return CollectedUsageEvents(*s_server); }
};

TEST_F(MainWindowTrayUsageTest, EveryClickSendsItsUsageEvent) {
  m_dialog->m_bBlockAllWindows.store(true);
  Notify(kRightButtonUp);
  m_dialog->m_bBlockAllWindows.store(false);
  EXPECT_TRUE(SentEvents().empty());
  for (LPARAM mouse : {kPress, kDoubleClick, kRightButtonUp, LPARAM{512}}) Notify(mouse);
  EXPECT_EQ(SentEvents(), std::vector<std::string>(3, "tray icon sysmenu"));
  EXPECT_EQ(m_bridge.TrayDialogs(), 0);
}

}  // namespace
