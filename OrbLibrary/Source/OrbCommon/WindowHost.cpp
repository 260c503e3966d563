/*
 * Holds one process-wide host pointer and answers with a built-in host without windows while that
 * pointer is null, so callers get a reference they need not check.
 */
#include "OrbCommon/WindowHost.h"

#include <atomic>

#include "Platform/Win32/Error.h"

namespace OrbCommon {

namespace {

class NoWindows final : public IWindowHost {
 public:
  BOOL IsWindow(HWND) override { return FALSE; }
  BOOL PostMessage(HWND, UINT, WPARAM, LPARAM) override { return Fail(); }
  BOOL SetWindowPos(HWND, HWND, int, int, int, int, UINT) override { return Fail(); }
  BOOL SetForegroundWindow(HWND) override { return Fail(); }
  BOOL BringWindowToTop(HWND) override { return Fail(); }
  HWND SetFocus(HWND) override {
    Fail();
    return nullptr;
  }
  BOOL InvalidateRect(HWND, const RECT*, BOOL) override { return Fail(); }
  HWND FindWindowEx(HWND, HWND, LPCWSTR, LPCWSTR) override {
    // An empty search reports "not found" here, not the invalid handle that Fail sets.
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }

 private:
  static BOOL Fail() {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
};

NoWindows g_noWindows;
// Atomic, so a host can be installed while other threads fetch it. References already handed out
// keep pointing at the previous host.
std::atomic<IWindowHost*> g_host{nullptr};

}  // namespace

void SetWindowHost(IWindowHost* host) { g_host = host; }

IWindowHost& GetWindowHost() {
  IWindowHost* host = g_host.load();
  return host ? *host : g_noWindows;
}

}  // namespace OrbCommon
