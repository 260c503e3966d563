// The component's message boxes (text, caption, OK button, no owner). The
// window layer has no message box yet: until it does, a box is written to
// the SDK log at level 3, and tests install a handler that records it.
#pragma once

#include <functional>
#include <string>

namespace LoginSDK {

using MessageBoxHandler = std::function<int(const std::u16string& text, const std::u16string& caption)>;

// Null restores the default. Answers the button pressed (1, OK).
void SetMessageBoxHandler(MessageBoxHandler handler);
int SdkMessageBox(const std::u16string& text, const std::u16string& caption);

}  // namespace LoginSDK
