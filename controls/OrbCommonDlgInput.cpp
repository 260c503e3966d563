// Code entry of the generic dialog: one code of a fixed length, or a code
// and its confirmation, with input filters, the error line and the keys
// that pass.
#include "controls/OrbCommonDlg.h"

#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/ShellHelpers.h"
#include "OrbCommon/SystemInfo.h"
#include "Platform/Window.h"

const CString COrbCommonDlg::kDigitsOnlyText = _T("숫자만 사용할 수 있습니다.");
const CString COrbCommonDlg::kAlphanumericOnlyText = _T("숫자와 문자만 사용할 수 있습니다.");
const CString COrbCommonDlg::kPrintableOnlyText = _T("영문, 숫자, 일부 특수문자만 입력 가능합니다.");
const CString COrbCommonDlg::kTooLongText = _T("입력 가능한 최대 길이를 넘었습니다.");
const CString COrbCommonDlg::kMismatchText = _T("입력하신 비밀번호가 일치하지 않습니다.");

namespace {

// The sign bit means the key is down. The state belongs to the message being handled, so if Ctrl
// is released before V, the key-up of V no longer counts as a paste.
bool ControlDown() { return GetKeyState(VK_CONTROL) < 0; }

// Everything selected and scrolled into view, or the selection removed
// and the caret kept in view.
void SelectAll(COrbEdit& edit) { edit.SetSel(0, -1); }
void Deselect(COrbEdit& edit) { edit.SetSel(-1, 0); }

}  // namespace

CString COrbCommonDlg::InputText(const COrbEdit& edit) {
  // The hint is no input of the user's.
  if (!edit.GetSafeHwnd() || edit.IsShowingHint()) return CString();
  CString text;
  edit.GetWindowText(text);
  return text;
}

// Complete means exactly the maximum length, not at least something: with 6, five characters are
// not enough. With the default of -1 no text is ever complete, so the creator has to set the
// length.
BOOL COrbCommonDlg::IsInput1Complete() { return m_strInput1Text.GetLength() == m_nInput1MaxLen; }

BOOL COrbCommonDlg::IsInput2Complete() { return m_strInput2Text.GetLength() == m_nInput2MaxLen; }

CString COrbCommonDlg::FilterInput(const CString& text) const {
  switch (m_nInputFilter) {
    case 1: return OrbCommon::FilterDigits(text);
    case 2: return OrbCommon::FilterAlphanumeric(text);
    case 3: return OrbCommon::FilterPrintableAscii(text);
    // Without a filter the text comes back unchanged, and OnInputUpdate therefore accepts
    // everything.
    default: return text;
  }
}

void COrbCommonDlg::ShowInputError(const CString& text) {
  m_stcError.SetWindowText(text);
  m_stcError.Invalidate();
  const int show = text.IsEmpty() ? SW_HIDE : SW_SHOW;
  m_stcWarningIcon.ShowWindow(show);
  m_stcError.ShowWindow(show);
}

void COrbCommonDlg::ClearInputError() {
  // The text of the error line doubles as the flag that an error is shown, which spares both
  // inputs a repaint on each ordinary key.
  if (!m_stcError.GetSafeHwnd() || m_stcError.GetWindowTextLength() == 0) return;
  ShowInputError(CString());
  for (COrbEdit* edit : {&m_edtInput1, &m_edtInput2}) {
    edit->m_bError = FALSE;
    edit->DrawFrame();
    edit->Invalidate();
  }
}

// Window text and stored copy change together, because completeness, the match check and the
// length checks all read the copy.
void COrbCommonDlg::SetInput1Text(const CString& text) {
  m_edtInput1.SetWindowText(text);
  m_strInput1Text = text;
}

void COrbCommonDlg::SetInput2Text(const CString& text) {
  m_edtInput2.SetWindowText(text);
  m_strInput2Text = text;
}

// Input 2 and the first button start disabled; the change handlers enable them as the lengths
// become complete.
void COrbCommonDlg::StartInput() {
  m_edtInput1.LimitText(m_nInput1MaxLen);
  m_edtInput2.LimitText(m_nInput2MaxLen);
  m_btnFirst.EnableWindow(FALSE);
  m_edtInput2.EnableWindow(FALSE);
  m_edtInput2.SetHint(m_strInput2Hint);
  m_edtInput1.SetFocus();
}

