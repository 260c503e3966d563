// The dialogs of the control library on a virtual X display, read back
// from the screen and kept as PNG files in the test's folder: a notice
// ("common-dialog-notice.png"), code entry with a mismatch
// ("common-dialog-code.png"), a countdown ("common-dialog-timer.png"), the
// loading circle over a coloured window ("loading-circle.png"), a bar at 40
// percent ("progress-percent.png") and the marquee dialog
// ("progress-marquee.png").
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "controls/LoadingCircleDlg.h"
#include "controls/OrbCommonDlg.h"
#include "controls/OrbCommonTimerDlg.h"
#include "controls/OrbProgressCtrl.h"
#include "controls/OrbTheme.h"
#include "controls/ProgressDlg.h"
#include "controls/UIFont.h"
#include "ControlHost.h"
#include "Platform/X11/X11.h"
#include "Platform/X11/tests/Desktop.h"
#include "Platform/X11/tests/ScreenRead.h"
#include "DialogShot.h"
#include "Scripted.h"
#include "testsupport/Flag.h"

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);

// Pixels of the rectangle darker than the threshold (green channel).
int Ink(const Platform::Pixels& shot, const RECT& r, int darkerThan = 160) {
  int n = 0;
  // Clamping to the shot keeps a rectangle that sticks out of the picture from reading outside the
  // pixels; one wholly outside counts 0.
  for (int y = std::max<LONG>(r.top, 0); y < std::min<LONG>(r.bottom, shot.height); ++y)
    for (int x = std::max<LONG>(r.left, 0); x < std::min<LONG>(r.right, shot.width); ++x)
      n += GetGValue(shot.At(x, y)) < darkerThan;
  return n;
}

// The control's screen rectangle is turned into the dialog's client coordinates, the ones the
// tests use to index the shot.
CRect RectIn(CWnd& control, CWnd& dialog) {
  CRect rect;
  control.GetWindowRect(&rect);
  dialog.ScreenToClient(&rect);
  return rect;
}

// A failed ASSERT in a script returns from that lambda only, so the dialog is still closed here
// and DoModal can't hang. The test itself goes on, which is why the callers check their own flag
// after this returns.
template <class Scripted, class Script>
int RunScript(Scripted& dialog, Script script) {
  dialog.script = [script](Scripted& d) {
    script(d);
    if (d.GetSafeHwnd() && (d.m_nFlags & WF_CONTINUEMODAL)) d.EndDialog(-77);
  };
  return static_cast<int>(dialog.DoModal());
}

// The characters go to whichever control has the focus, so callers move the focus first. Pumping
// after each one lets the control handle it before the next arrives.
void Type(const std::u16string& text) {
  for (char16_t c : text) {
    Platform::Input::TypeCharacter(c);
    ctest::Pump();
  }
}

