// The three-way decision table of one file: what the row was stored from,
// the local and the server copy before the comparison, and what the
// comparison returns and leaves on both sides, in the rows and as the
// item's last state. Shared by the tests on the in-process server and on
// the test server.
#pragma once

#include <optional>
#include <string>

namespace threeway {

constexpr long long kT = 1700000000;  // the time the row was stored at
constexpr long long kT2 = kT + 100;

struct Case {
  const char* name;
  std::optional<std::string> row;  // the content the row was stored from (time kT)
  std::optional<std::string> local;
  long long localTime;
  std::optional<std::string> server;
  long long serverTime;
  bool result;
  std::optional<std::string> localAfter, serverAfter;
  bool rowAfter;
  const char* state;
};

inline const Case kCases[] = {
    {"0 no data", {}, {}, 0, {}, 0, true, {}, {}, false, "Done"},
    {"1 only local", {}, "new", kT, {}, 0, true, "new", "new", true, "Uploaded"},
    {"2 only server", {}, {}, 0, "theirs", kT, true, "theirs", "theirs", true, "Downloaded"},
    {"3 only the row", "old", {}, 0, {}, 0, true, {}, {}, false, ""},
    {"4 server deleted it unchanged", "same", "same", kT, {}, 0, true, {}, {}, false, "Deleted"},
    {"5 server deleted it, changed here", "old", "edited!", kT2, {}, 0, true, "edited!", "edited!", true, "Uploaded"},
    {"6 deleted here unchanged", "same", {}, 0, "same", kT, true, {}, {}, false, "Deleted"},
    {"7 deleted here, changed there", "old", {}, 0, "changed", kT2, true, "changed", "changed", true, "Downloaded"},
    {"8 both equal, no row", {}, "same", kT, "same", kT, true, "same", "same", true, "Done"},
    {"10 all three equal", "same", "same", kT, "same", kT, true, "same", "same", true, "Done"},
    {"11 both sides equal, row old", "old", "newer", kT2, "newer", kT2, true, "newer", "newer", true, "Done"},
    {"12 changed on the server", "same", "same", kT, "changed", kT2, true, "changed", "changed", true, "Downloaded"},
    {"13 changed here", "same", "edited", kT2, "same", kT, true, "edited", "edited", true, "Uploaded"},
};

// The one case that deletes on the server.
inline bool DeletesOnTheServer(const Case& c) { return std::string(c.name).starts_with("6 "); }

}  // namespace threeway
