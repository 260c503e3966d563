// The countdown dialog on the fake clock: the count on its button, the
// close at the end, no matching button, a click, and the keys it ignores.
#include <gtest/gtest.h>

#include <string>

#include "controls/OrbCommonTimerDlg.h"
#include "ControlHost.h"
#include "Platform/Thread/FakeClock.h"
#include "Scripted.h"

namespace {

using TimerDlg = ctest::Scripted<COrbCommonTimerDlg>;

// The fixture swaps in the fake clock before a dialog exists, so the countdown moves only when
// Tick advances it. DoModal blocks inside Run, so each test does its work in the script, while the
// dialog is open, and checks the returned result afterwards.
class CommonTimerDlg : public ::testing::Test {
 protected:
  void SetUp() override { clock = &Platform::FakeClock::Install(); }
  void TearDown() override { Platform::FakeClock::Uninstall(); }

  // One second passes and its tick is handled.
  void Tick() {
    clock->Advance(1000);
    ctest::Pump();
  }
  // The -77 is a result that no button here has, so it marks a dialog that was still open when the
  // script ended.
  int Run(TimerDlg& dialog, std::function<void(TimerDlg&)> script) {
    dialog.m_strMessage = _T("전송을 중지할까요?");
    dialog.script = [script](TimerDlg& d) {
      script(d);
      // A dialog that has already closed itself is left alone, since a second EndDialog would
      // replace its result.
      if (d.GetSafeHwnd() && (d.m_nFlags & WF_CONTINUEMODAL)) d.EndDialog(-77);
    };
    return static_cast<int>(dialog.DoModal());
  }

  Platform::FakeClock* clock = nullptr;
};

// Each tick lowers the count and then writes it: 9 after the first, 5 after the fifth, 0 after the
// tenth. Zero still leaves the dialog open, and the next tick closes it with the button's id, 2.
TEST_F(CommonTimerDlg, TenSecondsCountDownOnTheButtonAndCloseOnTheEleventhTick) {
  TimerDlg dialog(nullptr, 10, 2);
  std::vector<CString> texts;
  bool openAfterTen = false;
  const int result = Run(dialog, [&](TimerDlg& d) {
    EXPECT_EQ(d.m_pCountdownButton, &d.m_btnSecond);
    for (int i = 0; i < 10; ++i) {
      Tick();
      texts.push_back(d.m_btnSecond.m_strText);
    }
    // Sampled before the eleventh tick, because afterwards a close at zero would look the same.
    openAfterTen = (d.m_nFlags & WF_CONTINUEMODAL) != 0;
    Tick();
  });
  EXPECT_EQ(result, 2);
  EXPECT_TRUE(openAfterTen);
  ASSERT_EQ(texts.size(), 10u);
  EXPECT_EQ(texts.front(), CString(_T("취소(9)")));
  EXPECT_EQ(texts[4], CString(_T("취소(5)")));
  EXPECT_EQ(texts.back(), CString(_T("취소(0)")));
}

// With nothing left to count, the first tick closes at once, so the button never gets a number in
// brackets.
TEST_F(CommonTimerDlg, ZeroSecondsCloseOnTheFirstTickWithNoTextChange) {
  TimerDlg dialog(nullptr, 0, 1);
  CString before, after;
  const int result = Run(dialog, [&](TimerDlg& d) {
    before = d.m_btnFirst.m_strText;
    Tick();
    after = d.m_btnFirst.m_strText;
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(before, CString(_T("확인")));
  EXPECT_EQ(after, before);
}

// Id 99 belongs to neither button, so the pointer stays null. Twenty ticks are far more than the
// four that would end a count of 3.
TEST_F(CommonTimerDlg, NoMatchingButtonStaysOpen) {
  TimerDlg dialog(nullptr, 3, 99);
  bool open = false;
  const int result = Run(dialog, [&](TimerDlg& d) {
    EXPECT_EQ(d.m_pCountdownButton, nullptr);
    for (int i = 0; i < 20; ++i) Tick();
    open = (d.m_nFlags & WF_CONTINUEMODAL) != 0;
    EXPECT_EQ(d.m_nSecondsLeft, 3) << "the count stands still";
  });
  EXPECT_TRUE(open);
  EXPECT_EQ(result, -77);
}

TEST_F(CommonTimerDlg, ClickGivesThatButtonsResultFirst) {
  TimerDlg dialog(nullptr, 10, 2);
  const int result = Run(dialog, [&](TimerDlg& d) {
    // One tick first, so the click lands in a running countdown and its 1 has to win over the
    // pending 2.
    Tick();
    CRect client;
    d.m_btnFirst.GetClientRect(&client);
    ctest::ClickAt(d.m_btnFirst, client.CenterPoint());
    ctest::Pump();
  });
  EXPECT_EQ(result, 1);
}

TEST_F(CommonTimerDlg, EnterAndEscapeDoNothing) {
  TimerDlg dialog(nullptr, 10, 2);
  bool open = false;
  const int result = Run(dialog, [&](TimerDlg& d) {
    // In a stock dialog Enter and Escape end it and Space presses the focused button. The clock
    // stands still here, so only a key could close it.
    for (UINT key : {VK_RETURN, VK_ESCAPE, VK_SPACE}) ctest::Key(key);
    open = (d.m_nFlags & WF_CONTINUEMODAL) != 0;
  });
  EXPECT_TRUE(open);
  EXPECT_EQ(result, -77);
}

}  // namespace
