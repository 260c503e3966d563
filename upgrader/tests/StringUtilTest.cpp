/*
 * Checks the string helpers: splitting, replacing, trimming, ASCII case handling and conversion
 * between UTF-8 and UTF-16. The helpers are called statically, so the tests share no state. Much
 * of the weight lies on edge cases: empty arguments, bytes outside ASCII, embedded zeros and
 * malformed encodings. Decoding UTF-8 is strict and throws, while encoding lone surrogates
 * substitutes a character instead.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "upgrader/StringUtil.h"

namespace {

using Pieces = std::vector<std::string>;

// n delimiters give n + 1 pieces, so "1..2" has an empty middle piece and the empty text gives one
// empty piece. The delimiter is matched as a whole string, and an empty one leaves the text
// unsplit.
TEST(StringUtilSplit, KeepsEveryPieceBetweenDelimiters) {
  struct Case {
    const char* text;
    const char* delimiter;
    bool trim;
    Pieces pieces;
  } cases[] = {
      {"", ".", false, {""}},
      {"1..2", ".", false, {"1", "", "2"}},
      {"a.", ".", false, {"a", ""}},
      {"abc", ".", false, {"abc"}},
      {" a , ,b ", ",", true, {"a", "", "b"}},
      {" a , ,b ", ",", false, {" a ", " ", "b "}},
      {"a::b:c", "::", false, {"a", "b:c"}},
      {"a.b", "", false, {"a.b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StringUtil::Split(c.text, c.delimiter, c.trim), c.pieces) << '"' << c.text << '"' << c.delimiter;
  }
}

TEST(StringUtilReplace, NeverSearchesTheInsertedText) {
  // Each of the three letters is replaced once, giving six. Searching the inserted text again
  // would find a new "a" every time and never finish.
  EXPECT_EQ(StringUtil::ReplaceAll("aaa", "a", "aa"), "aaaaaa");
  EXPECT_EQ(StringUtil::ReplaceAll("abcabc", "bc", ""), "aa");
  EXPECT_EQ(StringUtil::ReplaceAll("abc", "", "x"), "abc");
  std::string text = "x-y-z";
  const std::string original = text;
  EXPECT_EQ(StringUtil::ReplaceAll(text, "-", "+"), "x+y+z");
  EXPECT_EQ(text, original);
  // The in-place form returns a reference to its argument, so calls can be chained; ReplaceAll
  // leaves its input as it was.
  EXPECT_EQ(&StringUtil::ReplaceAllInPlace(text, "-", "--"), &text);
  EXPECT_EQ(text, "x--y--z");
}

TEST(StringUtilTrim, WorksOnTheSixAsciiSpacesOnly) {
  EXPECT_EQ(StringUtil::Trim(" \t\n\v\f\ra b\r\n"), "a b");
  EXPECT_EQ(StringUtil::Trim(" \t "), "");
  EXPECT_EQ(StringUtil::Trim("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");  // no-break space is not white space
  // The second argument is a set of characters, not a prefix or suffix: they are removed from both
  // ends in any order, and the inner "a" stops the trimming on each side.
  EXPECT_EQ(StringUtil::TrimChars("xxaxbyy", "xy"), "axb");
  EXPECT_EQ(StringUtil::TrimChars("xyx", "xy"), "");
  EXPECT_EQ(StringUtil::TrimChars(" a ", ""), " a ");
  EXPECT_EQ(StringUtil::TrimLeft("//a/", '/'), "a/");
  EXPECT_EQ(StringUtil::TrimRight("/a//", '/'), "/a");
  EXPECT_EQ(StringUtil::TrimRight("///", '/'), "");
}

// Bytes above 0x7F pass through unchanged, so folding cannot break a UTF-8 sequence, but accented
// letters that differ in case stay unequal.
TEST(StringUtilCase, FoldsAsciiLettersOnly) {
  EXPECT_TRUE(StringUtil::EqualsNoCase("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(StringUtil::EqualsNoCase("abc", "abcd"));
  EXPECT_FALSE(StringUtil::EqualsNoCase("\xC3\x89", "\xC3\xA9"));  // É and é are different bytes
  EXPECT_EQ(StringUtil::ToLower("AbC-\xC3\x89"), "abc-\xC3\x89");
  EXPECT_EQ(StringUtil::ToUpper("aBc-\xC3\xA9"), "ABC-\xC3\xA9");
  EXPECT_TRUE(StringUtil::StartsWith("abc", "abc"));
  EXPECT_TRUE(StringUtil::StartsWith("abc", ""));
  EXPECT_FALSE(StringUtil::StartsWith("abc", "abcd"));
  EXPECT_FALSE(StringUtil::StartsWith("abc", "A"));
  EXPECT_TRUE(StringUtil::EndsWith("abc", "bc"));
  EXPECT_TRUE(StringUtil::EndsWith("abc", ""));
  EXPECT_FALSE(StringUtil::EndsWith("bc", "abc"));
}

TEST(StringUtilUtf8, DecodesStrictlyAndEncodesBackByteForByte) {
  struct Case {
    // std::string rather than a plain pointer, because the last row contains a 0 that must survive
    // both conversions.
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"A", u"A"},
      {"\xC3\xA9", u"\u00E9"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9F\x98\x80", std::u16string{0xD83D, 0xDE00}},
      {"\xF4\x8F\xBF\xBF", std::u16string{0xDBFF, 0xDFFF}},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StringUtil::Utf8ToWide(c.utf8), c.utf16);
    EXPECT_EQ(StringUtil::WideToUtf8(c.utf16), c.utf8);
  }
}

TEST(StringUtilUtf8, MalformedInputFailsWithBadConversion) {
  const char* bad[] = {
      "\xE2",              // ends inside a sequence
      "x\xE2\x82",         // also
      "\x80",              // continuation byte without a lead
      "\xC3\x28",          // bad continuation byte
      "\xC0\xAF",          // over-long "/"
      "\xE0\x80\xAF",      // over-long "/"
      "\xED\xA0\x80",      // encoded surrogate D800
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xF8\x88\x80\x80\x80",
      "\xFF",
  };
  for (const char* text : bad) {
    // Returning normally counts as a failure. Only std::range_error is caught, so an exception of
    // an unrelated type also fails the test.
    try {
      StringUtil::Utf8ToWide(text);
      ADD_FAILURE() << "accepted " << testing::PrintToString(std::string(text));
    } catch (const std::range_error& e) {
      EXPECT_STREQ(e.what(), "bad conversion");
    }
  }
}

TEST(StringUtilUtf8, LoneSurrogatesBecomeTheReplacementCharacter) {
  // The unpaired high surrogate is replaced alone and the "b" after it is kept. The literal is
  // split because "\xBD" followed directly by b would be read as one longer hex escape.
  EXPECT_EQ(StringUtil::WideToUtf8(std::u16string{u'a', 0xD83D, u'b'}), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(StringUtil::WideToUtf8(std::u16string{0xDE00}), "\xEF\xBF\xBD");
  EXPECT_EQ(StringUtil::WideToUtf8(std::u16string{0xD83D}), "\xEF\xBF\xBD");
}

}  // namespace
