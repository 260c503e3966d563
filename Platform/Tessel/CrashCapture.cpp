/*
 * Passes a crash to the application's callback, then to the exception filter that was there
 * before. CaptureFilter runs on the crashing thread and fills g_context. It then calls the
 * callback directly or, in background mode, wakes a waiting thread through one pipe and awaits the
 * answer on another. Pipes are used because read, write and poll may be called inside a signal
 * handler, unlike mutexes and condition variables.
 */
#include "Platform/Tessel/CrashCapture.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include "Platform/Debug/Exception.h"

namespace tessel {

namespace {

std::atomic<CrashCallback> g_callback{nullptr};
std::atomic<void*> g_userData{nullptr};
std::atomic<bool> g_background{false};
std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> g_previous{nullptr};
std::atomic<bool> g_handling{false};
// Static, so the handler needs no allocation; it is filled before the request byte is written.
CrashContext_t g_context{};
// The crashing thread writes to g_request; the callback thread answers on g_done.
int g_request[2] = {-1, -1};
int g_done[2] = {-1, -1};

void CallBack() {
  if (const CrashCallback callback = g_callback.load()) callback(&g_context, g_userData.load());
}

void CallbackThread() {
  for (;;) {
    char byte = 0;
    const ssize_t n = ::read(g_request[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    // End of file or a real error ends the thread; an interrupted read was retried above.
    if (n <= 0) return;
    CallBack();
    while (::write(g_done[1], "d", 1) < 0 && errno == EINTR) {
    }
  }
}

// Runs inside the signal handler: only async-signal-safe calls here, the
// callback itself aside when it runs in the foreground.
LONG CaptureFilter(EXCEPTION_POINTERS* pointers) {
  // The flag is never cleared: a second crash, even one inside the callback, skips the callback
  // and goes straight to the previous filter.
  if (!g_handling.exchange(true)) {
    g_context.exceptionCode = pointers && pointers->ExceptionRecord ? pointers->ExceptionRecord->ExceptionCode : 0;
    g_context.exceptionAddress =
        pointers && pointers->ExceptionRecord ? pointers->ExceptionRecord->ExceptionAddress : nullptr;
    g_context.exceptionPointers = pointers;
    if (g_background.load() && g_request[1] >= 0) {
      ssize_t written;
      do {
        written = ::write(g_request[1], "c", 1);
      } while (written < 0 && errno == EINTR);
      if (written == 1) {
        pollfd done{g_done[0], POLLIN, 0};
        // 60 seconds make at most 60 rounds of 1000 ms. An interrupted round counts as a full one,
        // so a stream of signals cannot prolong the wait without end.
        int left = kCrashWaitSeconds * 1000;
        while (left > 0) {
          const int r = ::poll(&done, 1, 1000);
          if (r > 0) break;
          if (r < 0 && errno != EINTR) break;
          left -= 1000;
        }
      }
    } else {
      CallBack();
    }
  }
  const LPTOP_LEVEL_EXCEPTION_FILTER previous = g_previous.load();
  // Without an earlier filter the search for a handler goes on as if none had been set here.
  return previous ? previous(pointers) : EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void InstallCrashCapture(CrashCallback callback, void* userData, bool background) {
  static std::once_flag once;
  g_callback = callback;
  g_userData = userData;
  std::call_once(once, [background] {
    if (background && ::pipe2(g_request, O_CLOEXEC) == 0 && ::pipe2(g_done, O_CLOEXEC) == 0) {
      std::thread(&CallbackThread).detach();
      // Set only when both pipes exist; otherwise the callback runs on the crashing thread.
      g_background = true;
    }
    // Done before the filter is installed, so a crash cannot reach the filter ahead of this
    // preparation.
    Platform::PrepareStackCapture();
    g_previous = SetUnhandledExceptionFilter(&CaptureFilter);
  });
}

}  // namespace tessel
