/*
 * Checks the string helpers for text conversion, trimming, token cutting, numbers and case-blind
 * search against tables of inputs and expected results. Conversion results arrive as raw
 * allocations, so the tests hold them in an owning pointer. Expected bytes are often written as
 * escapes so that the encoding under test is explicit. Apart from the thread's ANSI code page,
 * which one test changes, the tests share no state.
 */
#include <gtest/gtest.h>

#include <memory>

#include "OrbCommon/StringUtil.h"
#include "Platform/Text/CodePage.h"

namespace {

// Frees with the global operator delete and runs no destructor, which suits the plain character
// arrays held here. The default deleter of unique_ptr would use a typed delete expression instead.
struct BufferDeleter {
  void operator()(void* p) const { ::operator delete(p); }
};
template <class T>
using Buffer = std::unique_ptr<T, BufferDeleter>;

TEST(StringUtilConvert, RoundTripsAndEmptyText) {
  // The bytes F0 9F 98 80 are U+1F600, which needs two UTF-16 units, so the round trip also covers
  // surrogate pairs.
  Buffer<WCHAR> wide(Utf8ToWide("Grüße \xF0\x9F\x98\x80"));
  ASSERT_TRUE(wide);
  EXPECT_EQ(std::u16string(wide.get()), u"Grüße \U0001F600");
  Buffer<char> back(WideToUtf8(wide.get()));
  EXPECT_STREQ(back.get(), "Grüße \xF0\x9F\x98\x80");

  // Empty text still gives an allocated buffer holding just the terminator; a null result is kept
  // for null input.
  Buffer<WCHAR> empty(Utf8ToWide(""));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty.get()[0], 0);
  EXPECT_EQ(Utf8ToWide(nullptr), nullptr);
}

TEST(StringUtilConvert, InvalidInputIsReplacedNotRefused) {
  // The literal is split because "\xFFb" would be read as a single hex escape. The byte FF can't
  // occur in UTF-8 and becomes one U+FFFD, while its neighbours survive.
  Buffer<WCHAR> wide(Utf8ToWide("a\xFF" "b"));
  ASSERT_TRUE(wide);
  EXPECT_EQ(std::u16string(wide.get()), u"a\uFFFDb");
}

TEST(StringUtilConvert, AnsiFollowsTheThreadCodePage) {
  // In code page 1252, E9 is é and 80 is €. Setting 0 afterwards ends the override, and the bytes
  // C3 A9 are then read as UTF-8.
  Platform::SetThreadAnsiCodePage(1252);
  Buffer<WCHAR> wide(AnsiToWide("\xE9\x80"));
  ASSERT_TRUE(wide);
  EXPECT_EQ(std::u16string(wide.get()), u"é€");
  Buffer<char> ansi(WideToAnsi(u"é€"));
  EXPECT_STREQ(ansi.get(), "\xE9\x80");
  Platform::SetThreadAnsiCodePage(0);
  Buffer<WCHAR> utf8(AnsiToWide("\xC3\xA9"));
  EXPECT_EQ(std::u16string(utf8.get()), u"é");
}

TEST(StringUtilTrim, RemovesOnlyTheFourWhiteSpaceCharacters) {
  struct Case { const char16_t* in; const char16_t* out; };
  // Space, tab, CR and LF go from both ends; inner spaces, the no-break space, \v and \f stay.
  const Case cases[] = {
      {u" \t\r\n", u""},          {u"  a b  ", u"a b"},   {u"\u00A0x ", u"\u00A0x"},
      {u"\vx\f", u"\vx\f"},       {u"", u""},             {u"\nx", u"x"},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimW(c.in), c.out) << Platform::Utf16ToUtf8(c.in);
  EXPECT_EQ(TrimA(" \tab\r\n"), "ab");
}

TEST(StringUtilPopToken, WalksAPathAndKeepsEmptyTokens) {
  // Each call takes the text before the first separator and removes both from the source, so the
  // loop ends once the source is empty. A trailing separator therefore adds no token: "a,,b,"
  // gives "a", "" and "b".
  CString path(u"C:\\dir\\file");
  std::vector<CString> parts;
  while (!path.IsEmpty()) parts.push_back(PopTokenW(path, u"\\"));
  EXPECT_EQ(parts, (std::vector<CString>{u"C:", u"dir", u"file"}));

  CStringA list("a,,b,");
  std::vector<CStringA> tokens;
  while (!list.IsEmpty()) tokens.push_back(PopTokenA(list, ","));
  EXPECT_EQ(tokens, (std::vector<CStringA>{"a", "", "b"}));

  // An empty separator returns nothing and leaves the source as it was, so a loop like the ones
  // above would never end with it.
  CStringA unchanged("abc");
  EXPECT_EQ(PopTokenA(unchanged, ""), "");
  EXPECT_EQ(unchanged, "abc");

  CString multi(u"k::v::w");
  EXPECT_EQ(PopTokenW(multi, u"::"), u"k");
  EXPECT_EQ(multi, u"v::w");
}

