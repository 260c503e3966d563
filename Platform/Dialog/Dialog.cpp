#include "Platform/Dialog/Dialog.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "Platform/Gdi.h"
#include "Platform/Win32/Error.h"
#include "Platform/Window.h"

namespace {

struct DialogState {
  HFONT font = nullptr;
  HFONT ownFont = nullptr;  // made for the template, deleted with the dialog
  SIZE units{8, 16};
  bool ended = false;
  INT_PTR result = 0;
  std::vector<HWND> controls;  // in template order, which is the tab order
};

std::mutex& Mutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

std::unordered_map<HWND, DialogState>& States() {
  static auto* states = new std::unordered_map<HWND, DialogState>;
  return *states;
}

bool FindState(HWND dialog, DialogState* out) {
  std::lock_guard lock(Mutex());
  auto it = States().find(dialog);
  if (it == States().end()) return false;
  *out = it->second;
  return true;
}

void RegisterDialogClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    wc.cbWndExtra = DLGWINDOWEXTRA;
    wc.lpfnWndProc = &DefDlgProcW;
    wc.lpszClassName = u"#32770";
    RegisterClassExW(&wc);
  });
}

int Scale(int value, int units, int divisor) {
  return static_cast<int>((static_cast<long long>(value) * units + (value >= 0 ? divisor / 2 : -divisor / 2)) / divisor);
}

// Messages whose answer is the dialog procedure's own, not DWLP_MSGRESULT.
bool AnswersDirectly(UINT message) {
  return message == WM_INITDIALOG || (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) ||
         message == WM_QUERYDRAGICON;
}

// The dialog's controls from its template, then any added later.
std::vector<HWND> Controls(HWND dialog) {
  DialogState state;
  std::vector<HWND> controls;
  if (FindState(dialog, &state))
    for (HWND control : state.controls)
      if (IsWindow(control) && GetParent(control) == dialog) controls.push_back(control);
  std::vector<HWND> others;
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    if (std::find(controls.begin(), controls.end(), child) == controls.end()) others.push_back(child);
  controls.insert(controls.end(), others.rbegin(), others.rend());
  return controls;
}

std::vector<HWND> TabStops(HWND dialog) {
  std::vector<HWND> stops;
  for (HWND child : Controls(dialog)) {
    const LONG_PTR style = GetWindowLongPtrW(child, GWL_STYLE);
    if ((style & WS_TABSTOP) && (style & WS_VISIBLE) && !(style & WS_DISABLED)) stops.push_back(child);
  }
  return stops;
}

int DefaultId(HWND dialog) {
  HWND focus = GetFocus();
  if (focus && IsChild(dialog, focus) &&
      (SendMessageW(focus, WM_GETDLGCODE, 0, 0) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)))
    return GetDlgCtrlID(focus);
  const LRESULT defId = SendMessageW(dialog, DM_GETDEFID, 0, 0);
  return HIWORD(defId) == DC_HASDEFID ? LOWORD(defId) : IDOK;
}

void Click(HWND dialog, int id) {
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

}  // namespace

namespace Platform {

SIZE DialogBaseUnits(HFONT font) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font ? font : GetStockObject(SYSTEM_FONT));
  SIZE extent{};
  static const char16_t kLetters[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  GetTextExtentPoint32W(dc, kLetters, 52, &extent);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return {(extent.cx / 26 + 1) / 2, tm.tmHeight};
}

}  // namespace Platform

