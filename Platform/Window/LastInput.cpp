#include "Platform/Window/LastInput.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "Platform/Win32/Error.h"
#include "Platform/Win32/Tick.h"

// Last: Xlib's macros (Bool, Status, None) would clash with the layer's names.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace {

std::atomic<bool> g_overridden{false};
std::atomic<DWORD> g_overrideTick{0};
std::atomic<bool> g_haveInput{false};
std::atomic<DWORD> g_lastInput{0};

// The display connection of the idle query, opened on first use and kept;
// null when there is no display or it lacks the extension.
struct IdleDisplay {
  std::mutex lock;
  bool tried = false;
  bool lost = false;  // the connection broke: never used again
  Display* display = nullptr;
  XScreenSaverInfo* info = nullptr;
};

IdleDisplay& TheDisplay() {
  static IdleDisplay* idle = new IdleDisplay;
  return *idle;
}

// Xlib would end the process when the display's connection breaks; the
// idle question only stops using it. Other connections keep the handler
// that was in place.
void OnDisplayLost(Display*, void*);
XIOErrorHandler g_previousIoHandler = nullptr;
Display* g_idleDisplay = nullptr;

int OnIoError(Display* display) {
  if (display == g_idleDisplay || !g_previousIoHandler) return 0;
  return g_previousIoHandler(display);
}

bool DisplayIdleMs(unsigned long& idleMs) {
  IdleDisplay& idle = TheDisplay();
  std::lock_guard<std::mutex> guard(idle.lock);
  if (!idle.tried) {
    idle.tried = true;
    const char* name = std::getenv("DISPLAY");
    if (name && *name) {
      idle.display = XOpenDisplay(name);
      int event = 0, error = 0;
      if (idle.display && XScreenSaverQueryExtension(idle.display, &event, &error)) {
        g_idleDisplay = idle.display;
        g_previousIoHandler = XSetIOErrorHandler(&OnIoError);
        XSetIOErrorExitHandler(idle.display, &OnDisplayLost, nullptr);
        idle.info = XScreenSaverAllocInfo();
      } else if (idle.display) {
        XCloseDisplay(idle.display);
        idle.display = nullptr;
      }
    }
  }
  if (!idle.display || !idle.info || idle.lost) return false;
  const Status ok = XScreenSaverQueryInfo(idle.display, DefaultRootWindow(idle.display), idle.info);
  if (!ok || idle.lost) return false;
  idleMs = idle.info->idle;
  return true;
}

// Runs inside the failed call, with the lock held by its caller.
void OnDisplayLost(Display*, void*) { TheDisplay().lost = true; }

}  // namespace

BOOL GetLastInputInfo(PLASTINPUTINFO info) {
  if (!info || info->cbSize != sizeof(LASTINPUTINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (g_overridden.load()) {
    info->dwTime = g_overrideTick.load();
    return TRUE;
  }
  const DWORD now = GetTickCount();
  unsigned long idleMs = 0;
  if (DisplayIdleMs(idleMs)) {
    info->dwTime = now - static_cast<DWORD>(idleMs);
    return TRUE;
  }
  // No input seen yet: the user counts as present from the first question.
  if (!g_haveInput.exchange(true)) g_lastInput.store(now);
  info->dwTime = g_lastInput.load();
  return TRUE;
}

namespace Platform::Headless {

void SetLastInputTime(DWORD tick) {
  g_overrideTick.store(tick);
  g_overridden.store(true);
}

void ClearLastInputTime() { g_overridden.store(false); }

}  // namespace Platform::Headless

namespace Platform::WindowDetail {

void NoteUserInput() {
  g_lastInput.store(GetTickCount());
  g_haveInput.store(true);
}

}  // namespace Platform::WindowDetail
