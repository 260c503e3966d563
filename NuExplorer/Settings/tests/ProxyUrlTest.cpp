#include "NuExplorer/Settings/ProxyUrl.h"

#include <gtest/gtest.h>

namespace {

TEST(ProxyUrl, SchemeCredentialsAndAddress) {
  const struct {
    NetworkProxy proxy;
    const char* url;
  } cases[] = {
      {{0, "proxy.example", "3128", "", ""}, "https://proxy.example:3128"},
      {{1, "10.0.0.2", "1080", "", ""}, "socks5://10.0.0.2:1080"},
      // The password percent-encoded, a space as %20; the user name as it stands.
      {{1, "10.0.0.2", "1080", "ann lee", "a b+c@d:%"}, "socks5://ann lee:a%20b%2Bc%40d%3A%25@10.0.0.2:1080"},
      {{0, "h", "8080", "ann", "p\xC3\xA9"}, "https://ann:p%C3%A9@h:8080"},
      // Without a password the user name is dropped too.
      {{1, "10.0.0.2", "1080", "ann", ""}, "socks5://10.0.0.2:1080"},
      {{0, "h", "8080", "", "secret"}, "https://h:8080"},
      // Another kind has no scheme.
      {{2, "h", "8080", "", ""}, "h:8080"},
  };
  for (const auto& c : cases) EXPECT_EQ(BuildProxyUrl(c.proxy), c.url) << c.url;
}

}  // namespace
