// The common controls beside "Button" and "Static": registered together the
// first time a window asks for a class the layer does not know.
#pragma once

#include "Platform/Window/Window.h"

namespace Platform {
void RegisterCommonControlClasses();

// Registers one control class whose windows keep a pointer to their state
// in their extra bytes.
void RegisterControlClass(const char16_t* name, WNDPROC proc, UINT style);
}  // namespace Platform