TEST(DialogScreenshot, NoticeWithIconHeadlineMarkupNoteItemAndTwoButtons) {
  X11Test::Desktop desktop(800, 600);
  ASSERT_TRUE(desktop.ready()) << desktop.Describe();
  ctest::Scripted<COrbCommonDlg> dialog;
  dialog.m_strCaption = _T("Kelmo Drive");
  dialog.m_strHeadline = _T("파일을 삭제할까요?");
  dialog.m_strMessage = _T("<b>휴지통으로 옮겨집니다.</b>\r\n<br>30일 뒤에는 완전히 삭제됩니다.");
  dialog.m_strIconPath = _T("image/common_ico_error.png");
  dialog.m_strNote = _T("공유된 파일은 다른 사람에게서도 사라집니다.");
  dialog.m_strItemName = _T("2026년 하반기 사업 계획과 예산 편성안 최종 검토본 수정");
  dialog.m_strItemSuffix = _T(".docx");
  dialog.m_nWidth = 420;
  dialog.AddButton(_T("삭제"), 1);
  dialog.AddButton(_T("취소"), 2);
  Platform::Pixels shot;
  bool taken = false;
  RunScript(dialog, [&](ctest::Scripted<COrbCommonDlg>& d) {
    taken = ctest::TakeDialog(desktop.display(), d, &shot);
    // Stops the script here, since the checks below would otherwise index a shot that was never
    // filled.
    ASSERT_TRUE(taken);
    EXPECT_TRUE(Platform::SavePng(shot, "common-dialog-notice.png"));
    const CRect icon = RectIn(d.m_stcIcon, d);
    const COLORREF red = shot.At(icon.left + 20, icon.top + 4);
    EXPECT_GT(GetRValue(red), 200) << "the icon";
    EXPECT_LT(GetGValue(red), 120);
    EXPECT_GT(Ink(shot, RectIn(d.m_stcHeadline, d)), 20) << "the headline";
    const CRect message = RectIn(d.m_stcMessage, d);
    // The message has two lines, so halving its rectangle puts the bold one above the middle and
    // the one after the break below it. Ink in both halves shows that the markup was split and not
    // drawn as one line.
    const int middle = (message.top + message.bottom) / 2;
    EXPECT_GT(Ink(shot, {message.left, message.top, message.right, middle}), 20) << "the bold line";
    EXPECT_GT(Ink(shot, {message.left, middle, message.right, message.bottom}), 20) << "the line after the break";
    // Text cut off by a control that is too low would leave ink in its last two rows.
    EXPECT_EQ(Ink(shot, {message.left, message.bottom - 2, message.right, message.bottom}), 0) << "not cut";
    EXPECT_GT(Ink(shot, RectIn(d.m_stcNote, d)), 10) << "the note";
    // The threshold of 200 also counts pixels with a green value of 160 to 199, which the default
    // would pass over.
    EXPECT_GT(Ink(shot, RectIn(d.m_stcNoteIcon, d), 200), 10) << "the note icon";
    CString item;
    d.m_stcItem.GetWindowText(item);
    // Seven characters are the five of ".docx" and two dots before them, so this holds for an
    // ellipsis of two dots or more.
    EXPECT_TRUE(item.Right(7) == CString(_T("...docx"))) << "elided before its suffix";
    EXPECT_GT(Ink(shot, RectIn(d.m_stcItem, d)), 20);
    EXPECT_GT(Ink(shot, RectIn(d.m_btnFirst, d)), 5) << "the first button";
    EXPECT_GT(Ink(shot, RectIn(d.m_btnSecond, d)), 5) << "the second button";
    // The buttons run from right to left: the first one added stands to the right of the second.
    EXPECT_GT(RectIn(d.m_btnFirst, d).left, RectIn(d.m_btnSecond, d).right);
    CRect client;
    d.GetClientRect(&client);
    // The line is looked for 55 pixels above the bottom edge, halfway across. The frame is read in
    // the leftmost column at half height, away from the corners.
    EXPECT_EQ(shot.At(client.Width() / 2, client.bottom - 55), d.m_clrLine) << "the line above the buttons";
    EXPECT_EQ(shot.At(0, client.Height() / 2), RGB(0x11, 0x11, 0x11)) << "the frame";
  });
  EXPECT_TRUE(taken);
}

TEST(DialogScreenshot, CodeEntryWithTwoMaskedInputsAndTheMismatchLine) {
  X11Test::Desktop desktop(800, 600);
  ASSERT_TRUE(desktop.ready()) << desktop.Describe();
  ctest::Scripted<COrbCommonDlg> dialog;
  dialog.m_strCaption = _T("Kelmo Drive");
  dialog.m_strHeadline = _T("잠금 비밀번호 변경");
  dialog.m_bInputMode = dialog.m_bShowInput1 = dialog.m_bShowInput2 = TRUE;
  dialog.m_bInput1Masked = dialog.m_bInput2Masked = TRUE;
  dialog.m_strInput1Hint = _T("새 비밀번호 (숫자 6자리)");
  dialog.m_strInput2Hint = _T("새 비밀번호 확인");
  dialog.m_nInput1MaxLen = dialog.m_nInput2MaxLen = 6;
  dialog.m_nInputFilter = 1;
  bool taken = false;
  RunScript(dialog, [&](ctest::Scripted<COrbCommonDlg>& d) {
    // Nothing sets the focus before this, so the test also relies on the first input having it
    // when the dialog opens.
    Type(u"135790");
    d.m_edtInput2.SetFocus();
    // Both codes have the full six digits and differ only in the last one, so the comparison is
    // the only thing left to refuse them.
    Type(u"135791");
    // This is the message a click on the button would send to its parent. SendMessage returns
    // after the handler has run, so the mismatch is already shown when the next lines look for it.
    d.SendMessage(WM_COMMAND, MAKEWPARAM(COrbCommonDlg::kFirstButtonId, BN_CLICKED),
                  reinterpret_cast<LPARAM>(d.m_btnFirst.m_hWnd));
    d.m_edtInput1.SetFocus();  // the first input shows its bullets, the second its hint
    // The hint is back although six digits were typed, which shows that the mismatch emptied the
    // second input.
    EXPECT_TRUE(d.m_edtInput2.IsShowingHint());
    CString errorText;
    d.m_stcError.GetWindowText(errorText);
    EXPECT_EQ(errorText, COrbCommonDlg::kMismatchText);
    Platform::Pixels shot;
    taken = ctest::TakeDialog(desktop.display(), d, &shot);
    ASSERT_TRUE(taken);
    EXPECT_TRUE(Platform::SavePng(shot, "common-dialog-code.png"));
    // With the threshold at 120, lighter grey pixels don't count as bullets.
    EXPECT_GT(Ink(shot, RectIn(d.m_edtInput1, d), 120), 20) << "the bullets";
    const CRect second = RectIn(d.m_edtInput2, d);
    // Read on the control's left edge, five rows down, so that the sample hits the frame's side
    // and not its corner.
    EXPECT_EQ(shot.At(second.left, second.top + 5), COrbEdit::kErrorColour) << "the second input's error frame";
    const CRect error = RectIn(d.m_stcError, d);
    int red = 0;
    for (int y = error.top; y < error.bottom; ++y)
      for (int x = error.left; x < error.right; ++x) {
        const COLORREF p = shot.At(x, y);
        // All three channels are needed to single out red: white passes on red but fails on green,
        // and black fails on red.
        red += GetRValue(p) > 180 && GetGValue(p) < 120 && GetBValue(p) < 120;
      }
    EXPECT_GT(red, 10) << "the red mismatch line";
    EXPECT_TRUE(d.m_stcWarningIcon.IsWindowVisible());
  });
  EXPECT_TRUE(taken);
}

