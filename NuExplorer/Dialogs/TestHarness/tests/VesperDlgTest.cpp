// The feature tester, headless: its 50 buttons, the developer switch, the
// power and connectivity toggles carried across openings,
// "Disconnect" without an account and "Clear Log".
#include <gtest/gtest.h>

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <set>
#include <string>
#include <vector>

#include "NuExplorer/Dialogs/TestHarness/tests/FeatureTester.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbLog/OrbLog.h"
#include "OrbLog/OrbLogLoggers.h"
#include "controls/ProgressDlg.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Window.h"
#include "Platform/Window/SessionEvents.h"
#include "testsupport/TempDir.h"

namespace {

std::u16string Text(HWND window) {
  WCHAR text[256] = {};
  ::GetWindowTextW(window, text, 256);
  return std::u16string(reinterpret_cast<const char16_t*>(text));
}

TEST_F(FeatureTesterTest, FiftyButtonsWithTheirCaptions) {
  Open([](Tester& d) {
    EXPECT_EQ(Text(d.m_hWnd), u"Kelmo Drive Tester");
    std::set<std::u16string> captions;
    for (UINT id = 1000; id < 1050; ++id) {
      CWnd* button = d.GetDlgItem(id);
      ASSERT_NE(button, nullptr) << id;
      captions.insert(Text(button->m_hWnd));
    }
    EXPECT_EQ(captions.size(), 50u);
    EXPECT_EQ(Text(d.GetDlgItem(1010)->m_hWnd), u"Test 01");
    EXPECT_EQ(Text(d.GetDlgItem(1031)->m_hWnd), u"Test 22");
    EXPECT_EQ(Text(d.GetDlgItem(1035)->m_hWnd), u"Test 26");
    EXPECT_EQ(Text(d.GetDlgItem(1040)->m_hWnd), u"Test 31");
    EXPECT_EQ(Text(d.GetDlgItem(1049)->m_hWnd), u"Test 40");
    EXPECT_EQ(Text(d.GetDlgItem(1007)->m_hWnd), u"COM REGISTER");
    EXPECT_EQ(Text(d.GetDlgItem(1039)->m_hWnd), u"Error Report");
    for (const char16_t* missing : {u"Test 23", u"Test 24", u"Test 25", u"Test 30"})
      EXPECT_EQ(captions.count(missing), 0u);
  });
}

TEST_F(FeatureTesterTest, PowerEventsAlternateAcrossOpenings) {
  const int before = CVesperDlg::PowerTestCounter();
  std::vector<WPARAM> events;
  for (int opening = 0; opening < 2; ++opening)
    Open([&](Tester& d) {
      Click(d, CVesperDlg::kTest10Id);
      if (opening == 0) Click(d, CVesperDlg::kTest10Id);
      for (const auto& [message, wParam] : d.posted)
        if (message == WM_POWERBROADCAST) events.push_back(wParam);
    });
  EXPECT_EQ(CVesperDlg::PowerTestCounter(), before + 3);
  // The first press of a process suspends; the count carries over.
  const WPARAM first = before % 2 == 0 ? PBT_APMSUSPEND : PBT_APMRESUMESUSPEND;
  const WPARAM second = first == PBT_APMSUSPEND ? PBT_APMRESUMESUSPEND : PBT_APMSUSPEND;
  EXPECT_EQ(events, (std::vector<WPARAM>{first, second, first}));
}

TEST_F(FeatureTesterTest, ConnectivityStartsLostAndCarriesOver) {
  const int before = CVesperDlg::ConnectivityTestFlag();
  std::vector<int> reports;
  Open([&](Tester& d) {
    Click(d, CVesperDlg::kTest32Id);
    reports = d.connectivity;
  });
  Open([&](Tester& d) {
    Click(d, CVesperDlg::kTest32Id);
    reports.insert(reports.end(), d.connectivity.begin(), d.connectivity.end());
  });
  EXPECT_EQ(reports, (std::vector<int>{before ? 0 : 1, before ? 1 : 0}));
  EXPECT_EQ(CVesperDlg::ConnectivityTestFlag(), before);
}

TEST_F(FeatureTesterTest, DisconnectWithoutAnAccountPostsNothing) {
  Open([](Tester& d) {
    Click(d, CVesperDlg::kDisconnectId);
    EXPECT_EQ(d.disables, 0);
    EXPECT_TRUE(d.posted.empty());
  });
}

TEST_F(FeatureTesterTest, CloseAllGoesToTheMainWindow) {
  Open([](Tester& d) {
    Click(d, CVesperDlg::kTest14Id);
    EXPECT_EQ(d.closeAlls, 1);
  });
}

TEST_F(FeatureTesterTest, ClearLogLeavesTheMarkAndLaterLinesFollow) {
  testsupport::TempDir folder("kd-feature-tester");
  const std::string path = folder.File("Log.txt");
  OrbCommon::g_enabledLogTags.insert(u"Test");
  OrbCommon::InitLog(OrbCommon::kLogToFile, CString(Platform::Utf8ToUtf16(path).c_str()));
  OrbCommon::WriteLog(u"Test", u"before");
  ASSERT_GT(testsupport::ReadFile(path).size(), 2u);
  Open([](Tester& d) { Click(d, CVesperDlg::kClearLogId); });
  EXPECT_EQ(testsupport::ReadFile(path), std::string("\xFF\xFE"));
  OrbCommon::WriteLog(u"Test", u"after");
  const std::string bytes = testsupport::ReadFile(path);
  EXPECT_EQ(bytes.substr(0, 2), std::string("\xFF\xFE"));
  EXPECT_NE(bytes.find('a', 2), std::string::npos);
  EXPECT_EQ(bytes.find('b', 2), std::string::npos) << "the earlier line is gone";
  // The tag stays enabled: other threads of the process may still be
  // logging, and the tag set is not theirs to see change. The window
  // layer's session watcher logs once as it starts: seen done before the
  // process ends and destroys the set.
  OrbCommon::InitLog(0, CString());
  Platform::WaitForSessionWatcher(20000);  // false without a system bus
}

TEST_F(FeatureTesterTest, WithoutTheSwitchExactlyYNoButtonActsButTheDialogEnds) {
  // (The settings reader trims blanks: " Y" reads as "Y".)
  const int power = CVesperDlg::PowerTestCounter();
  const int connectivity = CVesperDlg::ConnectivityTestFlag();
  const char16_t* values[] = {u"y", u"YES", u"1", nullptr};
  for (const char16_t* value : values) {
    SCOPED_TRACE(value ? ToUtf8Text(std::u16string(value)) : "no file");
    if (value)
      WriteIni(u"DEV", u"TEST_MENU", value);
    else
      std::filesystem::remove(ProductFolder() / "Application.ini");
    EXPECT_EQ(Open([](Tester& d) {
                EXPECT_EQ(d.m_bTestMode, 0);
                for (UINT id = 1000; id < 1050; ++id)
                  if (id != CVesperDlg::kTest13Id && id != CVesperDlg::kCrashId) Click(d, id);
                EXPECT_TRUE(d.posted.empty());
                EXPECT_EQ(d.closeAlls, 0);
                EXPECT_TRUE(d.connectivity.empty());
                d.SendMessage(WM_COMMAND, IDOK, 0);
              }),
              IDOK);
  }
  EXPECT_EQ(CVesperDlg::PowerTestCounter(), power);
  EXPECT_EQ(CVesperDlg::ConnectivityTestFlag(), connectivity);
  EXPECT_EQ(Open([](Tester& d) {
              d.SetFocus();
              ctest::Key(VK_ESCAPE);
            }),
            IDCANCEL);
}

}  // namespace

