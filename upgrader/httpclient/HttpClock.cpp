/*
 * Answers time and sleep calls from the installed Source, or from the standard library when none
 * is set. Each call loads the pointer once, so it tests and uses the same Source.
 */
#include "upgrader/httpclient/HttpClock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace HttpClock {
namespace {

// Not owned: the caller of SetSource keeps the object alive while calls may use it.
std::atomic<Source*> g_source{nullptr};

}  // namespace

std::int64_t UnixSeconds() {
  if (Source* s = g_source.load(std::memory_order_acquire)) return s->UnixSeconds();
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t MonotonicNanos() {
  if (Source* s = g_source.load(std::memory_order_acquire)) return s->MonotonicNanos();
  using namespace std::chrono;
  return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

void SleepMicroseconds(std::int64_t microseconds) {
  if (Source* s = g_source.load(std::memory_order_acquire)) return s->SleepMicroseconds(microseconds);
  // A negative time counts as zero and only yields.
  if (microseconds <= 0) {
    std::this_thread::yield();
  } else {
    std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
  }
}

void SetSource(Source* source) { g_source.store(source, std::memory_order_release); }

}  // namespace HttpClock
