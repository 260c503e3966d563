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

namespace Platform {

// Takes a lock whose holder lets go within moments (a thread that has just
// signalled under it), trying a while before it blocks: blocking there would
// cost the holder a wake-up on its way out.
template <class Lock>
void LockAfterSpin(Lock& lock) {
  for (int i = 0; i < 256; ++i) {
    if (lock.try_lock()) return;
    YieldProcessor();
  }
  lock.lock();
}

}  // namespace Platform
