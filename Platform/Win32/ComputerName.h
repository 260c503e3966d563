// The computer's name: the host name up to its first dot.
#pragma once

#include <string>

#include "Platform/Win32/Types.h"

// The name into buffer (size in characters, in: room, out: length without
// the end); FALSE with ERROR_BUFFER_OVERFLOW and *size the room needed when
// it does not fit.
BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size);

namespace Platform::Details {
// Tests name the computer; an empty name restores the system's.
void SetComputerNameForTest(std::u16string name);
}  // namespace Platform::Details
