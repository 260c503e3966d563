/*
 * Hands the two texts to MessageBoxW and passes its answer straight back.
 */
#include "loginsdk/SdkMessageBox.h"

#include "Platform/Window/MessageBox.h"

namespace LoginSDK {

int SdkMessageBox(const std::u16string& text, const std::u16string& caption) {
  return MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_OK);
}

}  // namespace LoginSDK
