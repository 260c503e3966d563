/*
 * Checks when a statistics object says it was last reset and when a snapshot was taken. System
 * times are turned into tick counts, so that they compare as plain integers, and are bracketed by
 * clock readings made before and after the action. Two tests use an object of their own, the last
 * one the shared instance.
 */
#include "NuExplorer/UnitTest/OrbStatistics.h"

#include <gtest/gtest.h>

#include "Platform/Win32/FileTime.h"

namespace {

using Statistics = OrbDebug::OrbStatistics<std::u16string>;

ULONGLONG Ticks(const SYSTEMTIME& time) {
  FILETIME fileTime{};
  EXPECT_TRUE(SystemTimeToFileTime(&time, &fileTime));
  return Platform::FileTimeToUInt64(fileTime);
}

TEST(OrbStatistics, TheFirstSnapshotIsEmptyWithTheTimeOfConstruction) {
  const ULONGLONG before = Ticks(OrbDebug::CurrentUtcSystemTime());
  Statistics statistics;
  const ULONGLONG after = Ticks(OrbDebug::CurrentUtcSystemTime());
  const Statistics::SnapshotData snapshot = statistics.Snapshot();
  EXPECT_TRUE(snapshot.counts.empty());
  EXPECT_GE(Ticks(snapshot.resetTime), before);
  EXPECT_LE(Ticks(snapshot.resetTime), after);
  EXPECT_GE(Ticks(snapshot.snapshotTime), Ticks(snapshot.resetTime));
}

TEST(OrbStatistics, AResetMovesTheResetTimeNoEarlierThanItsRequest) {
  Statistics statistics;
  // Read before the request, so it is a lower bound for the reset time. WaitIdle must come before
  // the snapshot, which could otherwise precede the reset.
  const ULONGLONG requested = Ticks(OrbDebug::CurrentUtcSystemTime());
  ASSERT_TRUE(statistics.Reset());
  statistics.WaitIdle();
  const Statistics::SnapshotData snapshot = statistics.Snapshot();
  EXPECT_TRUE(snapshot.counts.empty());
  EXPECT_GE(Ticks(snapshot.resetTime), requested);
}

TEST(OrbStatistics, TwoSnapshotsWithoutAResetShareTheResetTime) {
  Statistics& statistics = Statistics::GetInstance();
  EXPECT_EQ(&statistics, &Statistics::GetInstance());
  const Statistics::SnapshotData first = statistics.Snapshot();
  const Statistics::SnapshotData second = statistics.Snapshot();
  EXPECT_EQ(Ticks(first.resetTime), Ticks(second.resetTime));
  EXPECT_GE(Ticks(second.snapshotTime), Ticks(first.snapshotTime));
}

}  // namespace
