// The general test dialog, headless on the fake clock: its rows, what
// starts a case and what does not, the seconds counter, a case that throws,
// a close during a run, and the developer switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "controls/tests/Scripted.h"
#include "NuCommon/tests/ProductEnvironment.h"
#include "NuExplorer/UnitTest/GeneralTestDlg.h"
#include "NuExplorer/ThreadPool/SharedThreadPool.h"
#include "NuExplorer/UnitTest/TestList.h"
#include "NuExplorer/UnitTest/tests/LogCapture.h"
#include "NuExplorer/UnitTest/tests/PoolQuiesce.h"
#include "Platform/Thread/FakeClock.h"
#include "Platform/Window.h"
#include "Platform/Window/tests/PumpUntil.h"

namespace {

using Dialog = ctest::Scripted<GeneralTestDlg>;
using unittest_tests::LogCapture;

// These are row numbers in the dialog's list, counted from 0. They have to follow the order of the
// names checked below; a case inserted earlier shifts them.
constexpr int kHash = 0;
constexpr int kFiveSeconds = 3;
constexpr int kTemp = 38;

std::string Utf8(const CString& text) { return ToUtf8Text(std::u16string(text.GetString())); }

class GeneralTest : public ProductEnvironment {
 protected:
  void SetUp() override {
    ProductEnvironment::SetUp();
    LogCapture::Get();
    // Written before a dialog exists, since the cases run only with this switch on. The base SetUp
    // comes first because it prepares the product folder that holds the settings.
    WriteIni(u"DEV", u"TEST_MENU", u"Y");
    m_clock = &Platform::FakeClock::Install();
  }
  void TearDown() override {
    // Work still in the shared pool may be using the fake clock, so the pool has to settle before
    // the clock is removed and the environment is taken down.
    unittest_tests::Quiesce(GetSharedThreadPool(), 16);
    Platform::FakeClock::Uninstall();
    ProductEnvironment::TearDown();
  }

  // Runs the script inside the dialog's modal loop, then closes it.
  void Open(std::function<void(Dialog&)> script) {
    // The dialog lives only as long as this call. A case may still be running on the pool after it
    // has been destroyed, which the tests on closing rely on.
    Dialog dialog;
    dialog.script = [script](Dialog& d) {
      script(d);
      // A failed ASSERT in the script returns only from the script, so this still runs and lets
      // DoModal return. The conditions skip a dialog that the script has already closed.
      if (d.GetSafeHwnd() && (d.m_nFlags & WF_CONTINUEMODAL)) d.EndDialog(IDCANCEL);
    };
    dialog.DoModal();
  }

  static std::string Result(Dialog& d, int row) { return Utf8(d.m_listTests.GetItemText(row, 1)); }
  // Both controls must be enabled; while a case runs they are disabled, so a second one cannot be
  // started.
  static bool Idle(Dialog& d) { return d.m_listTests.IsWindowEnabled() && d.m_btnStart.IsWindowEnabled(); }
  // Sends the command a click on the button would send, so the test goes through the dialog's own
  // message handling and returns once that has finished.
  static void ClickStart(Dialog& d) {
    d.SendMessage(WM_COMMAND, MAKEWPARAM(GeneralTestDlg::kStartId, BN_CLICKED),
                  reinterpret_cast<LPARAM>(d.m_btnStart.m_hWnd));
  }
  // Builds the notice that the list sends to its parent. The item may be -1, as for a double-click
  // on empty space.
  static void DoubleClick(Dialog& d, int item) {
    NMITEMACTIVATE note{};
    note.hdr.hwndFrom = d.m_listTests.m_hWnd;
    note.hdr.idFrom = GeneralTestDlg::kListId;
    note.hdr.code = NM_DBLCLK;
    note.iItem = item;
    d.SendMessage(WM_NOTIFY, GeneralTestDlg::kListId, reinterpret_cast<LPARAM>(&note));
  }
  // Results reach the list through the dialog's message queue, so waiting without pumping would
  // block the very update being waited for.
  static bool PumpUntilResult(Dialog& d, int row, const std::string& text) {
    return WindowTest::PumpUntil([&] { return Result(d, row) == text; });
  }

