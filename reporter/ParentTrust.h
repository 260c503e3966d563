// Whether the program that started this process is one of the makers':
// the very file the parent runs must verify under the accepted signer names.
#pragma once

#include <string>
#include <vector>

#include "Platform/Win32/Types.h"

// The parent's process id from the process list; 0 when it is not found.
DWORD FindParentProcessId();

// A parent that has ended, been replaced by another program or whose pid
// was taken over, or whose file changed since it started, is not trusted.
bool IsParentProcessTrusted(const std::vector<std::u16string>& trustedSignerNames);
