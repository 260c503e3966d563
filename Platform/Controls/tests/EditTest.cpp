// The edit control driven by injected keys and clicks.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ControlTestSupport.h"
#include "Platform/Controls.h"
#include "Platform/Gdi.h"
#include "Platform/Gdi/Capture.h"
#include "Platform/Window/tests/ClipboardText.h"

using namespace ControlTest;

namespace {

constexpr int kEditId = 77;

class EditTest : public ::testing::Test {
 protected:
  // The window goes first, while the recording parent is still in place for its last messages.
  // Some tests have already destroyed it, hence the check. The clipboard source is reset so that
  // it does not leak into the next test.
  void TearDown() override {
    if (IsWindow(parentWindow)) DestroyWindow(parentWindow);
    Drain();
    CurrentParent() = nullptr;
    Platform::SetClipboardSource(nullptr);
  }
  HWND MakeEdit(DWORD style = 0, LPCWSTR text = u"") {
    parentWindow = MakeParent(parent);
    HWND edit = CreateWindowExW(0, u"Edit", text, WS_CHILD | WS_VISIBLE | style, 10, 10, 200, 24, parentWindow,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(kEditId)), nullptr, nullptr);
    SetFocus(edit);
    Drain();
    // Creating and focusing the edit sends messages of its own. Dropping them lets a test compare
    // Codes() with just what its own input caused.
    parent.seen.clear();
    return edit;
  }
  // The low and high ends of the selection; both are equal when there is only a caret.
  static std::pair<DWORD, DWORD> Selection(HWND edit) {
    DWORD start = 0, end = 0;
    SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    return {start, end};
  }

  Parent parent;
  HWND parentWindow = nullptr;
};

TEST_F(EditTest, TypingInsertsAtTheCaretAndTellsTheParent) {
  HWND edit = MakeEdit();
  Type(u"abc");
  EXPECT_EQ(TextOf(edit), u"abc");
  EXPECT_EQ(Selection(edit), std::make_pair(DWORD{3}, DWORD{3}));
  // Each typed character gives one update and then one change, so three characters make six codes
  // in this order.
  const std::vector<WORD> once{EN_UPDATE, EN_CHANGE};
  std::vector<WORD> expected;
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), once.begin(), once.end());
  EXPECT_EQ(parent.Codes(), expected);

  // Left moves the caret from 3 to 2 and Backspace takes the b, leaving "ac" with the caret at 1,
  // where the x goes in.
  Key(VK_LEFT);
  Key(VK_BACK);
  Type(u"x");
  EXPECT_EQ(TextOf(edit), u"axc");
  Key(VK_HOME);
  Key(VK_DELETE);
  EXPECT_EQ(TextOf(edit), u"xc");
}

// Typing over a full selection must replace it as one edit, so "old text" becomes "n" and not "old
// textn".
TEST_F(EditTest, ControlAThenTypingReplacesAll) {
  HWND edit = MakeEdit(0, u"old text");
  Chord(VK_CONTROL, 'A');
  EXPECT_EQ(Selection(edit), std::make_pair(DWORD{0}, DWORD{8}));
  EXPECT_EQ(TextOf(edit), u"old text");  // Ctrl+A's WM_CHAR adds nothing
  Type(u"n");
  EXPECT_EQ(TextOf(edit), u"n");
}

TEST_F(EditTest, ShiftArrowsSelectAndEmSetSelTakesMinusOne) {
  HWND edit = MakeEdit(0, u"hello");
  SendMessageW(edit, EM_SETSEL, 0, -1);
  EXPECT_EQ(Selection(edit), std::make_pair(DWORD{0}, DWORD{5}));
  // A start of -1 drops the selection. The test checks that both ends meet, not where the caret is
  // left.
  SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(-1), 0);
  EXPECT_EQ(Selection(edit).first, Selection(edit).second);
  SendMessageW(edit, EM_SETSEL, 1, 1);
  // Shift stays down over both arrows, so the end at 1 stays put while the other moves to 3.
  Platform::Input::PressKey(VK_SHIFT, true);
  Key(VK_RIGHT);
  Key(VK_RIGHT);
  Platform::Input::PressKey(VK_SHIFT, false);
  EXPECT_EQ(Selection(edit), std::make_pair(DWORD{1}, DWORD{3}));
  SendMessageW(edit, EM_SETSEL, 2, 99);  // past the end: the end
  EXPECT_EQ(Selection(edit), std::make_pair(DWORD{2}, DWORD{5}));
}

