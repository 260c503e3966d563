// The web view's cookie jar: the address a reply came from (the first line)
// and the Set-Cookie headers it carried (the other lines), then the Cookie
// header the jar would send back to that address.
#include <cstdint>
#include <string>

#include "Platform/WebView/CookieJar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::size_t firstEnd = text.find('\n');
  const auto url = Platform::WebView::CookieUrl::Parse(text.substr(0, firstEnd));
  (void)Platform::WebView::ParseCookieDate(text);
  if (!url || firstEnd == std::string::npos) return 0;
  Platform::WebView::CookieJar jar;
  constexpr int64_t kNow = 1700000000;
  for (std::size_t start = firstEnd + 1; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    jar.SetFromHeader(*url, text.substr(start, end - start), kNow);
    start = end + 1;
  }
  (void)jar.CookieHeader(*url, kNow);
  (void)jar.All(kNow + 86400);
  return 0;
}
