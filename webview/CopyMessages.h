// The page events a controller hands its core as JSON ({"message": type,
// "data": the event's object as text}) and their translation into handler
// calls, with the class of a load error.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "webview/IWebViewHandler.h"
#include "webview/WebViewTypes.h"

namespace Json {
class Value;
}
namespace SDKJson = Json;

namespace WebViewAPI {

// The web error status of a failed load as the handler's error class:
// 0 certificate, 1 authentication, 2 connection, 3 expired certificate,
// 4 anything else.
int32_t WebErrorClass(int32_t status);

class CopyMessages {
 public:
  using Entry = std::function<void(const SDKJson::Value&)>;
  using HandlerSource = std::function<std::shared_ptr<IWebViewHandler>()>;

  // The built-in translations, each calling the handler the source gives
  // (none: the event is dropped).
  explicit CopyMessages(HandlerSource handler);

  // Replaces the entry of the type, a built-in one included.
  void Register(WebMessageType type, Entry entry);
  // One JSON event; false when it was dropped before reaching an entry.
  bool Dispatch(const std::string& jsonText) const;

 private:
  std::map<WebMessageType, Entry> m_entries;
};

}  // namespace WebViewAPI
