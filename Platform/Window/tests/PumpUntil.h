// Runs the calling thread's messages until a condition holds, for tests of
// code that answers through the message loop.
#pragma once

#include <functional>

#include "Platform/Win32/Tick.h"
#include "Platform/Window/MessageQueue.h"
#include "Platform/Window/Window.h"

namespace WindowTest {

// False once timeoutMs (by the tick count) has passed without the condition.
inline bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 20000) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  MSG msg;
  while (!done()) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
      if (done()) return true;
    }
    // Messages sent to this thread ran inside the look at the queue.
    if (done()) return true;
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now), QS_ALLINPUT);
  }
  return true;
}

}  // namespace WindowTest
