// The sign-in cookie text read into cookies: attributes, their order and
// case, expiry values.
#include <gtest/gtest.h>

#include "NuExplorer/Dialogs/Terms/TermsCookies.h"

namespace {

// In "Secure; path=/p; first=1" both attributes come before any name and land on "first". "Path"
// and "secure" in the wrong case are plain names, so that text gives three cookies. In ";;=x; b"
// the leading separators are skipped, which leaves x and b as names without values.
TEST(TermsCookies, TheTextsCasesGiveTheirCookies) {
  struct Case {
    const char16_t* text;
    std::vector<TermsCookie> cookies;
  } cases[] = {
      {u"", {}},
      {u"NID_AUT=abc; path=/; HttpOnly; Secure; Expires=1767225600; NID_SES=xyz",
       {{u"NID_AUT", u"abc", u"/", u"", true, true, 1767225600.0}, {u"NID_SES", u"xyz", u"", u"", false, false, {}}}},
      {u"Secure; path=/p; first=1", {{u"first", u"1", u"/p", u"", false, true, {}}}},
      {u"a=1; Path=/x; secure", {{u"a", u"1", u"", u"", false, false, {}}, {u"Path", u"/x", u"", u"", false, false, {}},
                                 {u"secure", u"", u"", u"", false, false, {}}}},
      {u"a=1; Expires=Thu, 01 Jan 2026 00:00:00 GMT", {{u"a", u"1", u"", u"", false, false, {}}}},
      {u"a=1; domain=.other.example; SameSite=Lax", {{u"a", u"1", u"", u".other.example", false, false, {}}}},
      {u";;=x; b", {{u"x", u"", u"", u"", false, false, {}}, {u"b", u"", u"", u"", false, false, {}}}},
  };
  for (const Case& c : cases) {
    const std::vector<TermsCookie> got = ParseTermsCookies(c.text);
    // A wrong count ends the test here, because the loop below uses one index for both lists.
    ASSERT_EQ(got.size(), c.cookies.size()) << ::testing::PrintToString(std::u16string(c.text));
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name, c.cookies[i].name);
      EXPECT_EQ(got[i].value, c.cookies[i].value);
      EXPECT_EQ(got[i].path, c.cookies[i].path);
      EXPECT_EQ(got[i].domain, c.cookies[i].domain);
      EXPECT_EQ(got[i].httpOnly, c.cookies[i].httpOnly);
      EXPECT_EQ(got[i].secure, c.cookies[i].secure);
      // Compares the optionals themselves, so an ignored date must leave no value at all, which
      // differs from 0.
      EXPECT_EQ(got[i].expires, c.cookies[i].expires);
    }
  }
}

}  // namespace
