/*
 * Draws a hundred GUIDs and checks version, variant and uniqueness, and that a null output is
 * refused.
 */
#include "Platform/Shell/Guid.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

TEST(CoCreateGuid, DistinctVersionFourGuids) {
  std::set<std::tuple<DWORD, WORD, WORD, unsigned long long>> seen;
  for (int i = 0; i < 100; ++i) {
    GUID guid{};
    ASSERT_EQ(CoCreateGuid(&guid), S_OK);
    EXPECT_EQ(guid.Data3 >> 12, 4);
    EXPECT_EQ(guid.Data4[0] & 0xC0, 0x80);
    unsigned long long tail = 0;
    // Folds the eight bytes into one integer, so the tuple can be ordered by the set.
    for (BYTE b : guid.Data4) tail = tail << 8 | b;
    EXPECT_TRUE(seen.insert({guid.Data1, guid.Data2, guid.Data3, tail}).second);
  }
  EXPECT_NE(CoCreateGuid(nullptr), S_OK);
}