// Every case starts from a new edit with its own text, selection and limit, then pastes once and
// checks both the text and whether EN_MAXTEXT was sent.
TEST_F(EditTest, ControlVPastesOneLineWithinTheLimit) {
  struct Case {
    const char* name;
    std::u16string start;
    int selStart, selEnd;
    // Without a value the clipboard has no text. The case for it selects everything first, to show
    // that an empty paste does not delete the selection.
    std::optional<std::u16string> clipboard;
    WPARAM limit;  // 0: the default
    std::u16string expected;
    bool maxText;
  };
  const Case cases[] = {
      {"at the caret", u"ab", 1, 1, u"XY", 0, u"aXYb", false},
      {"over the selection", u"abcd", 1, 3, u"Z", 0, u"aZd", false},
      {"first line only", u"", 0, 0, u"one\r\ntwo", 0, u"one", false},
      {"cut to the limit", u"ab", 2, 2, u"cdef", 4, u"abcd", true},
      {"full: nothing", u"abcd", 4, 4, u"e", 4, u"abcd", true},
      {"empty clipboard", u"ab", 0, 2, std::nullopt, 0, u"ab", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Static, so that the lambda below can read it without capturing anything. It is assigned anew
    // for each case.
    static std::optional<std::u16string> clip;
    clip = c.clipboard;
    Platform::SetClipboardSource([] { return Platform::ClipboardContents{clip, std::nullopt}; });
    HWND edit = MakeEdit(0, c.start.c_str());
    // The limit counts the whole text: with 4 and "ab" present, just "cd" of "cdef" fits.
    if (c.limit) SendMessageW(edit, EM_LIMITTEXT, c.limit, 0);
    SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(c.selStart), c.selEnd);
    Chord(VK_CONTROL, 'V');
    EXPECT_EQ(TextOf(edit), c.expected);
    const std::vector<WORD> codes = parent.Codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), WORD{EN_MAXTEXT}) > 0, c.maxText);
    // MakeEdit overwrites parentWindow, so TearDown could not destroy the windows of earlier
    // cases.
    DestroyWindow(parentWindow);
  }
}

// A limit of 3 lets the owner set 17 characters, yet stops typing at the third. The text is
// cleared in between so that typing starts with room.
TEST_F(EditTest, LimitBindsTheUserNotTheOwnersText) {
  HWND edit = MakeEdit(0, u"");
  SendMessageW(edit, EM_LIMITTEXT, 3, 0);
  SetWindowTextW(edit, u"longer than three");
  EXPECT_EQ(TextOf(edit), u"longer than three");
  SetWindowTextW(edit, u"");
  Type(u"abcd");
  EXPECT_EQ(TextOf(edit), u"abc");
}

TEST_F(EditTest, ReadOnlyTakesNoInputButSelects) {
  HWND edit = MakeEdit(ES_READONLY, u"fixed");
  Platform::SetClipboardSource([] { return Platform::ClipboardContents{u"pasted", std::nullopt}; });
  Type(u"x");
  Key(VK_BACK);
  Chord(VK_CONTROL, 'V');
  EXPECT_EQ(TextOf(edit), u"fixed");
  Chord(VK_CONTROL, 'A');
  EXPECT_EQ(Selection(edit), std::make_pair(DWORD{0}, DWORD{5}));
  // Neither the refused input nor the selecting may send the parent a command.
  EXPECT_TRUE(parent.Codes().empty());
}

