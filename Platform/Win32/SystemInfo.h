// The processor count and page size, as GetSystemInfo reports them.
#pragma once

#include "Platform/Win32/Types.h"

struct SYSTEM_INFO {
  DWORD dwPageSize;
  DWORD dwNumberOfProcessors;  // processors this process may run on
};
using LPSYSTEM_INFO = SYSTEM_INFO*;

void GetSystemInfo(LPSYSTEM_INFO info);