HWND CreateDialogIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialogTemplate, HWND parent,
                                DLGPROC dialogProc, LPARAM initParam) {
  Platform::DialogDescription d;
  // A template in memory carries no size: its own counts bound the reading.
  if (!Platform::ReadDialogTemplate(dialogTemplate, std::numeric_limits<std::size_t>::max() / 2, &d)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  RegisterDialogClass();
  Platform::RegisterControlClasses();

  DialogState state;
  if (d.hasFont && (d.pointSize != 0 || !d.face.empty())) {
    const int height = -Scale(d.pointSize, static_cast<int>(GetDpiForSystem()), 72);
    state.font = CreateFontW(height, 0, 0, 0, d.weight, d.italic, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, 0, d.face.empty() ? u"MS Shell Dlg" : d.face.c_str());
    state.ownFont = state.font;
  } else {
    state.font = static_cast<HFONT>(GetStockObject(d.hasFont ? DEFAULT_GUI_FONT : SYSTEM_FONT));
  }
  state.units = Platform::DialogBaseUnits(state.font);
  const auto px = [&](int v) { return Scale(v, state.units.cx, 4); };
  const auto py = [&](int v) { return Scale(v, state.units.cy, 8); };

  const int width = px(d.cx), height = py(d.cy);
  int x = px(d.x), y = py(d.y);
  const bool child = d.style & WS_CHILD;
  if (d.style & DS_CENTER) {
    RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (parent && !child) GetWindowRect(parent, &area);
    x = area.left + (area.right - area.left - width) / 2;
    y = area.top + (area.bottom - area.top - height) / 2;
  } else if (parent && !child) {
    POINT origin{0, 0};
    ClientToScreen(parent, &origin);
    x += origin.x;
    y += origin.y;
  }
  const std::u16string className = d.className.empty() ? std::u16string(u"#32770") : d.className;
  HWND dialog = CreateWindowExW(d.exStyle, className.c_str(), d.title.c_str(), d.style & ~WS_VISIBLE, x, y, width,
                                height, parent, nullptr, instance, nullptr);
  if (!dialog) {
    if (state.ownFont) DeleteObject(state.ownFont);
    return nullptr;
  }
  {
    std::lock_guard lock(Mutex());
    States()[dialog] = state;
  }
  SetWindowLongPtrW(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(dialogProc));
  SendMessageW(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(state.font), FALSE);
  for (const Platform::DialogItem& item : d.items) {
    HWND control = CreateWindowExW(item.exStyle, item.className.c_str(), item.text.c_str(), item.style | WS_CHILD,
                                   px(item.x), py(item.y), px(item.cx), py(item.cy), dialog,
                                   reinterpret_cast<HMENU>(static_cast<UINT_PTR>(item.id)), instance, nullptr);
    if (!control) {
      DestroyWindow(dialog);
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(state.font), FALSE);
    std::lock_guard lock(Mutex());
    States()[dialog].controls.push_back(control);
  }
  const std::vector<HWND> stops = TabStops(dialog);
  HWND first = stops.empty() ? nullptr : stops.front();
  if (SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), initParam) && first && IsWindow(first))
    SetFocus(first);
  if (IsWindow(dialog) && (d.style & WS_VISIBLE)) ShowWindow(dialog, SW_SHOWNORMAL);
  return IsWindow(dialog) ? dialog : nullptr;
}

INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialogTemplate, HWND parent,
                                DLGPROC dialogProc, LPARAM initParam) {
  HWND owner = parent ? GetAncestor(parent, GA_ROOT) : nullptr;
  HWND dialog = CreateDialogIndirectParamW(instance, dialogTemplate, owner, dialogProc, initParam);
  if (!dialog) return -1;
  const bool enableOwner = owner && IsWindowEnabled(owner);
  if (enableOwner) EnableWindow(owner, FALSE);
  DialogState state;
  if (FindState(dialog, &state) && !state.ended) ShowWindow(dialog, SW_SHOWNORMAL);
  MSG msg;
  while (FindState(dialog, &state) && !state.ended) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got <= 0) {
      if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (!IsDialogMessageW(dialog, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  if (enableOwner) EnableWindow(owner, TRUE);
  const INT_PTR result = FindState(dialog, &state) && state.ended ? state.result : -1;
  if (IsWindow(dialog)) DestroyWindow(dialog);
  return result;
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
  {
    std::lock_guard lock(Mutex());
    auto it = States().find(dialog);
    if (it == States().end()) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    it->second.ended = true;
    it->second.result = result;
  }
  ShowWindow(dialog, SW_HIDE);
  PostMessageW(dialog, WM_NULL, 0, 0);
  return TRUE;
}

BOOL IsDialogMessageW(HWND dialog, LPMSG msg) {
  if (!msg || !dialog || (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd))) return FALSE;
  const LRESULT code = msg->hwnd ? SendMessageW(msg->hwnd, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg)) : 0;
  if (msg->message == WM_KEYDOWN && !(code & DLGC_WANTALLKEYS)) {
    switch (msg->wParam) {
      case VK_TAB: {
        if (code & DLGC_WANTTAB) break;
        const std::vector<HWND> stops = TabStops(dialog);
        if (stops.empty()) return TRUE;
        auto at = std::find(stops.begin(), stops.end(), GetFocus());
        const bool back = GetKeyState(VK_SHIFT) < 0;
        std::size_t next = 0;
        if (at == stops.end()) next = back ? stops.size() - 1 : 0;
        else if (back) next = (static_cast<std::size_t>(at - stops.begin()) + stops.size() - 1) % stops.size();
        else next = (static_cast<std::size_t>(at - stops.begin()) + 1) % stops.size();
        SetFocus(stops[next]);
        return TRUE;
      }
      case VK_RETURN: Click(dialog, DefaultId(dialog)); return TRUE;
      case VK_ESCAPE: Click(dialog, IDCANCEL); return TRUE;
      default: break;
    }
  }
  if (msg->message == WM_CHAR && !(code & DLGC_WANTALLKEYS) &&
      (msg->wParam == u'\r' || msg->wParam == 27 || (msg->wParam == u'\t' && !(code & DLGC_WANTTAB))))
    return TRUE;
  TranslateMessage(msg);
  DispatchMessageW(msg);
  return TRUE;
}

LRESULT DefDlgProcW(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(dialog, DWLP_DLGPROC))) {
    if (const INT_PTR handled = proc(dialog, message, wParam, lParam))
      return AnswersDirectly(message) ? handled : GetWindowLongPtrW(dialog, DWLP_MSGRESULT);
  }
  switch (message) {
    case WM_CLOSE: Click(dialog, IDCANCEL); return 0;
    case WM_ERASEBKGND: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      auto brush = reinterpret_cast<HBRUSH>(SendMessageW(dialog, WM_CTLCOLORDLG, wParam, reinterpret_cast<LPARAM>(dialog)));
      RECT rc;
      GetClientRect(dialog, &rc);
      FillRect(dc, &rc, brush ? brush : GetSysColorBrush(COLOR_BTNFACE));
      return 1;
    }
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
      SetTextColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOWTEXT));
      SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_BTNFACE));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    case WM_SETFONT: {
      std::lock_guard lock(Mutex());
      if (auto it = States().find(dialog); it != States().end()) it->second.font = reinterpret_cast<HFONT>(wParam);
      return 0;
    }
    case WM_GETFONT: {
      DialogState state;
      return FindState(dialog, &state) ? reinterpret_cast<LRESULT>(state.font) : 0;
    }
    case DM_GETDEFID:
      for (HWND child : Controls(dialog))
        if (SendMessageW(child, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON)
          return MAKELRESULT(static_cast<WORD>(GetDlgCtrlID(child)), DC_HASDEFID);
      return 0;
    case WM_NCDESTROY: {
      DialogState state;
      {
        std::lock_guard lock(Mutex());
        auto it = States().find(dialog);
        if (it != States().end()) {
          state = it->second;
          States().erase(it);
        }
      }
      if (state.ownFont) DeleteObject(state.ownFont);
      return DefWindowProcW(dialog, message, wParam, lParam);
    }
    default: return DefWindowProcW(dialog, message, wParam, lParam);
  }
}

BOOL MapDialogRect(HWND dialog, LPRECT rect) {
  DialogState state;
  if (!rect || !FindState(dialog, &state)) return FALSE;
  *rect = {Scale(rect->left, state.units.cx, 4), Scale(rect->top, state.units.cy, 8),
           Scale(rect->right, state.units.cx, 4), Scale(rect->bottom, state.units.cy, 8)};
  return TRUE;
}
