#include <chrono>
#include <cstdlib>
#include <exception>
#include <string>

#include <date/tz.h>

#include "NuExplorer/UnitTest/BuiltInCases.h"
#include "OrbCommon/IsoTime.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Win32/TimeZoneKey.h"

namespace UnitTest {

namespace {

using Seconds = std::chrono::time_point<std::chrono::system_clock, std::chrono::seconds>;

// The system's zone as the platform tells it (TZ first), read anew each time.
const date::time_zone* SystemZone() {
  const std::string id = Platform::Details::SystemIanaZoneId(std::getenv("TZ"), "/etc/localtime", "/etc/timezone");
  return id.empty() ? date::current_zone() : date::locate_zone(id);
}

// The instant in the system's zone: date, "T", time and the offset "+09:00".
std::string ZonedText(Seconds time) { return date::format("%FT%T%Ez", date::make_zoned(SystemZone(), time)); }

}  // namespace

std::u16string TimeDisplayCase() {
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  try {
    return ToString<std::u16string>(ZonedText(now + std::chrono::hours(12)));
  } catch (const std::exception& error) {
    OrbLogger(u"Debug").Write(OrbLog::LogLevel::Debug, "General Test Exception: {}", error.what());
    return ToString<std::u16string>(date::format("%FT%T%Ez", date::make_zoned(date::locate_zone("Etc/UTC"), now)));
  }
}

// Each step reads the clock once: two reads would compare two instants
// whenever a second boundary fell between them.
std::u16string FileTimeFormatCase() {
  const date::time_zone* zone = SystemZone();
  for (int hour = 0; hour <= 8760; ++hour) {
    const Seconds time = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) +
                         std::chrono::hours(hour);
    const CString iso = OrbCommon::UnixTimeToIsoString(time.time_since_epoch().count(), OrbCommon::kIsoPlus09Colon);
    const std::u16string a(iso.GetString(), static_cast<std::size_t>(iso.GetLength()));
    const std::u16string b = ToString<std::u16string>(date::format("%FT%T%Ez", date::make_zoned(zone, time)));
    if (a != b) OrbLogger(u"Debug").Error("{} != {}", a, b);
  }
  return u"Test Done";
}

}  // namespace UnitTest
