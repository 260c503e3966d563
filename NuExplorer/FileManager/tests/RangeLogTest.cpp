/*
 * Feeds writes to CRangeLog and checks the sorted, disjoint ranges it keeps, the length written
 * without a gap from offset 0, and the text Describe makes of them. Every case gets a fresh log
 * and adds its writes in the listed order, which the out-of-order and swallowing cases depend on.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "NuExplorer/FileManager/RangeLog.h"

namespace {

using Span = std::pair<std::int64_t, std::int64_t>;  // start, end

TEST(RangeLog, WritesMergeIntoRangesThatNeitherOverlapNorTouch) {
  struct Case {
    const char* name;
    std::vector<Span> writes;  // start, length
    std::vector<Span> ranges;  // start, end
    std::int64_t prefix;
  } cases[] = {
      {"inside and overlapping", {{0, 100}, {10, 10}, {50, 100}}, {{0, 150}}, 150},
      {"touching ranges join", {{0, 10}, {10, 10}}, {{0, 20}}, 20},
      {"a gap stays", {{0, 10}, {11, 5}}, {{0, 10}, {11, 16}}, 10},
      {"out of order, the gap filled last", {{20, 10}, {0, 10}, {10, 10}}, {{0, 30}}, 30},
      {"one range swallows several", {{10, 5}, {30, 5}, {50, 5}, {0, 100}}, {{0, 100}}, 100},
      {"equal starts keep the longer", {{5, 20}, {5, 3}}, {{5, 25}}, 0},
      {"nothing at 0, no prefix", {{1, 10}}, {{1, 11}}, 0},
  };
  for (const auto& c : cases) {
    CRangeLog log;
    for (auto [start, length] : c.writes) log.Add(start, length);
    std::vector<Span> got;
    // A logged range holds a length, the table an end: start 11 with length 5 compares as {11,
    // 16}.
    for (const auto& r : log.Ranges()) got.emplace_back(r.start, r.start + r.length);
    EXPECT_EQ(got, c.ranges) << c.name;
    // Bytes past a gap at 0 don't count: {5, 25} gives prefix 0.
    EXPECT_EQ(log.WrittenPrefix(), c.prefix) << c.name;
  }
}

TEST(RangeLog, DescribeListsThePrefixAndEachRange) {
  CRangeLog log;
  log.Add(0, 100);
  log.Add(200, 50);
  EXPECT_EQ(log.Describe(), CString(u"Origin Size: 100\r\nStart:0, End:100\r\nStart:200, End:250\r\n"));
  log.Clear();
  EXPECT_EQ(log.Describe(), CString(u"Origin Size: 0\r\n"));
}

}  // namespace
