/*
 * Checks printf-style formatting in narrow and wide form, with typed arguments through Sprintf and
 * with C varargs through FormatPrintfV. Formatting happens while a table is being filled, by the
 * macros N and W or by VN and VW; Check then compares the rows and names the format that failed.
 * Outside the test that sets a thread code page, non-ASCII narrow text is expected as UTF-8, so
 * the ANSI code page must be UTF-8 there.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <string>
#include <thread>

#include "Platform/MFC/CString.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Text/Printf.h"

using Platform::Text::FormatPrintfV;
using Platform::Text::Sprintf;

namespace {

// The format is kept for the failure message and takes no part in the comparison; the varargs
// tables use it as a short label.
struct NarrowCase {
  const char* format;
  std::string got;
  std::string want;
};
struct WideCase {
  const char16_t* format;
  std::u16string got;
  std::u16string want;
};

// Turns its variable arguments into the va_list that FormatPrintfV needs. No types are captured on
// this path, so each argument must match its conversion in kind and size. The result is stored
// first so that va_end runs before returning.
std::string VN(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = FormatPrintfV(format, args);
  va_end(args);
  return s;
}

std::u16string VW(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::u16string s = FormatPrintfV(format, args);
  va_end(args);
  return s;
}

void Check(const NarrowCase* cases, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(cases[i].got, cases[i].want) << "format \"" << cases[i].format << '"';
}
void Check(const WideCase* cases, std::size_t n) {
  // The format is converted to UTF-8 for the message, which is a narrow stream.
  for (std::size_t i = 0; i < n; ++i)
    EXPECT_EQ(cases[i].got, cases[i].want) << "format \"" << Platform::Utf16ToUtf8(cases[i].format) << '"';
}

// The expected text comes before the arguments so that these can be left out; __VA_OPT__ then
// drops the comma and Sprintf gets the format alone.
#define N(fmt, want, ...) NarrowCase{fmt, Sprintf(fmt __VA_OPT__(, ) __VA_ARGS__), want}
#define W(fmt, want, ...) WideCase{fmt, Sprintf(fmt __VA_OPT__(, ) __VA_ARGS__), want}

}  // namespace

TEST(Printf, IntegersFlagsWidthPrecision) {
  // A precision switches off zero padding, so "%08.3d" pads 007 with spaces, and "-" also
  // overrides "0". The 0x prefix counts towards the width: "%#08x" gives 0x and six digits.
  const NarrowCase cases[] = {
      N("%d", "42", 42),
      N("%i", "-42", -42),
      N("%5d|", "   42|", 42),
      N("%-5d|", "42   |", 42),
      N("%05d", "-0042", -42),
      N("%-05d|", "-42  |", -42),
      N("%+d %+d", "+42 -1", 42, -1),
      N("% d", " 42", 42),
      N("%.3d", "007", 7),
      N("%8.3d|", "    -007|", -7),
      N("%08.3d|", "     007|", 7),
      N("[%.0d]", "[]", 0),
      N("%x %X", "ff FF", 255, 255),
      N("%#x %#X %#x", "0xff 0XFF 0", 255, 255, 0),
      N("%#08x", "0x0000ff", 255),
      N("%o %#o %#o", "10 010 0", 8, 8, 0),
      N("%+u", "7", 7u),
  };
  Check(cases, std::size(cases));
}

TEST(Printf, SizePrefixesFollowWindowsWidths) {
  // 2^32 + 5: the low 32 bits are 5 and all 64 are 0x100000005, so the result shows how many bits
  // a prefix reads.
  const std::int64_t big = (std::int64_t{1} << 32) + 5;
  const NarrowCase cases[] = {
      N("%d", "5", big),                      // low 32 bits
      N("%d", "-1", 0xFFFFFFFFu),
      N("%u", "4294967295", -1),
      N("%X", "FFFFFFFF", -1),
      N("%x", "ffffffff", std::int64_t{-1}),  // %x is 32 bits too
      N("%ld", "5", big),                     // l is 32 bits
      N("%lu", "4294967295", -1L),
      N("%I64d", "-9223372036854775808", INT64_MIN),
      N("%lld", "-9223372036854775808", INT64_MIN),
      N("%I64u", "18446744073709551615", -1),
      N("%I64X", "FFFFFFFFFFFFFFFF", -1),
      N("%llx", "100000005", big),
      N("%I32d", "5", big),
      N("%Id %Iu", "4294967301 18446744073709551615", big, std::size_t(-1)),
      N("%zu %jd %td", "18446744073709551615 -1 -2", SIZE_MAX, std::intmax_t{-1}, std::ptrdiff_t{-2}),
      N("%hd %hu", "-1 65535", 65535, -1),
      N("%hhd %hhu", "-1 1", 255, 257),
      N("%d", "7", 7.9),  // a double in an integer field prints its integer part
  };
  Check(cases, std::size(cases));
}

TEST(Printf, NarrowFormatStrings) {
  const CString wide(u"w\u00E9");
  const CStringA narrow("n\xC3\xA9");
  // A typed null is captured as a string and a bare nullptr as a pointer; under "%s" both must
  // print "(null)".
  const char* nullText = nullptr;
  // Precision counts output bytes for a converted string: "%.3S" of two U+00E9 stops at 2 bytes,
  // because a third would split the second character.
  const NarrowCase cases[] = {
      N("%s", "abc", "abc"),
      N("%-10s|", "abc       |", "abc"),
      N("%10s|", "       abc|", "abc"),
      N("%.3s", "abc", "abcdef"),
      N("%6.2s|", "    ab|", "abcdef"),
      N("%05s", "00abc", "abc"),
      N("%s", "(null)", nullText),
      N("%.3s", "(nu", nullText),
      N("%s", "(null)", nullptr),
      N("%S", "h\xC3\xA9", u"h\u00E9"),
      N("%ls|%ws", "a|b", u"a", u"b"),
      N("%hs", "x", "x"),
      N("%s", "h\xC3\xA9", u"h\u00E9"),  // a wide argument under %s is still wide text
      N("%.2S|%.3S", "\xC3\xA9|\xC3\xA9", u"\u00E9\u00E9", u"\u00E9\u00E9"),  // no partial character
      N("%.4S", "\xF0\x9F\x98\x80", u"\U0001F600\U0001F600"),
      N("%s %s", "w\xC3\xA9 n\xC3\xA9", wide, narrow),
      N("%s", "abc", std::string_view("abcdef", 3)),
      N("%s", "embedded", std::string("embedded")),
      N("%5s|%s|%s", "  -42|7|2.5", -42, 7u, 2.5),  // a number under %s prints as the number it is
  };
  Check(cases, std::size(cases));
}

TEST(Printf, CharactersFloatsPointersAndPercent) {
  int dummy = 0;
  const NarrowCase cases[] = {
      N("%c", "A", 'A'),
      N("%3c|%-3c|", "  A|B  |", 'A', 'B'),
      N("%C", "\xC3\xA9", u'\u00E9'),
      N("%lc", "\xE2\x82\xAC", 0x20AC),
      N("%hc", "z", 'z'),
      N("%%|100%%", "%|100%"),
      N("%5.1f|", "  3.1|", 3.14159),
      N("%f", "1.500000", 1.5),
      N("%-8.2f|", "2.25    |", 2.25),
      N("%+.2f", "+2.50", 2.5),
      N("%08.2f", "-0001.50", -1.5),
      N("%e", "1.234568e+04", 12345.678),
      N("%G", "1E-05", 0.00001),
      N("%.3g", "3.14", 3.14159),
      N("%f", "3.000000", 3),
      N("%p", "0000000000001234", reinterpret_cast<void*>(0x1234)),
      N("%p", "00007FFFDEADBEEF", reinterpret_cast<int*>(0x7FFFDEADBEEF)),
      N("[%20p]", "[    0000000000000000]", nullptr),
      N("a%nb", "ab", &dummy),
  };
  Check(cases, std::size(cases));
  EXPECT_EQ(dummy, 0);
  // Kept out of the table because the expected text holds a NUL, where a plain literal would end.
  const std::string withNul = Sprintf("a%cb", 0);
  EXPECT_EQ(withNul, std::string("a\0b", 3));
}

TEST(Printf, StarArgumentsMissingArgumentsAndOddFormats) {
  // A negative "*" width means left alignment, and a negative precision counts as none given. A
  // conversion with no argument left prints nothing, not even its padding; in "%*d" the 5 is used
  // up as the width.
  const NarrowCase cases[] = {
      N("%*d|", "   42|", 5, 42),
      N("%*d|", "42   |", -5, 42),
      N("%.*s", "ab", 2, "abc"),
      N("%.*d", "5", -1, 5),
      N("%*.*f", "  1.50", 6, 2, 1.5),
      N("%d and %s.", "1 and .", 1),
      N("[%5d][%s]", "[][]"),
      N("%*d", "", 5),
      N("%y%5", "%y%5", 1),  // not conversions: kept as written
      N("100%", "100%"),
      N("%I64", "%I64"),
  };
  Check(cases, std::size(cases));
  EXPECT_EQ(Platform::Text::FormatPrintf(static_cast<const char*>(nullptr), nullptr, 0), "");
}

TEST(Printf, WideFormats) {
  const char* nullText = nullptr;
  // Here precision counts UTF-16 units: "%.2s" has room for the whole pair of U+1F600, and "%.1S"
  // prints nothing.
  const WideCase cases[] = {
      W(u"%s", u"wide", u"wide"),
      W(u"%S", u"narrow", "narrow"),
      W(u"%hs", u"h\u00E9", "h\xC3\xA9"),
      W(u"%ls|%ws", u"a|b", u"a", u"b"),
      W(u"%s", u"n\u00E9", "n\xC3\xA9"),  // a narrow argument under %s is still narrow text
      W(u"%-6s|", u"ab    |", u"ab"),
      W(u"%.2s", u"\U0001F600", u"\U0001F600x"),
      W(u"[%.1S]", u"[]", "\xF0\x9F\x98\x80"),  // a pair is never split
      W(u"%S", u"(null)", nullText),
      W(u"%c%C%hc%lc", u"\u20ACAB\u00E9", u'\u20AC', 'A', 'B', u'\u00E9'),
      W(u"%d %I64d %X", u"-5 -9223372036854775808 FFFFFFFF", -5, INT64_MIN, -1),
      W(u"%5.1f|", u"  3.1|", 3.14159),
      W(u"%p", u"00000000000000FF", reinterpret_cast<void*>(0xFF)),
      W(u"%d%%", u"50%", 50),
      W(u"%s %s", u"\u00E9 \u00E9", CString(u"\u00E9"), CStringA("\xC3\xA9")),
  };
  Check(cases, std::size(cases));
}

TEST(Printf, StringsCrossWidthsThroughTheThreadCodePage) {
  std::thread([] {
    // Set inside a separate thread, so the other tests keep the UTF-8 setting they expect.
    Platform::SetThreadAnsiCodePage(1252);
    EXPECT_EQ(Sprintf("%S", u"caf\u00E9\u65E5"), "caf\xE9?");
    EXPECT_EQ(Sprintf(u"%S|%hc", "caf\xE9", '\xE9'), u"caf\u00E9|\u00E9");
    EXPECT_EQ(Sprintf("%C", u'\u20AC'), "\x80");
    Platform::SetThreadAnsiCodePage(932);
    EXPECT_EQ(Sprintf(u"%S", "\x93\xFA\x96\x7B"), u"\u65E5\u672C");
    EXPECT_EQ(Sprintf("%.3S|", u"\u65E5\u672C"), "\x93\xFA|");  // 2 of 4 bytes fit whole
  }).join();
}

TEST(Printf, ArgumentListFormUsesWindowsSizes) {
  int dummy = 0;
  // In the "%n" row the conversion writes nothing but still consumes its pointer; otherwise the
  // second "%d" would read &dummy instead of 2.
  const NarrowCase narrow[] = {
      {"%d", VN("%d|%5d|%-5d|", 1, 22, 333), "1|   22|333  |"},
      {"%ld", VN("%ld %lu", 7, -1), "7 4294967295"},
      {"%I64d", VN("%I64d %lld %I64X", INT64_MIN, (long long)-1, (long long)255), "-9223372036854775808 -1 FF"},
      {"%Iu", VN("%Iu %zu", std::size_t(-1), std::size_t(3)), "18446744073709551615 3"},
      {"%hd", VN("%hd %hhu", 65535, 257), "-1 1"},
      {"%X", VN("%X", -1), "FFFFFFFF"},
      {"%s", VN("%s|%S|%ls|%hs", "n", u"w\u00E9", u"l", "h"), "n|w\xC3\xA9|l|h"},
      {"%s null", VN("%s %.2s", (const char*)nullptr, (const char*)nullptr), "(null) (n"},
      {"%c", VN("%c%C", 'x', (int)u'\u00E9'), "x\xC3\xA9"},
      {"%f", VN("%5.1f %e", 3.14159, 0.5), "  3.1 5.000000e-01"},
      {"%p", VN("%p", (void*)0xABC), "0000000000000ABC"},
      {"%*", VN("%*d|%.*s", -4, 9, 2, "xyz"), "9   |xy"},
      {"%n", VN("%d%n%d", 1, &dummy, 2), "12"},
  };
  Check(narrow, std::size(narrow));
  EXPECT_EQ(dummy, 0);
  // "%s" and "%S" swap meaning in a wide format, so the argument types are the reverse of those in
  // the narrow table; a mismatch would read the string with the wrong unit size.
  const WideCase wide[] = {
      {u"%s", VW(u"%s|%S|%hs|%ls", u"w", "n\xC3\xA9", "h", u"l"), u"w|n\u00E9|h|l"},
      {u"%d", VW(u"%d %I64u %ld", -3, (unsigned long long)UINT64_MAX, 8), u"-3 18446744073709551615 8"},
      {u"%c", VW(u"%c%C", (int)u'\u20AC', 'A'), u"\u20ACA"},
  };
  Check(wide, std::size(wide));
}
