// Code entry in the generic dialog: the filters on typed and pasted text,
// an over-long paste, a key typed into a full input, the match check of two
// inputs (never logging what was typed), and Enter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "controls/OrbCommonDlg.h"
#include "ControlHost.h"
#include "OrbCommon/tests/LegacyLogCapture.h"
#include "Platform/Win32/GlobalMemory.h"
#include "Scripted.h"

namespace {

using Dlg = ctest::Scripted<COrbCommonDlg>;

// Puts text on the clipboard for a later Ctrl+V. The size counts the closing zero, and after
// SetClipboardData the block belongs to the system, so it is not freed here.
void SetClipboard(const std::u16string& text) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(char16_t));
  std::memcpy(GlobalLock(block), text.c_str(), (text.size() + 1) * sizeof(char16_t));
  GlobalUnlock(block);
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  SetClipboardData(CF_UNICODETEXT, block);
  CloseClipboard();
}

// Pumps after each character, so the input's filter sees them one at a time and can change the
// message in between, unlike a paste, which arrives whole.
void Type(const std::u16string& text) {
  for (char16_t c : text) {
    Platform::Input::TypeCharacter(c);
    ctest::Pump();
  }
}

CString Error(COrbCommonDlg& d) {
  CString text;
  d.m_stcError.GetWindowText(text);
  return text;
}

CString Text(CEdit& edit) {
  CString text;
  edit.GetWindowText(text);
  return text;
}

// After EndDialog the window still exists until DoModal unwinds, so the handle alone does not
// tell. The modal flag is what shows that the dialog has not been asked to close.
bool Open(COrbCommonDlg& d) { return d.GetSafeHwnd() && (d.m_nFlags & WF_CONTINUEMODAL); }

// The flag for the second input also turns masking on for both, so these tests use either one
// plain input or a masked pair. Both inputs share one length limit.
void SetUpInputs(COrbCommonDlg& d, int filter, int length, bool second) {
  d.m_strMessage = _T("인증 번호를 입력하세요.");
  d.m_bInputMode = TRUE;
  d.m_bShowInput1 = TRUE;
  d.m_bShowInput2 = second;
  d.m_bInput1Masked = d.m_bInput2Masked = second;
  d.m_strInput1Hint = _T("새 비밀번호");
  d.m_strInput2Hint = _T("비밀번호 확인");
  d.m_nInput1MaxLen = d.m_nInput2MaxLen = length;
  d.m_nInputFilter = filter;
}

// Runs the script inside the modal dialog and returns the dialog's result, or -77 if the script
// left it open. A failed ASSERT leaves only the script's lambda, so the dialog still closes here
// and DoModal returns. A dialog that is already closing is left alone, so its own result survives.
int RunScript(Dlg& dialog, std::function<void(Dlg&)> script) {
  dialog.script = [script](Dlg& d) {
    script(d);
    if (Open(d)) d.EndDialog(-77);
  };
  return static_cast<int>(dialog.DoModal());
}

