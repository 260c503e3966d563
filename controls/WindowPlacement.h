// Placing windows: centred on the screen, the taskbar's edge, a child's
// place in its parent.
#pragma once

#include "Platform/Win32/Types.h"

class CWnd;

// Moves the window (size and Z order kept) by its client rectangle to the
// middle of the primary screen; nothing for null.
void CenterWindowOnScreen(CWnd* window);
// The taskbar's edge: 0 top, 1 right, 2 bottom, 3 left; 2 when it cannot be
// asked. The rectangle gets the taskbar window's, when there is one.
int GetTaskbarEdge(RECT* taskbar);
// The window's top-left minus its parent's, both window rectangles; (0, 0)
// without a window or a parent.
POINT GetPositionInParent(CWnd* window);
