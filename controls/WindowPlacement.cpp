/*
 * Computes window positions from screen, taskbar and parent geometry.
 */
#include "controls/WindowPlacement.h"

#include "Platform/MFC/Wnd.h"
#include "Platform/Window/Desktop.h"

void CenterWindowOnScreen(CWnd* window) {
  if (!window || !window->GetSafeHwnd()) return;
  CRect client;
  window->GetClientRect(&client);
  // A 400 x 300 client area on a 1920 x 1080 screen goes to (760, 390).
  const int x = (client.left + GetSystemMetrics(SM_CXSCREEN) - client.right) / 2;
  const int y = (client.top + GetSystemMetrics(SM_CYSCREEN) - client.bottom) / 2;
  window->SetWindowPos(nullptr, x, y, 0, 0, SWP_NOZORDER | SWP_NOSIZE);
}

int GetTaskbarEdge(RECT* taskbar) {
  // Without a taskbar window the caller's rectangle keeps its contents, so it should be
  // initialised beforehand.
  if (HWND tray = FindWindowW(u"Shell_TrayWnd", nullptr); tray && taskbar) GetWindowRect(tray, taskbar);
  APPBARDATA data{};
  data.cbSize = sizeof data;
  if (!SHAppBarMessage(ABM_GETTASKBARPOS, &data)) return 2;
  switch (data.uEdge) {
    case ABE_TOP: return 0;
    case ABE_RIGHT: return 1;
    case ABE_LEFT: return 3;
    default: return 2;
  }
}

POINT GetPositionInParent(CWnd* window) {
  if (!window || !window->GetSafeHwnd()) return {0, 0};
  HWND parent = ::GetParent(window->GetSafeHwnd());
  if (!parent) return {0, 0};
  CRect mine, theirs;
  window->GetWindowRect(&mine);
  ::GetWindowRect(parent, &theirs);
  // A window at (130, 250) in a parent at (100, 200) gives (30, 50), the parent's borders and
  // caption included.
  return {mine.left - theirs.left, mine.top - theirs.top};
}
