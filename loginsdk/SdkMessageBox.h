// The component's message boxes: text, caption, an OK button, no owner.
#pragma once

#include <string>

namespace LoginSDK {

// Answers the button pressed (IDOK).
int SdkMessageBox(const std::u16string& text, const std::u16string& caption);

}  // namespace LoginSDK
