// The processor count and page size, as GetSystemInfo reports them, and the
// helpers of spinning waits: the spin-wait hint, turns at spinning, a
// bounded spin and a lock taken after a spin.
#pragma once

#include <chrono>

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

// A turn at spinning. The process's threads that spin at once are kept
// fewer than the processors it may run on, so that one is always left to
// the thread that makes the awaited thing happen; a thread without a turn
// blocks at once. A thread whose event comes from threads that spin
// themselves on the way (a completion port's workers) asks for a turn with
// `spare` turns left over for them.
class SpinTurn {
 public:
  explicit SpinTurn(int spare = 0);
  ~SpinTurn();
  SpinTurn(const SpinTurn&) = delete;
  SpinTurn& operator=(const SpinTurn&) = delete;
  explicit operator bool() const { return m_held; }

 private:
  bool m_held;
};

// Spins until `done()` answers true or `limit` has passed; whether it did.
template <class Done>
bool SpinUntil(std::chrono::microseconds limit, Done done) {
  const auto until = std::chrono::steady_clock::now() + limit;
  do {
    for (int i = 0; i < 32; ++i) {
      if (done()) return true;
      YieldProcessor();
    }
  } while (std::chrono::steady_clock::now() < until);
  return done();
}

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
