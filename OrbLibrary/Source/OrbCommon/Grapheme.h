// Grapheme clusters (user-perceived characters) of UTF-16 text, and the
// shortening of display texts on cluster boundaries, so that a shortened
// name never cuts a surrogate pair, a combining mark, an emoji sequence or a
// flag in two.
#pragma once

#include <utility>
#include <vector>

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

namespace OrbCommon {

// The text shortened in the middle: texts above 15 units with at least 16
// clusters become the first 7 clusters, "..." and the last 7 clusters.
CString TruncateByGraphemes(CString text);

// The text shortened at the end: texts above 12 units with at least 13
// clusters become the first 12 clusters followed by "...".
CString TruncateTailByGraphemes(CString text);

namespace Details {

// One cluster: start index and length, in UTF-16 code units.
using GraphemeCluster = std::pair<INT32, INT32>;
using GraphemeClusters = std::vector<GraphemeCluster>;

class IGraphemeBreaker {
 public:
  virtual ~IGraphemeBreaker() = default;
  // The first clusters of the text, at most maximum when it is above 0.
  virtual GraphemeClusters GetLeadingClusters(const CString& text, INT32 maximum) const = 0;
  // The last clusters (at most maximum, none for 0 or less), in text order.
  virtual GraphemeClusters GetTrailingClusters(const CString& text, INT32 maximum) const = 0;
};

// The process-wide breaker (ICU's character boundaries), made on first use.
const IGraphemeBreaker& GetGraphemeBreaker();

// The shortening functions above with a given breaker.
CString TruncateByGraphemes(const CString& text, const IGraphemeBreaker& breaker);
CString TruncateTailByGraphemes(const CString& text, const IGraphemeBreaker& breaker);

}  // namespace Details
}  // namespace OrbCommon
