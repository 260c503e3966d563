/*
 * Splits UTF-16 text into user-perceived characters and shortens long text without cutting one in
 * half. Clusters are pairs of start and length in code units, listed in text order whichever end
 * they were taken from. The ICU breaker does the splitting, and hands over to a table-based
 * approximation when its iterator cannot be opened. The truncation functions ask a breaker for
 * just enough clusters to decide whether the text is too long, then join the kept ones around or
 * before an ellipsis.
 */
#include "OrbCommon/Grapheme.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "OrbCommon/GraphemeBreakers.h"

namespace OrbCommon {
namespace Details {
namespace {

using Text = std::u16string_view;

// Both ends are included.
struct Range {
  char16_t first, last;
};

// Combining marks that the approximation knows (single code units).
constexpr Range kCombiningMarks[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2},
    {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670},
    {0x06D6, 0x06DC}, {0x06DF, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x0711, 0x0711},
    {0x0730, 0x074A}, {0x07A6, 0x07B0}, {0x07EB, 0x07F3}, {0x0816, 0x0819}, {0x081B, 0x0823},
    {0x0825, 0x0827}, {0x0829, 0x082D}, {0x0859, 0x085B}, {0x08D3, 0x08E1}, {0x08E3, 0x0903},
    {0x093A, 0x093C}, {0x093E, 0x094F}, {0x0951, 0x0957}, {0x0962, 0x0963}, {0x0981, 0x0983},
    {0x09BC, 0x09BC}, {0x09BE, 0x09C4}, {0x09C7, 0x09C8}, {0x09CB, 0x09CD}, {0x09D7, 0x09D7},
    {0x09E2, 0x09E3}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x20D0, 0x20FF}, {0x302A, 0x302F},
    {0x3099, 0x309A}, {0xA66F, 0xA672}, {0xA674, 0xA67D}, {0xA69E, 0xA69F}, {0xA6F0, 0xA6F1},
    {0xA802, 0xA802}, {0xA806, 0xA806}, {0xA80B, 0xA80B}, {0xA825, 0xA826}, {0xFE20, 0xFE2F},
};
static_assert(std::size(kCombiningMarks) == 50);

constexpr char16_t kZeroWidthJoiner = 0x200D;

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

bool IsCombiningMark(char16_t u) {
  for (const Range& r : kCombiningMarks)
    if (u >= r.first && u <= r.last) return true;
  return false;
}

bool IsVariationSelector(char16_t u) { return u >= 0xFE00 && u <= 0xFE0F; }

// Pairs starting at i (i + 1 must lie inside the text).
bool PairAt(Text t, std::size_t i, char16_t high, char16_t lowFirst, char16_t lowLast) {
  // The bounds test comes first, so callers may pass a position at or near the end of the text and
  // simply get false.
  return i + 1 < t.size() && t[i] == high && t[i + 1] >= lowFirst && t[i + 1] <= lowLast;
}
// The surrogate pairs for U+E0100 to U+E01EF; the two tests below cover U+1F3FB to U+1F3FF and
// U+1F1E6 to U+1F1FF.
bool IsSupplementaryVariationSelector(Text t, std::size_t i) { return PairAt(t, i, 0xDB40, 0xDD00, 0xDDEF); }
bool IsSkinToneModifier(Text t, std::size_t i) { return PairAt(t, i, 0xD83C, 0xDFFB, 0xDFFF); }
bool IsRegionalIndicator(Text t, std::size_t i) { return PairAt(t, i, 0xD83C, 0xDDE6, 0xDDFF); }

std::size_t SkipVariationSelectors(Text t, std::size_t e) {
  while (e < t.size()) {
    if (IsVariationSelector(t[e]))
      e += 1;
    else if (IsSupplementaryVariationSelector(t, e))
      e += 2;
    else
      break;
  }
  return e;
}

std::size_t SkipCombiningMarks(Text t, std::size_t e) {
  while (e < t.size() && IsCombiningMark(t[e])) ++e;
  return e;
}

// The end of the cluster that starts with the surrogate pair at c.
std::size_t EndOfPairCluster(Text t, std::size_t c) {
  // The caller has already checked that both halves of the pair are present.
  std::size_t e = c + 2;
  while (e < t.size()) {
    if (IsSkinToneModifier(t, e) || IsSupplementaryVariationSelector(t, e)) {
      e += 2;
    } else if (IsVariationSelector(t[e]) || IsCombiningMark(t[e])) {
      e += 1;
    } else if (t[e] == kZeroWidthJoiner) {
      e += 1;
      // A joiner takes the next character into the cluster whole, whatever it is, and the loop
      // then goes on with that character's own modifiers. Two emoji pairs with a joiner between
      // them make one cluster of 2 + 1 + 2 = 5 units.
      if (e < t.size()) e += (IsHighSurrogate(t[e]) && e + 1 < t.size()) ? 2 : 1;
    } else {
      break;
    }
  }
  return e;
}

// Scans forward from the start; a maximum of zero or less means no limit.
GraphemeClusters FallbackLeading(Text t, INT32 maximum) {
  GraphemeClusters clusters;
  auto full = [&] { return maximum > 0 && clusters.size() >= static_cast<std::size_t>(maximum); };
  std::size_t c = 0;
  while (c < t.size()) {
    std::size_t e;
    if (!IsHighSurrogate(t[c])) {
      if (IsCombiningMark(t[c])) {
        e = SkipCombiningMarks(t, c);
        // Marks met here, for instance after a flag, lengthen the previous cluster. At the very
        // start of the text there is none, so they form a cluster of their own.
        if (!clusters.empty()) {
          clusters.back().second += static_cast<INT32>(e - c);
          c = e;
          continue;
        }
      } else {
        e = SkipCombiningMarks(t, SkipVariationSelectors(t, c + 1));
      }
    } else if (c + 1 == t.size()) {
      // A high surrogate as the last unit has no partner and stands alone.
      clusters.emplace_back(static_cast<INT32>(c), 1);
      break;
    } else if (!IsLowSurrogate(t[c + 1])) {
      // An unpaired high surrogate takes one unit, so the character after it starts its own
      // cluster.
      e = c + 1;
    } else if (IsRegionalIndicator(t, c)) {
      e = c + 2;
      // Two indicators make one flag of 4 units. Three in a row give clusters of 4 and 2 units,
      // counted from the left.
      if (IsRegionalIndicator(t, e)) e += 2;
      e = SkipVariationSelectors(t, e);
    } else {
      e = EndOfPairCluster(t, c);
    }
    clusters.emplace_back(static_cast<INT32>(c), static_cast<INT32>(e - c));
    c = e;
    if (full()) break;
  }
  return clusters;
}

// Steps back from p over combining marks and selectors (and skin tones).
std::size_t SkipExtendingBack(Text t, std::size_t p) {
  while (p > 0) {
    if (p >= 2 && (IsSupplementaryVariationSelector(t, p - 2) || IsSkinToneModifier(t, p - 2)))
      p -= 2;
    else if (IsCombiningMark(t[p - 1]) || IsVariationSelector(t[p - 1]))
      p -= 1;
    else
      break;
  }
  return p;
}

bool PairEndsAt(Text t, std::size_t p) { return p >= 2 && IsHighSurrogate(t[p - 2]) && IsLowSurrogate(t[p - 1]); }

// Finds the start of the cluster that ends at p. For "e" followed by U+0301 and p = 2, the mark is
// skipped to 1 and the letter brings the result to 0. For p above 0 the answer is always smaller
// than p, which lets the caller's loop end.
std::size_t PreviousBoundary(Text t, std::size_t p) {
  std::size_t b = SkipExtendingBack(t, p);
  // Nothing but marks and selectors lies before p, so they form the first cluster.
  if (b == 0) return 0;
  if (PairEndsAt(t, b)) {
    b -= 2;
    if (IsRegionalIndicator(t, b)) {
      // Indicators are paired from the right here, so an odd run splits differently from the
      // forward scan: three give 2 and 4 units instead of 4 and 2.
      if (b >= 2 && IsRegionalIndicator(t, b - 2)) b -= 2;
      return b;
    }
  } else {
    b -= 1;
  }
  // Each joiner ties on the character before it, along with that character's own modifiers, so a
  // whole joined sequence is walked back to its first member.
  while (b > 0 && t[b - 1] == kZeroWidthJoiner) {
    b = SkipExtendingBack(t, b - 1);
    if (b == 0) break;
    b -= PairEndsAt(t, b) ? 2 : 1;
  }
  return b;
}

GraphemeClusters FallbackTrailing(Text t, INT32 maximum) {
  GraphemeClusters clusters;
  // Unlike the forward scan, a maximum of zero or less yields nothing.
  if (t.empty() || maximum <= 0) return clusters;
  std::size_t end = t.size();
  while (end > 0 && clusters.size() < static_cast<std::size_t>(maximum)) {
    const std::size_t b = PreviousBoundary(t, end);
    clusters.emplace_back(static_cast<INT32>(b), static_cast<INT32>(end - b));
    end = b;
  }
  // The clusters were collected from the last one backwards.
  std::reverse(clusters.begin(), clusters.end());
  return clusters;
}

}  // namespace

