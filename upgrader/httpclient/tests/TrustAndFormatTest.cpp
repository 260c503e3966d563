/*
 * Checks two URL decisions, whether a host is trusted and whether two URLs share an origin, and
 * the length limit of the printf-like formatter. The trust cases run from a table against one
 * fixed suffix list, so each row isolates one reason to accept or refuse. The tests share no state
 * and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "upgrader/httpclient/FormatString.h"
#include "upgrader/httpclient/TrustedHost.h"

namespace {

// An entry matches the whole host or its end after a dot, with letter case respected. Text in the
// user part, query or fragment does not count as the host.
TEST(TrustedHost, DecidesOnTheHostAndPortLibcurlParses) {
  const std::vector<std::string> suffixes = {"kelmo.example", "cloud.localhost:8443"};
  struct Case {
    const char* url;
    bool trusted;
  } cases[] = {
      {"https://kelmo.example/a", true},
      {"https://files.kelmo.example/a", true},
      {"https://evil-kelmo.example/a", false},  // the letters of an entry without a dot before them
      {"https://KELMO.example/a", false},
      {"https://kelmo.example:443/a", false},  // an entry without a port never matches a port
      {"https://x.cloud.localhost:8443/a", true},
      {"https://x.cloud.localhost:8444/a", false},
      {"http://kelmo.example/a", false},  // only over https
      {"https://evil.localhost/#kelmo.example", false},
      {"https://kelmo.example@evil.localhost/", false},
      {"https://evil.localhost/?h=kelmo.example", false},
      {"not a url", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsTrustedHost(c.url, suffixes), c.trusted) << c.url;
}

// Here host case is ignored and a missing port counts as the scheme's default, so https without a
// port equals :443.
TEST(TrustedHost, SameOriginComparesSchemeHostAndPort) {
  EXPECT_TRUE(IsSameOrigin("https://a.localhost/x", "https://A.localhost:443/y"));
  EXPECT_FALSE(IsSameOrigin("https://a.localhost/x", "http://a.localhost/x"));
  EXPECT_FALSE(IsSameOrigin("https://a.localhost/x", "https://b.localhost/x"));
  EXPECT_FALSE(IsSameOrigin("https://a.localhost:1/x", "https://a.localhost:2/x"));
}

TEST(FormatString, CutsLongTextsAtA511ByteUtf8Boundary) {
  EXPECT_EQ(FormatString("code = [%d] %s", 7, "x"), "code = [7] x");
  EXPECT_EQ(FormatString("%s", std::string(600, 'a').c_str()).size(), 511u);
  // 510 ASCII bytes, then a three-byte character across the limit.
  const std::string text = std::string(510, 'a') + "\xE6\x97\xA5" + "tail";
  // Cutting at 511 would keep only the first of the character's three bytes, so the whole
  // character goes and 510 bytes remain.
  EXPECT_EQ(FormatString("%s", text.c_str()), std::string(510, 'a'));
}

}  // namespace
