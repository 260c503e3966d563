/*
 * Turns page events that arrive as JSON text into calls of an IWebViewHandler. The constructor
 * fills a map from message type to entry; Dispatch parses the outer object, finds the entry by its
 * number, parses the inner "data" text and runs the entry. Each built-in entry checks the members
 * it needs with Strings and Integer and calls the handler only when all of them have the right
 * type. Register can replace any entry later.
 */
#include "webview/CopyMessages.h"

#include <json/value.h>

#include <stdexcept>
#include <vector>

#include "webview/JsonText.h"
#include "webview/Utf8Text.h"

namespace WebViewAPI {

namespace {

// The members, all strings (or integers where asked), as wide texts; false
// when one is missing, of another type, or not UTF-8.
bool Strings(const Json::Value& data, std::initializer_list<const char*> keys, std::vector<std::u16string>& out) {
  // The const operator[] of jsoncpp may only be used with a key on an object or null. A missing
  // key yields a null value, which the isString test below turns away. On false, out may already
  // hold earlier texts, so callers use it only after true.
  if (!data.isObject()) return false;
  for (const char* key : keys) {
    const Json::Value& member = data[key];
    if (!member.isString()) return false;
    try {
      out.push_back(LoginSDK::Utf8ToUtf16(member.asString()));
    } catch (const std::range_error&) {
      return false;
    }
  }
  return true;
}

bool Integer(const Json::Value& data, const char* key, int32_t& out) {
  // isInt also checks the range, so 2147483648 is refused here and asInt cannot fail.
  if (!data.isObject() || !data.isMember(key) || !data[key].isInt()) return false;
  out = data[key].asInt();
  return true;
}

// Answers at least one part, even for empty text, so callers may read element 0 unchecked. "a\n"
// split at the newline gives "a" and "".
std::vector<std::u16string> Split(const std::u16string& text, char16_t separator) {
  std::vector<std::u16string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start));
    if (end == std::u16string::npos) break;
    start = end + 1;
  }
  return parts;
}

}  // namespace

int32_t WebErrorClass(int32_t status) {
  // Status 2 lies among those of class 0 but has a class of its own; an unlisted status, such as 0
  // or 16, gives 4.
  switch (status) {
    case 1: case 3: case 4: case 5: return 0;
    case 17: case 18: return 1;
    case 6: case 7: case 8: case 11: case 12: case 13: case 14: case 15: return 2;
    case 2: return 3;
    default: return 4;
  }
}

CopyMessages::CopyMessages(HandlerSource handler) {
  // Entries ask the source for the handler at each event, and the shared pointer keeps it alive
  // for the length of the call. They capture no this, so they don't depend on the object's
  // address.
  auto on = [this, handler](WebMessageType type, std::function<void(IWebViewHandler&, const Json::Value&)> call) {
    m_entries[type] = [handler, call](const Json::Value& data) {
      if (std::shared_ptr<IWebViewHandler> live = handler()) call(*live, data);
    };
  };
  on(LOAD_END, [](IWebViewHandler& h, const Json::Value& data) {
    std::vector<std::u16string> s;
    int32_t code = 0;
    if (Strings(data, {"url"}, s) && Integer(data, "httpCode", code)) h.OnLoadEnd(s[0], code);
  });
  on(LOAD_ERROR, [](IWebViewHandler& h, const Json::Value& data) {
    std::vector<std::u16string> s;
    int32_t status = 0;
    if (Integer(data, "errorCode", status) && Strings(data, {"errorText", "failedUrl"}, s))
      h.OnLoadError(WebErrorClass(status), s[0], s[1]);
  });
  on(POPUP_WINDOW, [](IWebViewHandler& h, const Json::Value& data) {
    std::vector<std::u16string> s;
    if (Strings(data, {"url"}, s)) h.OnPopupWindow(s[0]);
  });
  on(WINDOW_TITLE_CHANGED, [](IWebViewHandler& h, const Json::Value& data) {
    std::vector<std::u16string> s;
    if (Strings(data, {"title"}, s)) h.OnTitleChanged(s[0]);
  });
  on(JS_OUTPUT, [](IWebViewHandler& h, const Json::Value& data) {
    std::vector<std::u16string> s;
    if (Strings(data, {"consoleMsg"}, s)) h.OnJsExcuteOutput(s[0]);
  });
  on(LOAD_START, [](IWebViewHandler& h, const Json::Value& data) {
    std::vector<std::u16string> s;
    if (Strings(data, {"url"}, s)) h.OnLoadStart(s[0]);
  });
  on(BEFORE_RESOURCE_LOAD, [](IWebViewHandler& h, const Json::Value& data) {
    std::vector<std::u16string> s;
    if (!Strings(data, {"url"}, s)) return;
    // The text holds the URL on its first line and one header per further line, name and value
    // parted by a tab: "u\nAccept\ttext/html" gives the URL "u" and the header Accept with
    // "text/html".
    const std::vector<std::u16string> lines = Split(s[0], u'\n');
    std::map<std::u16string, std::u16string> headers;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      const std::vector<std::u16string> pieces = Split(lines[i], u'\t');
      // A line without a tab, or with more than one, keeps its name with an empty value; a
      // repeated name keeps the last value.
      headers[pieces[0]] = pieces.size() == 2 ? pieces[1] : std::u16string();
    }
    h.OnBeforeResourceLoad(lines[0], std::move(headers));
  });
}

// Storing an empty function switches the type off, as Dispatch then answers false for it.
void CopyMessages::Register(WebMessageType type, Entry entry) { m_entries[type] = std::move(entry); }

bool CopyMessages::Dispatch(const std::string& jsonText) const {
  Json::Value root;
  if (!LoginSDK::ParseJson(jsonText, root) || !root.isObject() || !root.isMember("message") ||
      !root.isMember("data"))
    return false;
  const Json::Value& message = root["message"];
  if (!message.isInt()) return false;
  const auto entry = m_entries.find(static_cast<WebMessageType>(message.asInt()));
  if (entry == m_entries.end() || !entry->second) return false;
  const Json::Value& dataText = root["data"];
  // "data" is JSON inside a JSON string, such as "{\"url\":\"x\"}", and so is parsed a second time
  // below.
  if (!dataText.isString()) return false;
  Json::Value data;
  const std::string text = dataText.asString();
  // Empty text is allowed and leaves data null. The entry still runs and Dispatch answers true,
  // although the built-in entries then call no handler, since they want an object.
  if (!text.empty() && !LoginSDK::ParseJson(text, data)) return false;
  if (!data.isObject() && !data.isNull()) return false;
  entry->second(data);
  return true;
}

}  // namespace WebViewAPI
