/*
 * Pins down the edge cases of the text helpers: conversion between UTF-8 and UTF-16, percent and
 * Base64 coding, digests, address parsing, splitting and trimming, cookie lookup and formatting.
 * Most tests call one function with literal text and compare the whole result. Address parsing is
 * the exception, as its calls build on each other: Parse, then ParseQuery, then SetParam and
 * Compose on the same record.
 */
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loginsdk/SdkUrl.h"
#include "loginsdk/TextUtil.h"
#include "loginsdk/UtilFormat.h"

using namespace LoginSDK;

TEST(TextConversion, RoundTripsIncludingSurrogatePairs) {
  const std::u16string text = u"a\u00e9\ud55c\U0001F600z";
  const std::string utf8 = Utf16ToUtf8(text);
  // The five characters take 1, 2, 3, 4 and 1 bytes, 11 in all; U+1F600 is two units in UTF-16 but
  // one four-byte sequence here.
  EXPECT_EQ(utf8, "a\xc3\xa9\xed\x95\x9c\xf0\x9f\x98\x80z");
  EXPECT_EQ(Utf8ToUtf16(utf8), text);
  // A lone surrogate is kept as its own three-byte sequence.
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xd800')), "\xed\xa0\x80");
}

TEST(TextConversion, BadUtf8FailsWithBadConversion) {
  // In order: a continuation byte without a lead, a lead followed by a plain character, a sequence
  // cut short, a five-byte form, and U+110000, one past the last code point.
  for (const char* bad : {"\x80", "\xc3(", "\xe2\x82", "\xf8\x88\x80\x80\x80", "\xf4\x90\x80\x80"}) {
    try {
      Utf8ToUtf16(bad);
      ADD_FAILURE() << "accepted " << bad;
    } catch (const std::range_error& e) {
      EXPECT_STREQ(e.what(), "bad conversion");
    }
  }
}

TEST(Encodings, PercentBase64AndDigests) {
  EXPECT_EQ(ToBase64("", 0), "");
  // Sixteen bytes are five groups of three and one byte over, hence 24 characters ending in "==".
  EXPECT_EQ(ToBase64("any carnal pleas", 16), "YW55IGNhcm5hbCBwbGVhcw==");
  EXPECT_EQ(UrlEncode(u"a b\ud55c-._~/"), u"a%20b%ED%95%9C-._~%2F");
  EXPECT_EQ(UrlEncodeBytes("\x01z"), "%01z");

  struct Case {
    std::u16string in, out;
  } decodes[] = {
      {u"a+b%2Fc", u"a b/c"},
      {u"%ED%95%9C", u"\ud55c"},           // UTF-8 bytes make one character
      {u"%F0%9F%98%80", u"\U0001F600"},    // and a pair beyond U+FFFF
      {u"x%FFy", u"x\u00ffy"},              // a stray byte stays one unit
      {u"%E2%82", u"\u00e2\u0082"},         // a cut sequence: each byte on its own
      {u"50%", u"50%"},
      {u"%4", u"%4"},
  };
  for (const Case& c : decodes) EXPECT_EQ(UrlDecode(c.in), c.out) << Utf16ToUtf8(c.in);

  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // RFC 4231 case 2.
  EXPECT_EQ(HmacSha256Base64("what do ya want for nothing?", "Jefe"), "W9zBRr9gdU5qBCQmCJV1x1oAPwidJzmDnexYuWTsOEM=");
}

TEST(SdkUrlRecord, ParseQueryAndCompose) {
  SdkUrl url = SdkUrl::Parse(u"https://auth.kelmo.localhost:8443/login/sso?a=1&b&c=2=3&a=4");
  EXPECT_EQ(url.scheme, u"https");
  EXPECT_EQ(url.host, u"auth.kelmo.localhost");
  EXPECT_EQ(url.port, u"8443");
  EXPECT_EQ(url.path, u"/login/sso");
  EXPECT_EQ(url.query, u"?a=1&b&c=2=3&a=4");
  EXPECT_TRUE(url.params.empty());
  url.ParseQuery();
  // Only a is left: "b" has no "=" and "c=2=3" has two, so both are skipped, and the later a=4
  // replaces a=1. Compose writes these parameters and not the raw query, so b and c are missing
  // from its result.
  ASSERT_EQ(url.params.size(), 1u);
  EXPECT_EQ(url.GetParam(u"a"), u"4");
  EXPECT_EQ(url.GetParam(u"b"), u"");
  url.SetParam(u"key", u"v");
  // The port is written back, so the rebuilt address names the same server.
  EXPECT_EQ(url.Compose(), u"https://auth.kelmo.localhost:8443/login/sso?a=4&key=v");

  const SdkUrl bare = SdkUrl::Parse(u"host.localhost");
  EXPECT_EQ(bare.scheme, u"");
  EXPECT_EQ(bare.host, u"host.localhost");
  EXPECT_EQ(bare.path, u"");
  // Compose writes "://" and "?" even when the scheme and the query are empty.
  EXPECT_EQ(bare.Compose(), u"://host.localhost?");
  const SdkUrl noPath = SdkUrl::Parse(u"http://h.localhost?x=1");
  EXPECT_EQ(noPath.host, u"h.localhost");
  EXPECT_EQ(noPath.path, u"");
}

