// Session, power and termination events, broadcast to the process's
// top-level windows as Windows does.
//
// A watcher thread, started with the first top-level window, listens to
// logind on the system bus (DBUS_SYSTEM_BUS_ADDRESS, else the default) and
// to SIGTERM:
// - logind's PrepareForSleep(true) sends WM_POWERBROADCAST(PBT_APMSUSPEND),
//   PrepareForSleep(false) WM_POWERBROADCAST(PBT_APMRESUMESUSPEND); a
//   "delay" sleep inhibitor, taken when the watcher connects and again after
//   each resume, is held until the windows have handled the suspend;
// - Lock and Unlock of the process's own session send
//   WM_WTSSESSION_CHANGE(WTS_SESSION_LOCK / WTS_SESSION_UNLOCK, session id)
//   to the windows registered with WTSRegisterSessionNotification;
// - SIGTERM sends WM_QUERYENDSESSION(0, ENDSESSION_LOGOFF), then
//   WM_ENDSESSION(TRUE, ENDSESSION_LOGOFF).
// Only signals from the owner of the name "org.freedesktop.login1" count.
#pragma once

#include "Platform/Window/Messages.h"

#define NOTIFY_FOR_THIS_SESSION 0
#define NOTIFY_FOR_ALL_SESSIONS 1
#define MSGFLT_ADD 1
#define MSGFLT_REMOVE 2

BOOL WTSRegisterSessionNotification(HWND window, DWORD flags);
BOOL WTSUnRegisterSessionNotification(HWND window);
// Accepted: nothing filters the messages of this process's own user.
BOOL ChangeWindowMessageFilter(UINT message, DWORD flag);

namespace Platform {
// Whether the watcher has its bus connection and signal handler in place
// (for tests that emit signals).
bool WaitForSessionWatcher(DWORD milliseconds);
}  // namespace Platform
