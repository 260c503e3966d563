/*
 * Fills a placement record from the window's present state, after checking first the record's
 * length and then the handle; either failure leaves the record untouched.
 */
#include "Platform/Window/Placement.h"

#include "Platform/Win32/Error.h"
#include "Platform/Window/Window.h"
#include "Platform/Window/WindowPos.h"

BOOL GetWindowPlacement(HWND window, WINDOWPLACEMENT* placement) {
  if (!placement || placement->length != sizeof(WINDOWPLACEMENT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  placement->flags = 0;
  // Minimized is tested first and so wins over maximized.
  placement->showCmd = IsIconic(window) ? SW_SHOWMINIMIZED : IsZoomed(window) ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
  placement->ptMinPosition = {-1, -1};
  placement->ptMaxPosition = {-1, -1};
  GetWindowRect(window, &placement->rcNormalPosition);
  return TRUE;
}
