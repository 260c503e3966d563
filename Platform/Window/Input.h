// Mouse and keyboard: what windows receive, and the calls back ends use to
// feed it in.
//
// The pointer goes to the capture window, else to the topmost visible window
// under it, which WM_NCHITTEST splits into client and non-client messages
// (WM_SETCURSOR first). Two presses of a button within the double-click time
// and distance give WM_LBUTTONDBLCLK only in a class with CS_DBLCLKS. Keys
// go to the focus window of the foreground window's thread; with Alt down
// they are WM_SYSKEYDOWN. Every input message carries the key state of its
// moment: GetKeyState answers it while the message is handled.
#pragma once

#include <array>

#include "Platform/Window/Messages.h"

#define VK_LBUTTON 0x01
#define VK_RBUTTON 0x02
#define VK_MBUTTON 0x04
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_CAPITAL 0x14
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_DELETE 0x2E
#define VK_F1 0x70
#define VK_F2 0x71
#define VK_F4 0x73
#define VK_F5 0x74
#define VK_F10 0x79
#define VK_OEM_COMMA 0xBC
#define VK_OEM_MINUS 0xBD
#define VK_OEM_PERIOD 0xBE

#define TME_HOVER 0x00000001u
#define TME_LEAVE 0x00000002u
#define TME_NONCLIENT 0x00000010u
#define TME_QUERY 0x40000000u
#define TME_CANCEL 0x80000000u
#define HOVER_DEFAULT 0xFFFFFFFFu

struct TRACKMOUSEEVENT {
  DWORD cbSize;
  DWORD dwFlags;
  HWND hwndTrack;
  DWORD dwHoverTime;
};
using LPTRACKMOUSEEVENT = TRACKMOUSEEVENT*;

// TME_LEAVE: one WM_MOUSELEAVE when the pointer leaves the window (at once
// when it is not over it). TME_HOVER: one WM_MOUSEHOVER when it rests there
// for the hover time (400 ms by default). Called on the window's thread.
BOOL TrackMouseEvent(LPTRACKMOUSEEVENT track);
HWND SetCapture(HWND window);
BOOL ReleaseCapture();
HWND GetCapture();
BOOL GetCursorPos(LPPOINT point);
BOOL SetCursorPos(int x, int y);
HCURSOR SetCursor(HCURSOR cursor);
// The high bit is set while the key is down, the low bit toggles with every
// press; as of the input message being handled.
SHORT GetKeyState(int key);
// The same, as of now.
SHORT GetAsyncKeyState(int key);
HWND WindowFromPoint(POINT point);

namespace Platform::Input {

// The pointer moves to a screen position.
void MoveMouse(POINT screen);
// A button (VK_LBUTTON, VK_RBUTTON, VK_MBUTTON) goes down or up where the
// pointer is.
void PressButton(UINT button, bool down);
// A key goes down or up.
void PressKey(UINT key, bool down);
// A character typed through an input method, as WM_CHAR to the focus window.
void TypeCharacter(WCHAR character);

}  // namespace Platform::Input

namespace Platform::WindowDetail {
// The character a key makes under a key state; 0 for none.
WCHAR KeyCharacter(UINT key, const std::array<BYTE, 256>& keys);
}  // namespace Platform::WindowDetail
