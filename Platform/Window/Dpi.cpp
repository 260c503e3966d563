#include "Platform/Window/Dpi.h"

#include "Platform/Window/Backend.h"
#include "Platform/Window/Window.h"

UINT GetDpiForWindow(HWND window) { return IsWindow(window) ? GetDpiForSystem() : 0; }