GraphemeClusters CFallbackGraphemeBreaker::GetLeadingClusters(const CString& text, INT32 maximum) const {
  return FallbackLeading(text.View(), maximum);
}

GraphemeClusters CFallbackGraphemeBreaker::GetTrailingClusters(const CString& text, INT32 maximum) const {
  return FallbackTrailing(text.View(), maximum);
}

CICUGraphemeBreaker::CICUGraphemeBreaker()
    : CICUGraphemeBreaker(&ubrk_open, &ubrk_close, &ubrk_first, &ubrk_next, &ubrk_previous, &ubrk_last) {}

// The ICU calls go through these pointers, so other functions can take their place, for example to
// make opening fail.
CICUGraphemeBreaker::CICUGraphemeBreaker(OpenFn open, CloseFn close, StepFn first, StepFn next,
                                         StepFn previous, StepFn last)
    : m_open(open), m_close(close), m_first(first), m_next(next), m_previous(previous), m_last(last) {}

GraphemeClusters CICUGraphemeBreaker::GetLeadingClusters(const CString& text, INT32 maximum) const {
  GraphemeClusters clusters;
  if (text.IsEmpty()) return clusters;
  UErrorCode status = U_ZERO_ERROR;
  // ICU keeps a pointer to the characters and does not copy them, so the text must stay unchanged
  // until the iterator is closed.
  UBreakIterator* it = m_open(UBRK_CHARACTER, nullptr, text.GetString(), text.GetLength(), &status);
  if (U_FAILURE(status) || !it) {
    if (it) m_close(it);
    return m_fallback.GetLeadingClusters(text, maximum);
  }
  INT32 previous = m_first(it);
  // Each cluster spans two neighbouring boundaries: 0, 2 and 3 give (0, 2) and (2, 1).
  for (INT32 boundary = m_next(it); boundary != UBRK_DONE; boundary = m_next(it)) {
    clusters.emplace_back(previous, boundary - previous);
    previous = boundary;
    if (maximum > 0 && clusters.size() >= static_cast<std::size_t>(maximum)) break;
  }
  m_close(it);
  return clusters;
}

