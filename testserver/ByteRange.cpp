/*
 * Turns the text of a Range header and a content size into one closed interval of bytes, a
 * refusal, or the whole content when the text cannot be used.
 */
#include "testserver/ByteRange.h"

#include <algorithm>

namespace ts {

ByteRange ParseByteRange(const std::string& header, int64_t size) {
  ByteRange whole{RangeKind::Whole, 0, size - 1};
  if (header.rfind("bytes=", 0) != 0 || header.find(',') != std::string::npos) return whole;
  std::string spec = header.substr(6);
  size_t dash = spec.find('-');
  if (dash == std::string::npos) return whole;
  int64_t a = -1, b = -1;
  try {
    size_t used = 0;
    if (dash > 0) {
      a = std::stoll(spec.substr(0, dash), &used);
      // stoll stops at the first character it cannot use, so the count of used characters is what
      // refuses a text like "5x-9".
      if (used != dash || a < 0) return whole;
    }
    if (dash + 1 < spec.size()) {
      b = std::stoll(spec.substr(dash + 1), &used);
      if (used != spec.size() - dash - 1 || b < 0) return whole;
    }
  } catch (...) {
    return whole;
  }
  if ((a < 0 && b < 0) || (a >= 0 && b >= 0 && b < a)) return whole;
  if (a < 0) {  // suffix range: the last b bytes
    if (b == 0 || size == 0) return {RangeKind::Unsatisfiable, 0, -1};
    // With size 100, "bytes=-30" gives 70 to 99; a suffix longer than the content starts at 0.
    return {RangeKind::Partial, std::max<int64_t>(0, size - b), size - 1};
  }
  if (a >= size) return {RangeKind::Unsatisfiable, 0, -1};
  return {RangeKind::Partial, a, b < 0 ? size - 1 : std::min(b, size - 1)};
}

}  // namespace ts