TEST(DialogScreenshot, CountdownButtonReadsItsTextWithTheSecondsLeft) {
  X11Test::Desktop desktop(800, 600);
  ASSERT_TRUE(desktop.ready()) << desktop.Describe();
  ctest::Scripted<COrbCommonTimerDlg> dialog(nullptr, 10, 2);
  dialog.m_strCaption = _T("Kelmo Drive");
  dialog.m_strMessage = _T("파일을 전송하고 있습니다.\r\n전송을 멈추고 종료할까요?");
  dialog.m_nWidth = 480;
  dialog.AddButton(_T("종료"), 1);
  dialog.AddButton(_T("계속"), 2);
  bool taken = false;
  RunScript(dialog, [&](ctest::Scripted<COrbCommonTimerDlg>& d) {
    // The seconds come from here on: a slow start may have let the real
    // timer count one already.
    d.KillTimer(COrbCommonTimerDlg::kCountdownTimer);
    // Read after the timer is stopped, so it can't change underneath. From a count of 10 the three
    // ticks below give 7; if a real tick has already made it 9, they give 6, and the expected text
    // follows.
    const int left = d.m_nSecondsLeft - 3;
    // Each SendMessage runs the tick handler before it returns, so no waiting or pumping is needed
    // between them.
    for (int i = 0; i < 3; ++i) d.SendMessage(WM_TIMER, COrbCommonTimerDlg::kCountdownTimer);
    CString expected;
    expected.Format(_T("계속(%d)"), left);
    EXPECT_EQ(d.m_btnSecond.m_strText, expected);
    Platform::Pixels shot;
    taken = ctest::TakeDialog(desktop.display(), d, &shot);
    ASSERT_TRUE(taken);
    EXPECT_TRUE(Platform::SavePng(shot, "common-dialog-timer.png"));
    const CRect button = RectIn(d.m_btnSecond, d);
    CClientDC dc(&d.m_btnSecond);
    CFont font;
    // Built with the button's own height and face, so that measuring the text here gives the width
    // the button should have found. The comparison is exact, with no padding allowed for.
    font.CreateFont(d.m_btnSecond.m_nFontHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                    OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, 0, g_strUIFontFace);
    CFont* old = dc.SelectObject(&font);
    EXPECT_EQ(button.Width(), dc.GetTextExtent(expected).cx) << "the button took the new text's width";
    // The font is declared after the DC and so is destroyed first; it must be out of the DC by
    // then.
    dc.SelectObject(old);
    EXPECT_GT(Ink(shot, button), 10);
  });
  EXPECT_TRUE(taken);
}

// Raised by the dialog's thread; awaited in real time.
using Signal = testsupport::Flag;

// The circle's animation has drawn a frame.
class WatchedCircle : public CLoadingCircleDlg {
 public:
  // Links two waits: the dialog's thread raises it after a paint, and the bound task waits for it
  // before reading the display.
  Signal drawn;

