// The testers' look while minimised: their icon centred on the erased
// background, as the class library's dialogs draw it.
#pragma once

#include "Platform/MFC/Wnd.h"

// Paints the icon when the window is minimised and answers true; otherwise
// paints nothing and answers false.
bool PaintMinimizedIcon(CWnd& window, HICON icon);