namespace {

TEST_F(FeatureTesterTest, TheAboutCommandOpensTheAboutBoxModallyWhateverTheSwitch) {
  for (const char16_t* value : {u"Y", u"N"}) {
    SCOPED_TRACE(ToUtf8Text(std::u16string(value)));
    WriteIni(u"DEV", u"TEST_MENU", value);
    Open([](Tester& d) {
      bool seen = false;
      d.ProbeDuring([&] {
        CAboutDlg* about = FindTopLevel<CAboutDlg>();
        ASSERT_NE(about, nullptr);
        seen = true;
        EXPECT_EQ(Text(about->m_hWnd), u"Vesper 정보");
        CWnd* ok = about->GetDlgItem(IDOK);
        ASSERT_NE(ok, nullptr);
        EXPECT_EQ(Text(ok->m_hWnd), u"확인");
        about->SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(ok->m_hWnd));
      }, [&] { d.SendMessage(WM_SYSCOMMAND, CVesperDlg::kAboutCommand, 0); });
      EXPECT_TRUE(seen) << "the box ran its own loop over the tester";
      EXPECT_EQ(FindTopLevel<CAboutDlg>(), nullptr);
      EXPECT_TRUE(d.m_nFlags & WF_CONTINUEMODAL) << "the tester stays open";
    });
  }
}

}  // namespace

