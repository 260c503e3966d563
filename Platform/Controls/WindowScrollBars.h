// A window's own scroll bars (WS_VSCROLL, WS_HSCROLL), kept in the
// non-client area along the client's right and bottom edges: their room,
// their drawing in the flat look, their hit test, and the clicks and thumb
// drags that become WM_VSCROLL and WM_HSCROLL to the window. The default
// window procedure calls these.
#pragma once

#include "Platform/Window/Messages.h"

namespace Platform {

// Takes the bars' room off the right and bottom of the client rectangle
// that WM_NCCALCSIZE proposes.
void ReserveScrollBars(HWND window, RECT* client);

// HTVSCROLL or HTHSCROLL when a screen point is on a bar, else HTNOWHERE.
LRESULT HitTestScrollBars(HWND window, POINT screen);

void PaintScrollBars(HWND window);

// A press on a bar: an arrow scrolls by a line, the track by a page, and the
// thumb is dragged until the button is let go. Returns once it is done.
void PressScrollBar(HWND window, int hit, POINT screen);

}  // namespace Platform
