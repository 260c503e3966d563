/*
 * Checks how UTF-16 text is split into grapheme clusters and how text is shortened at cluster
 * borders. The table rows go through ExpectLeading or ExpectTrailing, which compare lists of
 * (start, length) pairs counted in UTF-16 units. The fallback breaker and the ICU breaker have
 * tables of their own because they disagree on some texts. A further test makes opening the ICU
 * iterator fail and expects the fallback's answers. The truncation tests then build on both
 * breakers, including a text where the fallback's forward and backward borders do not match.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "OrbCommon/Grapheme.h"
#include "OrbCommon/GraphemeBreakers.h"


using namespace OrbCommon;
using namespace OrbCommon::Details;

namespace {

// Sample texts, as UTF-16.
const std::u16string kFamily = u"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";  // 11 units
const std::u16string kThumbsUpMedium = u"\U0001F44D\U0001F3FD";                               // 4 units
const std::u16string kKorea = u"\U0001F1F0\U0001F1F7";                                       // 4 units
// An indicator is a surrogate pair, so this is 2 units long. Appended to kKorea it gives three
// indicators in 6 units, an odd number that cannot be paired off.
const std::u16string kJapanHalf = u"\U0001F1EF";                                             // one indicator
const std::u16string kRainbowFlag = u"\U0001F3F3\uFE0F\u200D\U0001F308";                     // 6 units
const std::u16string kEyeInBubble = u"\U0001F441\u200D\U0001F5E8";                           // 5 units

// The second number is a length and not an end: "(0,1)(1,2)" means one unit at 0 and two units at
// 1. An empty list prints as "none" so that the failure message stays readable.
std::string Describe(const GraphemeClusters& clusters) {
  std::string s;
  for (const auto& c : clusters) s += "(" + std::to_string(c.first) + "," + std::to_string(c.second) + ")";
  return s.empty() ? "none" : s;
}

struct ClusterCase {
  const char* what;
  std::u16string text;
  // Zero or a negative number means no limit for leading clusters, but no clusters at all for
  // trailing ones.
  INT32 maximum;
  GraphemeClusters expected;
};

void ExpectLeading(const IGraphemeBreaker& breaker, const ClusterCase& c) {
  const GraphemeClusters got = breaker.GetLeadingClusters(CString(c.text), c.maximum);
  EXPECT_EQ(got, c.expected) << c.what << ": got " << Describe(got) << ", want " << Describe(c.expected);
}

void ExpectTrailing(const IGraphemeBreaker& breaker, const ClusterCase& c) {
  const GraphemeClusters got = breaker.GetTrailingClusters(CString(c.text), c.maximum);
  EXPECT_EQ(got, c.expected) << c.what << ": got " << Describe(got) << ", want " << Describe(c.expected);
}

// Stands in for ubrk_open and fails the way ICU functions do, with an error in status and no
// iterator.
UBreakIterator* FailingOpen(UBreakIteratorType, const char*, const UChar*, int32_t, UErrorCode* status) {
  *status = U_MEMORY_ALLOCATION_ERROR;
  return nullptr;
}

std::u16string Repeat(const std::u16string& unit, int count) {
  std::u16string s;
  for (int i = 0; i < count; ++i) s += unit;
  return s;
}

}  // namespace

TEST(FallbackGraphemeBreaker, LeadingClusters) {
  // In rows without a limit, the expected lengths add up to the length of the text, lone
  // surrogates included, so no unit is lost or counted twice. A joiner binds what follows only
  // after a surrogate pair: in "joiner then a BMP letter" the pair, the joiner and a make 2 + 1 +
  // 1 = 4 units and b stands alone, while "a", joiner, "b" stays three clusters.
  const ClusterCase cases[] = {
      {"empty", u"", 0, {}},
      {"letters, no maximum", u"abc", 0, {{0, 1}, {1, 1}, {2, 1}}},
      {"letters, negative maximum", u"abc", -3, {{0, 1}, {1, 1}, {2, 1}}},
      {"letters, maximum 2", u"abc", 2, {{0, 1}, {1, 1}}},
      {"leading mark stands alone", u"\u0301abc", 2, {{0, 1}, {1, 1}}},
      {"leading run of marks", u"\u0301\u0302a", 0, {{0, 2}, {2, 1}}},
      {"letter with two marks", u"a\u0301\u0302b", 0, {{0, 3}, {3, 1}}},
      {"selector then mark: one cluster", u"e\uFE0F\u0301x", 0, {{0, 3}, {3, 1}}},
      {"mark then selector: two clusters", u"e\u0301\uFE0F", 0, {{0, 2}, {2, 1}}},
      {"supplementary selector", u"a\U000E0100b", 0, {{0, 3}, {3, 1}}},
      {"BMP emoji with selector", u"\u2764\uFE0Fx", 0, {{0, 2}, {2, 1}}},
      {"Hebrew point", u"\u05E9\u05C1\u05B8x", 0, {{0, 3}, {3, 1}}},
      {"flag", kKorea, 0, {{0, 4}}},
      {"two flags", kKorea + kKorea, 0, {{0, 4}, {4, 4}}},
      {"three indicators: a pair, then one", kKorea + kJapanHalf, 0, {{0, 4}, {4, 2}}},
      {"flag with selector", kKorea + u"\uFE0F", 0, {{0, 5}}},
      {"mark after a flag joins it", kKorea + u"\u0301", 0, {{0, 5}}},
      {"skin tone", kThumbsUpMedium + u"a", 0, {{0, 4}, {4, 1}}},
      {"family joined with ZWJ", kFamily + u"a", 0, {{0, 11}, {11, 1}}},
      {"family, maximum 1", kFamily + kFamily, 1, {{0, 11}}},
      {"ZWJ to a BMP-selector sequence", kRainbowFlag, 0, {{0, 6}}},
      {"ZWJ between pairs", kEyeInBubble, 0, {{0, 5}}},
      {"joiner at the very end", u"\U0001F44D\u200D", 0, {{0, 3}}},
      {"joiner then a high surrogate at the end", u"\U0001F44D\u200D\xD83D", 0, {{0, 4}}},
      {"joiner then a BMP letter", u"\U0001F44D\u200Dab", 0, {{0, 4}, {4, 1}}},
      {"lone high surrogate at the end", u"a\xD83D", 0, {{0, 1}, {1, 1}}},
      {"high surrogate before a letter", u"\xD83D" u"ab", 0, {{0, 1}, {1, 1}, {2, 1}}},
      {"mark after a lone high surrogate joins it", u"\xD83D\u0301b", 0, {{0, 2}, {2, 1}}},
      {"lone low surrogate", u"\xDC00" u"a", 0, {{0, 1}, {1, 1}}},
      {"BMP letters are not joined", u"a\u200Db", 0, {{0, 1}, {1, 1}, {2, 1}}},
  };
  const CFallbackGraphemeBreaker breaker;
  for (const ClusterCase& c : cases) ExpectLeading(breaker, c);
}

TEST(FallbackGraphemeBreaker, TrailingClusters) {
  // Walking back can give other borders than walking forward. Three indicators pair up from the
  // end, as (0,2)(2,4) and not (0,4)(4,2). A letter with a mark and then a selector is one cluster
  // here but two going forward, and "a", joiner, "b" is one cluster here but three going forward.
  // The results still come in text order.
  const ClusterCase cases[] = {
      {"empty", u"", 5, {}},
      {"maximum 0", u"abc", 0, {}},
      {"negative maximum", u"abc", -1, {}},
      {"letters, maximum 2", u"abc", 2, {{1, 1}, {2, 1}}},
      {"letters, maximum above the count", u"abc", 10, {{0, 1}, {1, 1}, {2, 1}}},
      {"letter with mark", u"xe\u0301", 1, {{1, 2}}},
      {"marks only", u"\u0301\u0302", 3, {{0, 2}}},
      {"selector and mark after a letter", u"e\u0301\uFE0F", 3, {{0, 3}}},
      {"skin tone", u"ab" + kThumbsUpMedium, 1, {{2, 4}}},
      {"family", u"a" + kFamily, 5, {{0, 1}, {1, 11}}},
      {"flag after a letter", u"x" + kKorea, 5, {{0, 1}, {1, 4}}},
      {"three indicators: one, then a pair", kKorea + kJapanHalf, 5, {{0, 2}, {2, 4}}},
      {"rainbow flag", kRainbowFlag, 5, {{0, 6}}},
      {"ZWJ between pairs", u"a" + kEyeInBubble, 5, {{0, 1}, {1, 5}}},
      {"ZWJ chain of BMP letters", u"a\u200Db", 5, {{0, 3}}},
      {"lone high surrogate", u"a\xD83D", 5, {{0, 1}, {1, 1}}},
  };
  const CFallbackGraphemeBreaker breaker;
  for (const ClusterCase& c : cases) ExpectTrailing(breaker, c);
}

TEST(ICUGraphemeBreaker, FollowsICUBoundaries) {
  // The row with a mark and then a selector gives one cluster of 3 units here, where the
  // fallback's forward walk gives (0,2)(2,1).
  const ClusterCase cases[] = {
      {"letters", u"abc", 0, {{0, 1}, {1, 1}, {2, 1}}},
      {"leading mark", u"\u0301ab", 0, {{0, 1}, {1, 1}, {2, 1}}},
      {"mark then selector: one cluster", u"e\u0301\uFE0F", 0, {{0, 3}}},
      {"CR LF", u"\r\nx", 0, {{0, 2}, {2, 1}}},
      {"Hangul syllable from jamo", u"\u1100\u1161\u11A8x", 0, {{0, 3}, {3, 1}}},
      {"three indicators: a pair, then one", kKorea + kJapanHalf, 0, {{0, 4}, {4, 2}}},
      {"family", kFamily + u"a", 0, {{0, 11}, {11, 1}}},
      {"skin tone", kThumbsUpMedium + kThumbsUpMedium, 0, {{0, 4}, {4, 4}}},
      {"rainbow flag", kRainbowFlag, 0, {{0, 6}}},
      {"maximum 2", kFamily + kKorea + u"ab", 2, {{0, 11}, {11, 4}}},
  };
  const CICUGraphemeBreaker breaker;
  for (const ClusterCase& c : cases) {
    ExpectLeading(breaker, c);
    // Walking back from the end meets the same boundaries.
    const GraphemeClusters all = breaker.GetLeadingClusters(CString(c.text), 0);
    // Asks for each count from 1 to one more than there are. With 3 clusters, n = 4 must return
    // all 3, and the min keeps the start iterator inside the list for that step. The full list is
    // fetched without a limit because the row's own maximum may cut it short.
    for (INT32 n = 1; n <= static_cast<INT32>(all.size()) + 1; ++n) {
      const GraphemeClusters expected(all.end() - std::min<std::size_t>(n, all.size()), all.end());
      ExpectTrailing(breaker, {c.what, c.text, n, expected});
    }
  }
  ExpectLeading(breaker, {"empty", u"", 0, {}});
  ExpectTrailing(breaker, {"empty", u"", 3, {}});
  ExpectTrailing(breaker, {"maximum 0", u"abc", 0, {}});
}

TEST(ICUGraphemeBreaker, FailedIteratorFallsBackForTheCall) {
  // Only the open function is replaced; the other five are ICU's own. The failure therefore
  // happens at the first step of a call.
  const CICUGraphemeBreaker failing(&FailingOpen, &ubrk_close, &ubrk_first, &ubrk_next, &ubrk_previous,
                                    &ubrk_last);
  const CFallbackGraphemeBreaker fallback;
  // Texts on which ICU and the approximation disagree.
  for (const std::u16string& text : {std::u16string(u"e\u0301\uFE0F"), std::u16string(u"\r\n\u1100\u1161")}) {
    const CString s(text);
    EXPECT_EQ(failing.GetLeadingClusters(s, 0), fallback.GetLeadingClusters(s, 0));
    // The texts have 3 and 4 units, so a maximum of 9 is more than enough to return every cluster.
    EXPECT_EQ(failing.GetTrailingClusters(s, 9), fallback.GetTrailingClusters(s, 9));
    // Proves that the two breakers really differ on this text. If they agreed, the two checks
    // above would pass even without a switch to the fallback.
    EXPECT_NE(CICUGraphemeBreaker().GetLeadingClusters(s, 0), fallback.GetLeadingClusters(s, 0));
  }
}

TEST(GraphemeBreaker, ProcessWideBreakerUsesICU) {
  const IGraphemeBreaker& breaker = GetGraphemeBreaker();
  // Both calls must return the same object, so the reference can be compared by address.
  EXPECT_EQ(&breaker, &GetGraphemeBreaker());
  EXPECT_NE(dynamic_cast<const CICUGraphemeBreaker*>(&breaker), nullptr);
  EXPECT_EQ(breaker.GetLeadingClusters(CString(u"\r\n"), 0), (GraphemeClusters{{0, 2}}));
}

TEST(GraphemeTruncation, MiddleAndTail) {
  std::u16string sixteenEmoji;
  // Builds 16 emoji by hand as surrogate pairs. For U+1F600 the offset is F600, which gives D83D
  // and DE00, so the text has 32 units.
  for (char32_t e = U'\U0001F600'; e < U'\U0001F610'; ++e) {
    sixteenEmoji += static_cast<char16_t>(0xD800 + ((e - 0x10000) >> 10));
    sixteenEmoji += static_cast<char16_t>(0xDC00 + ((e - 0x10000) & 0x3FF));
  }
  ASSERT_EQ(sixteenEmoji.size(), 32u);

  // Middle truncation leaves up to 15 clusters alone and otherwise keeps the first 7 and the last
  // 7 around "...". Tail truncation leaves up to 12 alone and otherwise keeps the first 12. Both
  // count clusters and not units: "16 units in 15 clusters" stays whole in the middle form. For 16
  // emoji the middle form keeps units 0 to 13 and 18 to 31, dropping two whole emoji.
  const struct {
    const char* what;
    std::u16string text;
    std::u16string middle;
    std::u16string tail;
  } cases[] = {
      {"empty", u"", u"", u""},
      {"12 letters", u"abcdefghijkl", u"abcdefghijkl", u"abcdefghijkl"},
      {"13 letters", u"abcdefghijklm", u"abcdefghijklm", u"abcdefghijkl..."},
      {"15 letters", u"abcdefghijklmno", u"abcdefghijklmno", u"abcdefghijkl..."},
      {"20 letters", u"abcdefghijklmnopqrst", u"abcdefg...nopqrst", u"abcdefghijkl..."},
      {"13 letters, the second accented", u"ab\u0301cdefghijklm", u"ab\u0301cdefghijklm",
       u"ab\u0301cdefghijkl..."},
      {"13 units in 12 clusters", u"ab\u0301cdefghijkl", u"ab\u0301cdefghijkl", u"ab\u0301cdefghijkl"},
      {"16 units in 15 clusters", u"abcdefghijklmn\u0301o", u"abcdefghijklmn\u0301o", u"abcdefghijkl..."},
      {"16 emoji", sixteenEmoji, sixteenEmoji.substr(0, 14) + u"..." + sixteenEmoji.substr(18),
       sixteenEmoji.substr(0, 24) + u"..."},
      {"families", Repeat(kFamily, 16), Repeat(kFamily, 7) + u"..." + Repeat(kFamily, 7),
       Repeat(kFamily, 12) + u"..."},
      {"flags", Repeat(kKorea, 13), Repeat(kKorea, 13), Repeat(kKorea, 12) + u"..."},
      {"skin tones", Repeat(kThumbsUpMedium, 16),
       Repeat(kThumbsUpMedium, 7) + u"..." + Repeat(kThumbsUpMedium, 7), Repeat(kThumbsUpMedium, 12) + u"..."},
      {"accented letters", Repeat(u"e\u0301", 20), Repeat(u"e\u0301", 7) + u"..." + Repeat(u"e\u0301", 7),
       Repeat(u"e\u0301", 12) + u"..."},
  };
  const CFallbackGraphemeBreaker fallback;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TruncateByGraphemes(CString(c.text)).Str(), c.middle);
    EXPECT_EQ(TruncateTailByGraphemes(CString(c.text)).Str(), c.tail);
    // The approximation agrees on these texts.
    EXPECT_EQ(Details::TruncateByGraphemes(CString(c.text), fallback).Str(), c.middle);
    EXPECT_EQ(Details::TruncateTailByGraphemes(CString(c.text), fallback).Str(), c.tail);
  }
}

TEST(GraphemeTruncation, DisagreeingBoundariesNeverRepeatText) {
  // The approximation joins BMP letters around a ZWJ only when walking back,
  // so its last clusters reach into its first ones.
  const std::u16string text = Repeat(u"a\u200D", 9) + u"a";  // 19 units, 19 clusters forward
  const CFallbackGraphemeBreaker fallback;
  // Sets out the awkward case: seven clusters are asked for from the end, and a single one comes
  // back that covers the whole text. Put behind the first 7 clusters as it is, it would repeat
  // them.
  ASSERT_EQ(fallback.GetTrailingClusters(CString(text), 7), (GraphemeClusters{{0, 19}}));
  const CString shortened = Details::TruncateByGraphemes(CString(text), fallback);
  // Going forward each unit is its own cluster, so 19 clusters are over the limit of 15. The head
  // is units 0 to 6 and the tail units 12 to 18, with no unit used twice.
  EXPECT_EQ(shortened.Str(), text.substr(0, 7) + u"..." + text.substr(12));
}
