// The system's time zone under its Windows key name. The zone is the one of
// TZ (":Area/City", "Area/City" or a path into a zoneinfo folder; empty is
// UTC), else the target of /etc/localtime, else /etc/timezone; its key name
// is found through the windowsZones rows (WindowsZoneRows.h) and is empty
// when no row lists the zone.
#pragma once

#include <string>

#include "Platform/Win32/Types.h"

#define TIME_ZONE_ID_INVALID 0xFFFFFFFFu
#define TIME_ZONE_ID_UNKNOWN 0u
#define TIME_ZONE_ID_STANDARD 1u
#define TIME_ZONE_ID_DAYLIGHT 2u

struct DYNAMIC_TIME_ZONE_INFORMATION {
  LONG Bias;  // minutes to add to local time for UTC
  WCHAR StandardName[32];
  SYSTEMTIME StandardDate;
  LONG StandardBias;
  WCHAR DaylightName[32];
  SYSTEMTIME DaylightDate;
  LONG DaylightBias;
  WCHAR TimeZoneKeyName[128];
  BOOLEAN DynamicDaylightTimeDisabled;
};
using PDYNAMIC_TIME_ZONE_INFORMATION = DYNAMIC_TIME_ZONE_INFORMATION*;

// Fills the bias now in effect and the key name (also as the standard
// name); the transition dates stay zero. Answers TIME_ZONE_ID_DAYLIGHT or
// TIME_ZONE_ID_STANDARD for the current time.
DWORD GetDynamicTimeZoneInformation(PDYNAMIC_TIME_ZONE_INFORMATION information);

namespace Platform::Details {
// The IANA id of the system's zone: "Etc/UTC" for an empty TZ, "" when it
// cannot be told (a POSIX rule that names no zone file, say).
std::string SystemIanaZoneId(const char* tz, const std::string& localTimePath, const std::string& timezoneFilePath);
}  // namespace Platform::Details
