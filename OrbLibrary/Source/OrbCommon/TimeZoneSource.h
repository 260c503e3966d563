// Where the system's time-zone rule comes from: the POSIX TZ rule of the TZ
// environment variable, or the rule in the footer of the zone's TZif file.
// GetCurrentTimeZoneRule (Calendar.h) caches the result of
// ResolveTimeZoneRule for the system's locations.
#pragma once

#include <string>
#include <string_view>

#include "OrbCommon/Calendar.h"

namespace OrbCommon::Details {

// Parses a POSIX TZ rule such as "EST5EDT,M3.2.0,M11.1.0" or
// "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0". False (and a zeroed rule) when the
// text is not one. A daylight period that the rule's fields cannot express
// (Jn and n dates, or no dates at all) leaves the standard offset with no
// daylight. *complete (optional) is false only for a text that names a
// daylight zone without saying when its daylight period is.
bool ParsePosixTimeZone(std::string_view text, TimeZoneRule* rule, bool* complete = nullptr);

// The POSIX rule stored at the end of a TZif file (version 2 or later).
// False when the file cannot be read, is not TZif or has no such footer.
bool ReadTimeZoneFileFooter(const std::string& path, std::string* footer);

// The rule for the TZ value tz (null when TZ is unset): a POSIX rule is used
// as it stands; ":Name", "Name" or an absolute path names a zone file (a
// relative name lives under zoneInfoDir); unset, or a zone file that cannot
// be read, means the zone file at localTimePath. An empty TZ means UTC.
void ResolveTimeZoneRule(const char* tz, const std::string& zoneInfoDir,
                         const std::string& localTimePath, TimeZoneRule* rule);

}  // namespace OrbCommon::Details