  Platform::FakeClock* m_clock = nullptr;
};

TEST_F(GeneralTest, ListsTheThirtyNineCasesInOrderWithEmptyResults) {
  const char* const names[] = {
      "해시 테스트", "대용량 해시 테스트", "헬로우 월드", "5초 로딩", "GetOpenFileName 다국어 지원 테스트",
      "CFileDialog 다국어 지원 테스트", "IFileDialog 다국어 지원 테스트", "Network List Manager 테스트",
      "Network Connectivity 테스트", "INetrowkListManagerEvents 테스트", "자동올리기 폴더 썸네일 캐시",
      "LoadingCircleDlg 테스트", "OrbThread::AsyncCall 테스트", "OrbThread fire and forget 테스트", "시간 표시 테스트",
      "OrbCommon::FileTimeToFormatTime 테스트", "std::chrono Date 테스트", "SQLite3 스레딩 모드 확인",
      "쉘 정렬 순서 가져오기", "윈도우 탐색기의 특정 경로 항목 리스트 가져오기",
      "윈도우 탐색기의 특정 경로의 다음 항목 N개 가져오기(코루틴 버전)", "OrbLruCache 테스트", "앱 버전 정보 가져오기",
      "CDrive::SortedAroundItemList 테스트", "::ToString 메서드 테스트", "Tessel 로그 테스트", "팝업 메시지 박스 테스트",
      "풍선 알림 테스트", "배포 테스트", "std::chrono Test", "Crash Test(Main thread)", "Crash Test(STD thread)",
      "Stack Overflow Test(Main thread)", "Stack Overflow Test(STD thread)",
      "OrbBackwardCompatibility::ToLocalTimeString Test", "CDeviceManageDlg Test", "API 호출 통계 초기화",
      "API 호출 통계 출력", "Temp Test"};
  Open([&](Dialog& d) {
    // Asserted first because the loop below reads 39 entries of the names table by row.
    ASSERT_EQ(d.m_listTests.GetItemCount(), 39);
    for (int row = 0; row < 39; ++row) {
      EXPECT_EQ(Utf8(d.m_listTests.GetItemText(row, 0)), names[row]) << row;
      EXPECT_EQ(Result(d, row), "") << row;
    }
    LVCOLUMNW column{};
    char16_t heading[16] = {};
    column.mask = LVCF_TEXT;
    column.pszText = heading;
    column.cchTextMax = 16;
    // The list copies the heading into the buffer given here, and the second call reuses the same
    // structure and buffer for column 1.
    ASSERT_TRUE(d.m_listTests.SendMessage(LVM_GETCOLUMNW, 0, reinterpret_cast<LPARAM>(&column)));
    EXPECT_EQ(std::u16string(heading), u"Title");
    ASSERT_TRUE(d.m_listTests.SendMessage(LVM_GETCOLUMNW, 1, reinterpret_cast<LPARAM>(&column)));
    EXPECT_EQ(std::u16string(heading), u"Result");
  });
}

TEST_F(GeneralTest, OnlyAListedRowStartsACase) {
  Open([&](Dialog& d) {
    // Rows run from 0 to 38, so -1 and 39 are the nearest values outside the list on either side.
    // Both are tried by button and by double-click.
    const std::function<void(Dialog&)> ways[] = {
        [](Dialog& d) { ClickStart(d); },  // no selection: mark -1
        [](Dialog& d) {
          d.m_listTests.SetSelectionMark(39);
          ClickStart(d);
        },
        [](Dialog& d) { DoubleClick(d, -1); },
        [](Dialog& d) { DoubleClick(d, 39); },
    };
    for (const auto& way : ways) {
      way(d);
      // Lets queued messages run, so that a case started by mistake would have a chance to show
      // itself.
      ctest::Pump();
      EXPECT_TRUE(Idle(d));
      for (int row = 0; row < 39; ++row) EXPECT_EQ(Result(d, row), "") << row;
    }
    d.m_listTests.SetSelectionMark(kTemp);
    ClickStart(d);
    // Checked before pumping: the text and the disabled controls are set while the click is being
    // handled, not when the work begins.
    EXPECT_EQ(Result(d, kTemp), "Testing...");
    EXPECT_FALSE(Idle(d));
    ASSERT_TRUE(PumpUntilResult(d, kTemp, "Test Done"));
    EXPECT_TRUE(Idle(d));
    // Again, by double-click: the row's result is replaced.
    d.m_listTests.SetItemText(kTemp, 1, u"earlier");
    DoubleClick(d, kTemp);
    EXPECT_EQ(Result(d, kTemp), "Testing...");
    ASSERT_TRUE(PumpUntilResult(d, kTemp, "Test Done"));
  });
}

TEST_F(GeneralTest, TheFiveSecondCaseCountsItsSecondsWithTheControlsDisabled) {
  Open([&](Dialog& d) {
    // Read before the run so that the deadlines can be counted from it: the case's steps end at
    // start + 1000, start + 2000 and so on.
    const ULONGLONG start = m_clock->Now();
    d.Run(kFiveSeconds);
    for (int second = 1; second <= 5; ++second) {
      // The case's one-second step.
      ASSERT_TRUE(m_clock->WaitForDeadline(start + 1000 * second)) << second;
      // The wait above makes sure that the case is already sleeping on this step. Moving the clock
      // sooner would shift its next deadline and break the count.
      m_clock->Advance(1000);
      // The fifth tick comes with the case's end, whose result may be first.
      if (second == 5) break;
      const std::string counted = "Testing... (" + std::to_string(second) + "s)";
      // The counter arrives as a message after the clock has moved. After the second step, for
      // example, the row must read "Testing... (2s)".
      ASSERT_TRUE(WindowTest::PumpUntil([&] { return Result(d, kFiveSeconds) == counted; })) << second;
      EXPECT_FALSE(Idle(d));
    }
    // The progress dialog closes on its own thread's next looks: real time from here.
    Platform::FakeClock::Uninstall();
    // Wait for the controls and not for the text, since they are enabled again only when the whole
    // run is over.
    ASSERT_TRUE(WindowTest::PumpUntil([&] { return Idle(d); }));
    EXPECT_EQ(Result(d, kFiveSeconds), "Test Done(1)");
  });
}

TEST_F(GeneralTest, AFailureLeavingACaseIsItsResult) {
  // The hash case's fixture is missing.
  Open([&](Dialog& d) {
    d.Run(kHash);
    ASSERT_TRUE(WindowTest::PumpUntil([&] { return Idle(d); }));
    // Only the beginning is compared; what follows in the message is left open and appears in the
    // output if the check fails.
    EXPECT_EQ(Result(d, kHash).rfind("Exception: cannot read the test file", 0), 0u) << Result(d, kHash);
  });
}

TEST_F(GeneralTest, AResultAfterTheCloseGoesToTheLog) {
  LogCapture& capture = LogCapture::Get();
  // Counted from here because the capture may hold lines of the same tag from earlier tests.
  const std::size_t before = capture.Messages(u"Debug").size();
  ULONGLONG start = 0;
  Open([&](Dialog& d) {
    start = m_clock->Now();
    d.Run(kFiveSeconds);
    // Holds the dialog open until the case is asleep in its first step, so that the close really
    // happens during a run.
    ASSERT_TRUE(m_clock->WaitForDeadline(start + 1000));
  });
  for (int second = 1; second <= 5; ++second) {
    // The dialog is gone, but the case still sleeps through its five steps on the pool, so the
    // test itself keeps moving the clock. The first deadline is the one already seen inside the
    // script.
    ASSERT_TRUE(m_clock->WaitForDeadline(start + 1000 * second)) << second;
    m_clock->Advance(1000);
  }
  Platform::FakeClock::Uninstall();
  ASSERT_TRUE(capture.WaitForCount(u"Debug", before + 1));
  const auto messages = capture.Messages(u"Debug");
  // With no row left to fill, the result is logged with a prefix, and it must be the latest
  // message of its tag.
  EXPECT_EQ(ToUtf8Text(messages.back()), "Test Result: Test Done(1)");
}

TEST_F(GeneralTest, ClosingTheDialogEndsACaseWaitingInItsMessageLoop) {
  constexpr int kNetworkEvents = 9;
  LogCapture& capture = LogCapture::Get();
  Open([&](Dialog& d) {
    d.Run(kNetworkEvents);
    // Blocks the dialog's thread until the case reports its start, so the close that follows finds
    // it already running.
    ASSERT_TRUE(capture.WaitForMessage(u"Debug", u"INetrowkListManagerEvents 테스트 시작(종료 방법: 테스트 창 끄기)"));
    EXPECT_FALSE(Idle(d));
  });
  EXPECT_TRUE(capture.WaitForMessage(u"Debug", u"Test Result: Test done"));
  // Closed before its work item started, the case ends as soon as it waits.
  Open([&](Dialog& d) { d.Run(kNetworkEvents); });
  // Waiting for the message would not do here, because the one from the first run would match at
  // once. Settling the pool ensures that the second result is in the log.
  unittest_tests::Quiesce(GetSharedThreadPool(), 16);
  const auto messages = capture.Messages(u"Debug");
  // One result for each of the two dialogs, the one closed during the wait and the one closed
  // straight away.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), u"Test Result: Test done"), 2);
}

TEST_F(GeneralTest, WithoutTheSwitchExactlyYNothingRuns) {
  // (The settings reader trims blanks: " Y" reads as "Y".)
  const char16_t* values[] = {u"y", u"YES", u"N", u"1", nullptr};
  // Each value gets a new dialog, opened after the settings have changed. The null entry removes
  // the file, so a missing setting also counts as off.
  for (const char16_t* value : values) {
    SCOPED_TRACE(value ? ToUtf8Text(std::u16string(value)) : "no file");
    if (value)
      WriteIni(u"DEV", u"TEST_MENU", value);
    else
      std::filesystem::remove(ProductFolder() / "Application.ini");
    Open([&](Dialog& d) {
      EXPECT_FALSE(d.TestsEnabled());
      // Selects a row that would otherwise run, so that only the switch can be what stops both the
      // button and the double-click.
      d.m_listTests.SetSelectionMark(kTemp);
      ClickStart(d);
      DoubleClick(d, kTemp);
      ctest::Pump();
      EXPECT_EQ(Result(d, kTemp), "");
      EXPECT_TRUE(Idle(d));
    });
  }
}

}  // namespace
