/*
 * Cases that need no window and report a short text: date formatting, SQLite's threading mode, the
 * program's version, string conversions and a log line. Most build UTF-8 text with fmt and pass it
 * through Wide for the result.
 */
#include <chrono>
#include <typeinfo>

#include <sqlite3.h>

#include "NuExplorer/UnitTest/BuiltInCases.h"
#include "OrbCommon/ShellUtil.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Win32/Module.h"

namespace UnitTest {

namespace {

// The bytes are copied into a u8string first, so the conversion sees them typed as UTF-8.
std::u16string Wide(const std::string& utf8) { return ToString<std::u16string>(std::u8string(utf8.begin(), utf8.end())); }

std::string DateText(const std::chrono::year_month_day& date) {
  // Years are padded to four digits, so year 123 with January 18 gives "0123-01-18".
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

}  // namespace

std::u16string ChronoDateCase() {
  using namespace std::chrono;
  const year_month_day birth{year(123), January, day(18)};
  const year_month_day today{year(124), January, day(18)};
  // The difference of the year numbers alone: 124 - 123 gives 1. Both dates share month and day.
  const int age = static_cast<int>(today.year()) - static_cast<int>(birth.year());
  return Wide(fmt::format("{} - {}: Age {}", DateText(birth), DateText(today), age));
}

// The number is fixed when SQLite is built: 0 means no mutexes, 1 serialized, 2 multi-thread.
std::u16string SqliteThreadingModeCase() { return Wide(fmt::format("SQlite3: {}", sqlite3_threadsafe())); }

std::u16string AppVersionCase() {
  // A null name means the running executable. Without a readable version the text says "Unknown".
  const std::u16string version = OrbCommon::GetProductVersion(GetModuleHandleW(nullptr)).value_or(u"Unknown");
  return Wide(fmt::format("Quillet Version: {}", version));
}

// The chain of conversions between the string kinds. The UTF-32 pass over
// the wide buffer converts it to UTF-32 first: a UTF-16 buffer read as
// 32-bit units would run past its end.
std::u16string ToStringCase() {
  // Hangul and ASCII are mixed, so a step that loses either shows in the final text.
  const std::u16string start = u"헬lo우123!";
  const auto wide = ToString<std::u16string>(start);
  const auto utf8 = ToString<std::u8string>(wide);
  const auto utf16 = ToString<std::u16string>(utf8);
  const auto utf32 = ToString<std::u32string>(utf16);
  const auto narrow = ToString<std::string>(utf32);
  const auto backToWide = ToString<std::u16string>(narrow);
  const auto last = ToString<std::u16string>(backToWide);
  const std::string utf8Bytes(utf8.begin(), utf8.end());
  // From here bare pointers are passed, so the length comes from the terminating null. These
  // results do not enter the shown text.
  const auto fromArray = ToString<std::u16string>(utf8Bytes.c_str());
  const std::u32string fromArray32 = ToString<std::u32string>(fromArray);
  (void)ToString<std::u16string>(fromArray32.c_str());
  return Wide(fmt::format("Test Done: {}({})", last, typeid(std::u16string).name()));
}

std::u16string TesselLogCase() {
  // The text contains Hangul, so the log's handling of non-ASCII is exercised too.
  OrbLogger(u"Debug").Error("Tessel 로그 테스트");
  return u"Test Done";
}

std::u16string TempCase() { return u"Test Done"; }

}  // namespace UnitTest
