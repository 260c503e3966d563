// The common controls beside "Button" and "Static": registered together the
// first time a window asks for a class the layer does not know.
#pragma once

#include "Platform/Window/Messages.h"
#include "Platform/Window/Window.h"

namespace Platform {
void RegisterCommonControlClasses();

// Registers one control class whose windows keep a pointer to their state
// in their extra bytes.
void RegisterControlClass(const char16_t* name, WNDPROC proc, UINT style);

// Sends the control's parent WM_NOTIFY with header, filled in for window
// and code; the parent's answer, 0 without a parent.
LRESULT NotifyParent(HWND window, NMHDR& header, UINT code);
}  // namespace Platform
