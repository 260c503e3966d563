// The common controls beside "Button" and "Static": registered together the
// first time a window asks for a class the layer does not know.
#pragma once

namespace Platform {
void RegisterCommonControlClasses();
}  // namespace Platform
