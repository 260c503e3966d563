/*
 * Runs a popup menu as a stack of windows inside its own message loop. TrackPopupMenu copies the
 * menu's items, lays them out and shows them, then hands key presses to the deepest level and
 * mouse messages to the level under the pointer. A Tracking on its stack holds the open levels and
 * the outcome, and each window finds its Popup through its window data. Submenus are pushed and
 * popped at the back of levels, so a level's index is its depth. A choice only sets chosen and
 * done; the result is delivered after the windows are gone.
 */
#include "Platform/Controls/PopupMenu.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "Platform/Controls/CommonControls.h"
#include "Platform/Dialog/Controls.h"
#include "Platform/Gdi.h"
#include "Platform/Win32/Error.h"
#include "Platform/Window.h"

namespace {

using Platform::MenuDetail::ItemView;

constexpr int kBorder = 1;
constexpr int kTextLeft = 28;   // room for a check mark or an image
constexpr int kTextRight = 16;
constexpr int kSeparatorHeight = 7;

struct Tracking;

// One level of the open menu: the menu first shown, or a submenu opened from
// the hot item of the level before it.
struct Popup {
  Tracking* tracking = nullptr;
  HMENU menu = nullptr;
  HWND owner = nullptr;
  HWND window = nullptr;
  std::vector<ItemView> items;
  std::vector<RECT> rects;  // client coordinates
  HBRUSH background = nullptr;
  // Index into items and rects, or -1 when no item is highlighted.
  int hot = -1;
};

// The levels open, the first one at the front.
struct Tracking {
  HWND owner = nullptr;
  bool notify = true;
  // Each level is allocated on its own because its window keeps its address; growing the vector
  // must not move it.
  std::vector<std::unique_ptr<Popup>> levels;
  // done with chosen still 0 means the menu was closed without a choice.
  bool done = false;
  UINT chosen = 0;
};

// Null before Show has stored the pointer and after CloseLevels has cleared it; callers must test
// for that.
Popup* PopupOf(HWND window) { return reinterpret_cast<Popup*>(GetWindowLongPtrW(window, 0)); }

bool Enabled(const ItemView& item) {
  return !(item.type & MFT_SEPARATOR) && !(item.state & (MF_GRAYED | MF_DISABLED));
}
// An item with a submenu is never a choice itself; an enabled item is either selectable or opens,
// not both.
bool Selectable(const ItemView& item) { return Enabled(item) && !item.submenu; }
bool Opens(const ItemView& item) { return Enabled(item) && item.submenu; }

// Works in two passes: all items are measured first, because every row gets the width of the
// widest, and then the rows are stacked. rects ends up with one entry per item, in the same order,
// which painting and hit testing rely on.
void Layout(Popup& p) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  // A font 13 high gives rows of 20, the minimum; one 18 high gives 24.
  const int lineHeight = std::max<int>(20, metrics.tmHeight + 6);
  std::vector<SIZE> sizes;
  int width = 0;
  for (const ItemView& item : p.items) {
    SIZE size{0, 0};
    if (item.type & MFT_OWNERDRAW) {
      // The owner fills in the width and height during the call. Both start at 0, so an owner that
      // does not answer gets a row without height.
      MEASUREITEMSTRUCT measure{ODT_MENU, 0, item.id, 0, 0, item.data};
      SendMessageW(p.owner, WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&measure));
      // As for the system's menus, an owner-drawn row is wider than its
      // owner measured by a check mark's room.
      size = {static_cast<LONG>(measure.itemWidth) + std::max(0, GetSystemMetrics(SM_CXMENUCHECK) - 1),
              static_cast<LONG>(measure.itemHeight)};
    } else if (item.type & MFT_SEPARATOR) {
      size = {0, kSeparatorHeight};
    } else {
      SIZE text{};
      GetTextExtentPoint32W(dc, item.text.c_str(), static_cast<int>(item.text.size()), &text);
      size = {kTextLeft + text.cx + kTextRight, lineHeight};
    }
    sizes.push_back(size);
    width = std::max<int>(width, size.cx);
  }
  SelectObject(dc, oldFont);
  ReleaseDC(nullptr, dc);
  int y = kBorder;
  p.rects.clear();
  for (const SIZE& size : sizes) {
    // The rows touch without gaps: heights 20 and 7 give y from 1 to 21 and from 21 to 28.
    p.rects.push_back({kBorder, y, kBorder + width, y + size.cy});
    y += size.cy;
  }
}

