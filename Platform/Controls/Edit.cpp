/*
 * Implements a single-line text edit control as a window procedure over one state object per
 * window. Keyboard, mouse, clipboard and owner messages end in two helpers: SetSelection moves the
 * selection, and ReplaceSelection changes the text, cuts it to the limit and notifies the parent.
 * Both finish by scrolling the caret into view and invalidating the window, and Paint later draws
 * from the state. WM_SETTEXT sets the text directly and goes round the limit.
 */
#include "Platform/Controls/Edit.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "Platform/Controls/CommonControls.h"
#include "Platform/Dialog/Controls.h"
#include "Platform/Gdi.h"
#include "Platform/Win32/GlobalMemory.h"
#include "Platform/Window.h"

namespace {

constexpr std::size_t kDefaultLimit = 30000;

// Created at WM_NCCREATE and deleted at WM_NCDESTROY, with its pointer in the window's extra
// bytes. Neither anchor nor caret may exceed text.size(), since substr and replace are called with
// them unchecked.
struct EditState {
  std::u16string text;
  std::size_t anchor = 0;  // the fixed end of the selection
  std::size_t caret = 0;   // the moving end, where the caret is
  WCHAR password = 0;
  std::size_t limit = kDefaultLimit;
  bool rectSet = false;
  RECT rect{};  // text rectangle in client coordinates, when set
  // The owner's font: it is selected for measuring and drawing but never deleted here. Null means
  // the font the device context already has.
  HFONT font = nullptr;
  int scroll = 0;  // pixels of the text left of the rectangle
  bool focused = false;
  bool dragging = false;
};

// Null before WM_NCCREATE and after WM_NCDESTROY; EditProc relies on that to tell whether the
// state exists.
EditState* StateOf(HWND window) { return reinterpret_cast<EditState*>(GetWindowLongPtrW(window, 0)); }
DWORD Style(HWND window) { return static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)); }
bool ReadOnly(HWND window) { return (Style(window) & ES_READONLY) != 0; }

void Notify(HWND window, WORD code) {
  if (HWND parent = GetParent(window))
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(window)), code),
                 reinterpret_cast<LPARAM>(window));
}

std::size_t SelStart(const EditState& s) { return std::min(s.anchor, s.caret); }
std::size_t SelEnd(const EditState& s) { return std::max(s.anchor, s.caret); }

// Without a rectangle from the owner, the client area less one pixel at the left and right.
RECT TextRect(HWND window, const EditState& s) {
  if (s.rectSet) return s.rect;
  RECT rc;
  GetClientRect(window, &rc);
  rc.left += 1;
  rc.right -= 1;
  return rc;
}

// What is drawn: the text, or the password character in its place.
std::u16string Shown(const EditState& s) {
  return s.password ? std::u16string(s.text.size(), s.password) : s.text;
}

int Width(HWND window, const EditState& s, std::u16string_view text) {
  if (text.empty()) return 0;
  HDC dc = GetDC(window);
  // Measures in the same font Paint uses; otherwise the caret, the selection band and mouse hits
  // would drift away from the drawn text.
  HGDIOBJ old = s.font ? SelectObject(dc, s.font) : nullptr;
  SIZE size{};
  GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &size);
  if (old) SelectObject(dc, old);
  ReleaseDC(window, dc);
  return size.cx;
}

// Scrolls so that the caret stays inside the text rectangle.
void ShowCaretPlace(HWND window, EditState& s) {
  const RECT rc = TextRect(window, s);
  // One pixel is held back for the caret. In a rectangle 100 wide span is 99, so a caret at 120
  // sets scroll to 21 and is drawn in the last column.
  const int span = std::max<LONG>(1, rc.right - rc.left - 1);
  const std::u16string shown = Shown(s);
  const int x = Width(window, s, std::u16string_view(shown).substr(0, s.caret));
  if (x - s.scroll > span) s.scroll = x - span;
  if (x < s.scroll) s.scroll = x;
  if (s.scroll < 0) s.scroll = 0;
}

void Redraw(HWND window, EditState& s) {
  ShowCaretPlace(window, s);
  InvalidateRect(window, nullptr, FALSE);
}

void SetSelection(HWND window, EditState& s, std::size_t anchor, std::size_t caret) {
  // Clamping here lets callers pass positions past the end, such as caret + 1 from the right arrow
  // key or any number from EM_SETSEL.
  s.anchor = std::min(anchor, s.text.size());
  s.caret = std::min(caret, s.text.size());
  Redraw(window, s);
}

