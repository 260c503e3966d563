// The UI tester, headless: the developer switch, the logging switch carried
// across openings, the calls it makes of the main window, the buttons bound
// to nothing and the ways the dialog ends.
#include <gtest/gtest.h>

#include <spdlog/sinks/null_sink.h>

#include <filesystem>
#include <string>
#include <vector>

#include "controls/tests/Scripted.h"
#include "NuCommon/tests/ProductEnvironment.h"
#include "NuExplorer/Dialogs/Migration/MigrationDlg.h"
#include "NuExplorer/Dialogs/TestHarness/PCUITestDlg.h"
#include "NuExplorer/Dialogs/TestHarness/tests/FeatureTester.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbLog/OrbLog.h"
#include "OrbLog/OrbLogLoggers.h"
#include "Platform/Window.h"

namespace {

using Dialog = ctest::Scripted<CPCUITestDlg>;

// What the buttons asked of the main window.
struct Recorded {
  // The text and width of each showCommonErrorMsg call, in call order.
  std::vector<std::pair<std::u16string, int>> errorTexts;
  std::vector<std::pair<std::u16string, std::u16string>> timerDialogs;
  int syncFailLists = 0;
};

class UITesterTest : public ProductEnvironment {
 protected:
  void SetUp() override {
    ProductEnvironment::SetUp();
    // The flag is global, so it is cleared here and again in TearDown to keep one test's logging
    // switch from reaching the next.
    OrbCommon::g_detailLog.store(false);
    // One logger whose level the switch moves.
    g_orbLogLoggers.push_back(std::make_shared<spdlog::logger>("ui-tester", std::make_shared<spdlog::sinks::null_sink_mt>()));
    m_logger = g_orbLogLoggers.back();
    // Info is neither the trace that starting logging sets nor the warn that stopping sets, so a
    // test can tell a start, a stop and no change apart.
    m_logger->set_level(spdlog::level::info);
    WriteIni(u"DEV", u"TEST_MENU", u"Y");
  }
  void TearDown() override {
    // Erases by pointer, so only this test's logger leaves the global list and others stay
    // registered.
    std::erase(g_orbLogLoggers, m_logger);
    OrbCommon::g_detailLog.store(false);
    ProductEnvironment::TearDown();
  }

  CPCUITestDlg::MainWindowCalls Calls() {
    CPCUITestDlg::MainWindowCalls calls;
    calls.showCommonErrorMsg = [this](const CString& text, int width) {
      m_recorded.errorTexts.emplace_back(text.GetString(), width);
      return true;
    };
    calls.showCommonTimerDlg = [this](const CString& title, const CString& message) {
      m_recorded.timerDialogs.emplace_back(title.GetString(), message.GetString());
      // Answers at once and opens no window, so the press needs no user to end a countdown.
      return IDCANCEL;
    };
    calls.openSyncFailList = [this] { ++m_recorded.syncFailLists; };
    return calls;
  }

  // Runs the script inside the tester's modal loop; the tester is then
  // cancelled unless the script ended it. Answers DoModal's result.
  INT_PTR Open(std::function<void(Dialog&)> script) {
    Dialog dialog(Calls());
    dialog.script = [script](Dialog& d) {
      script(d);
      // EndDialog clears WF_CONTINUEMODAL. Without this check a script that ended the dialog with
      // IDOK would have its result replaced by IDCANCEL.
      if (d.GetSafeHwnd() && (d.m_nFlags & WF_CONTINUEMODAL)) d.EndDialog(IDCANCEL);
    };
    return dialog.DoModal();
  }

  static void Click(Dialog& d, UINT id) {
    CWnd* button = d.GetDlgItem(id);
    // Sends what a real press sends: the id with BN_CLICKED, and the button's handle, or null when
    // the dialog has no such control. SendMessage is synchronous, so the handler has returned
    // before the pump runs.
    d.SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button ? button->m_hWnd : nullptr));
    ctest::Pump();
  }

  std::shared_ptr<spdlog::logger> m_logger;
  Recorded m_recorded;
};