// Needs the rects from Layout. With a last bottom of 28 the rows take 27, and the two borders make
// the window 29 high.
SIZE WindowSize(const Popup& p) {
  const LONG width = p.rects.empty() ? 0 : p.rects.front().right - p.rects.front().left;
  const LONG height = p.rects.empty() ? 0 : p.rects.back().bottom - kBorder;
  return {width + 2 * kBorder, height + 2 * kBorder};
}

void DrawBitmap(HDC dc, HBITMAP bitmap, int x, int y) {
  BITMAP info{};
  if (!bitmap || !GetObjectW(bitmap, sizeof info, &info)) return;
  HDC source = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(source, bitmap);
  // y is the middle of the row, so a bitmap 16 high at y 50 covers 42 to 58.
  BitBlt(dc, x, y - info.bmHeight / 2, info.bmWidth, info.bmHeight, source, 0, 0, SRCCOPY);
  // The bitmap is deselected before the DC goes, as it belongs to the menu and must stay usable
  // elsewhere.
  SelectObject(source, old);
  DeleteDC(source);
}

void Paint(HWND window, Popup& p) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  if (!dc) return;
  RECT client;
  GetClientRect(window, &client);
  FillRect(dc, &client, p.background ? p.background : GetSysColorBrush(COLOR_WINDOW));
  HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
  HGDIOBJ oldPen = SelectObject(dc, pen);
  // The null brush limits Rectangle to its outline; a filled one would cover the background just
  // painted.
  HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
  Rectangle(dc, client.left, client.top, client.right, client.bottom);
  SelectObject(dc, oldBrush);
  // The pen must be out of the DC before it is deleted.
  SelectObject(dc, oldPen);
  DeleteObject(pen);
  HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  for (std::size_t i = 0; i < p.items.size(); ++i) {
    const ItemView& item = p.items[i];
    RECT rc = p.rects[i];
    const bool hot = static_cast<int>(i) == p.hot;
    if (item.type & MFT_OWNERDRAW) {
      UINT state = (hot ? ODS_SELECTED : 0u) | ((item.state & MF_GRAYED) == MF_GRAYED ? ODS_GRAYED : 0u) |
                   ((item.state & MF_DISABLED) ? ODS_DISABLED : 0u) | ((item.state & MF_CHECKED) ? ODS_CHECKED : 0u);
      // For menus the window field of this structure carries the menu's handle, hence the cast.
      DRAWITEMSTRUCT draw{ODT_MENU, 0, item.id, ODA_DRAWENTIRE, state, reinterpret_cast<HWND>(p.menu), dc, rc,
                          item.data};
      SendMessageW(p.owner, WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&draw));
      continue;
    }
    if (item.type & MFT_SEPARATOR) {
      RECT line{rc.left + 4, (rc.top + rc.bottom) / 2, rc.right - 4, (rc.top + rc.bottom) / 2 + 1};
      FillRect(dc, &line, GetSysColorBrush(COLOR_BTNSHADOW));
      continue;
    }
    const bool grey = (item.state & (MF_GRAYED | MF_DISABLED)) != 0;
    // A greyed item can be hot, since the keyboard stops on it too, but it is not highlighted.
    if (hot && !grey) FillRect(dc, &rc, GetSysColorBrush(COLOR_HIGHLIGHT));
    SetTextColor(dc, GetSysColor(grey ? COLOR_GRAYTEXT : hot ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    DrawBitmap(dc, item.bitmap, rc.left + 6, (rc.top + rc.bottom) / 2);
    // The check mark and the image share the room left of the text, so an item with an image shows
    // no mark.
    if ((item.state & MF_CHECKED) && !item.bitmap) {
      RECT mark{rc.left + 9, (rc.top + rc.bottom) / 2 - 3, rc.left + 15, (rc.top + rc.bottom) / 2 + 3};
      HBRUSH brush = CreateSolidBrush(GetTextColor(dc));
      FillRect(dc, &mark, brush);
      DeleteObject(brush);
    }
    RECT text{rc.left + kTextLeft, rc.top, rc.right - kTextRight, rc.bottom};
    DrawTextW(dc, item.text.c_str(), static_cast<int>(item.text.size()), &text, DT_SINGLELINE | DT_VCENTER);
    if (item.submenu) {
      // A small arrow pointing right, in the text's colour.
      HBRUSH brush = CreateSolidBrush(GetTextColor(dc));
      const int middle = (rc.top + rc.bottom) / 2, left = rc.right - kTextRight / 2 - 2;
      for (int column = 0; column < 4; ++column) {
        // The four columns are 7, 5, 3 and 1 pixels high, each centred on middle, which makes the
        // triangle.
        RECT bar{left + column, middle - 3 + column, left + column + 1, middle + 4 - column};
        FillRect(dc, &bar, brush);
      }
      DeleteObject(brush);
    }
  }
  SelectObject(dc, oldFont);
  EndPaint(window, &paint);
}

