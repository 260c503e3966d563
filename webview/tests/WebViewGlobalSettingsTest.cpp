// The shared web-view settings: the proxy switch they build and what the
// engine makes of it, the log routing and the program folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Debug/Debug.h"
#include "Platform/Text/CodePage.h"
#include "Platform/WebView/BrowserArguments.h"
#include "webview/WebViewGlobalSettings.h"

using WebViewAPI::WebProxyInfo;
using WebViewAPI::WebViewGlobalSettings;

namespace {

// Comparing as UTF-8 lets the expected side be a plain narrow literal and lets a failed
// expectation print readable text.
std::string Utf8(const std::u16string& text) { return Platform::Utf16ToUtf8(text); }

// One row: the proxy fields to store, the exact switch text expected from them, and whether the
// engine's parser takes that text.
struct ProxyCase {
  bool http, socks;
  std::u16string address, port;
  std::u16string argument;
  // Separate from argument because the settings do not check what they build: a port of 99999
  // still gives a complete switch, and it is the parser that refuses it.
  bool accepted;  // by the engine
};

TEST(WebViewGlobalSettings, ProxySwitchesAndWhatTheEngineAccepts) {
  // The rows fix the order of choice. HTTP wins when both flags are set, SOCKS comes next, and
  // with neither flag the address is ignored. An http or https prefix is kept as typed; an address
  // without one is written twice, once per scheme. A bare SOCKS address gets socks5. The ftp row
  // shows that a prefix not known to the HTTP branch counts as part of the host, so both schemes
  // go in front of it.
  const ProxyCase cases[] = {
      {true, false, u"HTTP://Proxy.Example", u"8080", u"--proxy-server=HTTP://Proxy.Example:8080", true},
      {true, false, u"https://p.example", u"443", u"--proxy-server=https://p.example:443", true},
      {true, false, u"proxy.localhost", u"3128",
       u"--proxy-server=http://proxy.localhost:3128;https://proxy.localhost:3128", true},
      {true, true, u"proxy.localhost", u"3128",
       u"--proxy-server=http://proxy.localhost:3128;https://proxy.localhost:3128", true},
      {false, true, u"s.localhost", u"1080", u"--proxy-server=socks5://s.localhost:1080", true},
      {false, true, u"socks4://s.localhost", u"1080", u"--proxy-server=socks4://s.localhost:1080", true},
      {false, true, u"SOCKS4A://s.localhost", u"1080", u"--proxy-server=SOCKS4A://s.localhost:1080", true},
      {false, false, u"ignored", u"1", u"--no-proxy-server", true},
      // A value that would add a switch, a second proxy or a bad port.
      {false, true, u"h --switch", u"1080", u"--proxy-server=socks5://h --switch:1080", false},
      {true, false, u"h\t--switch", u"80", u"--proxy-server=http://h\t--switch:80;https://h\t--switch:80", false},
      {false, true, u"h;http://other", u"1080", u"--proxy-server=socks5://h;http://other:1080", false},
      {false, true, u"h,x", u"1080", u"--proxy-server=socks5://h,x:1080", false},
      {false, true, u"h", u"99999", u"--proxy-server=socks5://h:99999", false},
      {false, true, u"h", u"", u"--proxy-server=socks5://h:", false},
      {true, false, u"ftp://h", u"21", u"--proxy-server=http://ftp://h:21;https://ftp://h:21", false},
  };
  // There is one instance for the whole process, so every row has to replace what the row before
  // it stored.
  WebViewGlobalSettings& settings = WebViewGlobalSettings::GetInstance();
  for (const ProxyCase& c : cases) {
    WebProxyInfo proxy;
    proxy.bUseHttp = c.http;
    proxy.bUseSocks = c.socks;
    proxy.strAddress = c.address;
    proxy.strPort = c.port;
    settings.StoreProxy(proxy);
    const std::u16string argument = settings.GetProxyArguments();
    EXPECT_EQ(Utf8(argument), Utf8(c.argument));
    // A second switch follows the proxy so that the value is judged inside a longer line. The
    // space must end the proxy value, and a space within the address, as in "h --switch", must
    // make the whole line fail.
    const auto parsed =
        Platform::WebView::ParseBrowserArguments(argument + u" --disable-features=OverscrollHistoryNavigation");
    EXPECT_EQ(parsed.has_value(), c.accepted) << Utf8(argument);
  }

  // One host and port under both schemes parses as two entries in the order written, so index 1 is
  // the https one. The feature list is split at commas, and A,B counts as two.
  const auto pair = Platform::WebView::ParseBrowserArguments(
      u"--proxy-server=http://proxy.localhost:3128;https://proxy.localhost:3128 --disable-features=A,B");
  ASSERT_TRUE(pair);
  ASSERT_EQ(pair->proxies.size(), 2u);
  EXPECT_EQ(Utf8(pair->proxies[1].scheme), "https");
  EXPECT_EQ(Utf8(pair->proxies[1].host), "proxy.localhost");
  EXPECT_EQ(pair->proxies[1].port, 3128u);
  EXPECT_EQ(pair->disabledFeatures.size(), 2u);
  // The expected value is true only for an entry with no characters; every entry with text must be
  // refused. Those cover a leading, trailing or doubled space, a repeated switch, a semicolon in
  // the feature list, and an http and https pair whose hosts differ.
  for (const char16_t* refused : {u"", u" --no-proxy-server", u"--no-proxy-server ", u"--no-proxy-server  --x",
                                  u"--no-proxy-server --no-proxy-server", u"--disable-features=A;B",
                                  u"--proxy-server=http://a:1;https://b:1"})
    EXPECT_EQ(Platform::WebView::ParseBrowserArguments(refused).has_value(), *refused == 0) << Utf8(refused);
  // The switch the terms pages start with by default.
  const auto gpu = Platform::WebView::ParseBrowserArguments(u"--disable-gpu --no-proxy-server");
  ASSERT_TRUE(gpu);
  EXPECT_TRUE(gpu->disableGpu);
  // The switch takes no value, and adding one refuses the line instead of being ignored.
  EXPECT_FALSE(Platform::WebView::ParseBrowserArguments(u"--disable-gpu=1"));
}

// Record has no context parameter, so the lines it collects live in a static. They outlast a test,
// which is why the log test clears them first.
std::vector<std::pair<int, std::u16string>>& Logged() {
  static std::vector<std::pair<int, std::u16string>> lines;
  return lines;
}
// Copies the text into a string of its own, so the pointer need only be valid during the call.
void Record(WebViewAPI::LOG_LEVEL level, const char16_t* text) { Logged().emplace_back(level, text); }

TEST(WebViewGlobalSettings, LogWritesTheDebuggerLineWithOrWithoutACallback) {
  // Sends the debugger texts to standard error, where gtest can capture them; the last line of the
  // test switches this back.
  Platform::SetDebugTextsToStandardError(true);
  WebViewGlobalSettings& settings = WebViewGlobalSettings::GetInstance();
  Logged().clear();

  settings.SetLogCallback(nullptr);
  // A capture ends when its text is fetched, so each Log call needs a new one started before it.
  testing::internal::CaptureStderr();
  settings.Log(WebViewAPI::LOG_WARNING, u"no callback");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[webview2]no callback\r\n"), std::string::npos);
  EXPECT_TRUE(Logged().empty());

  settings.SetLogCallback(&Record);
  testing::internal::CaptureStderr();
  settings.Log(WebViewAPI::LOG_WARNING, u"with callback");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[webview2]with callback\r\n"), std::string::npos);
  // Stops here on a wrong count, since the lines below index the first entry.
  ASSERT_EQ(Logged().size(), 1u);
  // Fixes the number a callback receives for LOG_WARNING. The text has the same prefix as the
  // debugger line but no line end.
  EXPECT_EQ(Logged()[0].first, 4);
  EXPECT_EQ(Utf8(Logged()[0].second), "[webview2]with callback");
  // The settings object outlives this test, so the callback is taken out again.
  settings.SetLogCallback(nullptr);
  Platform::SetDebugTextsToStandardError(false);
}

TEST(WebViewGlobalSettings, CookiesAndTheProgramFolder) {
  WebViewGlobalSettings& settings = WebViewGlobalSettings::GetInstance();
  settings.SetCookieList(u"a=1; b=2");
  // Storing the list just read from the same object must leave it intact, even if the getter hands
  // out a reference to the stored string.
  settings.SetCookieList(settings.GetCookieList());
  EXPECT_EQ(Utf8(settings.GetCookieList()), "a=1; b=2");
  const std::u16string folder = WebViewGlobalSettings::GetProgramFolder();
  ASSERT_FALSE(folder.empty());
  // The closing backslash lets a file name be appended directly. The check above comes first
  // because back() on an empty string is undefined.
  EXPECT_EQ(folder.back(), u'\\');
}

}  // namespace
