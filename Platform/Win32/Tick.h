// Milliseconds since the system started, as GetTickCount and GetTickCount64
// report them. The 32-bit form wraps after 49.7 days, as on Windows.
#pragma once

#include "Platform/Win32/Types.h"

DWORD GetTickCount();
ULONGLONG GetTickCount64();

namespace Platform {
// The clock behind both calls: milliseconds since boot. Tests install their
// own source to move time by hand; null restores the system clock.
using TickSource = ULONGLONG (*)();
void SetTickSource(TickSource source);
}  // namespace Platform
