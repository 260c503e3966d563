/*
 * Checks CString and CStringA on short literals, one area of behaviour to a test, by comparing
 * results and return values with UTF-16 or byte literals. Much of it is edge input: negative or
 * too large indexes, empty and null arguments, and letters outside ASCII. The tests share no
 * state. Within a test, though, an edit often works on the string the line before left behind, so
 * those lines can't be moved or dropped one at a time.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <unordered_set>

#include "Platform/MFC/CString.h"
#include "Platform/MFC/CStringFmt.h"
#include "Platform/Text/CodePage.h"

namespace {

std::string Utf8(const CString& s) { return Platform::Utf16ToUtf8(s.View()); }

TEST(CString, SubstringsClampTheirArguments) {
  const CString s(u"abcdef");
  struct Case { const char* what; CString got; const char16_t* want; };
  // In Mid(-1,2) the negative start becomes 0 and the count stays 2, giving "ab" and not "a".
  // SpanIncluding takes the leading run of characters found in the set, in whatever order the set
  // lists them: a and b are in "bad", c is not. SpanExcluding stops at c, the first character that
  // is in "dc".
  const Case cases[] = {
      {"Left(2)", s.Left(2), u"ab"},          {"Left(-1)", s.Left(-1), u""},
      {"Left(99)", s.Left(99), u"abcdef"},    {"Right(2)", s.Right(2), u"ef"},
      {"Right(-3)", s.Right(-3), u""},        {"Right(9)", s.Right(9), u"abcdef"},
      {"Mid(2)", s.Mid(2), u"cdef"},          {"Mid(-1,2)", s.Mid(-1, 2), u"ab"},
      {"Mid(4,10)", s.Mid(4, 10), u"ef"},     {"Mid(7,1)", s.Mid(7, 1), u""},
      {"Mid(2,-1)", s.Mid(2, -1), u""},       {"SpanIncluding", s.SpanIncluding(u"bad"), u"ab"},
      {"SpanExcluding", s.SpanExcluding(u"dc"), u"ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(CString, FindReturnsIndexOrMinusOne) {
  const CString s(u"a\\b\\c.txt");
  EXPECT_EQ(s.Find(u'\\'), 1);
  // The search starts at the given index, but the result still counts from the start of the
  // string: the backslashes are at 1 and 3.
  EXPECT_EQ(s.Find(u'\\', 2), 3);
  EXPECT_EQ(s.Find(u'\\', 4), -1);
  EXPECT_EQ(s.Find(u'a', 99), -1);
  EXPECT_EQ(s.Find(u"c.t"), 4);
  EXPECT_EQ(s.Find(u""), 0);
  EXPECT_EQ(s.Find(u"zz"), -1);
  EXPECT_EQ(s.ReverseFind(u'\\'), 3);
  EXPECT_EQ(s.ReverseFind(u'q'), -1);
  // The earliest position in the string wins, not the first character of the set: the backslash at
  // 1 comes before the dot at 5.
  EXPECT_EQ(s.FindOneOf(u".\\"), 1);
  EXPECT_EQ(CString().Find(u'x'), -1);
}

TEST(CString, EditingOperationsReportCounts) {
  CString s(u"a.b.c");
  // Replace and Remove return how many matches they changed, while Insert and Delete return the
  // new length.
  EXPECT_EQ(s.Replace(u".", u"::"), 2);
  EXPECT_EQ(s, u"a::b::c");
  EXPECT_EQ(s.Replace(u"", u"x"), 0);
  // A null replacement counts as empty text, so both "::" are cut out.
  EXPECT_EQ(s.Replace(u"::", nullptr), 2);
  EXPECT_EQ(s, u"abc");
  EXPECT_EQ(s.Replace(u'b', u'B'), 1);
  EXPECT_EQ(s.Insert(1, u'-'), 4);
  // An index past the end appends: "a-Bc" has four characters, and five after this.
  EXPECT_EQ(s.Insert(99, u"!"), 5);
  EXPECT_EQ(s, u"a-Bc!");
  EXPECT_EQ(s.Remove(u'-'), 1);
  EXPECT_EQ(s.Delete(1, 2), 2);
  EXPECT_EQ(s, u"a!");
  // Nothing lies at index 5 of "a!", so the string stays and its length 2 comes back. The next
  // call takes -1 as 0 and removes the a.
  EXPECT_EQ(s.Delete(5, 1), 2);
  EXPECT_EQ(s.Delete(-1, 1), 1);
  EXPECT_EQ(s, u"!");
}

TEST(CString, ReplaceDoesNotRescanInsertedText) {
  CString s(u"aa");
  // The search goes on behind the inserted text. If it looked at that text again, each "aa" would
  // supply a new match and the call would not end.
  EXPECT_EQ(s.Replace(u"a", u"aa"), 2);
  EXPECT_EQ(s, u"aaaa");
}

TEST(CString, TrimRemovesAsciiWhiteSpaceOrTheGivenCharacters) {
  CString s(u" \t\r\n x \v\f");
  EXPECT_EQ(s.Trim(), u"x");
  CString nbsp(u"\u00A0x");
  EXPECT_EQ(nbsp.Trim(), u"\u00A0x");
  CString slashes(u"\\\\dir\\\\");
  // Trimming changes the string it is called on, so a copy is trimmed and slashes stays whole for
  // the next line.
  EXPECT_EQ(CString(slashes).TrimRight(u'\\'), u"\\\\dir");
  EXPECT_EQ(CString(slashes).TrimLeft(u'\\'), u"dir\\\\");
  EXPECT_EQ(CString(u"xyhixy").Trim(u"yx"), u"hi");
  EXPECT_EQ(CString(u"   ").Trim(), u"");
}

TEST(CString, CaseFoldingTouchesOnlyAsciiLetters) {
  CString s(u"Ärger-abcXYZ");
  EXPECT_EQ(CString(s).MakeUpper(), u"ÄRGER-ABCXYZ");
  // The Ä stays a capital while the ASCII letters around it are lowered.
  EXPECT_EQ(CString(u"ÄRGER-AbC").MakeLower(), u"Ärger-abc");
  EXPECT_EQ(CString(u"abc").MakeReverse(), u"cba");
  EXPECT_EQ(CString(u"ABC").CompareNoCase(u"abc"), 0);
  EXPECT_NE(CString(u"Ä").CompareNoCase(u"ä"), 0);
  EXPECT_LT(CString(u"abc").CompareNoCase(u"ABD"), 0);
  EXPECT_LT(CString(u"ab").CompareNoCase(u"ABC"), 0);
  EXPECT_GT(CString(u"b").Compare(u"a"), 0);
  // Compare goes by character code, and B (0x42) comes before a (0x61).
  EXPECT_LT(CString(u"B").Compare(u"a"), 0);
}

TEST(CString, TokenizeSkipsEmptyTokensAndEnds) {
  const CString s(u";a;;b;");
  int pos = 0;
  std::vector<CString> tokens;
  // pos is both the cursor and the end mark. Tokenize moves it past each token and sets it to -1
  // once only delimiters are left, so it is tested before the token is stored.
  for (CString t = s.Tokenize(u";", pos); pos != -1; t = s.Tokenize(u";", pos)) tokens.push_back(t);
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0], u"a");
  EXPECT_EQ(tokens[1], u"b");

  // Without delimiters the rest is one token, and the next call ends.
  pos = 1;
  EXPECT_EQ(s.Tokenize(u"", pos), u"a;;b;");
  EXPECT_EQ(s.Tokenize(u"", pos), u"");
  EXPECT_EQ(pos, -1);
}

TEST(CString, BufferAccess) {
  CString s(u"abc");
  char16_t* p = s.GetBuffer(10);
  p[0] = u'x';
  p[1] = 0;
  // Without an argument the new length is found by looking for the terminator, which was just
  // written at index 1.
  s.ReleaseBuffer();
  EXPECT_EQ(s, u"x");
  p = s.GetBufferSetLength(3);
  p[1] = u'y';
  p[2] = u'z';
  // An explicit length cuts the string there: the buffer holds "xyz", and z gives way to the
  // terminator checked below.
  s.ReleaseBuffer(2);
  EXPECT_EQ(s, u"xy");
  EXPECT_EQ(s.GetString()[2], 0);
}

TEST(CString, OperatorsAndComparisons) {
  CString a(u"ab");
  CString b = a + u"c" + u'd';
  EXPECT_EQ(b, u"abcd");
  EXPECT_EQ(u"x" + a, u"xab");
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(a < u"b");
  EXPECT_TRUE(a != b);
  EXPECT_EQ(CString(static_cast<const char16_t*>(nullptr)), u"");
  EXPECT_EQ(CString(u'-', 3), u"---");
  // The two equal "ab" strings must collapse into one entry, which needs a hash that agrees with
  // operator==.
  std::unordered_set<CString> set{a, b, CString(u"ab")};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_THROW(a.GetAt(2), std::out_of_range);
  EXPECT_THROW(a.GetAt(-1), std::out_of_range);
}

TEST(CString, NarrowAndWideConvertThroughTheThreadCodePage) {
  CString wide("Grüße €");  // UTF-8 source, thread code page UTF-8 by default
  EXPECT_EQ(wide, u"Grüße €");
  CStringA narrow(wide);
  EXPECT_EQ(narrow, "Grüße €");
  CStringA fromWide(u"\u00e9");
  EXPECT_EQ(fromWide, "\xC3\xA9");
}

TEST(CString, FormatUsesMicrosoftRules) {
  CString s;
  // In a wide format %s takes wide text and %S narrow text; in the narrow Format below it is the
  // other way round. %5.2f pads 3.14 to five characters, hence the space.
  s.Format(u"%s|%S|%d|%I64d|%5.2f|%X", u"wide", "narrow", -7, INT64_MIN, 3.14159, 255u);
  EXPECT_EQ(s, u"wide|narrow|-7|-9223372036854775808| 3.14|FF");
  CString name(u"Ann");
  s.AppendFormat(u" %s", name);
  EXPECT_EQ(s.Right(4), u" Ann");
  CStringA a;
  a.Format("%s=%S", "k", u"v");
  EXPECT_EQ(a, "k=v");
}

TEST(CString, FmtPrintsUtf8) {
  // The width counts characters, not bytes: "äb" is three bytes in UTF-8 but still gets four
  // spaces to fill six.
  EXPECT_EQ(fmt::format("[{:>6}]", CString(u"äb")), "[    äb]");
  EXPECT_EQ(fmt::format("{}", CStringA("raw")), "raw");
  EXPECT_EQ(Utf8(CString(u"\U0001F600")), "\xF0\x9F\x98\x80");
}

}  // namespace