// Right and bottom edges are excluded, so a point between two touching rows belongs to just one.
// Separators and disabled items are found as well; the border gives -1.
int ItemAt(const Popup& p, POINT client) {
  for (std::size_t i = 0; i < p.rects.size(); ++i) {
    const RECT& r = p.rects[i];
    if (client.x >= r.left && client.x < r.right && client.y >= r.top && client.y < r.bottom) return static_cast<int>(i);
  }
  return -1;
}

// An unchanged item causes no repaint, which matters because this runs on mouse moves. The
// background need not be erased, as Paint fills the whole client area.
void SetHot(Popup& p, int hot) {
  if (hot == p.hot) return;
  p.hot = hot;
  InvalidateRect(p.window, nullptr, FALSE);
}

// The next item the keyboard can reach, going by step.
int NextItem(const Popup& p, int step) {
  const int n = static_cast<int>(p.items.size());
  int at = p.hot;
  for (int tries = 0; tries < n; ++tries) {
    // Without a hot item, Down starts at the first and Up at the last. Adding n keeps the
    // remainder from going negative: from 0 with step -1 and 5 items it is 4, the last. Separators
    // are skipped, disabled items are not, and a menu of separators alone gives -1.
    at = at < 0 ? (step > 0 ? 0 : n - 1) : (at + step + n) % n;
    if (!(p.items[static_cast<std::size_t>(at)].type & MFT_SEPARATOR)) return at;
  }
  return -1;
}

bool Inside(HWND window, POINT client) {
  RECT rc;
  GetClientRect(window, &rc);
  return client.x >= rc.left && client.x < rc.right && client.y >= rc.top && client.y < rc.bottom;
}

// Closes the levels after the first count.
void CloseLevels(Tracking& t, std::size_t count) {
  while (t.levels.size() > count) {
    Popup& last = *t.levels.back();
    // The window may already be gone, for example destroyed along with its owner.
    if (IsWindow(last.window)) {
      // Cleared first, so messages sent during the destruction no longer reach a Popup that is
      // about to be freed.
      SetWindowLongPtrW(last.window, 0, 0);
      DestroyWindow(last.window);
    }
    t.levels.pop_back();
  }
}

POINT Placed(UINT flags, int x, int y, SIZE size);
void RegisterPopupClass();