// The message reflects the latest input. "12a" ends with a refused letter and keeps its message,
// while in "가1" the accepted digit clears the one caused by the first character. A paste is judged
// as a whole, so "1a2가3" keeps 123 and still reports the refusal.
TEST(CodeEntry, FiltersKeepWhatTheyAllowAndSayWhy) {
  struct Case {
    int filter;
    const char16_t* typed;   // typed character by character
    const char16_t* pasted;  // or pasted with Ctrl+V
    const char16_t* kept;
    const CString* message;  // null: none
  } cases[] = {
      {1, u"12a", nullptr, u"12", &COrbCommonDlg::kDigitsOnlyText},
      {1, u"가1", nullptr, u"1", nullptr},
      {1, nullptr, u"1a2가3", u"123", &COrbCommonDlg::kDigitsOnlyText},
      {2, u"ab-", nullptr, u"ab", &COrbCommonDlg::kAlphanumericOnlyText},
      {2, u"가", nullptr, u"", &COrbCommonDlg::kAlphanumericOnlyText},
      {2, nullptr, u"x가y", u"xy", &COrbCommonDlg::kAlphanumericOnlyText},
      {3, u"a`", nullptr, u"a", &COrbCommonDlg::kPrintableOnlyText},
      {3, u"!한", nullptr, u"!", &COrbCommonDlg::kPrintableOnlyText},
      {3, u"a~b", nullptr, u"a~b", nullptr},
      {0, u"가나", nullptr, u"가나", nullptr},
      // Longer than the maximum once filtered: cut and said so.
      {1, nullptr, u"12345678", u"123456", &COrbCommonDlg::kTooLongText},
      {0, nullptr, u"abcdefgh", u"abcdef", &COrbCommonDlg::kTooLongText},
  };
  for (const Case& c : cases) {
    // Each case sets exactly one of the two texts, and the one that is null chooses the way of
    // entry below.
    const std::u16string input = c.typed ? c.typed : c.pasted;
    SCOPED_TRACE(std::string("filter ") + std::to_string(c.filter) + ": " + std::string(input.begin(), input.end()));
    Dlg dialog;
    SetUpInputs(dialog, c.filter, 6, false);
    RunScript(dialog, [&](Dlg& d) {
      ASSERT_EQ(CWnd::GetFocus(), &d.m_edtInput1);
      EXPECT_EQ(Error(d), CString()) << "a hint is no input to filter";
      if (c.typed) {
        Type(c.typed);
      } else {
        SetClipboard(c.pasted);
        ctest::Key('V', true);
      }
      EXPECT_EQ(Text(d.m_edtInput1), CString(c.kept));
      // The dialog's own copy of the text must follow the filtered content, not the raw input.
      EXPECT_EQ(d.m_strInput1Text, CString(c.kept));
      EXPECT_EQ(Error(d), c.message ? *c.message : CString());
      EXPECT_EQ(d.m_stcWarningIcon.IsWindowVisible() != 0, c.message != nullptr);
      // The warning icon goes with any message, but the input itself is marked as wrong only for
      // refused characters. Text that was merely cut is valid as it stands.
      EXPECT_EQ(d.m_edtInput1.m_bError != 0, c.message && c.message != &COrbCommonDlg::kTooLongText);
    });
  }
}

// Sends real key presses instead of characters. With a limit of 4, the fourth digit enables the
// first button, the fifth changes nothing but the message, and Backspace makes the input
// incomplete again.
TEST(CodeEntry, KeyTypedIntoAFullInputIsRefusedAndSaidSo) {
  Dlg dialog;
  SetUpInputs(dialog, 1, 4, false);
  RunScript(dialog, [&](Dlg& d) {
    // The virtual key codes of the digits equal their character codes, so the literals serve as
    // keys.
    for (UINT key : {'1', '2', '3', '4'}) ctest::Key(key);
    EXPECT_TRUE(d.m_btnFirst.IsWindowEnabled()) << "complete";
    EXPECT_EQ(Error(d), CString());
    ctest::Key('5');
    EXPECT_EQ(Text(d.m_edtInput1), CString(_T("1234")));
    EXPECT_EQ(Error(d), COrbCommonDlg::kTooLongText);
    for (UINT key : {VK_HOME, VK_END, VK_LEFT, VK_RIGHT}) ctest::Key(key);
    EXPECT_EQ(Error(d), COrbCommonDlg::kTooLongText) << "moving keys leave the message";
    ctest::Key(VK_BACK);
    EXPECT_EQ(Error(d), CString()) << "Backspace clears it";
    EXPECT_EQ(Text(d.m_edtInput1), CString(_T("123")));
    EXPECT_FALSE(d.m_btnFirst.IsWindowEnabled());
  });
}

