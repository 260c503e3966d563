#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "upgrader/StringUtil.h"
#include "upgrader/SystemUtil.h"

namespace {

// atoi's reading (leading white space, a sign, the leading digits), with a
// number past the int range held at the range's end instead of undefined.
int PartNumber(const std::string& part) {
  errno = 0;
  const long value = std::strtol(part.c_str(), nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace

int CompareVersionStrings(const std::string& a, const std::string& b) {
  const std::vector<std::string> left = StringUtil::Split(a, ".", false);
  const std::vector<std::string> right = StringUtil::Split(b, ".", false);
  const std::size_t count = left.size() > right.size() ? left.size() : right.size();
  for (std::size_t i = 0; i < count; ++i) {
    const int x = i < left.size() ? PartNumber(left[i]) : 0;
    const int y = i < right.size() ? PartNumber(right[i]) : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}
