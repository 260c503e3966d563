/*
 * Passes log lines to a replaceable sink, with the debugger output as fallback.
 */
#include "Platform/Window/UiLog.h"

#include <atomic>

#include "Platform/Debug/Debug.h"

namespace Platform {

namespace {
std::atomic<UiLogSink> g_sink{nullptr};
}

void SetUiLogSink(UiLogSink sink) { g_sink = sink; }

void WriteUiLog(std::u16string_view line) {
  // One load, so a concurrent reset cannot null the pointer between test and call.
  if (UiLogSink sink = g_sink.load()) {
    sink(u"UI", line);
    return;
  }
  std::u16string text = u"[UI] ";
  text.append(line);
  text += u"\n";
  OutputDebugStringW(text.c_str());
}

}  // namespace Platform
