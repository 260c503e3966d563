/*
 * Formats printf-style messages and passes them to a single process-wide callback; with none set,
 * it returns before formatting. Short messages use a stack buffer, longer ones a heap buffer of
 * the exact size, which a counter records.
 */
#include "mqttlink/MqttLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>

namespace {
std::atomic<MqttLogCallback> g_logCallback{nullptr};
std::atomic<unsigned long> g_heapFormats{0};
constexpr int kStackBuffer = 2048;
}  // namespace

void SetLog(MqttLogCallback callback) { g_logCallback = callback; }

unsigned long MqttLogHeapFormats() { return g_heapFormats; }

void WriteMqttLog(MQTTLogLevel level, const char* format, ...) {
  // Loaded once, so a concurrent SetLog(nullptr) cannot make the call below go through null.
  MqttLogCallback callback = g_logCallback;
  if (!callback) return;

  char buffer[kStackBuffer] = {};
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf uses up args, so a second pass needs its own copy.
  va_copy(again, args);
  int length = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);

  std::string text;
  // The length excludes the terminator: 2047 characters still fit, 2048 would be cut off and are
  // formatted again.
  if (length >= kStackBuffer) {
    std::unique_ptr<char[]> heap(new char[static_cast<size_t>(length) + 1]());
    int written = std::vsnprintf(heap.get(), static_cast<size_t>(length) + 1, format, again);
    if (written >= 0) text.assign(heap.get(), static_cast<size_t>(written));
    ++g_heapFormats;
  } else if (length >= 0) {
    text.assign(buffer, static_cast<size_t>(length));
  }
  va_end(again);
  callback(level, text);
}
