/*
 * Checks how the registry matches a watcher's events to the program's own changes: Add files an
 * entry for a path, and Consume answers whether an event on that path is to be hidden. An entry
 * with a window in milliseconds hides one event before it expires, while a window of 0 marks a
 * change in progress that hides events until Finish gives it a window. A hand-moved clock makes
 * the window edges exact; the threaded test uses the registry's default clock.
 */
#include <thread>

#include <gtest/gtest.h>

#include "NuExplorer/Sync/SelfChangeRegistry.h"

using OrbCommon::FileTime;
using namespace std::chrono_literals;

namespace {

struct ManualClock {
  FileTime now = OrbCommon::FileTimeFromTicks(133000000000000000);
  SelfChangeRegistry::Clock Fn() {
    // The function keeps a pointer to this object, so the clock must outlive the registry and must
    // not be moved; the tests declare it first.
    return [this] { return now; };
  }
};

const OrbFileSystem::WinPath kPath = u"C:\\sync\\a.txt";

}  // namespace

TEST(SelfChangeRegistry, FinishedEntryHidesOneEventInsideItsWindow) {
  ManualClock clock;
  SelfChangeRegistry registry(clock.Fn());
  registry.Add(kPath, 1000);
  clock.now += 999ms;
  EXPECT_TRUE(registry.Consume(kPath));
  EXPECT_FALSE(registry.Consume(kPath));

  registry.Add(kPath, 1000);
  clock.now += 1000ms;  // the window is over
  EXPECT_FALSE(registry.Consume(kPath));
}

TEST(SelfChangeRegistry, TwoEntriesHideTwoEventsAndExpiredOnesAreSkipped) {
  ManualClock clock;
  SelfChangeRegistry registry(clock.Fn());
  registry.Add(kPath, 100);   // expires first
  registry.Add(kPath, 5000);
  registry.Add(kPath, 5000);
  clock.now += 200ms;
  // At 200 ms the 100 ms entry has expired and must not use up an answer, so exactly the two 5000
  // ms entries are left.
  EXPECT_TRUE(registry.Consume(kPath));  // the first is dropped, the second answers
  EXPECT_TRUE(registry.Consume(kPath));
  EXPECT_FALSE(registry.Consume(kPath));
  EXPECT_FALSE(registry.Consume(u"C:\\sync\\other"));
}

TEST(SelfChangeRegistry, InProgressEntryHidesEveryEventUntilFinished) {
  ManualClock clock;
  SelfChangeRegistry registry(clock.Fn());
  registry.Add(kPath, 0);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(registry.Consume(kPath));
  clock.now += 1h;
  EXPECT_TRUE(registry.Consume(kPath));
  // The window counts from here, one hour after Add, so 4999 ms later the entry still hides one
  // event.
  registry.Finish(kPath, 5000);  // restamped now
  clock.now += 4999ms;
  EXPECT_TRUE(registry.Consume(kPath));
  EXPECT_FALSE(registry.Consume(kPath));
}

TEST(SelfChangeRegistry, FinishAndRemoveOnUnknownPathsChangeNothing) {
  ManualClock clock;
  SelfChangeRegistry registry(clock.Fn());
  registry.Finish(kPath, 1000);
  EXPECT_FALSE(registry.Consume(kPath));
  registry.Remove(kPath);
  registry.Add(kPath, 1000);
  registry.Add(kPath, 0);
  registry.Remove(kPath);  // drops the in-progress entry only
  EXPECT_TRUE(registry.Consume(kPath));
  EXPECT_FALSE(registry.Consume(kPath));
}

TEST(SelfChangeRegistry, PathsAreKeptApartByExactComparison) {
  ManualClock clock;
  SelfChangeRegistry registry(clock.Fn());
  registry.Add(u"C:\\sync\\A.txt", 0);
  EXPECT_FALSE(registry.Consume(u"C:\\sync\\a.txt"));
  EXPECT_TRUE(registry.Consume(u"C:\\sync\\A.txt"));
}

TEST(SelfChangeRegistry, ConcurrentWritersAndConsumerKeepEveryEntry) {
  SelfChangeRegistry registry;
  constexpr int kPerThread = 2000;
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&] {
      // The one-hour window keeps entries from expiring during the run, so a count below 8000
      // means an entry was lost.
      for (int i = 0; i < kPerThread; ++i) registry.Add(kPath, 3600000);
    });
  for (std::thread& w : writers) w.join();
  int hidden = 0;
  while (registry.Consume(kPath)) ++hidden;
  EXPECT_EQ(hidden, 4 * kPerThread);
}