// Shows a level's window, laid out, at a screen point (aligned by flags);
// false when it cannot be made.
bool Show(Popup& p, UINT flags, POINT at) {
  RegisterPopupClass();
  const SIZE size = WindowSize(p);
  at = Placed(flags, at.x, at.y, size);
  // WS_EX_NOACTIVATE here and SW_SHOWNA below leave the activation, and with it the keyboard
  // focus, where it was.
  p.window = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, POPUPMENU_CLASSW, u"", WS_POPUP,
                             at.x, at.y, size.cx, size.cy, p.owner, nullptr, nullptr, nullptr);
  if (!p.window) return false;
  // Set after creation, so messages sent while the window is being created get default handling,
  // but before it is shown, so painting finds its items.
  SetWindowLongPtrW(p.window, 0, reinterpret_cast<LONG_PTR>(&p));
  ShowWindow(p.window, SW_SHOWNA);
  return true;
}

// Opens the submenu of the hot item of level index, beside the item (on its
// left when the right has no room), with its first item hot when the
// keyboard opened it.
void OpenSubmenu(Tracking& t, std::size_t index, bool byKey) {
  Popup& parent = *t.levels[index];
  if (parent.hot < 0) return;
  const ItemView& item = parent.items[static_cast<std::size_t>(parent.hot)];
  if (!Opens(item)) return;
  // Deeper levels go first, so that the new one lands at index + 1.
  CloseLevels(t, index + 1);
  auto level = std::make_unique<Popup>();
  level->tracking = &t;
  level->menu = item.submenu;
  level->owner = t.owner;
  if (t.notify) {
    // Sent before the items are copied, so the owner can still fill in or change the submenu.
    SendMessageW(t.owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(item.submenu),
                 MAKELPARAM(static_cast<WORD>(parent.hot), 0));
  }
  if (!Platform::MenuDetail::Snapshot(item.submenu, &level->items, &level->background) || level->items.empty())
    return;
  RECT itemRect = parent.rects[static_cast<std::size_t>(parent.hot)];
  MapWindowPoints(parent.window, nullptr, reinterpret_cast<POINT*>(&itemRect), 2);
  RECT parentRect;
  GetWindowRect(parent.window, &parentRect);
  Layout(*level);
  const SIZE size = WindowSize(*level);
  const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
  // The windows overlap by the border, and the first row lines up with the item: an item top of 61
  // puts the window at 60 and its first row at 61. On the left side, a parent starting at 700 and
  // a submenu 150 wide give x 551.
  POINT at{parentRect.right - kBorder, itemRect.top - kBorder};
  if (screenWidth > 0 && at.x + size.cx > screenWidth) at.x = std::max<int>(0, parentRect.left + kBorder - size.cx);
  if (byKey) level->hot = NextItem(*level, 1);
  // The reference stays good after the move, since only the owning pointer changes hands.
  Popup& shown = *level;
  t.levels.push_back(std::move(level));
  // Failure takes the level off again, because the mouse code expects a window behind each level.
  if (!Show(shown, TPM_LEFTALIGN | TPM_TOPALIGN, at)) t.levels.pop_back();
}

// Handles a click or Enter on an item of level index; item may be -1, which does nothing.
void Choose(Tracking& t, std::size_t index, int item, bool byKey) {
  Popup& p = *t.levels[index];
  if (item < 0) return;
  const ItemView& view = p.items[static_cast<std::size_t>(item)];
  if (Opens(view)) {
    // If this item's submenu is already open, a click leaves it as it is, while Enter moves into
    // it by highlighting its first reachable item.
    if (p.hot != item || t.levels.size() == index + 1) {
      SetHot(p, item);
      OpenSubmenu(t, index, byKey);
    } else if (byKey) {
      Popup& open = *t.levels[index + 1];
      if (open.hot < 0) SetHot(open, NextItem(open, 1));
    }
    return;
  }
  // Separators and disabled items leave the menu open.
  if (!Selectable(view)) return;
  t.chosen = view.id;
  t.done = true;
}

