/*
 * Runs an edit control whose hint is ordinary window text, not a separate drawing. ShowHint and
 * LeaveHint swap the hint and the user's text on focus changes and clicks, and switch the password
 * mask along with them. No flag records which one is shown: IsShowingHint compares the window text
 * with m_strHint, and the colours follow from that. WindowProc reserves a one-pixel border around
 * the client area, and DrawFrame fills it after the base class has painted.
 */
#include "controls/OrbEdit.h"

#include "controls/BufferDC.h"
#include "controls/UIFont.h"
#include "Platform/Gdi.h"
#include "Platform/MFC/Dc.h"
#include "Platform/MFC/MessageMap.h"
#include "Platform/Window.h"

BEGIN_MESSAGE_MAP(COrbEdit, CEdit)
  ON_EN_SETFOCUS_REFLECT(OnSetFocusReflect)
  ON_EN_KILLFOCUS_REFLECT(OnKillFocusReflect)
  ON_WM_CTLCOLOR_REFLECT()
  ON_WM_SYSCOLORCHANGE()
END_MESSAGE_MAP()

namespace {

int SystemColourOfKind(int kind) {
  switch (kind) {
    case 1: return COLOR_HIGHLIGHT;
    case 2: return COLOR_GRAYTEXT;
    case 3: return COLOR_HOTLIGHT;
    // Kind 0 and unknown kinds share the window text colour.
    default: return COLOR_WINDOWTEXT;
  }
}

}  // namespace

COrbEdit::COrbEdit(LPCTSTR hint) : m_strHint(hint ? hint : _T("")) {
  m_brBack.CreateSolidBrush(m_crBack);
  m_brDisabledBack.CreateSolidBrush(m_crDisabledBack);
}

COrbEdit::~COrbEdit() = default;

BOOL COrbEdit::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  // The edit answers its messages only once it exists: the set-up waits
  // for the end of the creation.
  m_bCreating = true;
  const BOOL created = CEdit::Create(style, rect, parent, id);
  m_bCreating = false;
  if (created) SetUp();
  return created;
}

void COrbEdit::PreSubclassWindow() {
  CEdit::PreSubclassWindow();
  // MFC also calls this during Create, when the edit is not ready yet; only an existing window
  // being subclassed is set up from here.
  if (!m_bCreating) SetUp();
}

void COrbEdit::SetUp() {
  UpdateTextRect();
  if (m_bMasked) SetPasswordChar(0);
  // Whatever text a subclassed control already held is replaced by the hint.
  SetWindowText(m_strHint);
  // SWP_FRAMECHANGED forces a new WM_NCCALCSIZE, from which WindowProc reserves room for the drawn
  // frame.
  ModifyStyleEx(WS_EX_CLIENTEDGE, 0, SWP_FRAMECHANGED);
  ModifyStyle(WS_BORDER, 0, SWP_FRAMECHANGED);
}

void COrbEdit::UpdateTextRect() {
  if (!GetSafeHwnd()) return;
  CRect rect;
  GetClientRect(&rect);
  rect.left += 9;
  rect.right -= 18;
  if (GetStyle() & WS_VSCROLL) {
    rect.top += 6;
  } else {
    CFont* font = CFont::FromHandle(reinterpret_cast<HFONT>(SendMessage(WM_GETFONT)));
    // A client 32 pixels high and a text height of 16 give a top of 16 / 2 - 1 = 7.
    rect.top += (rect.Height() - GetFontTextHeight(font)) / 2 - 1;
  }
  SetRectNP(&rect);
}

void COrbEdit::SetHintEx(const CString& text, BOOL restoreHint, int colourKind) {
  SetHint(text);
  SetHintColourKind(colourKind);
  m_bRestoreHint = restoreHint;
}

void COrbEdit::SetHint(const CString& text) {
  // The new hint is stored before the comparison, so an old hint still on display no longer
  // matches and is replaced.
  m_strHint = text;
  if (!GetSafeHwnd() || IsShowingHint()) return;
  ShowHint();
}

CString COrbEdit::GetHint() const { return m_strHint; }

BOOL COrbEdit::IsShowingHint() const {
  if (!GetSafeHwnd()) return FALSE;
  CString text;
  GetWindowText(text);
  // Typed text that equals the hint therefore counts as the hint.
  return text == m_strHint;
}

void COrbEdit::SetRestoreHint(BOOL restore) { m_bRestoreHint = restore; }

BOOL COrbEdit::GetRestoreHint() const { return m_bRestoreHint; }

void COrbEdit::SetHintColourKind(int kind) {
  m_nHintColourKind = kind;
  m_crHint = GetSysColor(SystemColourOfKind(kind));
}

