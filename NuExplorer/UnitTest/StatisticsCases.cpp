/*
 * Offers the shared call statistics as two cases, one that resets them and one that prints them.
 * Printing takes a snapshot, turns its map into count and name pairs, sorts these and logs them
 * under a heading with the period in local time.
 */
#include <algorithm>
#include <utility>
#include <vector>

#include "NuExplorer/UnitTest/BuiltInCases.h"
#include "NuExplorer/UnitTest/OrbStatistics.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/FileTime.h"
#include "Platform/Win32/LocalFileTime.h"

namespace UnitTest {

namespace {

using Statistics = OrbDebug::OrbStatistics<std::u16string>;

// Zero-padded to a fixed width: 7 hours, 5 minutes, 3 seconds and 9 milliseconds give
// 07:05:03.009.
std::string ClockText(const SYSTEMTIME& time) {
  return fmt::format("{:02}:{:02}:{:02}.{:03}", time.wHour, time.wMinute, time.wSecond, time.wMilliseconds);
}

// The wall time of a UTC time in the system's zone; the UTC text itself when
// the conversion fails.
std::string LocalClockText(const SYSTEMTIME& utc) {
  // The conversion goes through file times, and the && chain stops at the first step that fails,
  // so no later step works on an unfilled value.
  FILETIME utcFileTime{};
  FILETIME localFileTime{};
  SYSTEMTIME local{};
  if (SystemTimeToFileTime(&utc, &utcFileTime) && FileTimeToLocalFileTime(&utcFileTime, &localFileTime) &&
      FileTimeToSystemTime(&localFileTime, &local)) {
    return ClockText(local);
  }
  OrbLogger(u"Stat").Error("SystemTimeToTzSpecificLocalTime failed: {}", GetLastError());
  return ClockText(utc) + " UTC";
}

}  // namespace

std::u16string ResetStatisticsCase() {
  // Queues the reset and returns without waiting for the job.
  Statistics::GetInstance().Reset();
  return u"초기화 완료";
}

std::u16string PrintStatisticsCase() {
  // The snapshot is a copy, so sorting and logging run without the statistics lock.
  const Statistics::SnapshotData snapshot = Statistics::GetInstance().Snapshot();
  std::vector<std::pair<std::uint64_t, std::u16string>> pairs;
  for (const auto& [name, count] : snapshot.counts) pairs.emplace_back(count, name);
  // The map yields names in ascending order and the stable sort keeps that order for equal counts:
  // a=2, b=5, c=2 prints as b, a, c.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  OrbLogger(u"Stat").Info("-= 통계 결과({} ~ {}) =-", LocalClockText(snapshot.resetTime),
                          LocalClockText(snapshot.snapshotTime));
  for (const auto& [count, name] : pairs) OrbLogger(u"Stat").Info("[{}]{}", count, name);
  return u"Debug Output 창에 출력 완료";
}

}  // namespace UnitTest
