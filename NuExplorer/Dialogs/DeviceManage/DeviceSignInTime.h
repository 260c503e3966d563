// The sign-in time of a signed-in device as its card shows it: the
// server's ISO 8601 time with its offset, in the current time zone.
#pragma once

#include <string>

#include "Platform/MFC/CString.h"

// ": 2026.12.19. 14:03" for "2026-12-19T05:03:00+00:00" in a zone nine
// hours ahead ("Z", "+hh:mm" and "+hhmm" offsets); empty for a text that is
// not such a time.
CString FormatSignInTime(const std::string& isoTime);