void Key(Tracking& t, WPARAM key) {
  // There is at least one level while the loop runs: the calls made from it keep the first, so
  // this cannot wrap below zero.
  const std::size_t last = t.levels.size() - 1;
  Popup& p = *t.levels[last];
  switch (key) {
    case VK_ESCAPE:
    case VK_LEFT:
      // One level closes; the first level only on Escape.
      if (last > 0) CloseLevels(t, last);
      else if (key == VK_ESCAPE) t.done = true;
      break;
    case VK_DOWN: SetHot(p, NextItem(p, 1)); break;
    case VK_UP: SetHot(p, NextItem(p, -1)); break;
    case VK_RIGHT:
      // Right on an item without a submenu does nothing, whereas Enter would choose it.
      if (p.hot >= 0 && Opens(p.items[static_cast<std::size_t>(p.hot)])) OpenSubmenu(t, last, true);
      break;
    case VK_RETURN: Choose(t, last, p.hot, true); break;
    default: break;
  }
}

// Mouse messages come to the first level's window, which holds the capture;
// the deepest level under the pointer takes them.
void Mouse(Tracking& t, const MSG& msg) {
  POINT screen{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
  // Screen coordinates are the common ground, as each level has its own client area and the
  // message may belong to yet another window.
  ClientToScreen(msg.hwnd, &screen);
  int under = -1;
  POINT at{};
  // Goes from the deepest level up, because submenus overlap their parent. The loop stops at the
  // first hit, so at keeps the point in that level's client coordinates.
  for (int i = static_cast<int>(t.levels.size()) - 1; i >= 0 && under < 0; --i) {
    at = screen;
    ScreenToClient(t.levels[static_cast<std::size_t>(i)]->window, &at);
    if (Inside(t.levels[static_cast<std::size_t>(i)]->window, at)) under = i;
  }
  switch (msg.message) {
    case WM_MOUSEMOVE: {
      if (under < 0) {
        // Off every level: the deepest shows nothing hot; open submenus stay.
        SetHot(*t.levels.back(), -1);
        break;
      }
      const auto index = static_cast<std::size_t>(under);
      Popup& p = *t.levels[index];
      const int item = ItemAt(p, at);
      if (item < 0) break;
      // Moving to another item closes the submenus opened from the old one; moving within the same
      // item leaves them open.
      if (item != p.hot) {
        SetHot(p, item);
        CloseLevels(t, index + 1);
      }
      // Nothing deeper is open, so the hovered item may open its submenu; OpenSubmenu itself
      // ignores items that have none.
      if (t.levels.size() == index + 1) OpenSubmenu(t, index, false);
      break;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      // A press inside a level waits for its release, which makes the choice.
      if (under < 0) t.done = true;
      break;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
      // A release outside every level is ignored, so letting go of the button that brought up the
      // menu does not close it.
      if (under >= 0) {
        const auto index = static_cast<std::size_t>(under);
        Choose(t, index, ItemAt(*t.levels[index], at), false);
      }
      break;
    default: break;
  }
}

// The range ends before the wheel messages, and non-client messages lie outside it too; those are
// dispatched as usual.
bool IsMouse(UINT message) { return message >= WM_MOUSEMOVE && message <= WM_MBUTTONDBLCLK; }
bool IsKey(UINT message) { return message >= WM_KEYDOWN && message <= WM_KEYLAST; }

LRESULT PopupProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Popup* p = PopupOf(window);
  // Mouse messages that another loop dispatched while the menu is open.
  if (p && IsMouse(message)) {
    MSG msg{window, message, wParam, lParam, 0, {}};
    Mouse(*p->tracking, msg);
    return 0;
  }
  switch (message) {
    case WM_PAINT:
      if (p) {
        Paint(window, *p);
        return 0;
      }
      break;
    // Claims the erasing as done, since Paint covers the whole client area and a separate erase
    // would flicker.
    case WM_ERASEBKGND: return 1;
    case WM_MOUSEACTIVATE: return 3;  // MA_NOACTIVATE
    default: break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void RegisterPopupClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    Platform::RegisterControlClass(POPUPMENU_CLASSW, &PopupProc, CS_DBLCLKS);
  });
}

