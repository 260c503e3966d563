// Layered windows: a colour key (LWA_COLORKEY) and a constant opacity
// (LWA_ALPHA). A display shows the key as holes in the window and the
// opacity as the window's opacity; the window keeps them.
#pragma once

#include "Platform/Window/Messages.h"

#define LWA_COLORKEY 0x00000001u
#define LWA_ALPHA 0x00000002u

// The window must have WS_EX_LAYERED (ERROR_INVALID_PARAMETER otherwise).
BOOL SetLayeredWindowAttributes(HWND window, COLORREF key, BYTE alpha, DWORD flags);
BOOL GetLayeredWindowAttributes(HWND window, COLORREF* key, BYTE* alpha, DWORD* flags);
