/*
 * Prints file times in two ways to compare them: as calendar text computed here from the tick
 * count, and as text from the program's own time helpers. One case feeds in instants before, at
 * and long after the start of 1601; the other reads the last-write times of a folder's entries.
 * Tick counts run from 1601, and kUnixEpochTicks shifts them to and from the 1970 epoch.
 */
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "NuExplorer/UnitTest/BuiltInCases.h"
#include "OrbCommon/FileUtil.h"
#include "OrbCommon/IsoTime.h"
#include "OrbFileSystem/OrbFileSystem.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Win32/FileTime.h"
#include "Platform/Win32/PathMap.h"

namespace UnitTest {

namespace {

// 86400 seconds of 10000000 ticks.
constexpr std::int64_t kTicksPerDay = 864000000000;
// The 134774 days from 1601-01-01 to 1970-01-01, times kTicksPerDay.
constexpr std::int64_t kUnixEpochTicks = 116444736000000000;

// Division truncates toward zero, so one is taken off when there is a remainder and the signs
// differ: -324000000000 over a day's ticks gives -1, not 0. b must not be 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// A file time (100 ns steps since 1601-01-01 UTC) as a calendar time with
// seven fraction digits.
std::string FileTimeText(std::int64_t ticks) {
  using namespace std::chrono;
  const std::int64_t days = FloorDiv(ticks, kTicksPerDay);
  // Flooring keeps this between 0 and one day, even before 1601. For -324000000000 the day is -1
  // and 540000000000 ticks remain, which prints as 1600-12-31 15:00:00.0000000.
  std::int64_t rest = ticks - days * kTicksPerDay;
  const year_month_day date{sys_days(year(1601) / January / 1) + std::chrono::days(days)};
  // Must be read before rest is cut down to whole seconds.
  const std::int64_t fraction = rest % 10000000;
  rest /= 10000000;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:07}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), rest / 3600,
                     rest / 60 % 60, rest % 60, fraction);
}

// Empty for an instant the system clock cannot hold (its nanosecond ticks
// reach back only to 1677).
std::u16string LocalText(std::int64_t ticks) {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
  using Clock = std::chrono::system_clock;
  constexpr std::int64_t kLowest =
      std::chrono::duration_cast<Ticks>(Clock::time_point::min().time_since_epoch()).count() + 1;
  // Checked before the conversion below, which multiplies by 100 on a nanosecond clock and would
  // overflow. Tick 0 lies 116444736000000000 ticks before 1970, beyond the limit of about
  // 92233720368547757, so it gives the empty text.
  if (ticks - kUnixEpochTicks < kLowest) return {};
  const std::chrono::system_clock::time_point time(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(Ticks(ticks - kUnixEpochTicks)));
  return OrbLog::FormatLocalTime(time, u"%F %T");
}

}  // namespace

std::u16string LocalTimeStringCase() {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
  const std::int64_t now =
      std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch()).count() + kUnixEpochTicks;
  // Nine hours before the start of 1601: 32400 seconds of 10000000 ticks, negated.
  const std::int64_t beforeStart = -324000000000;
  OrbLogger(u"Test").Info("Invalid Time: {}, {}", FileTimeText(beforeStart), LocalText(beforeStart));
  OrbLogger(u"Test").Info("Invalid Time2: {}, {}", FileTimeText(0), LocalText(0));
  OrbLogger(u"Test").Info("Valid Time: {}, {}", FileTimeText(now), LocalText(now));
  return u"Test Done";
}

// The last-write times of the entries of "D:\temp": from the entry's
// attribute data, and through the file-time query as ISO text. A folder that
// cannot be listed raises the file-system error.
std::u16string FolderTimesCase() {
  const std::u16string folder = u"D:\\temp";
  std::string native;
  if (const DWORD error = Platform::ToNativePath(folder, native); error != ERROR_SUCCESS)
    throw std::filesystem::filesystem_error("cannot list the folder", std::error_code(static_cast<int>(error), std::system_category()));
  // Lists the folder itself without going into subfolders.
  for (const auto& entry : std::filesystem::directory_iterator(native)) {
    const std::u16string path = Platform::FromNativePath(entry.path().string());
    const OrbFileSystem::OrbFileSystem attributes{OrbFileSystem::WinPath(path)};
    // Entries whose attributes could not be read, or that are gone since the listing, are left out
    // of the log.
    if (!attributes.valid || !attributes.exists) continue;
    const std::int64_t written =
        static_cast<std::int64_t>(GetFileTimeByKind(CString(path.c_str()), 2)) - kUnixEpochTicks;
    // The division drops the part below a second, so the ISO text is coarser than the seven digits
    // beside it.
    const CString iso = OrbCommon::UnixTimeToIsoString(written / 10000000, OrbCommon::kIsoPlus09Colon);
    const auto attributeTime = static_cast<std::int64_t>(Platform::FileTimeToUInt64(attributes.attributes.ftLastWriteTime));
    // The first time is printed in UTC, so the two texts can show different hours for the same
    // instant.
    OrbLogger(u"Test").Info("{}: {}|{}", path, FileTimeText(attributeTime),
                            std::u16string(iso.GetString(), static_cast<std::size_t>(iso.GetLength())));
  }
  return u"Test Done";
}

}  // namespace UnitTest
