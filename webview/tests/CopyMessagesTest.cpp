// Page events in JSON and the handler calls they become.
#include <gtest/gtest.h>

#include <json/value.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/Text/CodePage.h"
#include "webview/CopyMessages.h"
#include "webview/tests/JsonEvents.h"

using namespace WebViewAPI;

namespace {

using WebViewAPI::testing::Event;

// Feeds JSON page events to CopyMessages and compares the handler calls that come out, then checks
// the grouping of error statuses by itself. Recorder writes a handler call as one line of text, so
// its kind and arguments are compared in a single string. The table does not get a handler but a
// function that supplies one, which lets a test hand it a handler that is already gone.
// Well-formed events come from Event, which stores the data object as text inside the outer
// object; malformed ones are written by hand.
std::string Utf8(const std::u16string& text) { return Platform::Utf16ToUtf8(text); }

// Keeps the calls in the order they arrive, so an unwanted extra call shows up as well as a
// missing one.
class Recorder : public IWebViewHandler {
 public:
  void OnLoadStart(std::u16string url) override { calls.push_back("start " + Utf8(url)); }
  void OnLoadEnd(std::u16string url, int32_t code) override {
    calls.push_back("end " + Utf8(url) + " " + std::to_string(code));
  }
  void OnLoadError(int32_t kind, std::u16string text, std::u16string url) override {
    calls.push_back("error " + std::to_string(kind) + " " + Utf8(text) + " " + Utf8(url));
  }
  void OnBeforeResourceLoad(std::u16string url, std::map<std::u16string, std::u16string> headers) override {
    std::string line = "resource " + Utf8(url);
    // The map is sorted by name, so the headers appear in that order and not in the order of the
    // event.
    for (const auto& [name, value] : headers) line += " [" + Utf8(name) + "=" + Utf8(value) + "]";
    calls.push_back(line);
  }
  void OnPopupWindow(std::u16string url) override { calls.push_back("popup " + Utf8(url)); }
  void OnTitleChanged(std::u16string title) override { calls.push_back("title " + Utf8(title)); }
  void OnJsExcuteOutput(std::u16string text) override { calls.push_back("console " + Utf8(text)); }
  std::vector<std::string> calls;
};

TEST(CopyMessages, JsonEventsBecomeHandlerCalls) {
  struct Case {
    std::string json;
    std::string call;  // "" for none
  };
  // An event is dropped without a call when its number is unknown or is text, when data is
  // missing, is an object instead of text or does not parse, or when a needed field is missing or
  // has the wrong type. So {"url":7} gives nothing, and neither does a load end without httpCode.
  const Case cases[] = {
      {Event(4, R"({"url":"https://p.localhost/x"})"), "popup https://p.localhost/x"},
      {Event(4, R"({"href":"https://p.localhost/x"})"), ""},
      {Event(4, R"({"url":7})"), ""},
      {"{\"message\":4,\"data\":\"{\\\"url\\\":\\\"\xff\\\"}\"}", ""},  // not UTF-8
      {Event(4, ""), ""},
      {Event(42, R"({"url":"https://p.localhost/x"})"), ""},
      {R"({"message":"4","data":"{\"url\":\"u\"}"})", ""},
      {R"({"message":4,"data":{"url":"u"}})", ""},
      {R"({"message":4})", ""},
      {"not json", ""},
      {Event(0, R"({"url":"https://p.localhost/","httpCode":200})"), "end https://p.localhost/ 200"},
      {Event(0, R"({"url":"https://p.localhost/"})"), ""},
      {Event(1, R"({"errorCode":18,"errorText":"auth","failedUrl":"u"})"), "error 1 auth u"},
      {Event(5, R"({"title":"Sign in"})"), "title Sign in"},
      {Event(6, R"({"consoleMsg":"hello"})"), "console hello"},
      {Event(7, R"({"url":"https://p.localhost/"})"), "start https://p.localhost/"},
  };
  for (const Case& c : cases) {
    // A new recorder for each row, so a call from an earlier row cannot satisfy or spoil this one.
    auto handler = std::make_shared<Recorder>();
    CopyMessages table([&] { return std::static_pointer_cast<IWebViewHandler>(handler); });
    table.Dispatch(c.json);
    if (c.call.empty()) EXPECT_TRUE(handler->calls.empty()) << c.json;
    else EXPECT_EQ(handler->calls, std::vector<std::string>{c.call}) << c.json;
  }
}

TEST(CopyMessages, BeforeResourceLoadSplitsTheUrlIntoHeaders) {
  auto handler = std::make_shared<Recorder>();
  CopyMessages table([&] { return std::static_pointer_cast<IWebViewHandler>(handler); });
  Json::Value data;
  // The first line is the URL and each further line a header split at tabs. Only a line of exactly
  // two fields gives a value: X-Empty has one and X-Three has three, so both end up empty. The
  // second Accept replaces the first.
  data["url"] = "https://p.localhost/a\nAccept\ttext/html\nX-Empty\nX-Three\ta\tb\nAccept\tlater";
  table.Dispatch(Event(8, data.toStyledString()));
  EXPECT_EQ(handler->calls,
            std::vector<std::string>{"resource https://p.localhost/a [Accept=later] [X-Empty=] [X-Three=]"});
}

TEST(CopyMessages, ARegisteredEntryReplacesTheBuiltInOneAndNoHandlerDropsEvents) {
  auto handler = std::make_shared<Recorder>();
  std::weak_ptr<Recorder> weak = handler;
  // The table's function holds a weak pointer, so it does not keep the handler alive and yields
  // null once the handler is destroyed.
  CopyMessages table([&] { return std::static_pointer_cast<IWebViewHandler>(weak.lock()); });
  int replaced = 0;
  // Adds 1 only if the data arrives already parsed as an object, so a final 1 shows both a single
  // call and parsed data.
  table.Register(POPUP_WINDOW, [&](const Json::Value& data) { replaced += data.isObject(); });
  table.Dispatch(Event(4, R"({"url":"u"})"));
  EXPECT_EQ(replaced, 1);
  EXPECT_TRUE(handler->calls.empty());

  handler.reset();  // destroyed before the event
  // With no handler the event is still taken as dispatched, and the null pointer must not be used.
  EXPECT_TRUE(table.Dispatch(Event(5, R"({"title":"t"})")));
}

TEST(CopyMessages, ErrorClasses) {
  // Pairs of status and expected class. Statuses with no class of their own fall into 4, including
  // -1 and 19.
  const std::pair<int, int> cases[] = {{1, 0},  {3, 0},  {4, 0},  {5, 0},  {17, 1}, {18, 1}, {6, 2},
                                       {7, 2},  {8, 2},  {11, 2}, {12, 2}, {13, 2}, {14, 2}, {15, 2},
                                       {2, 3},  {0, 4},  {9, 4},  {10, 4}, {16, 4}, {-1, 4}, {19, 4}};
  for (const auto& [status, kind] : cases) EXPECT_EQ(WebErrorClass(status), kind) << status;
}

}  // namespace