// Walks through a failed and then a successful confirmation in one dialog. The second input opens
// once the first is full, the button needs both, and a mismatch clears only the second, so the
// user retypes just that one.
TEST(CodeEntry, MismatchEmptiesTheSecondInputAndKeepsTheDialogOpen) {
  LegacyLogCapture log({u"UI"});
  Dlg dialog;
  SetUpInputs(dialog, 1, 4, true);
  const int result = RunScript(dialog, [&](Dlg& d) {
    EXPECT_FALSE(d.m_edtInput2.IsWindowEnabled());
    Type(u"2580");
    ASSERT_TRUE(d.m_edtInput2.IsWindowEnabled());
    EXPECT_FALSE(d.m_btnFirst.IsWindowEnabled()) << "both inputs are needed";
    d.m_edtInput2.SetFocus();
    Type(u"2581");
    ASSERT_TRUE(d.m_btnFirst.IsWindowEnabled());
    CRect client;
    d.m_btnFirst.GetClientRect(&client);
    ctest::ClickAt(d.m_btnFirst, client.CenterPoint());
    ctest::Pump();
    ASSERT_TRUE(Open(d)) << "a mismatch keeps it open";
    EXPECT_EQ(Error(d), COrbCommonDlg::kMismatchText);
    EXPECT_EQ(Text(d.m_edtInput2), CString());
    EXPECT_TRUE(d.m_edtInput2.m_bError);
    EXPECT_FALSE(d.m_btnFirst.IsWindowEnabled());
    EXPECT_EQ(CWnd::GetFocus(), &d.m_edtInput2);
    // Leaving the emptied input puts its hint text back. If that change were taken for typing, the
    // dialog would react and move the focus again.
    d.m_edtInput1.SetFocus();
    ctest::Pump();
    EXPECT_EQ(CWnd::GetFocus(), &d.m_edtInput1) << "the hint coming back is no input and pulls no focus";
    EXPECT_TRUE(d.m_edtInput2.IsShowingHint());
    d.m_edtInput2.SetFocus();
    Type(u"2580");
    ASSERT_TRUE(d.m_btnFirst.IsWindowEnabled());
    ctest::Key(VK_RETURN);
  });
  EXPECT_EQ(result, 1) << "Enter is the first button";
  // The two confirmations, one by click and one by Enter, each log a line with "differ=", hence
  // the 2. The same pass over the log checks that neither typed code appears in it.
  int checks = 0;
  for (const auto& line : LegacyLogCapture::Take()) {
    EXPECT_EQ(line.message.find(u"2580"), std::u16string::npos);
    EXPECT_EQ(line.message.find(u"2581"), std::u16string::npos);
    checks += line.message.find(u"differ=") != std::u16string::npos;
  }
  EXPECT_EQ(checks, 2);
}

// Two kinds of case end at -77: those where the button is still disabled and Enter does nothing,
// and the mismatch, where Enter does act but the dialog refuses to close. The error text tells
// them apart.
TEST(CodeEntry, EnterActsOnlyWhileTheFirstButtonIsEnabled) {
  struct Case {
    const char* name;
    bool second;
    const char16_t* first;
    const char16_t* confirm;
    int result;  // -77: still open
  } cases[] = {
      {"incomplete", false, u"12", nullptr, -77},
      {"complete", false, u"1234", nullptr, 1},
      {"second incomplete", true, u"1234", u"12", -77},
      {"mismatch", true, u"1234", u"4321", -77},
      {"match", true, u"1234", u"1234", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dlg dialog;
    SetUpInputs(dialog, 1, 4, c.second);
    CString error;
    const int result = RunScript(dialog, [&](Dlg& d) {
      Type(c.first);
      if (c.confirm) {
        d.m_edtInput2.SetFocus();
        Type(c.confirm);
      }
      ctest::Key(VK_RETURN);
      // Read inside the script, because the label's window is gone once DoModal has returned.
      error = Error(d);
    });
    EXPECT_EQ(result, c.result);
    if (std::string(c.name) == "mismatch") {
      EXPECT_EQ(error, COrbCommonDlg::kMismatchText);
    }
  }
}

}  // namespace