void COrbCommonDlg::OnInput1Change() {
  if (!m_bInputMode) return;
  // The hint coming back into an empty input changes nothing; deciding
  // again would pull the focus back into the input being left.
  if (m_strInput1Text.IsEmpty() && m_edtInput1.IsShowingHint()) return;
  // The copy is refreshed before the virtual call, so an override can rely on it.
  m_strInput1Text = InputText(m_edtInput1);
  OnInput1Changed();
}

// With a single input the first button follows its completeness; with two, only input 2 is opened
// or closed here and enabling the button is left to OnInput2Changed.
void COrbCommonDlg::OnInput1Changed() {
  if (IsInput1Complete()) {
    if (!m_bShowInput2) m_btnFirst.EnableWindow(TRUE);
    m_edtInput2.EnableWindow(TRUE);
    return;
  }
  if (!m_bShowInput2) m_btnFirst.EnableWindow(FALSE);
  m_edtInput2.EnableWindow(FALSE);
  m_edtInput2.SetHint(m_strInput2Hint);
  if (m_edtInput1.IsWindowVisible()) m_edtInput1.SetFocus();
}

void COrbCommonDlg::OnInput2Change() {
  if (!m_bInputMode) return;
  // The hint coming back into an empty input changes nothing; deciding
  // again would pull the focus back into the input being left.
  if (m_strInput2Text.IsEmpty() && m_edtInput2.IsShowingHint()) return;
  m_strInput2Text = InputText(m_edtInput2);
  OnInput2Changed();
}

void COrbCommonDlg::OnInput2Changed() {
  // Only lengths count here; whether the texts are equal is checked by MatchInputs when the first
  // button is used.
  if (IsInput1Complete() && IsInput2Complete()) {
    m_btnFirst.EnableWindow(TRUE);
    return;
  }
  m_btnFirst.EnableWindow(FALSE);
  // Input 2 is disabled while input 1 is incomplete, and a disabled window must not get the focus.
  if (m_edtInput2.IsWindowVisible() && m_edtInput2.IsWindowEnabled()) m_edtInput2.SetFocus();
}

void COrbCommonDlg::OnInput1Update() { OnInputUpdate(m_edtInput1, true); }

void COrbCommonDlg::OnInput2Update() { OnInputUpdate(m_edtInput2, false); }

// Runs on EN_UPDATE, before the edit redraws, so rejected characters are replaced before they
// appear. With filter 1, "12a" is put back as "12" with the caret at 2 and the error shown.
void COrbCommonDlg::OnInputUpdate(COrbEdit& edit, bool first) {
  if (!m_bInputMode || m_bPuttingBack) return;
  const CString text = InputText(edit);
  // An empty input or its hint decides nothing, and the valid flag keeps its last value.
  if (text.IsEmpty()) return;
  bool& valid = first ? m_bInput1Valid : m_bInput2Valid;
  const CString filtered = FilterInput(text);
  if (filtered == text) {
    // Only the step from invalid to valid clears the line here, so other messages are not wiped by
    // each accepted update.
    if (!valid) ClearInputError();
    valid = true;
    return;
  }
  valid = false;
  // The text put back is this update's own: it is not filtered again.
  m_bPuttingBack = true;
  if (first) SetInput1Text(filtered);
  else SetInput2Text(filtered);
  m_bPuttingBack = false;
  SelectAll(edit);
  Deselect(edit);
  edit.SetSel(filtered.GetLength(), filtered.GetLength());
  static const CString* const kMessages[] = {&kDigitsOnlyText, &kAlphanumericOnlyText, &kPrintableOnlyText};
  // The range check keeps the index within the three messages: filter 3 reads entry 2.
  if (m_nInputFilter >= 1 && m_nInputFilter <= 3) ShowInputError(*kMessages[m_nInputFilter - 1]);
  edit.m_bError = TRUE;
  edit.DrawFrame();
  edit.Invalidate();
}

