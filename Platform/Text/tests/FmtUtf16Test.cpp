/*
 * Checks that fmt prints UTF-16 arguments as UTF-8 under a narrow format, with string width, fill
 * and precision, while char16_t formats still produce UTF-16. The rows are formatted as the table
 * is built and compared in one loop afterwards.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <string>
#include <string_view>

#include "Platform/Text/FmtUtf16.h"

TEST(FmtUtf16, PrintsUtf8WithStringSpecs) {
  const std::u16string word = u"caf\u00E9";
  const std::u16string_view cjk = u"\u65E5\u672C\u8A9E";
  struct Case {
    std::string got;
    std::string want;
  };
  // Width 6 adds two spaces to the four code points of the word, although it takes five bytes in
  // UTF-8.
  const Case cases[] = {
      {fmt::format("{}", word), "caf\xC3\xA9"},
      {fmt::format("[{}]", std::u16string()), "[]"},
      {fmt::format("{}", cjk), "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
      {fmt::format("{}", u"lit\u00E9ral"), "lit\xC3\xA9ral"},
      {fmt::format("{}", u"\U0001F600"), "\xF0\x9F\x98\x80"},
      {fmt::format("{:>6}|", word), "  caf\xC3\xA9|"},     // width in code points
      {fmt::format("{:<6}|", word), "caf\xC3\xA9  |"},
      {fmt::format("{:*^8}", word), "**caf\xC3\xA9**"},
      {fmt::format("{:.3}", word), "caf"},
      {fmt::format("{:.2}", cjk), "\xE6\x97\xA5\xE6\x9C\xAC"},  // precision in code points
      {fmt::format("{:>{}}", word, 5), " caf\xC3\xA9"},
      {fmt::format("{}", std::u16string_view(u"a\xD800" "b")), "a\xEF\xBF\xBD" "b"},
      {fmt::format("{} {} {}", 1, word, "x"), "1 caf\xC3\xA9 x"},
      {fmt::format(fmt::runtime("{:>5}"), word), " caf\xC3\xA9"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
  // An integer spec is wrong for a string; fmt::runtime delays that check from compile time to run
  // time, where it throws.
  EXPECT_THROW((void)fmt::format(fmt::runtime("{:d}"), word), fmt::format_error);
}

TEST(FmtUtf16, UnicodeFormatsStillTakeUtf16Arguments) {
  const std::u16string word = u"caf\u00E9";
  EXPECT_EQ(fmt::format(fmt::basic_string_view<char16_t>(u"<{}>"), word), u"<caf\u00E9>");
  EXPECT_EQ(fmt::format(fmt::basic_string_view<char16_t>(u"{}{}"), std::u16string_view(u"x"), 7), u"x7");
  EXPECT_EQ(fmt::format(u"{:>3}", word.substr(0, 1)), u"  c");
}