namespace {

// The messages OrbLogger writes, to wait on from another thread.
class LoggedMessages : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Waits for a message containing the text; false after the time-out.
  bool WaitFor(const std::string& text, int milliseconds) {
    std::unique_lock<std::mutex> guard(m_seenLock);
    return m_changed.wait_for(guard, std::chrono::milliseconds(milliseconds), [&] {
      return std::any_of(m_seen.begin(), m_seen.end(), [&](const std::string& m) { return m.find(text) != m.npos; });
    });
  }
  int Count(const std::string& text) {
    std::lock_guard<std::mutex> guard(m_seenLock);
    return static_cast<int>(
        std::count_if(m_seen.begin(), m_seen.end(), [&](const std::string& m) { return m.find(text) != m.npos; }));
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    std::lock_guard<std::mutex> guard(m_seenLock);
    m_seen.emplace_back(message.payload.data(), message.payload.size());
    m_changed.notify_all();
  }
  void flush_() override {}

 private:
  std::mutex m_seenLock;
  std::condition_variable m_changed;
  std::vector<std::string> m_seen;
};

TEST_F(FeatureTesterTest, TheCountdownClosedEarlyStopsAfterItsSecondAndStillEnds) {
  // Before the first window or thread: the loggers are read by every thread.
  auto messages = std::make_shared<LoggedMessages>();
  g_orbLogLoggers.push_back(std::make_shared<spdlog::logger>("feature-tester", messages));
  g_orbLogLoggers.back()->set_level(spdlog::level::info);
  std::thread closer([&] {
    // At each second's line, the progress window is closed once it exists.
    for (int n = 5; n >= 2; --n) {
      if (!messages->WaitFor("처리 중(" + std::to_string(n) + "s)", 60000)) return;
      // Only window handles cross to the dialog's thread. The pointer moves
      // only once the window shows: the move is delivered to the window
      // under it, and the tester's thread runs the countdown meanwhile.
      const HWND window = FindTopLevelWindow<CProgressDlg2>().first;
      if (window && ::IsWindowVisible(window)) {
        // The caption's close acts under the pointer only.
        CRect close;
        ::GetWindowRect(::GetDlgItem(window, COrbDialog::kCloseId), &close);
        Platform::Input::MoveMouse(close.CenterPoint());
        ::SendMessageW(window, WM_COMMAND, MAKEWPARAM(COrbDialog::kCloseId, BN_CLICKED), 0);
        return;
      }
    }
  });
  Open([](Tester& d) { Click(d, CVesperDlg::kTest33Id); });
  closer.join();
  EXPECT_GE(messages->Count("처리 중("), 1);
  EXPECT_LT(messages->Count("처리 중("), 5);
  EXPECT_EQ(messages->Count("처리 끝"), 1);
}

}  // namespace