int COrbEdit::GetHintColourKind() const { return m_nHintColourKind; }

int COrbEdit::GetInputText(CString& text) const {
  text.Empty();
  if (!GetSafeHwnd() || GetWindowTextLength() == 0) return 0;
  GetWindowText(text);
  text.Trim();
  return text.GetLength();
}

void COrbEdit::ShowHint() {
  // The mask goes off first, or the hint would appear as bullets.
  if (m_bMasked) SetPasswordChar(0);
  SetWindowText(m_strHint);
}

void COrbEdit::LeaveHint() {
  // Text of the user's own ends the call here, so a later click or focus change does not clear it.
  if (!IsShowingHint()) return;
  if (m_bMasked) SetPasswordChar(kBullet);
  SetWindowText(_T(""));
}

void COrbEdit::OnSetFocusReflect() { LeaveHint(); }

void COrbEdit::OnKillFocusReflect() {
  // An input left empty gets its hint back only when m_bRestoreHint is set.
  if (IsShowingHint() || (m_bRestoreHint && GetWindowTextLength() == 0)) ShowHint();
}

// The error state wins over focus, and a focused read-only edit keeps the plain frame.
COLORREF COrbEdit::FrameColour() const {
  if (m_bError) return kErrorColour;
  const bool focused = GetSafeHwnd() && ::GetFocus() == m_hWnd;
  return focused && !(GetStyle() & ES_READONLY) ? kFocusedFrame : kFrame;
}

void COrbEdit::DrawFrame() {
  if (!GetSafeHwnd()) return;
  CWindowDC dc(this);
  CRect window;
  GetWindowRect(&window);
  window.OffsetRect(-window.left, -window.top);
  CSelectedPenGuard pen(dc, ::CreatePen(PS_SOLID, 1, FrameColour()));
  // The null brush keeps Rectangle from filling over the text.
  CSelectedObjectGuard brush(dc, ::GetStockObject(NULL_BRUSH));
  dc.Rectangle(&window);
}

HBRUSH COrbEdit::CtlColor(CDC* dc, UINT kind) {
  // Windows asks for the colours of disabled and read-only edits with the static kind, so both
  // kinds are accepted.
  if (kind != CTLCOLOR_EDIT && kind != CTLCOLOR_STATIC) return nullptr;
  if (IsWindowEnabled()) {
    COLORREF text = GetSysColor(COLOR_WINDOWTEXT);
    if (m_bError) text = kErrorColour;
    else if (IsShowingHint()) text = m_crHint;
    else if (m_bCustomTextColour) text = m_crCustomText;
    dc->SetTextColor(text);
    dc->SetBkColor(m_crBack);
    // The brush is rebuilt on each request so that a changed m_crBack takes effect. It stays a
    // member because Windows uses it after the return.
    m_brBack.DeleteObject();
    m_brBack.CreateSolidBrush(m_crBack);
    return m_brBack;
  }
  dc->SetTextColor(m_crHint);
  dc->SetBkColor(m_crDisabledBack);
  m_brDisabledBack.DeleteObject();
  m_brDisabledBack.CreateSolidBrush(m_crDisabledBack);
  return m_brDisabledBack;
}

void COrbEdit::OnSysColorChange() {
  Default();
  // GetSysColor gave a plain value that does not follow the system, so the colour is fetched
  // again.
  m_crHint = GetSysColor(SystemColourOfKind(m_nHintColourKind));
}

BOOL COrbEdit::PreTranslateMessage(MSG* msg) {
  if (msg->message == WM_KEYDOWN && msg->wParam == 'A' && GetKeyState(VK_CONTROL) < 0) {
    SetSel(0, -1);
    return TRUE;
  }
  return CTrackControl<CEdit>::PreTranslateMessage(msg);
}

LRESULT COrbEdit::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  const LRESULT result = CTrackControl<CEdit>::WindowProc(message, wParam, lParam);
  switch (message) {
    case WM_NCCALCSIZE: {
      // The rectangle sits in a different structure depending on wParam. Shrinking it by one pixel
      // a side turns (0, 0, 200, 30) into (1, 1, 199, 29).
      RECT* client = wParam ? &reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam)->rgrc[0] : reinterpret_cast<RECT*>(lParam);
      if (client) *client = CRect(client->left + 1, client->top + 1, client->right - 1, client->bottom - 1);
      break;
    }
    // Covers a click in an edit that already has the focus and so gets no new focus notification.
    case WM_LBUTTONDOWN: LeaveHint(); break;
    case WM_SIZE: UpdateTextRect(); break;
    case WM_NCPAINT:
    case WM_PAINT:
    case WM_DRAWITEM: DrawFrame(); break;
    default: break;
  }
  return result;
}
