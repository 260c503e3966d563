// The input field: the hint stands for an empty input, a masked input
// shows its hint plainly and typed text as bullets, the frame's colour by
// state, and Ctrl+A.
#include <gtest/gtest.h>

#include "controls/OrbEdit.h"
#include "ControlHost.h"
#include "Platform/Gdi/Capture.h"
#include "Scripted.h"

namespace {

constexpr DWORD kStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL;

// The field under test, and a plain one that takes the focus away from it. The host is declared
// first and so outlives both fields when the fixture is destroyed.
struct Fixture {
  ctest::ControlHost host{400, 200};
  COrbEdit edit{_T("코드 입력")};
  CEdit other;
  Fixture() {
    // 200 by 34 pixels, from which the frame's points in the colour test follow.
    edit.Create(kStyle, CRect(10, 10, 210, 44), &host, 100);
    other.Create(kStyle, CRect(10, 60, 210, 94), &host, 101);
    host.SetForegroundWindow();
    // Each test starts with the focus elsewhere, so the field begins with its hint.
    other.SetFocus();
  }
  // The window's own text. While the hint is shown this is the hint, not an empty string.
  CString Text() const {
    CString text;
    edit.GetWindowText(text);
    return text;
  }
};

TEST(OrbEdit, TypingExactlyTheHintBehavesAsEmpty) {
  Fixture f;
  EXPECT_EQ(f.Text(), CString(_T("코드 입력"))) << "shown once set up";
  EXPECT_TRUE(f.edit.IsShowingHint());
  f.edit.SetFocus();
  EXPECT_EQ(f.Text(), CString()) << "focus clears the hint";
  f.other.SetFocus();
  EXPECT_EQ(f.Text(), CString(_T("코드 입력"))) << "left empty: the hint again";

  // The user types the hint's text itself: it is taken as the hint.
  f.edit.SetFocus();
  // Focus has emptied the field, so afterwards it holds exactly the hint's text.
  f.edit.ReplaceSel(_T("코드 입력"));
  f.other.SetFocus();
  EXPECT_TRUE(f.edit.IsShowingHint());
  ctest::ClickAt(f.edit, CPoint(20, 10));
  ctest::Pump();
  EXPECT_EQ(f.Text(), CString()) << "cleared on the next click";

  f.edit.ReplaceSel(_T("  ab12 "));
  CString input;
  // The spaces around the input are dropped and the length left is returned: 4 for ab12.
  EXPECT_EQ(f.edit.GetInputText(input), 4);
  EXPECT_EQ(input, CString(_T("ab12")));
  f.other.SetFocus();
  EXPECT_FALSE(f.edit.IsShowingHint()) << "text of its own stays";
}

TEST(OrbEdit, MaskedInputShowsItsHintPlainlyAndTypedTextAsBullets) {
  Fixture f;
  f.edit.m_bMasked = TRUE;
  // Set after m_bMasked, so the hint is put in place with masking already on.
  f.edit.SetHint(_T("비밀번호"));
  EXPECT_EQ(f.edit.GetPasswordChar(), 0) << "the hint is readable";
  f.edit.SetFocus();
  // The bullet is back as soon as the hint is cleared, before the first key can appear in plain
  // text.
  EXPECT_EQ(f.edit.GetPasswordChar(), COrbEdit::kBullet);
  ctest::Key('A');
  ctest::Key('7');
  CString text;
  f.edit.GetWindowText(text);
  // Only the drawing is masked, the window's text keeps the real characters.
  EXPECT_EQ(text, CString(_T("a7")));
  EXPECT_EQ(f.edit.GetPasswordChar(), COrbEdit::kBullet);
  f.other.SetFocus();
  EXPECT_EQ(f.edit.GetPasswordChar(), COrbEdit::kBullet) << "typed text stays masked";
  f.edit.SetFocus();
  f.edit.SetSel(0, -1);
  f.edit.Clear();
  f.other.SetFocus();
  EXPECT_TRUE(f.edit.IsShowingHint());
  EXPECT_EQ(f.edit.GetPasswordChar(), 0);
}

TEST(OrbEdit, FrameAndTextColoursFollowTheState) {
  // The colours are COLORREF values, with blue in the high byte and red in the low one. 0xD97737
  // is red 37, green 77, blue D9, and 0xF10000 is blue alone.
  struct Case {
    const char* name;
    bool error, focused, readOnly, disabled;
    COLORREF frame;
  } cases[] = {
      {"plain", false, false, false, false, 0xD9D9D9},
      {"focused", false, true, false, false, 0xD97737},
      {"read-only focused", false, true, true, false, 0xD9D9D9},
      {"error", true, false, false, false, 0xF10000},
      {"focused error", true, true, false, false, 0xF10000},
      {"disabled", false, false, false, true, 0xD9D9D9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.edit.m_crDisabledBack = RGB(240, 240, 240);
    // The focus clears the hint first, so the field holds only the typed letters when the states
    // are applied.
    f.edit.SetFocus();
    f.edit.ReplaceSel(_T("WWWW"));
    f.edit.m_bError = c.error;
    f.edit.SetReadOnly(c.readOnly);
    f.edit.EnableWindow(!c.disabled);
    (c.focused ? static_cast<CWnd&>(f.edit) : static_cast<CWnd&>(f.other)).SetFocus();
    // m_bError is a plain field and setting it repaints nothing, so the repaint is asked for here.
    f.edit.Invalidate();
    f.edit.UpdateWindow();
    Platform::Pixels shot;
    ASSERT_TRUE(Platform::CaptureWindow(f.edit.m_hWnd, true, &shot));
    ASSERT_EQ(shot.width, 200);
    // The top left corner and a point each on the right, bottom and left edges: 199 is the last
    // column, 33 the last row.
    for (POINT p : {POINT{0, 0}, POINT{199, 17}, POINT{100, 33}, POINT{0, 20}})
      EXPECT_EQ(shot.At(p.x, p.y), c.frame) << p.x << "," << p.y;
    const COLORREF back = c.disabled ? RGB(240, 240, 240) : RGB(255, 255, 255);
    EXPECT_EQ(shot.At(3, 3), back) << "inside the frame";
    // The text's darkest pixel: the error colour (0xF10000) in the error
    // state, no darker than the hint colour while disabled, else black.
    COLORREF darkest = back;
    // The outermost pixels are left out, or the frame, darker than the background, could be taken
    // for text.
    for (int y = 1; y < shot.height - 1; ++y)
      for (int x = 1; x < shot.width - 1; ++x) {
        const COLORREF p = shot.At(x, y);
        if (GetRValue(p) + GetGValue(p) + GetBValue(p) < GetRValue(darkest) + GetGValue(darkest) + GetBValue(darkest))
          darkest = p;
      }
    ASSERT_NE(darkest, back) << "the text is drawn";
    if (c.disabled) {
      // Smoothed letter edges are mixed with the background and so only lighter. The 2 leaves room
      // for rounding.
      EXPECT_GE(GetGValue(darkest), GetGValue(f.edit.m_crHint) - 2);
    } else if (c.error) {
      // The error colour has 241 in blue and 0 in red. Black or grey text would give a difference
      // near 0.
      EXPECT_GT(GetBValue(darkest) - GetRValue(darkest), 150);
    } else {
      EXPECT_LT(GetBValue(darkest), 60);
    }
  }
}

TEST(OrbEdit, CtrlASelectsAllAndIsConsumed) {
  Fixture f;
  f.edit.SetFocus();
  f.edit.ReplaceSel(_T("123456"));
  // The caret stands in the middle with nothing selected, so both ends of the selection have to
  // move.
  f.edit.SetSel(2, 2);
  ctest::Key('A', true);
  int start = -1, end = -1;
  f.edit.GetSel(start, end);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, 6);
  CString text;
  f.edit.GetWindowText(text);
  EXPECT_EQ(text, CString(_T("123456"))) << "no 'a' typed";
}

}  // namespace
