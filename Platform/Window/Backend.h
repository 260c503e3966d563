// The seam between the window layer and a display.
//
// The layer keeps the windows, their queues and their geometry itself; a back
// end shows top-level windows, moves them when the user drags a frame, sets
// the pointer shape and answers the screen's size. Its input comes back
// through Platform/Window/Input.h. Without an installed back end the layer
// is headless: a 1920 x 1080 screen at 96 DPI (tests change it through
// Platform/Window/Headless.h), where drags and cursor changes are recorded.
#pragma once

#include "Platform/Window/Messages.h"

namespace Platform {

class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  // A top-level window was shown, hidden, moved or sized (screen coordinates).
  virtual void WindowChanged(HWND window, const RECT& rect, bool visible) = 0;
  virtual void WindowDestroyed(HWND window) = 0;
  // Part of a window needs painting (the layer queues WM_PAINT itself).
  virtual void WindowInvalidated(HWND window) = 0;
  // The user pressed a frame part: HTCAPTION moves, HTLEFT and HTRIGHT size.
  virtual void BeginDrag(HWND window, int hitTest) = 0;
  virtual void SetCursorShape(HCURSOR cursor) = 0;
  virtual SIZE ScreenSize() = 0;
  // The part of the screen that panels leave to windows; the whole screen
  // unless told otherwise.
  virtual RECT WorkArea() {
    const SIZE screen = ScreenSize();
    return {0, 0, screen.cx, screen.cy};
  }
  // The display's DPI.
  virtual UINT Dpi() = 0;
  // A top-level window's big or small icon was set (WM_SETICON).
  virtual void WindowIconChanged(HWND window) {}
};

// The icons a top-level window shows: those set by WM_SETICON, else its
// class's (hIcon, hIconSm); the small one falls back to the big one.
void WindowIcons(HWND window, HICON* big, HICON* small);

// Not owned; null restores the headless back end.
void SetWindowBackend(WindowBackend* backend);
WindowBackend& GetWindowBackend();

}  // namespace Platform

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXVSCROLL 2
#define SM_CYCAPTION 4
#define SM_CXFRAME 32
#define SM_CYFRAME 33
#define SM_CXICON 11
#define SM_CYICON 12
#define SM_CXDOUBLECLK 36
#define SM_CYDOUBLECLK 37
#define SM_CXSMICON 49
#define SM_CYSMICON 50
#define SM_CXMENUCHECK 71
#define SM_CYMENUCHECK 72
#define SM_CXPADDEDBORDER 92

// The screen's size from the back end; fixed sizes for the rest (at 96 DPI).
int GetSystemMetrics(int index);
// The same lengths at a given DPI (the screen's size does not change).
int GetSystemMetricsForDpi(int index, UINT dpi);
// The DPI a display reported through Platform/Shell/Display.h, else the
// back end's.
UINT GetDpiForSystem();
UINT GetDoubleClickTime();