TEST(TextFunctions, SplitTrimReplace) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitByChar("a,,b,", ','), (V{"a", "", "b"}));
  EXPECT_EQ(SplitByChar("abc", ','), (V{"abc"}));
  EXPECT_TRUE(SplitByChar("", ',').empty());
  using W = std::vector<std::u16string>;
  EXPECT_EQ(SplitByText(u"a\tb\tc\t", u"\t"), (W{u"a", u"b", u"c"}));
  // SplitByText treats the separator as a terminator, so the unterminated "c" is dropped.
  // SplitByChar keeps such a last piece and leaves out only an empty one at the end.
  EXPECT_EQ(SplitByText(u"a\tb\tc", u"\t"), (W{u"a", u"b"}));

  EXPECT_EQ(TrimWhiteSpace(u" \t\r\n\v\fx y\n"), u"x y");
  EXPECT_EQ(TrimCharSet("--x-y--", "-"), "x-y");
  EXPECT_EQ(TrimCharSet(u"////", u"/"), u"");

  std::u16string t = u"aaa";
  // Each of the three letters becomes two, making six; scanning the inserted text again would
  // never end.
  ReplaceAll(t, u"a", u"aa");  // goes on after the inserted text
  EXPECT_EQ(t, u"aaaaaa");
  ReplaceAll(t, u"", u"x");
  EXPECT_EQ(t, u"aaaaaa");

  EXPECT_EQ(ToLowerAscii(u"HTTP://Ä"), u"http://Ä");
  EXPECT_EQ(ToHalfWidth(u"ＡＢＣ１２３＠－"), u"ABC123@-");
  EXPECT_EQ(ToHalfWidth(u""), u"");
  EXPECT_TRUE(IsPhoneNumberText("010-1234 5678"));
  // Empty text passes, so a caller that needs a number has to test for it separately.
  EXPECT_TRUE(IsPhoneNumberText(""));
  EXPECT_FALSE(IsPhoneNumberText("+82"));
}

TEST(TextFunctions, CookieValueMatchesWholeNamesOnly) {
  struct Case {
    const char16_t* cookie;
    const char16_t* name;
    bool found;
    const char16_t* value;
  } cases[] = {
      {u"SID=abc; lang=ko;", u"SID", true, u"abc"},
      {u"SID=abc; lang=ko", u"lang", true, u"ko"},           // last pair without ";"
      {u"XSID=1; SID=2;", u"SID", true, u"2"},               // not inside another name
      {u"a=SID=3; SID=4", u"SID", true, u"4"},               // nor inside a value
      {u"SID; b=1", u"SID", false, u""},
      {u"b=1", u"SID", false, u""},
      {u"SID=;", u"SID", true, u""},
  };
  for (const Case& c : cases) {
    std::u16string value;
    EXPECT_EQ(GetCookieValue(c.cookie, c.name, value), c.found) << Utf16ToUtf8(c.cookie);
    // A cookie with an empty value is still found, so the return value, not the text, tells empty
    // from absent.
    if (c.found) {
      EXPECT_EQ(value, c.value) << Utf16ToUtf8(c.cookie);
    }
  }
}

TEST(Formatting, PlaceholdersAndPrintf) {
  EXPECT_EQ(utilbase::Format("{1}-{0}-{{", "x", 7), "7-x-{");
  EXPECT_EQ(utilbase::Format("[{0,5}]", 42), "[   42]");
  EXPECT_EQ(utilbase::Format("[{0,-5}]", 42), "[42   ]");
  // A negative number under ":x" keeps its sign and does not turn into two's-complement digits.
  EXPECT_EQ(utilbase::Format("[{0,0:x}]", -3), "[-3]");
  // An index without an argument yields nothing, while the unclosed brace in the next case is
  // copied as it stands.
  EXPECT_EQ(utilbase::Format("a{9}b", "x", "y"), "ab");
  EXPECT_EQ(utilbase::Format("a}b{0", "x"), "a}b{0");
  EXPECT_EQ(FormatA("%d-%s", 5, "x"), "5-x");
  EXPECT_EQ(FormatW(u"%s=%d", u"k", 9), u"k=9");
}
