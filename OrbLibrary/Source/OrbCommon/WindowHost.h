// The window calls of the shell, window and drawing helpers, made through an
// interface that the window layer's back end implements and installs. Until
// one is installed there are no windows: every call fails with
// ERROR_INVALID_WINDOW_HANDLE.
#pragma once

#include "Platform/Win32/Types.h"

#ifndef WM_CLOSE
#define WM_CLOSE 0x0010u
#endif
#ifndef WM_COMMAND
#define WM_COMMAND 0x0111u
#endif
#ifndef SWP_NOSIZE
#define SWP_NOSIZE 0x0001u
#endif
#ifndef SWP_NOMOVE
#define SWP_NOMOVE 0x0002u
#endif
#ifndef HWND_TOPMOST
#define HWND_TOPMOST (reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)))
#endif
#ifndef HWND_NOTOPMOST
#define HWND_NOTOPMOST (reinterpret_cast<HWND>(static_cast<LONG_PTR>(-2)))
#endif

namespace OrbCommon {

class IWindowHost {
 public:
  virtual ~IWindowHost() = default;
  virtual BOOL IsWindow(HWND window) = 0;
  virtual BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) = 0;
  virtual BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) = 0;
  virtual BOOL SetForegroundWindow(HWND window) = 0;
  virtual BOOL BringWindowToTop(HWND window) = 0;
  virtual HWND SetFocus(HWND window) = 0;
  virtual BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase) = 0;
  // Children of parent (top-level windows for null) after childAfter whose
  // class and title match; a null class or title matches any.
  virtual HWND FindWindowEx(HWND parent, HWND childAfter, LPCWSTR className, LPCWSTR windowName) = 0;
};

// Installs the host (not owned); null restores the host without windows.
void SetWindowHost(IWindowHost* host);
IWindowHost& GetWindowHost();

}  // namespace OrbCommon
