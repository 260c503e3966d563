/*
 * Checks how a proxy's kind, host and port become one address text. A table of inputs goes through
 * NoticeKitProxyText, and each result is compared whole with the text expected.
 */
#include <gtest/gtest.h>

#include "NuExplorer/KelmoDrive/Update/NoticeKitProxy.h"

namespace {

TEST(NoticeKitProxy, SchemeByKindAndNeverDoubled) {
  const struct {
    int kind;
    const char* host;
    const char* port;
    // Empty when no address can be formed: a kind other than 0 or 1, an empty host or an empty
    // port.
    const char* text;
  } cases[] = {
      {0, "proxy.test", "8080", "http://proxy.test:8080"},
      {0, "https://proxy.test", "8443", "https://proxy.test:8443"},
      {0, "http://proxy.test", "80", "http://proxy.test:80"},
      {1, "socks.test", "1080", "socks5://socks.test:1080"},
      {1, "socks5://socks.test", "1080", "socks5://socks.test:1080"},
      {1, "http://socks.test", "1080", "socks5://http://socks.test:1080"},  // the kind decides
      {2, "proxy.test", "8080", ""},
      {0, "", "8080", ""},
      {1, "socks.test", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " kind " + std::to_string(c.kind));
    EXPECT_EQ(NoticeKitProxyText(c.kind, c.host, c.port), c.text);
  }
}

}  // namespace