// Covers both ways in, keys and messages, and the styles that forbid part of it: a password edit
// gives nothing away and is not cut, while a read-only edit can be copied but not cut.
TEST_F(EditTest, CopyAndCutPutTheSelectionOnTheClipboard) {
  enum class How { keys, message };
  struct Case {
    const char* name;
    DWORD style;
    bool cut;
    How how;
    // An end of -1 selects to the end of the text.
    int selStart, selEnd;
    std::u16string clipboard, text;  // afterwards
  };
  const Case cases[] = {
      {"Ctrl+C", 0, false, How::keys, 1, 3, u"el", u"hello"},
      {"Ctrl+X", 0, true, How::keys, 1, 3, u"el", u"hlo"},
      {"WM_COPY", 0, false, How::message, 0, -1, u"hello", u"hello"},
      {"WM_CUT", 0, true, How::message, 3, 5, u"lo", u"hel"},
      {"nothing selected", 0, true, How::keys, 2, 2, u"before", u"hello"},
      {"password copy", ES_PASSWORD, false, How::keys, 0, -1, u"before", u"hello"},
      {"password cut", ES_PASSWORD, true, How::message, 0, -1, u"before", u"hello"},
      {"read-only copy", ES_READONLY, false, How::keys, 0, 2, u"he", u"hello"},
      {"read-only cut", ES_READONLY, true, How::keys, 0, 2, u"before", u"hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A known text is put there first, so a copy or cut that must do nothing is recognised by
    // "before" still being on the clipboard.
    ClipboardTest::PutText(u"before");
    HWND edit = MakeEdit(c.style, u"hello");
    SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(c.selStart), c.selEnd);
    if (c.how == How::keys) Chord(VK_CONTROL, c.cut ? 'X' : 'C');
    else SendMessageW(edit, c.cut ? WM_CUT : WM_COPY, 0, 0);
    EXPECT_EQ(ClipboardTest::Text(), c.clipboard);
    EXPECT_EQ(TextOf(edit), c.text);
    DestroyWindow(parentWindow);
  }
}

// The two edits share one parent. The caret is put between the brackets of the second, so the
// result shows that the paste lands at the caret and that the first edit was emptied.
TEST_F(EditTest, CutInOneEditPastesInAnother) {
  HWND from = MakeEdit(0, u"moved");
  HWND to = CreateWindowExW(0, u"Edit", u"[]", WS_CHILD | WS_VISIBLE, 10, 50, 200, 24, parentWindow, nullptr,
                            nullptr, nullptr);
  Chord(VK_CONTROL, 'A');
  Chord(VK_CONTROL, 'X');
  SetFocus(to);
  SendMessageW(to, EM_SETSEL, 1, 1);
  Chord(VK_CONTROL, 'V');
  EXPECT_EQ(TextOf(from), u"");
  EXPECT_EQ(TextOf(to), u"[moved]");
}

TEST_F(EditTest, PasswordShowsBulletsWhileTheTextStaysReadable) {
  HWND secret = MakeEdit(ES_PASSWORD);
  EXPECT_EQ(SendMessageW(secret, EM_GETPASSWORDCHAR, 0, 0), kEditBullet);
  Type(u"pw1");
  EXPECT_EQ(TextOf(secret), u"pw1");
  // Focus moves away so that no caret is drawn into the picture. The edit it is compared with is
  // never focused either.
  SetFocus(parentWindow);
  UpdateWindow(secret);
  Platform::Pixels shown;
  ASSERT_TRUE(Platform::CaptureWindow(secret, false, &shown));

  // The same control showing three bullets as its text draws the same.
  HWND plain = CreateWindowExW(0, u"Edit", u"\u25CF\u25CF\u25CF", WS_CHILD | WS_VISIBLE, 10, 50, 200, 24,
                               parentWindow, nullptr, nullptr, nullptr);
  UpdateWindow(plain);
  Platform::Pixels bullets;
  ASSERT_TRUE(Platform::CaptureWindow(plain, false, &bullets));
  // Equal pixels show that exactly three bullets are drawn, in the same place as ordinary text.
  // Both edits have the same size and style apart from the password bit.
  EXPECT_EQ(shown.argb, bullets.argb);

  // The text was kept all along, so turning the character off must change the picture without new
  // input.
  SendMessageW(secret, EM_SETPASSWORDCHAR, 0, 0);  // off: the text itself
  UpdateWindow(secret);
  Platform::Pixels clear;
  ASSERT_TRUE(Platform::CaptureWindow(secret, false, &clear));
  EXPECT_NE(clear.argb, bullets.argb);
}

