#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "Platform/Win32/SystemInfo.h"

// However many threads would spin, one processor is left to the thread they
// wait for; a turn given back is there for the next.
TEST(SpinTurn, LeavesOneProcessorToTheRest) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const int processors = static_cast<int>(info.dwNumberOfProcessors);
  ASSERT_GE(processors, 1);
  std::vector<std::unique_ptr<Platform::SpinTurn>> turns;
  int held = 0;
  for (int i = 0; i <= processors; ++i) {
    turns.push_back(std::make_unique<Platform::SpinTurn>());
    if (*turns.back()) ++held;
  }
  EXPECT_EQ(held, processors - 1);
  EXPECT_FALSE(*turns.back());
  if (processors > 1) {
    turns.front().reset();
    EXPECT_TRUE(Platform::SpinTurn());
  }
  turns.clear();
  EXPECT_EQ(static_cast<bool>(Platform::SpinTurn()), processors > 1);
}

// A turn asked for with turns to spare is given only while that many more
// would still be free.
TEST(SpinTurn, WithTurnsToSpareLeavesThemFree) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const int free = static_cast<int>(info.dwNumberOfProcessors) - 1;
  for (int spare : {1, 2}) {
    SCOPED_TRACE(spare);
    std::vector<std::unique_ptr<Platform::SpinTurn>> turns;
    int held = 0;
    for (int i = 0; i <= free; ++i) {
      turns.push_back(std::make_unique<Platform::SpinTurn>(spare));
      if (*turns.back()) ++held;
    }
    EXPECT_EQ(held, std::max(free - spare, 0));
    // The turns left over are there for those who ask without sparing any.
    int others = 0;
    for (int i = 0; i < spare; ++i) {
      turns.push_back(std::make_unique<Platform::SpinTurn>());
      if (*turns.back()) ++others;
    }
    EXPECT_EQ(others, std::min(spare, free));
  }
}