// The window's own copy of the text, which GetWindowTextW answers.
void StoreText(HWND window, const EditState& s) { DefWindowProcW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(s.text.c_str())); }

// Puts text in place of the selection, cut to the limit; false when nothing
// changed.
bool ReplaceSelection(HWND window, EditState& s, std::u16string_view insert) {
  const std::size_t start = SelStart(s), end = SelEnd(s);
  // Length that remains once the selection is gone. With a limit of 10, 8 characters and 2
  // selected, 6 remain and 4 of the new ones fit. The owner's text may already exceed the limit,
  // so the comparison below keeps the unsigned subtraction from wrapping.
  const std::size_t kept = s.text.size() - (end - start);
  std::u16string piece(insert.substr(0, std::min(insert.size(), s.limit > kept ? s.limit - kept : 0)));
  if (piece.size() < insert.size()) Notify(window, EN_MAXTEXT);
  // With no selection and nothing to insert, the parent gets no change notifications. An empty
  // insert over a selection goes on and deletes it.
  if (piece.empty() && start == end) return false;
  s.text.replace(start, end - start, piece);
  s.anchor = s.caret = start + piece.size();
  // Stored before the parent is told, so a handler that asks for the window's text gets the new
  // one.
  StoreText(window, s);
  Notify(window, EN_UPDATE);
  Redraw(window, s);
  Notify(window, EN_CHANGE);
  return true;
}

std::u16string ClipboardText() {
  std::u16string text;
  if (!OpenClipboard(nullptr)) return text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    const auto* chars = static_cast<const char16_t*>(GlobalLock(data));
    // Copied while the block is locked and the clipboard open, because the data stays the
    // clipboard's.
    if (chars) text = chars;
    GlobalUnlock(data);
  }
  CloseClipboard();
  // One line: the text up to its first line break.
  const std::size_t stop = text.find_first_of(u"\r\n");
  if (stop != std::u16string::npos) text.resize(stop);
  return text;
}

// Puts the selection on the clipboard; a password edit never gives its text
// away. False when nothing was put there.
bool Copy(const EditState& s) {
  const std::size_t start = SelStart(s), end = SelEnd(s);
  if (s.password || start == end) return false;
  const std::u16string piece = s.text.substr(start, end - start);
  // One more character for the terminating null that CF_UNICODETEXT requires.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (piece.size() + 1) * sizeof(char16_t));
  if (!block) return false;
  std::memcpy(GlobalLock(block), piece.c_str(), (piece.size() + 1) * sizeof(char16_t));
  GlobalUnlock(block);
  if (!OpenClipboard(nullptr)) {
    GlobalFree(block);
    return false;
  }
  EmptyClipboard();
  const bool set = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
  // After a successful call the system owns the block; it may be freed here only when it was not
  // taken.
  if (!set) GlobalFree(block);
  CloseClipboard();
  return set;
}

void Cut(HWND window, EditState& s) {
  // The text is deleted only when the copy succeeded, so a password edit or a busy clipboard
  // leaves it in place.
  if (!ReadOnly(window) && Copy(s)) ReplaceSelection(window, s, u"");
}

void Paste(HWND window, EditState& s) {
  if (ReadOnly(window)) return;
  const std::u16string text = ClipboardText();
  if (!text.empty()) ReplaceSelection(window, s, text);
}

// The character position nearest to a client x.
std::size_t PositionAt(HWND window, EditState& s, int x) {
  const RECT rc = TextRect(window, s);
  // Turns the client x into a distance from the start of the text, undoing the scroll.
  const int target = x - rc.left + s.scroll;
  const std::u16string shown = Shown(s);
  int previous = 0;
  for (std::size_t i = 1; i <= shown.size(); ++i) {
    const int w = Width(window, s, std::u16string_view(shown).substr(0, i));
    // The middle of the character, rounded up, is the border. For one running from 10 to 17 it is
    // 14: a target of 13 gives the position before it, 14 goes on to the next.
    if (target < (previous + w) / 2 + (previous + w) % 2) return i - 1;
    previous = w;
  }
  return shown.size();
}

