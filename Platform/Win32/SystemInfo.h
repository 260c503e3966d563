// The processor count and page size, as GetSystemInfo reports them, and the
// spin-wait hint.
#pragma once

#include "Platform/Win32/Types.h"

struct SYSTEM_INFO {
  DWORD dwPageSize;
  DWORD dwNumberOfProcessors;  // processors this process may run on
};
using LPSYSTEM_INFO = SYSTEM_INFO*;

void GetSystemInfo(LPSYSTEM_INFO info);

// Tells the processor that the caller spins (a pause between looks).
inline void YieldProcessor() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}