// The edit is focused by MakeEdit, whose own EN_SETFOCUS is already cleared, so leaving and
// returning give exactly these two codes. Both must carry the edit's id in the low word.
TEST_F(EditTest, FocusChangesReachTheParent) {
  HWND edit = MakeEdit();
  SetFocus(parentWindow);
  SetFocus(edit);
  EXPECT_EQ(parent.Codes(), (std::vector<WORD>{EN_KILLFOCUS, EN_SETFOCUS}));
  for (const auto& [message, wParam] : parent.seen)
    if (message == WM_COMMAND) EXPECT_EQ(LOWORD(wParam), kEditId);
}

// An editable field asks for its colours with WM_CTLCOLOREDIT, while a read-only or disabled one
// asks with WM_CTLCOLORSTATIC.
TEST_F(EditTest, ColourMessageFollowsTheState) {
  struct Case {
    DWORD style;
    bool enabled;
    UINT expected;
  };
  for (const Case& c : {Case{0, true, WM_CTLCOLOREDIT}, Case{ES_READONLY, true, WM_CTLCOLORSTATIC},
                        Case{0, false, WM_CTLCOLORSTATIC}}) {
    SCOPED_TRACE(c.style);
    HWND edit = MakeEdit(c.style, u"text");
    static HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    parent.handler = [&](UINT message, WPARAM, LPARAM, LRESULT& result) {
      // Only the expected message gets the red brush, so a red background proves that this message
      // was the one sent.
      if (message != c.expected) return false;
      result = reinterpret_cast<LRESULT>(red);
      return true;
    };
    EnableWindow(edit, c.enabled);
    InvalidateRect(edit, nullptr, TRUE);
    UpdateWindow(edit);
    Platform::Pixels pixels;
    ASSERT_TRUE(Platform::CaptureWindow(edit, false, &pixels));
    // A point near the top right corner, away from the short text, so it shows the background.
    EXPECT_EQ(pixels.At(pixels.width - 3, 2), RGB(255, 0, 0));
    // The handler refers to this case's variables and must not outlive the loop's pass.
    parent.handler = nullptr;
    DestroyWindow(parentWindow);
  }
}

TEST_F(EditTest, ClickPlacesTheCaretAndTheTextRectangleMovesIt) {
  HWND edit = MakeEdit(0, u"iiiiiiii");
  // Moves the left edge of the text to 40, so that a click at 20 is inside the control but left of
  // the text.
  RECT inner{40, 0, 200, 24};
  SendMessageW(edit, EM_SETRECTNP, 0, reinterpret_cast<LPARAM>(&inner));
  RECT got{};
  SendMessageW(edit, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&got));
  EXPECT_EQ(got.left, 40);
  POINT left{20, 12};  // left of the text rectangle: the start
  ClientToScreen(edit, &left);
  ClickAt(left);
  EXPECT_EQ(Selection(edit), std::make_pair(DWORD{0}, DWORD{0}));
  // Eight narrow letters starting at 40 end well before 190, so the click is past the last one and
  // the caret goes to 8.
  POINT right{190, 12};  // past the text: the end
  ClientToScreen(edit, &right);
  ClickAt(right);
  EXPECT_EQ(Selection(edit), std::make_pair(DWORD{8}, DWORD{8}));
}

}  // namespace
