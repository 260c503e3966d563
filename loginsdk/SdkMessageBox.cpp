#include "loginsdk/SdkMessageBox.h"

#include <mutex>
#include <utility>

#include "loginsdk/LoginSDKManager.h"

namespace LoginSDK {
namespace {

std::mutex g_lock;
MessageBoxHandler g_handler;

}  // namespace

void SetMessageBoxHandler(MessageBoxHandler handler) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_handler = std::move(handler);
}

int SdkMessageBox(const std::u16string& text, const std::u16string& caption) {
  MessageBoxHandler handler;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    handler = g_handler;
  }
  if (handler) return handler(text, caption);
  Lumora::SDKLog(SUNVEY_LOG_ERROR, u"[" + caption + u"] " + text);
  return 1;
}

}  // namespace LoginSDK
