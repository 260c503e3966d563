// The class library's edit control.
#pragma once

#include "Platform/Controls/Edit.h"
#include "Platform/MFC/Wnd.h"

// Drives an edit control by turning each call into a window message. The class adds no fields:
// text, selection and limit live in the control, so the window must exist before the calls can
// have an effect.
class CEdit : public CWnd {
 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create(u"Edit", u"", style, rect, parent, id);
  }
  // SetSel(0, -1) selects the whole text, and a start of -1 removes the selection. noScroll has no
  // effect.
  void SetSel(int start, int end, BOOL noScroll = FALSE) {
    (void)noScroll;
    SendMessage(EM_SETSEL, static_cast<WPARAM>(start), end);
  }
  void GetSel(int& start, int& end) const {
    DWORD s = 0, e = 0;
    // The positions come back through pointers because the message's return value has just 16 bits
    // for each; 70000 would not fit.
    SendMessage(EM_GETSEL, reinterpret_cast<WPARAM>(&s), reinterpret_cast<LPARAM>(&e));
    start = static_cast<int>(s);
    end = static_cast<int>(e);
  }
  // The zero wParam means that the user cannot undo the replacement.
  void ReplaceSel(LPCTSTR text) { SendMessage(EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(text)); }
  void SetLimitText(UINT limit) { SendMessage(EM_LIMITTEXT, limit); }
  // Zero asks for the control's largest limit, not for an empty field.
  void LimitText(int limit = 0) { SendMessage(EM_LIMITTEXT, static_cast<WPARAM>(limit)); }
  UINT GetLimitText() const { return static_cast<UINT>(SendMessage(EM_GETLIMITTEXT)); }
  void SetPasswordChar(TCHAR c) { SendMessage(EM_SETPASSWORDCHAR, c); }
  TCHAR GetPasswordChar() const { return static_cast<TCHAR>(SendMessage(EM_GETPASSWORDCHAR)); }
  BOOL SetReadOnly(BOOL readOnly = TRUE) { return static_cast<BOOL>(SendMessage(EM_SETREADONLY, readOnly)); }
  // Unlike SetRect, this does not redraw the control.
  void SetRectNP(LPCRECT rect) { SendMessage(EM_SETRECTNP, 0, reinterpret_cast<LPARAM>(rect)); }
  void SetRect(LPCRECT rect) { SendMessage(EM_SETRECT, 0, reinterpret_cast<LPARAM>(rect)); }
  void GetRect(LPRECT rect) const { SendMessage(EM_GETRECT, 0, reinterpret_cast<LPARAM>(rect)); }
  void Copy() { SendMessage(WM_COPY); }
  void Cut() { SendMessage(WM_CUT); }
  void Paste() { SendMessage(WM_PASTE); }
  void Clear() { SendMessage(WM_CLEAR); }
};
