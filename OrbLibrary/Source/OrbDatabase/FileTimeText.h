// File times as stored in the databases: the UTC date and time of the
// instant, "YYYY-MM-DD HH:MM:SS.fffffff" (seven fraction digits).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "OrbCommon/FileClock.h"

namespace OrbDatabase {

// The text of the instant, exact to the tick; times before 1970 included.
std::string FormatFileTime(OrbCommon::FileTime time);

// The instant of a text "%F %T" ("2022-06-18 04:26:40.1234567"; the fraction
// may be shorter or missing; text after the seconds is ignored). None when
// the text is no such date and time.
std::optional<OrbCommon::FileTime> ParseFileTime(std::string_view text);

}  // namespace OrbDatabase
