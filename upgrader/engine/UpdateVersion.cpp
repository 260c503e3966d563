/*
 * Splits version texts into four numbers to order them, and maps the metadata's update words to
 * their codes.
 */
#include "upgrader/engine/UpdateVersion.h"

#include <array>
#include <cstdio>

namespace {

std::array<int, 4> ReadParts(const std::string& text) {
  std::array<int, 4> parts{0, 0, 0, 0};
  std::sscanf(text.c_str(), "%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3]);
  return parts;
}

}  // namespace

std::int32_t CompareVersion(const std::string& a, const std::string& b) {
  const auto left = ReadParts(a), right = ReadParts(b);
  // The first differing part decides, compared as a number: "1.10" against "1.9" gives 1, since 10
  // > 9 at index 1.
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (left[i] < right[i]) return -1;
    if (left[i] > right[i]) return 1;
  }
  return 0;
}

std::int32_t ParseUpdateType(const std::string& text) {
  if (text == "donot") return kUpdateDoNot;
  if (text == "force") return kUpdateForce;
  if (text == "recommend") return kUpdateRecommend;
  return kUpdateTypeNone;
}