TEST(StringUtilNumbers, IntToString) {
  struct Case { std::int64_t v; int group; int base; const char16_t* want; };
  // Grouping counts digits from the right, after any prefix: 0x12345 by 2 is 0x1,23,45. Negative
  // values get a minus sign in base 10 but their 64-bit two's complement pattern in bases 2 and
  // 16. An unsupported base such as 7 gives empty text.
  const Case cases[] = {
      {0, 0, 8, u"00"},
      {8, 0, 8, u"010"},
      {-1, 0, 16, u"0xFFFFFFFFFFFFFFFF"},
      {255, 0, 16, u"0xFF"},
      {0, 0, 16, u"0x0"},
      {0x12345, 2, 16, u"0x1,23,45"},
      {1234567, 3, 10, u"1,234,567"},
      {-1234, 3, 10, u"-1,234"},
      {123, 3, 10, u"123"},
      {INT64_MIN, 3, 10, u"-9,223,372,036,854,775,808"},
      {5, 0, 2, u"101"},
      {-1, 0, 2, u"1111111111111111111111111111111111111111111111111111111111111111"},
      {42, 0, 7, u""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IntToString(c.v, static_cast<std::uint8_t>(c.group), static_cast<std::uint8_t>(c.base)), c.want)
        << c.v << " base " << c.base;
}

TEST(StringUtilNumbers, StringToInt) {
  struct Case { const char16_t* text; int base; std::int64_t want; };
  // Refused text gives 0, which a caller can't tell from a real zero. Digits are gathered as
  // unsigned 64-bit, so 2^63 comes back as INT64_MIN and 2^64-1 as -1.
  const Case cases[] = {
      {u"  1,024  ", 10, 1024},
      {u"-250", 10, -250},
      {u"12a", 10, 0},
      {u"0x10", 16, 16},
      {u"ff", 16, 255},
      {u"-0x10", 16, 0},
      {u"", 10, 0},
      {u"-", 10, 0},
      {u"+7", 10, 7},
      {u"777", 8, 511},
      {u"102", 2, 0},
      {u"99999999999999999999", 10, -1},  // saturates at the unsigned maximum
      {u"18446744073709551615", 10, -1},
      {u"9223372036854775808", 10, INT64_MIN},
      {u"12", 7, 0},
      {u"0x", 16, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StringToInt(c.text, static_cast<std::uint8_t>(c.base)), c.want) << Platform::Utf16ToUtf8(c.text);
}

TEST(StringUtilNumbers, IsNumber) {
  // A digit on one side of the point is enough, but a lone point, a lone sign or an exponent
  // without digits is not.
  const char16_t* yes[] = {u"5.", u".5", u"1e5", u"-1,234.5E-3", u"nan", u"  Infinity  ", u"0", u"+.5e+10"};
  const char16_t* no[] = {u".", u"1E", u"+", u"0x10", u"INF", u"", u"1.2.3", u"e5", u"1e5.0", u" - 1"};
  for (const char16_t* t : yes) EXPECT_TRUE(IsNumber(t)) << Platform::Utf16ToUtf8(t);
  for (const char16_t* t : no) EXPECT_FALSE(IsNumber(t)) << Platform::Utf16ToUtf8(t);
}

TEST(StringUtilSearch, StrStrNoCase) {
  const char* header = "Content-Length: 5";
  EXPECT_EQ(StrStrNoCase(header, "content-length"), header);
  const char* text = "x: 1\r\nTRANSFER-encoding: chunked";
  // The match starts after "x: 1\r\n", which is six characters.
  EXPECT_EQ(StrStrNoCase(text, "transfer-Encoding"), text + 6);
  const char* abc = "abc";
  EXPECT_EQ(StrStrNoCase(abc, ""), abc);
  EXPECT_EQ(StrStrNoCase("ab", "abc"), nullptr);
  // Non-ASCII bytes match only byte for byte.
  EXPECT_EQ(StrStrNoCase("\xC3\x84rger", "\xC3\xA4rger"), nullptr);
  EXPECT_NE(StrStrNoCase("x\xC3\x84rger", "\xC3\x84RGER"), nullptr);
}

}  // namespace