// Serves both key hooks. Ctrl+V passes on key-down with paste false; on key-up it returns false
// with paste true, because only then is the pasted text in the input.
bool COrbCommonDlg::IsPassThroughKey(UINT key, bool keyDown, bool* paste) {
  *paste = false;
  switch (key) {
    // A modifier let go after its combination (Ctrl after Ctrl+V) neither
    // shows nor clears a message.
    case VK_CONTROL:
    case VK_SHIFT:
    case VK_MENU:
    case VK_END:
    case VK_HOME:
    case VK_LEFT:
    case VK_RIGHT: return true;
    default: break;
  }
  if (ControlDown()) {
    if (key == 'V') {
      *paste = !keyDown;
      return keyDown;
    }
    if (key == 'X' || key == 'C') return true;
    if (key == 'A') {
      CWnd* focus = CWnd::GetFocus();
      // The cast is valid because the focus was just compared with the two COrbEdit members.
      if (focus == &m_edtInput1 || focus == &m_edtInput2) static_cast<COrbEdit*>(focus)->SetSel(0, -1);
      return true;
    }
  }
  // Deleting clears the error but does not pass through, so the key-down hook still records the
  // length.
  if (key == VK_DELETE || key == VK_BACK) ClearInputError();
  return false;
}

BOOL COrbCommonDlg::OnInputKeyDown(UINT key) {
  if (!m_bInputMode) return 0;
  // Enter is the first button while it is enabled (the match check
  // included), and nothing otherwise.
  if (key == VK_RETURN) {
    if (m_btnFirst.GetSafeHwnd() && m_btnFirst.IsWindowEnabled()) OnFirstBtnClicked();
    return 1;
  }
  bool paste = false;
  if (IsPassThroughKey(key, true, &paste)) return 0;
  CWnd* focus = CWnd::GetFocus();
  // The length before the key takes effect, compared in OnInputKeyUp.
  if (focus == &m_edtInput1) m_nInput1LengthBefore = m_strInput1Text.GetLength();
  else if (focus == &m_edtInput2) m_nInput2LengthBefore = m_strInput2Text.GetLength();
  return 0;
}

BOOL COrbCommonDlg::OnInputKeyUp(UINT key) {
  // The release of Enter is ignored; otherwise it would clear at once the mismatch message its
  // key-down had raised.
  if (!m_bInputMode || key == VK_RETURN) return 0;
  bool paste = false;
  if (IsPassThroughKey(key, false, &paste) && !paste) return 0;
  bool tooLong = false;
  // The edit's limit has already cut the pasted text, so the length is taken from the filtered
  // clipboard.
  if (paste) tooLong = FilterInput(OrbCommon::GetClipboardText()).GetLength() > m_nInput1MaxLen;
  CWnd* focus = CWnd::GetFocus();
  const bool first = focus == &m_edtInput1;
  if (first || focus == &m_edtInput2) {
    COrbEdit& edit = first ? m_edtInput1 : m_edtInput2;
    CString& stored = first ? m_strInput1Text : m_strInput2Text;
    const int before = first ? m_nInput1LengthBefore : m_nInput2LengthBefore;
    const int maximum = first ? m_nInput1MaxLen : m_nInput2MaxLen;
    // An unchanged length at the maximum means the key met a full input. With a maximum of 4, a
    // fifth digit leaves 4 before and 4 after; the fourth digit goes from 3 to 4 and is fine.
    const bool typedIntoFull = !paste && stored.GetLength() == before && stored.GetLength() == maximum;
    if (tooLong || typedIntoFull) {
      CString kept = OrbCommon::FilterAsciiOnly(stored);
      // A negative maximum stands for no limit and must not reach Left.
      if (maximum >= 0 && kept.GetLength() > maximum) kept = kept.Left(maximum);
      if (first) SetInput1Text(kept);
      else SetInput2Text(kept);
      edit.SetFocus();
      SelectAll(edit);
      edit.SetSel(kept.GetLength(), kept.GetLength());
      ShowInputError(kTooLongText);
      return 1;
    }
  }
  // A character rejected since the key-down has left its valid flag false, so its message survives
  // this key-up.
  if (m_bInput1Valid && m_bInput2Valid) ClearInputError();
  return 0;
}

bool COrbCommonDlg::MatchInputs() {
  const bool differ = m_strInput1Text != m_strInput2Text;
  // Only the outcome is logged, not the codes.
  OrbCommon::WriteLog(_T("UI"), _T("COrbCommonDlg input match check: differ=%d"), differ ? 1 : 0);
  if (!differ) return true;
  ShowInputError(kMismatchText);
  // Input 1 is kept and only the confirmation is entered again; the first button stays disabled
  // until input 2 is complete once more.
  SetInput2Text(CString());
  m_btnFirst.EnableWindow(FALSE);
  m_edtInput2.m_bError = TRUE;
  m_edtInput2.DrawFrame();
  m_edtInput2.SetFocus();
  return false;
}