 protected:
  // The order matters. The base class handles the tick first, UpdateWindow then forces the pending
  // paint, and only then is the flag raised, so a waiter never reads the display before a frame
  // was drawn. Ticks while the animation is hidden don't count.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    const LRESULT result = CLoadingCircleDlg::WindowProc(message, wParam, lParam);
    if (message == WM_TIMER && wParam == 0 && m_Animation.IsWindowVisible()) {
      m_Animation.UpdateWindow();
      drawn.Raise();
    }
    return result;
  }
};

// A plain window in one flat colour, which makes it easy to tell where the circle lets it through.
// Returning 1 reports the background as erased, so no default brush is painted over it.
class Backdrop : public CWnd {
 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_ERASEBKGND) {
      CRect client;
      GetClientRect(&client);
      CDC::FromHandle(reinterpret_cast<HDC>(wParam))->FillSolidRect(&client, RGB(200, 60, 60));
      return 1;
    }
    return CWnd::WindowProc(message, wParam, lParam);
  }
};

TEST(DialogScreenshot, LoadingCircleOverAColouredWindowIsSeeThroughInItsKeyColour) {
  X11Test::Desktop desktop(800, 600);
  ASSERT_TRUE(desktop.ready()) << desktop.Describe();
  Backdrop backdrop;
  ASSERT_TRUE(backdrop.CreateEx(0, nullptr, u"backdrop", WS_POPUP | WS_VISIBLE, 100, 100, 200, 120, nullptr, nullptr));
  // The backdrop is painted before the circle opens, so the see-through parts have its colour to
  // show.
  backdrop.UpdateWindow();
  ASSERT_TRUE(Platform::X11::SyncWindow(backdrop.m_hWnd));
  WatchedCircle circle;
  circle.m_ptPos = {170, 130};
  Platform::Pixels shot;
  bool taken = false;
  // The task does the reading while DoModal holds the test's own thread. If the wait of up to 20
  // seconds fails, the ASSERT leaves only this lambda and the flag stays false, which the test
  // catches after DoModal.
  circle.BindTask([&](CLoadingCircleDlg::CancellationToken&) {
    ASSERT_TRUE(circle.drawn.Wait(std::chrono::seconds(20)));
    // Both reads write to the same shot, so the second one stays: the 200 x 120 screen area of the
    // backdrop. The first has to succeed but its pixels are replaced. Reading the screen is what
    // shows the circle and the window behind it together.
    taken = X11Test::ReadWindow(desktop.display(), circle.m_hWnd, &shot) &&
            X11Test::ReadScreen(desktop.display(), {100, 100, 300, 220}, &shot);
  });
  EXPECT_EQ(circle.DoModal(), 1);
  ASSERT_TRUE(taken);
  EXPECT_TRUE(Platform::SavePng(shot, "loading-circle.png"));
  // At a scale of 1.0 the side is 30, so the ring's middle is read at (85, 45) in the shot. The
  // corner offset below is the circle's screen position (170, 130) less the area's origin (100,
  // 100).
  const int side = static_cast<int>(30 * GetThemeInfo().m_fDpiScale);
  const POINT o{70, 30};  // the circle's corner in the shot
  EXPECT_EQ(shot.At(o.x + side / 2, o.y + side / 2), RGB(200, 60, 60)) << "the middle of the ring shows the window";
  EXPECT_EQ(shot.At(o.x + 1, o.y + 1), RGB(200, 60, 60)) << "a corner too";
  int blue = 0;
  // The backdrop has a blue value of only 60, so it can't be counted as a dot.
  for (int y = o.y; y < o.y + side; ++y)
    for (int x = o.x; x < o.x + side; ++x) blue += GetBValue(shot.At(x, y)) > 200 && GetRValue(shot.At(x, y)) < 150;
  EXPECT_GT(blue, 5) << "the dots";
  EXPECT_EQ(shot.At(5, 5), RGB(200, 60, 60));
}

