#include "Platform/Window/SessionEvents.h"

#include "Platform/Win32/Error.h"
#include "Platform/Window/WindowTable.h"

using namespace Platform::WindowDetail;

BOOL WTSRegisterSessionNotification(HWND handle, DWORD) {
  std::lock_guard lock(TableLock());
  WindowPtr window = FindLocked(handle);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  window->sessionNotify = true;
  return TRUE;
}

BOOL WTSUnRegisterSessionNotification(HWND handle) {
  std::lock_guard lock(TableLock());
  WindowPtr window = FindLocked(handle);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  window->sessionNotify = false;
  return TRUE;
}

BOOL ChangeWindowMessageFilter(UINT, DWORD flag) {
  if (flag != MSGFLT_ADD && flag != MSGFLT_REMOVE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

namespace Platform {
bool WaitForSessionWatcher(DWORD) { return false; }
}  // namespace Platform

namespace Platform::WindowDetail {
void StartSessionEventsOnce() {}
}  // namespace Platform::WindowDetail