TEST_F(UITesterTest, TemplateHoldsTheFiftySevenControlsAndTheEditShowsOne) {
  Open([](Dialog& d) {
    int controls = 0;
    // Walks the direct children only. The count is a lower bound, so child windows beyond the
    // expected 57 do not fail the test.
    for (HWND child = ::GetWindow(d.m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) ++controls;
    EXPECT_GE(controls, 57);
    CString text;
    d.m_editValue.GetWindowText(text);
    EXPECT_EQ(std::u16string(text.GetString()), u"1");
    CString twoRows;
    d.GetDlgItem(1060)->GetWindowText(twoRows);
    EXPECT_EQ(std::u16string(twoRows.GetString()), u"업데이트 (Modeless)\n진행률표시");
  });
}

TEST_F(UITesterTest, LoggingStartsThenStopsAcrossOpenings) {
  Open([&](Dialog& d) {
    ASSERT_EQ(d.m_bTestMode, 1);
    Click(d, CPCUITestDlg::kLoggingId);
    EXPECT_TRUE(OrbCommon::g_detailLog.load());
    EXPECT_EQ(m_logger->level(), spdlog::level::trace);
  });
  // This is a new dialog object, so its press can stop logging only if the running state is kept
  // outside the dialog. The level ends at warn, not back at the info that SetUp chose.
  Open([&](Dialog& d) {
    Click(d, CPCUITestDlg::kLoggingId);
    EXPECT_FALSE(OrbCommon::g_detailLog.load());
    EXPECT_EQ(m_logger->level(), spdlog::level::warn);
  });
  // Comparing the whole list also shows that no further error text was asked for and that the
  // start came first.
  const std::vector<std::pair<std::u16string, int>> expected{{u"Start Logging", 380}, {u"Stop Logging", 380}};
  EXPECT_EQ(m_recorded.errorTexts, expected);
}

TEST_F(UITesterTest, TimerDialogAndSyncFailureListGoToTheMainWindow) {
  Open([&](Dialog& d) {
    Click(d, CPCUITestDlg::kTimerDlgId);
    Click(d, CPCUITestDlg::kSyncFailId);
  });
  ASSERT_EQ(m_recorded.timerDialogs.size(), 1u);
  EXPECT_EQ(m_recorded.timerDialogs[0].first, u"테스트");
  EXPECT_EQ(m_recorded.timerDialogs[0].second, u"10초 안에 튀어와라");
  EXPECT_EQ(m_recorded.syncFailLists, 1);
}

TEST_F(UITesterTest, KickoutWithoutAnAccountDoesNothing) {
  Open([&](Dialog& d) { Click(d, CPCUITestDlg::kKickoutId); });
  EXPECT_TRUE(m_recorded.errorTexts.empty());
}

TEST_F(UITesterTest, InertButtonsAndTheAboutItemChangeNothingWithTheSwitchOn) {
  const UINT inert[] = {1049, 1051, 1055, 1056, 1057, 1058, 1114, 1112, 1116, 1061, 1062, 1063, 1064,
                        1065, 1066, 1067, 1069, 1070, 1071, 1072, 1073, 1074, 1078, 1077, 1079, 1080,
                        1081, 1082, 1083, 1084, 1089, 1090, 1093, 1094, 1095, 1096, 1100, 1102, 1201,
                        1040, 1059, 1060, 1048, 1075, 1076};
  Open([&](Dialog& d) {
    for (UINT id : inert) Click(d, id);
    d.SendMessage(WM_SYSCOMMAND, CPCUITestDlg::kAboutCommand, 0);
    ctest::Pump();
    // The flag is still set only if none of these commands ended the modal loop.
    EXPECT_TRUE(d.m_nFlags & WF_CONTINUEMODAL);
  });
  EXPECT_FALSE(OrbCommon::g_detailLog.load());
  // The level is still the one from SetUp, so no press moved it in either direction.
  EXPECT_EQ(m_logger->level(), spdlog::level::info);
  EXPECT_TRUE(m_recorded.errorTexts.empty());
  EXPECT_TRUE(m_recorded.timerDialogs.empty());
  EXPECT_EQ(m_recorded.syncFailLists, 0);
}

TEST_F(UITesterTest, WithoutTheSwitchExactlyYEveryActingButtonIsInert) {
  // (The settings reader trims blanks: " Y" reads as "Y".)
  const char16_t* values[] = {u"y", u"YES", u"1", u"N", nullptr};
  // SetUp has already written Y, so each round must replace that value or, for the null entry,
  // delete the settings file before the dialog opens and reads the switch.
  for (const char16_t* value : values) {
    SCOPED_TRACE(value ? ToUtf8Text(std::u16string(value)) : "no file");
    if (value)
      WriteIni(u"DEV", u"TEST_MENU", value);
    else
      std::filesystem::remove(ProductFolder() / "Application.ini");
    Open([&](Dialog& d) {
      EXPECT_EQ(d.m_bTestMode, 0);
      for (UINT id : {CPCUITestDlg::kLoginId, CPCUITestDlg::kOnboardingId, CPCUITestDlg::kTermsId,
                      CPCUITestDlg::kGuardianId, CPCUITestDlg::kLoggingId, CPCUITestDlg::kKickoutId,
                      CPCUITestDlg::kTimerDlgId, CPCUITestDlg::kStatisticsId, CPCUITestDlg::kSyncFailId,
                      CPCUITestDlg::kMigrationId, CPCUITestDlg::kProgressId})
        Click(d, id);
    });
  }
  // Checked once after the loop: the recorded calls add up over all five rounds, so a single call
  // in one of them would show here.
  EXPECT_FALSE(OrbCommon::g_detailLog.load());
  EXPECT_TRUE(m_recorded.errorTexts.empty());
  EXPECT_TRUE(m_recorded.timerDialogs.empty());
  EXPECT_EQ(m_recorded.syncFailLists, 0);
}

TEST_F(UITesterTest, OkCancelAndEscapeEndTheDialog) {
  // With the switch off, the test shows that closing the dialog does not depend on it.
  WriteIni(u"DEV", u"TEST_MENU", u"N");
  EXPECT_EQ(Open([](Dialog& d) { Click(d, IDOK); }), IDOK);
  EXPECT_EQ(Open([](Dialog& d) { Click(d, IDCANCEL); }), IDCANCEL);
  EXPECT_EQ(Open([](Dialog& d) {
              // A key press goes to the window with the focus, so the dialog takes it before
              // Escape is sent.
              d.SetFocus();
              ctest::Key(VK_ESCAPE);
            }),
            IDCANCEL);
}

TEST_F(UITesterTest, MigrationShowsThreeRowsOfTheLongPath) {
  // Built here rather than through Open, whose dialog type has no probe to run inside the
  // migration dialog's own loop.
  Probed<CPCUITestDlg> dialog(Calls());
  std::vector<std::pair<CString, CString>> rows;
  bool shown = false;
  dialog.script = [&](Dialog& base) {
    auto& d = static_cast<Probed<CPCUITestDlg>&>(base);
    d.ProbeDuring(
        [&] {
          CMigrationDlg* migration = FindTopLevel<CMigrationDlg>();
          ASSERT_NE(migration, nullptr);
          // ASSERT_NE returns from the probe alone, not from the test. This flag tells the test
          // body whether the probe got past it.
          shown = true;
          // Copied while the migration dialog is open, because the comparison runs after both
          // dialogs have closed.
          rows = migration->m_KeptFolders;
          // Ends the nested loop, which lets the click return so that the script can go on to end
          // the tester.
          migration->EndDialog(IDCANCEL);
        },
        [&] { Click(d, CPCUITestDlg::kMigrationId); });
    d.EndDialog(IDCANCEL);
  };
  dialog.DoModal();
  ASSERT_TRUE(shown);
  const CString path(u"C:\\abc\\def\\ghi\\jkl\\mno\\abc\\def\\ghi\\jkl\\mno\\abc\\def\\ghi\\jkl\\mno.xyz");
  // 3 for the drive and its backslash, 45 for fifteen three-letter names, 14 for the backslashes
  // between them and 4 for ".xyz" make 66.
  EXPECT_EQ(path.GetLength(), 66);
  EXPECT_EQ(rows, (std::vector<std::pair<CString, CString>>(3, {path, path})));
}

}  // namespace