TEST(DialogScreenshot, PercentBarSwitchesTextColourAtItsEdge) {
  X11Test::Desktop desktop(800, 600);
  ASSERT_TRUE(desktop.ready()) << desktop.Describe();
  ctest::ControlHost host(120, 60);
  COrbProgressCtrl bar;
  // The bar is 100 pixels wide, which makes one percent one pixel.
  bar.Create(WS_CHILD | WS_VISIBLE, CRect(10, 10, 110, 50), &host, 1176);
  CFont font;
  CreateUIFont(font, 24, FW_BOLD, g_strUIFontFace);
  bar.SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(font.GetSafeHandle()));
  bar.SendMessage(PBM_SETBARCOLOR, 0, GetThemeInfo().GetColor(9));
  bar.SendMessage(CCM_SETBKCOLOR, 0, GetThemeInfo().GetColor(14));
  bar.SendMessage(PBM_ORB_SETTEXTCOLOR, 0, RGB(34, 34, 34));
  bar.SendMessage(PBM_ORB_SETTEXTONBARCOLOR, 0, RGB(255, 255, 255));
  bar.SendMessage(PBM_ORB_SETSHOWPERCENT, 1);
  bar.SendMessage(PBM_SETPOS, 40);
  ASSERT_TRUE(Platform::X11::SyncWindow(host.m_hWnd));
  // The host is painted first and the bar after it, so the bar's own pixels are the last ones
  // drawn.
  host.Invalidate();
  host.UpdateWindow();
  bar.Invalidate();
  bar.UpdateWindow();
  ctest::Pump();
  Platform::Pixels shot;
  ASSERT_TRUE(X11Test::ReadWindow(desktop.display(), host.m_hWnd, &shot));
  EXPECT_TRUE(Platform::SavePng(shot, "progress-percent.png"));
  // The bar starts at x = 10 and 40 percent is 40 pixels, so pixel 49 is the last in the bar
  // colour and pixel 50 the first of the background. Row 12 lies near the top edge, clear of the
  // centred text.
  const int edge = 10 + 40;
  EXPECT_EQ(shot.At(edge - 1, 12), GetThemeInfo().GetColor(9)) << "the bar ends at 40 %";
  EXPECT_EQ(shot.At(edge, 12), GetThemeInfo().GetColor(14));
  // "40%" centred: white over the bar, dark past its edge.
  int white = 0, dark = 0;
  // The loops stay two pixels inside the bar's rectangle, so its rim isn't counted. Left of the
  // edge only pure white counts, which leaves out blended glyph borders; right of it the text
  // colour of 34 is well below 90.
  for (int y = 12; y < 48; ++y) {
    for (int x = 12; x < edge; ++x) white += shot.At(x, y) == kWhite;
    for (int x = edge; x < 108; ++x) dark += GetGValue(shot.At(x, y)) < 90;
  }
  EXPECT_GT(white, 20);
  EXPECT_GT(dark, 5) << "the text runs on past the edge in the other colour";
}

TEST(DialogScreenshot, MarqueeDialog) {
  X11Test::Desktop desktop(800, 600);
  ASSERT_TRUE(desktop.ready()) << desktop.Describe();
  ctest::Scripted<CProgressDlg> dialog;
  dialog.m_strTitle = _T("휴지통");
  dialog.m_strHeading = _T("휴지통을 비우는 중입니다");
  dialog.m_strMessage = _T("잠시만 기다려 주세요.");
  bool taken = false;
  RunScript(dialog, [&](ctest::Scripted<CProgressDlg>& d) {
    // Stopped before the position is set, since a later tick would move the block away from 60.
    d.m_Progress.KillTimer(COrbProgressCtrl::kMarqueeTimer);  // held still for the picture
    d.m_Progress.SendMessage(PBM_SETPOS, 60);
    Platform::Pixels shot;
    taken = ctest::TakeDialog(desktop.display(), d, &shot);
    ASSERT_TRUE(taken);
    EXPECT_TRUE(Platform::SavePng(shot, "progress-marquee.png"));
    const CRect bar = RectIn(d.m_Progress, d);
    const COLORREF barColour = GetThemeInfo().GetColor(9), back = GetThemeInfo().GetColor(14);
    // A block of 20 % ending at 60 % of the bar.
    const int end = bar.left + bar.Width() * 60 / 100, start = end - (20 * bar.Width() + 50) / 100;
    // The four samples lie two pixels to either side of the block's ends, so a rounding difference
    // of one pixel doesn't matter.
    EXPECT_EQ(shot.At(start - 2, bar.top + 5), back);
    EXPECT_EQ(shot.At(start + 2, bar.top + 5), barColour);
    EXPECT_EQ(shot.At(end - 2, bar.top + 5), barColour);
    EXPECT_EQ(shot.At(end + 2, bar.top + 5), back);
    EXPECT_FALSE(d.m_Animation.IsWindowVisible()) << "no image in marquee mode";
    EXPECT_GT(Ink(shot, RectIn(d.m_stHeading, d)), 20) << "the heading";
    EXPECT_TRUE(d.m_stMessage.IsWindowVisible());
  });
  EXPECT_TRUE(taken);
}

}  // namespace
