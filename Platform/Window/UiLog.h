// Where the window layer writes its log lines (tag "UI"): dropped messages,
// windows that went with their thread. The program's logging installs a
// sink; without one the lines go to the debugger output.
#pragma once

#include <string>
#include <string_view>

namespace Platform {

using UiLogSink = void (*)(std::u16string_view tag, std::u16string_view line);
// Null restores the debugger output.
void SetUiLogSink(UiLogSink sink);
void WriteUiLog(std::u16string_view line);

}  // namespace Platform
