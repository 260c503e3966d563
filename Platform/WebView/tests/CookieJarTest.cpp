// The cookie store: Set-Cookie headers, what a request carries, expiry.
#include <gtest/gtest.h>

#include "Platform/WebView/CookieJar.h"

using namespace Platform::WebView;

namespace {

constexpr int64_t kNow = 1'800'000'000;  // 2027-01-15

// A failed parse marks the test as failed but doesn't stop it; the default CookieUrl lets the
// caller go on without reading an empty optional.
CookieUrl Url(const std::string& text) {
  auto url = CookieUrl::Parse(text);
  EXPECT_TRUE(url) << text;
  return url.value_or(CookieUrl{});
}

TEST(CookieJar, SetCookieHeadersAreStoredOrIgnored) {
  struct Case {
    const char* url;
    const char* header;
    bool stored;
    const char* domain;
    bool hostOnly;
    const char* path;
    bool secure;
    const char* sameSite;
  };
  // The stored rows expect a missing or relative Path to fall back to the URL's folder ("/login/x"
  // gives "/login"), Domain to lose its leading dot and capitals, and an unknown SameSite to be
  // kept as "". The refused rows hold a Domain unrelated to the host, the bare "localhost", a name
  // that merely ends in the same letters ("notkelmo" against "kelmo"), Secure over http, a pair
  // without "=" and one without a name.
  const Case cases[] = {
      {"https://a.kelmo.localhost/login/x", "s=1", true, "a.kelmo.localhost", true, "/login", false, ""},
      {"https://a.kelmo.localhost/", "s=1; Domain=.Kelmo.Localhost; Path=/p; Secure; SameSite=None", true,
       "kelmo.localhost", false, "/p", true, "None"},
      {"https://a.kelmo.localhost/a/b", "s=1; Path=relative", true, "a.kelmo.localhost", true, "/a", false, ""},
      {"https://a.kelmo.localhost/", "s=1; SameSite=lax", true, "a.kelmo.localhost", true, "/", false, "Lax"},
      {"https://a.kelmo.localhost/", "s=1; SameSite=odd", true, "a.kelmo.localhost", true, "/", false, ""},
      {"https://a.kelmo.localhost/", "s=1; Domain=elsewhere.localhost", false, "", false, "", false, ""},
      {"https://a.kelmo.localhost/", "s=1; Domain=localhost", false, "", false, "", false, ""},
      {"https://notkelmo.localhost/", "s=1; Domain=kelmo.localhost", false, "", false, "", false, ""},
      {"http://a.kelmo.localhost/", "s=1; Secure", false, "", false, "", false, ""},
      {"https://a.kelmo.localhost/", "novalue", false, "", false, "", false, ""},
      {"https://a.kelmo.localhost/", "=v", false, "", false, "", false, ""},
  };
  for (const Case& c : cases) {
    CookieJar jar;
    EXPECT_EQ(jar.SetFromHeader(Url(c.url), c.header, kNow), c.stored) << c.header;
    const auto all = jar.All(kNow);
    // Fatal, since the checks below read all[0].
    ASSERT_EQ(all.size(), c.stored ? 1u : 0u) << c.header;
    if (!c.stored) continue;
    EXPECT_EQ(all[0].domain, c.domain) << c.header;
    EXPECT_EQ(all[0].hostOnly, c.hostOnly) << c.header;
    EXPECT_EQ(all[0].path, c.path) << c.header;
    EXPECT_EQ(all[0].secure, c.secure) << c.header;
    EXPECT_EQ(all[0].sameSite, c.sameSite) << c.header;
  }
}

TEST(CookieJar, ARequestCarriesMatchingCookiesLongestPathFirst) {
  CookieJar jar;
  const CookieUrl origin = Url("https://a.kelmo.localhost/login/page");
  jar.SetFromHeader(origin, "root=1; Path=/", kNow);
  jar.SetFromHeader(origin, "deep=2; Path=/login", kNow);
  // Later times from here on give cookies with equally long paths a definite order, oldest first.
  jar.SetFromHeader(origin, "host=3; Path=/", kNow + 1);
  jar.SetFromHeader(origin, "wide=4; Domain=kelmo.localhost; Path=/", kNow + 2);
  jar.SetFromHeader(origin, "safe=5; Secure; Path=/", kNow + 3);
  jar.SetFromHeader(origin, "root=6; Path=/", kNow + 4);  // replaces, keeps its place

  EXPECT_EQ(jar.CookieHeader(Url("https://a.kelmo.localhost/login/x"), kNow + 5),
            "deep=2; root=6; host=3; wide=4; safe=5");
  // The path "/login" covers "/login/x" but not "/loginx", so deep drops out; safe drops out
  // because the request is plain http.
  EXPECT_EQ(jar.CookieHeader(Url("http://a.kelmo.localhost/loginx"), kNow + 5), "root=6; host=3; wide=4");
  EXPECT_EQ(jar.CookieHeader(Url("https://b.kelmo.localhost/login"), kNow + 5), "wide=4") << "host-only stay";
  // A Domain cookie also goes to the domain itself, and the port plays no part.
  EXPECT_EQ(jar.CookieHeader(Url("https://kelmo.localhost:8443/"), kNow + 5), "wide=4");
  EXPECT_EQ(jar.CookieHeader(Url("https://www.elsewhere.localhost/"), kNow + 5), "");
}

TEST(CookieJar, ExpiryDeletesAndEndsCookies) {
  CookieJar jar;
  const CookieUrl url = Url("https://a.kelmo.localhost/");
  jar.SetFromHeader(url, "a=1; Max-Age=60", kNow);
  jar.SetFromHeader(url, "b=1; Expires=Wed, 15 Jan 2031 10:00:00 GMT", kNow);
  jar.SetFromHeader(url, "c=1", kNow);
  jar.SetFromHeader(url, "d=1; Max-Age=60; Expires=Thu, 01 Jan 1970 00:00:01 GMT", kNow);  // Max-Age wins
  EXPECT_EQ(jar.CookieHeader(url, kNow), "a=1; b=1; c=1; d=1");
  jar.SetFromHeader(url, "c=; Expires=Thu, 01 Jan 1970 00:00:00 GMT", kNow);
  jar.SetFromHeader(url, "d=; Max-Age=0", kNow);
  EXPECT_EQ(jar.CookieHeader(url, kNow), "a=1; b=1");
  // a was set to last 60 seconds and is already gone at exactly kNow + 60.
  EXPECT_EQ(jar.CookieHeader(url, kNow + 60), "b=1");
  // Asked for the earlier kNow again, when a would still be live, the jar holds only b: the
  // request at kNow + 60 removed a for good rather than just leaving it out.
  ASSERT_EQ(jar.All(kNow).size(), 1u);
  EXPECT_TRUE(jar.All(kNow)[0].expires);
  jar.DeleteAll();
  EXPECT_TRUE(jar.All(kNow).empty());
}

TEST(CookieJar, CookieDates) {
  struct Case {
    const char* text;
    int64_t seconds;  // -1: not a date
  };
  // The first three are one instant in three notations, with the two-digit 94 read as 1994. The
  // 2069 row exceeds a signed 32-bit count and also has single-digit times and no zone. 0 is a
  // valid result, so -1 marks a refusal instead.
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"06 Nov 2069 8:9:7", 3150950947},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"31 Feb 2030 00:00:00", -1},
      {"06 Nov 1994", -1},
      {"06 Nov 1994 24:00:00", -1},
      {"garbage", -1},
  };
  for (const Case& c : cases) {
    const auto seconds = ParseCookieDate(c.text);
    if (c.seconds < 0) EXPECT_FALSE(seconds) << c.text;
    else EXPECT_EQ(seconds.value_or(-1), c.seconds) << c.text;
  }
}

TEST(CookieUrl, AnAddressWithoutAHostIsNoUrl) {
  // The fuzz finding "http://" among its neighbours.
  for (const char* text : {"http://", "https://", "http://@", "https://user@", "http:///path", "https://?q", "http://:80"})
    EXPECT_FALSE(CookieUrl::Parse(text).has_value()) << text;
  // The user part, port and query end up in neither host nor path, and the host is lower-cased.
  const auto url = CookieUrl::Parse("https://u@Www.Kelmo.localhost:8443/a?b");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->host, "www.kelmo.localhost");
  EXPECT_EQ(url->path, "/a");
  EXPECT_TRUE(url->secure);
}

}  // namespace
