#include "Platform/Window/SessionEvents.h"

#include "Platform/Win32/Error.h"
#include "Platform/Window/WindowTable.h"

using namespace Platform::WindowDetail;

namespace {

BOOL SetSessionNotify(HWND handle, bool on) {
  std::lock_guard lock(TableLock());
  WindowPtr window = FindLocked(handle);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  window->sessionNotify = on;
  return TRUE;
}

}  // namespace

BOOL WTSRegisterSessionNotification(HWND handle, DWORD) { return SetSessionNotify(handle, true); }

BOOL WTSUnRegisterSessionNotification(HWND handle) { return SetSessionNotify(handle, false); }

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
