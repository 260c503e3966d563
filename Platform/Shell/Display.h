// The display's DPI as the system reports it (GetDpiForSystem).
//
// The display back end of the window layer tells it when it opens its
// display; until one has, the system has no DPI to report.
#pragma once

#include <optional>

#include "Platform/Win32/Types.h"

namespace Platform {

using SystemDpiSource = std::optional<UINT> (*)();
// Installs the source; null removes it.
void SetSystemDpiSource(SystemDpiSource source);
// The source's answer, or none without a source.
std::optional<UINT> GetSystemDpi();

}  // namespace Platform