GraphemeClusters CICUGraphemeBreaker::GetTrailingClusters(const CString& text, INT32 maximum) const {
  GraphemeClusters clusters;
  if (text.IsEmpty() || maximum <= 0) return clusters;
  UErrorCode status = U_ZERO_ERROR;
  UBreakIterator* it = m_open(UBRK_CHARACTER, nullptr, text.GetString(), text.GetLength(), &status);
  if (U_FAILURE(status) || !it) {
    if (it) m_close(it);
    return m_fallback.GetTrailingClusters(text, maximum);
  }
  // Starts at the end of the text and steps back, so each boundary is the start of a cluster that
  // ends at the one before.
  INT32 next = m_last(it);
  for (INT32 boundary = m_previous(it); boundary != UBRK_DONE; boundary = m_previous(it)) {
    clusters.emplace_back(boundary, next - boundary);
    next = boundary;
    if (clusters.size() >= static_cast<std::size_t>(maximum)) break;
  }
  m_close(it);
  std::reverse(clusters.begin(), clusters.end());
  return clusters;
}

const IGraphemeBreaker& GetGraphemeBreaker() {
  static const CICUGraphemeBreaker breaker;
  return breaker;
}

namespace {

CString Join(const CString& text, GraphemeClusters::const_iterator from, GraphemeClusters::const_iterator to) {
  CString result;
  for (auto it = from; it != to; ++it) result += text.Mid(it->first, it->second);
  return result;
}

}  // namespace

// Keeps seven clusters from each end once the text has at least 16: "abcdefghijklmnop" becomes
// "abcdefg...jklmnop".
CString TruncateByGraphemes(const CString& text, const IGraphemeBreaker& breaker) {
  constexpr INT32 kKept = 7;
  // A cluster has at least one code unit, so 15 units cannot hold 16 clusters and the breaker need
  // not be asked.
  if (text.GetLength() <= 15) return text;
  const GraphemeClusters leading = breaker.GetLeadingClusters(text, 2 * kKept + 2);
  if (leading.size() != static_cast<std::size_t>(2 * kKept + 2)) return text;
  GraphemeClusters trailing = breaker.GetTrailingClusters(text, kKept);
  // The first code unit after the kept head; the tail must not begin before it.
  const INT32 headEnd = leading[kKept - 1].first + leading[kKept - 1].second;
  if (trailing.empty() || trailing.front().first < headEnd) {
    // Backward boundaries that disagree with the forward ones would repeat
    // part of the head: take the last clusters of the forward split instead.
    const GraphemeClusters all = breaker.GetLeadingClusters(text, 0);
    // At least 16 clusters were found above, so stepping back seven from the end stays inside the
    // list.
    trailing.assign(all.end() - kKept, all.end());
  }
  return Join(text, leading.begin(), leading.begin() + kKept) + u"..." +
         Join(text, trailing.begin(), trailing.end());
}

CString TruncateTailByGraphemes(const CString& text, const IGraphemeBreaker& breaker) {
  constexpr INT32 kKept = 12;
  if (text.GetLength() <= kKept) return text;
  // Asks for one cluster more than is kept: getting all 13 proves that something would be cut,
  // while 12 or fewer leave the text as it is.
  const GraphemeClusters leading = breaker.GetLeadingClusters(text, kKept + 1);
  if (leading.size() != static_cast<std::size_t>(kKept + 1)) return text;
  return Join(text, leading.begin(), leading.begin() + kKept) + u"...";
}

}  // namespace Details

CString TruncateByGraphemes(CString text) {
  // Supplies the shared ICU breaker; the overload in Details accepts a different one.
  return Details::TruncateByGraphemes(text, Details::GetGraphemeBreaker());
}

CString TruncateTailByGraphemes(CString text) {
  return Details::TruncateTailByGraphemes(text, Details::GetGraphemeBreaker());
}

}  // namespace OrbCommon
