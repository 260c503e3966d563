// The server clock: the time of the last Date response header seen.
#pragma once

#include <cstdint>
#include <string>

// Parses the value in any common Internet date form (RFC 1123 among them),
// its fields taken as UTC, and keeps its seconds since 1970. An empty or
// unparsable text changes nothing.
void SetServerDate(const std::string& text);
// The last Date header's time; the system clock while none was seen. It
// does not advance by itself.
std::int64_t ServerNow();
