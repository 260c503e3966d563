/*
 * Checks the encoding of UTF-16 text for URLs and the way back. Characters outside ASCII are
 * escaped byte by byte as UTF-8, so one emoji becomes four escapes. The three encoders differ in
 * few places: a space is "%20" from QueryValueEncode and "+" from the others, "*" stays only in
 * UrlEncode, and "~" stays only in QueryValueEncode.
 */
#include <gtest/gtest.h>

#include <string>

#include "OrbCommon/UrlText.h"

using namespace OrbCommon;

TEST(UrlText, EncodeAndDecode) {
  const struct {
    std::u16string text;
    std::u16string encoded;
  } cases[] = {
      {u"", u""},
      {u"a b+c/\u00FC", u"a+b%2Bc%2F%C3%BC"},
      {u"AZaz09*-._", u"AZaz09*-._"},
      {u"~!'()", u"%7E%21%27%28%29"},
      {u"%20", u"%2520"},
      {u"  ", u"++"},
      {u"\u20AC", u"%E2%82%AC"},
      {u"\U0001F600", u"%F0%9F%98%80"},
      {u"\u30D5\u30A1\u30A4\u30EB.txt", u"%E3%83%95%E3%82%A1%E3%82%A4%E3%83%AB.txt"},
      {u"a&b=c?d#e", u"a%26b%3Dc%3Fd%23e"},
  };
  for (const auto& c : cases) {
    // Encoded text is plain ASCII, so narrowing each unit to char loses nothing.
    SCOPED_TRACE(std::string(c.encoded.begin(), c.encoded.end()));
    EXPECT_EQ(UrlEncode(CString(c.text)).Str(), c.encoded);
    EXPECT_EQ(UrlDecode(CString(c.encoded)).Str(), c.text);
  }
}

TEST(UrlText, DecodeOfLooseInput) {
  // These go one way only, since encoding the result would not give the loose input back. In the
  // last case the low byte 0xFC is not valid UTF-8 on its own, hence the replacement character.
  const struct {
    std::u16string encoded;
    std::u16string text;
  } cases[] = {
      {u"a%2bc", u"a+c"},            // lower-case hex digits
      {u"a+b%20c", u"a b c"},        // both forms of a space
      {u"a%zzb", u"a"},              // a bad escape ends the text
      {u"ab%4", u"ab\u0004"},        // a short escape converts what remains
      {u"ab%", u"ab"},               // nothing after "%"
      {u"%C3", u"\uFFFD"},           // a cut UTF-8 sequence is replaced
      {u"\u00FC", u"\uFFFD"},        // raw non-ASCII text keeps only its low byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.encoded.begin(), c.encoded.end()));
    EXPECT_EQ(UrlDecode(CString(c.encoded)).Str(), c.text);
  }
}

TEST(UrlText, UnpairedSurrogateIsReplacedNotDropped) {
  // A lone surrogate cannot be written as an escape in a literal, so it is joined in as a number.
  // EF BF BD is U+FFFD in UTF-8, and the "b" after it must survive.
  const CString encoded = UrlEncode(CString(std::u16string(u"a") + char16_t(0xD800) + u"b"));
  EXPECT_EQ(encoded.Str(), u"a%EF%BF%BDb");
}

TEST(UrlText, FormAndQueryValueEncoding) {
  const struct {
    std::u16string text;
    std::u16string form;
    std::u16string query;
  } cases[] = {
      {u"a b", u"a+b", u"a%20b"},
      {u"x y", u"x+y", u"x%20y"},
      {u"Key-1_2.3~", u"Key-1_2.3%7E", u"Key-1_2.3~"},
      {u"a&b#c=d*", u"a%26b%23c%3Dd%2A", u"a%26b%23c%3Dd%2A"},
      {u"https://h/p?q", u"https%3A%2F%2Fh%2Fp%3Fq", u"https%3A%2F%2Fh%2Fp%3Fq"},
      {u"\u00fc+", u"%C3%BC%2B", u"%C3%BC%2B"},
      {u"", u"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.form.begin(), c.form.end()));
    EXPECT_EQ(FormUrlEncode(CString(c.text)).Str(), c.form);
    EXPECT_EQ(QueryValueEncode(CString(c.text)).Str(), c.query);
  }
}
