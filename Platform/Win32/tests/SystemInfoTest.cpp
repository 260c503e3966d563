#include <gtest/gtest.h>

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