HBRUSH ColourBrush(HWND window, HDC dc) {
  const bool grey = ReadOnly(window) || !IsWindowEnabled(window);
  // Default colours go in before the parent is asked, so whatever its handler sets in the device
  // context wins. A read-only or disabled edit asks with the message for static text.
  SetTextColor(dc, GetSysColor(IsWindowEnabled(window) ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
  SetBkColor(dc, GetSysColor(grey ? COLOR_BTNFACE : COLOR_WINDOW));
  HWND parent = GetParent(window);
  HBRUSH brush = parent ? reinterpret_cast<HBRUSH>(SendMessageW(parent, grey ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT,
                                                                reinterpret_cast<WPARAM>(dc),
                                                                reinterpret_cast<LPARAM>(window)))
                        : nullptr;
  return brush ? brush : GetSysColorBrush(grey ? COLOR_BTNFACE : COLOR_WINDOW);
}

void Paint(HWND window, EditState& s) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  if (!dc) return;
  RECT client;
  GetClientRect(window, &client);
  HGDIOBJ oldFont = s.font ? SelectObject(dc, s.font) : nullptr;
  FillRect(dc, &client, ColourBrush(window, dc));
  // Read after ColourBrush, which may have let the parent change it, and kept because drawing the
  // selection replaces the text colour.
  const COLORREF textColour = GetTextColor(dc);
  const RECT rc = TextRect(window, s);
  const std::u16string shown = Shown(s);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  const int lineHeight = metrics.tmHeight > 0 ? metrics.tmHeight : 16;
  // Centres the line: 20 pixels of height and a line of 16 give 2 above it. A line taller than the
  // rectangle starts at its top.
  const int top = rc.top + std::max<LONG>(0, (rc.bottom - rc.top - lineHeight) / 2);
  const int x = rc.left - s.scroll;
  // RestoreDC then takes back the clip, the background mode and the colours in one step.
  const int saved = SaveDC(dc);
  IntersectClipRect(dc, rc.left, rc.top, rc.right, rc.bottom);
  SetBkMode(dc, TRANSPARENT);
  TextOutW(dc, x, top, shown.c_str(), static_cast<int>(shown.size()));
  const std::size_t start = SelStart(s), end = SelEnd(s);
  if (start != end && (s.focused || (Style(window) & ES_NOHIDESEL))) {
    const std::u16string_view view(shown);
    const int left = x + Width(window, s, view.substr(0, start));
    const int right = x + Width(window, s, view.substr(0, end));
    RECT band{left, top, right, top + lineHeight};
    // The whole text is already drawn, so the band covers the selected part and that part is drawn
    // again in the highlight colour.
    FillRect(dc, &band, GetSysColorBrush(COLOR_HIGHLIGHT));
    SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    TextOutW(dc, left, top, view.data() + start, static_cast<int>(end - start));
  }
  if (s.focused) {
    const int cx = x + Width(window, s, std::u16string_view(shown).substr(0, s.caret));
    RECT caret{cx, top, cx + 1, top + lineHeight};
    HBRUSH brush = CreateSolidBrush(textColour);
    // The caret is painted as a bar one pixel wide, so it appears and goes with the repaints that
    // focus changes ask for.
    FillRect(dc, &caret, brush);
    DeleteObject(brush);
  }
  RestoreDC(dc, saved);
  if (oldFont) SelectObject(dc, oldFont);
  EndPaint(window, &paint);
}

bool Shift() { return GetKeyState(VK_SHIFT) < 0; }
bool Control() { return GetKeyState(VK_CONTROL) < 0; }

void KeyDown(HWND window, EditState& s, WPARAM key) {
  // With Shift the anchor stays and the selection grows or shrinks; without it both ends move
  // together and the selection is gone.
  auto moveTo = [&](std::size_t to) { SetSelection(window, s, Shift() ? s.anchor : to, to); };
  switch (key) {
    case VK_LEFT:
      // An arrow without Shift first collapses a selection to the end on its side, and does not
      // step further.
      if (!Shift() && s.anchor != s.caret) moveTo(SelStart(s));
      else moveTo(s.caret > 0 ? s.caret - 1 : 0);
      break;
    case VK_RIGHT:
      if (!Shift() && s.anchor != s.caret) moveTo(SelEnd(s));
      else moveTo(s.caret + 1);
      break;
    case VK_HOME: moveTo(0); break;
    case VK_END: moveTo(s.text.size()); break;
    case VK_DELETE:
      if (ReadOnly(window)) break;
      // With nothing selected, the next character is selected and then removed: in "abc" with the
      // caret at 1 the selection is 1 to 2 and "ac" remains. At the end of the text nothing
      // happens.
      if (s.anchor == s.caret && s.caret < s.text.size()) s.caret += 1;
      ReplaceSelection(window, s, u"");
      break;
    case 'A':
      if (Control()) SetSelection(window, s, 0, s.text.size());
      break;
    case 'C':
      if (Control()) Copy(s);
      break;
    case 'X':
      if (Control()) Cut(window, s);
      break;
    case 'V':
      if (Control()) Paste(window, s);
      break;
    default: break;
  }
}

void Char(HWND window, EditState& s, WCHAR c) {
  if (ReadOnly(window)) return;
  if (c == 0x08) {
    // Backspace selects the character before the caret in the same way; at position 0 there is
    // none and the text stays.
    if (s.anchor == s.caret && s.caret > 0) s.caret -= 1;
    ReplaceSelection(window, s, u"");
    return;
  }
  if (c < 0x20 || c == 0x7F) return;  // Ctrl combinations, Enter, Escape, Tab
  // Applies to typed characters; pasted text does not come through here.
  if ((Style(window) & ES_NUMBER) && (c < u'0' || c > u'9')) return;
  ReplaceSelection(window, s, std::u16string_view(&c, 1));
}

LRESULT EditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  EditState* s = StateOf(window);
  if (!s) {
    // Messages that arrive before the state exists, or after it is deleted, get the default
    // handling.
    if (message != WM_NCCREATE) return DefWindowProcW(window, message, wParam, lParam);
    s = new EditState;
    if (Style(window) & ES_PASSWORD) s->password = kEditBullet;
    SetWindowLongPtrW(window, 0, reinterpret_cast<LONG_PTR>(s));
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    // The name may be a resource number in place of a pointer, which must not be read as a string.
    if (create && create->lpszName && !IS_INTRESOURCE(create->lpszName)) s->text = create->lpszName;
    return DefWindowProcW(window, message, wParam, lParam);
  }
  switch (message) {
    case WM_NCDESTROY:
      // The slot is cleared before the delete, so a later message finds null and not a dangling
      // pointer.
      SetWindowLongPtrW(window, 0, 0);
      delete s;
      return DefWindowProcW(window, message, wParam, lParam);
    case WM_PAINT: Paint(window, *s); return 0;
    // Reports the background as erased, because Paint fills the whole client area itself; a
    // separate erase would only flicker.
    case WM_ERASEBKGND: return 1;
    case WM_SETFONT:
      s->font = reinterpret_cast<HFONT>(wParam);
      if (LOWORD(lParam)) Redraw(window, *s);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(s->font);
    case WM_SETTEXT: {
      const auto* text = reinterpret_cast<LPCWSTR>(lParam);
      // The limit is the user's: the owner's text goes in whole.
      s->text = text ? std::u16string(text) : std::u16string();
      // The old positions may lie past the end of the new text, so caret and scroll go back to the
      // start, where the caret is in view without any measuring.
      s->anchor = s->caret = 0;
      s->scroll = 0;
      StoreText(window, *s);
      Notify(window, EN_UPDATE);
      InvalidateRect(window, nullptr, FALSE);
      Notify(window, EN_CHANGE);
      return TRUE;
    }
    // Keeps a dialog from taking the arrow keys and characters for its own navigation.
    case WM_GETDLGCODE: return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
    case WM_SETFOCUS:
      s->focused = true;
      InvalidateRect(window, nullptr, FALSE);
      Notify(window, EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      s->focused = false;
      s->dragging = false;
      InvalidateRect(window, nullptr, FALSE);
      Notify(window, EN_KILLFOCUS);
      return 0;
    case WM_ENABLE: InvalidateRect(window, nullptr, FALSE); return 0;
    case WM_SIZE: Redraw(window, *s); return 0;
    case WM_LBUTTONDOWN: {
      if (GetFocus() != window) SetFocus(window);
      const std::size_t at = PositionAt(window, *s, GET_X_LPARAM(lParam));
      // A click with Shift extends the selection from its old anchor; a plain click puts both ends
      // at the position.
      SetSelection(window, *s, (wParam & MK_SHIFT) ? s->anchor : at, at);
      s->dragging = true;
      // Capture keeps the moves and the button release coming when the pointer leaves the window
      // during a drag.
      SetCapture(window);
      return 0;
    }
    case WM_LBUTTONDBLCLK: SetSelection(window, *s, 0, s->text.size()); return 0;
    case WM_MOUSEMOVE:
      if (s->dragging) SetSelection(window, *s, s->anchor, PositionAt(window, *s, GET_X_LPARAM(lParam)));
      return 0;
    case WM_LBUTTONUP:
      if (s->dragging) {
        s->dragging = false;
        ReleaseCapture();
      }
      return 0;
    case WM_KEYDOWN: KeyDown(window, *s, wParam); return 0;
    case WM_CHAR: Char(window, *s, static_cast<WCHAR>(wParam)); return 0;
    case WM_PASTE: Paste(window, *s); return 0;
    case WM_CLEAR:
      if (!ReadOnly(window)) ReplaceSelection(window, *s, u"");
      return 0;
    case WM_CUT: Cut(window, *s); return 0;
    case WM_COPY: Copy(*s); return 0;
    case EM_GETSEL: {
      const auto start = static_cast<DWORD>(SelStart(*s)), end = static_cast<DWORD>(SelEnd(*s));
      if (wParam) *reinterpret_cast<DWORD*>(wParam) = start;
      if (lParam) *reinterpret_cast<DWORD*>(lParam) = end;
      // The return value has 16 bits for each end, so a position of 70000 is reported as 65535;
      // the pointers receive the full numbers.
      return MAKELRESULT(static_cast<WORD>(std::min<DWORD>(start, 0xFFFF)), static_cast<WORD>(std::min<DWORD>(end, 0xFFFF)));
    }
    case EM_SETSEL: {
      // A start of -1 removes the selection; an end of -1 means the end.
      const auto start = static_cast<int>(wParam), end = static_cast<int>(lParam);
      if (start < 0) SetSelection(window, *s, s->caret, s->caret);
      else SetSelection(window, *s, static_cast<std::size_t>(start),
                        end < 0 ? s->text.size() : static_cast<std::size_t>(end));
      return 0;
    }
    case EM_REPLACESEL: {
      const auto* text = reinterpret_cast<LPCWSTR>(lParam);
      // Does not check for read-only, so the owner can still change such an edit, but the limit
      // applies. A null text deletes the selection.
      ReplaceSelection(window, *s, text ? std::u16string_view(text) : std::u16string_view());
      return 0;
    }
    case EM_LIMITTEXT:
      // Zero asks for the largest limit. Text already longer than a new limit is not cut.
      s->limit = wParam ? static_cast<std::size_t>(wParam) : 0x7FFFFFFEu;
      return 0;
    case EM_GETLIMITTEXT: return static_cast<LRESULT>(s->limit);
    case EM_SETPASSWORDCHAR:
      s->password = static_cast<WCHAR>(wParam);
      // Drawing and copying go by the stored character; the style bit is kept in step for whoever
      // reads the style.
      SetWindowLongPtrW(window, GWL_STYLE,
                        static_cast<LONG_PTR>(s->password ? (Style(window) | ES_PASSWORD) : (Style(window) & ~ES_PASSWORD)));
      Redraw(window, *s);
      return 0;
    case EM_GETPASSWORDCHAR: return s->password;
    case EM_SETREADONLY:
      SetWindowLongPtrW(window, GWL_STYLE,
                        static_cast<LONG_PTR>(wParam ? (Style(window) | ES_READONLY) : (Style(window) & ~ES_READONLY)));
      InvalidateRect(window, nullptr, FALSE);
      return TRUE;
    case EM_GETRECT:
      if (lParam) *reinterpret_cast<RECT*>(lParam) = TextRect(window, *s);
      return 0;
    case EM_SETRECT:
    case EM_SETRECTNP:
      // A null rectangle returns to the one derived from the client area, which follows the
      // window's size.
      if (lParam) {
        s->rect = *reinterpret_cast<const RECT*>(lParam);
        s->rectSet = true;
      } else {
        s->rectSet = false;
      }
      ShowCaretPlace(window, *s);
      // The one difference between the two messages: EM_SETRECTNP does not ask for a repaint.
      if (message == EM_SETRECT) InvalidateRect(window, nullptr, FALSE);
      return 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace

namespace Platform {

void RegisterEditClass() {
  // Without CS_DBLCLKS the window would get no WM_LBUTTONDBLCLK, which selects the whole text.
  RegisterControlClass(u"Edit", &EditProc, CS_DBLCLKS);
}

}  // namespace Platform