POINT Placed(UINT flags, int x, int y, SIZE size) {
  // With x 100 and a width of 60, right alignment gives 40 and centring gives 70.
  POINT at{x, y};
  if (flags & TPM_RIGHTALIGN) at.x -= size.cx;
  else if (flags & TPM_CENTERALIGN) at.x -= size.cx / 2;
  if (flags & TPM_BOTTOMALIGN) at.y -= size.cy;
  else if (flags & TPM_VCENTERALIGN) at.y -= size.cy / 2;
  // Kept on the screen.
  const int screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
  // On a screen 800 wide, a menu 60 wide asked for at 780 moves to 740. The outer max wins for a
  // menu larger than the screen, which then starts at 0. A metric of 0 skips the adjustment.
  if (screenWidth > 0) at.x = std::max(0, std::min<int>(at.x, screenWidth - size.cx));
  if (screenHeight > 0) at.y = std::max(0, std::min<int>(at.y, screenHeight - size.cy));
  return at;
}

}  // namespace

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
  if (!IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  Tracking t;
  t.owner = owner;
  t.notify = !(flags & TPM_NONOTIFY);
  auto first = std::make_unique<Popup>();
  first->tracking = &t;
  first->menu = menu;
  first->owner = owner;
  // Leaves before WM_ENTERMENULOOP is sent, so no matching exit message is owed.
  if (!Platform::MenuDetail::Snapshot(menu, &first->items, &first->background)) return FALSE;
  if (t.notify) {
    SendMessageW(owner, WM_ENTERMENULOOP, TRUE, 0);
    SendMessageW(owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
    // The owner may have changed the menu.
    Platform::MenuDetail::Snapshot(menu, &first->items, &first->background);
  }
  // Refers to the allocated level, so it stays good after the move into levels and until
  // CloseLevels(t, 0).
  Popup& p = *first;
  t.levels.push_back(std::move(first));
  // Must come before Show, which takes the window's size from the rects.
  if (!p.items.empty()) Layout(p);
  if (p.items.empty() || !Show(p, flags, {x, y})) {
    if (t.notify) SendMessageW(owner, WM_EXITMENULOOP, TRUE, 0);
    return FALSE;
  }
  // With the capture, clicks on the thread's other windows arrive here too, which is how a press
  // outside ends the menu.
  SetCapture(p.window);
  POINT cursor{};
  if (GetCursorPos(&cursor)) {
    ScreenToClient(p.window, &cursor);
    if (Inside(p.window, cursor)) p.hot = ItemAt(p, cursor);
  }

  MSG msg;
  while (!t.done) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got <= 0) {
      // WM_QUIT is posted again so that the caller's own loop ends as well.
      if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    // Key releases and characters are swallowed here, so they do not reach the focused window
    // while the menu is open.
    if (IsKey(msg.message)) {
      if (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) Key(t, msg.wParam);
    } else if (IsMouse(msg.message)) {
      Mouse(t, msg);
    } else {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // A dispatched message may have destroyed either window, so both are checked before the next
    // turn uses them.
    if (!IsWindow(owner) || !IsWindow(p.window)) break;
    if (GetCapture() != p.window) break;  // taken by another window
  }

  // Comes before CloseLevels, which frees p. A capture that another window has taken is left
  // alone.
  if (GetCapture() == p.window) ReleaseCapture();
  CloseLevels(t, 0);
  if (t.notify && IsWindow(owner)) SendMessageW(owner, WM_EXITMENULOOP, TRUE, 0);
  // Without a choice, TPM_RETURNCMD gives 0, while otherwise a menu that was shown counts as
  // success. An item with id 0 cannot be told from no choice.
  if (!t.done || !t.chosen) return (flags & TPM_RETURNCMD) ? 0 : TRUE;
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(t.chosen);
  // Only the low 16 bits of the id fit: 0x12345 would arrive as 0x2345.
  PostMessageW(owner, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(t.chosen), 0), 0);
  return TRUE;
}
