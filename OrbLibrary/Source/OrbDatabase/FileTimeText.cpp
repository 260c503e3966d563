/*
 * Turns file times into sortable UTC text and back by way of ticks counted from 1970. Formatting
 * splits the ticks into days, second of the day and fraction, then asks CivilFromDays for the
 * date. Parsing walks the text once with a shared position, checks the ranges and puts the same
 * parts together again through DaysFromCivil.
 */
#include "OrbDatabase/FileTimeText.h"

#include <cstdint>
#include <cstdio>

#include "Platform/Win32/CivilDate.h"

namespace OrbDatabase {
namespace {

constexpr std::int64_t kTicksPerSecond = 10000000;
constexpr std::int64_t kSecondsPerDay = 86400;

// Rounds toward minus infinity, where C++ division rounds toward zero. One tick before 1970 is -1:
// it gives second -1 and fraction 9999999, then day -1 and second of day 86399, so it prints as
// 1969-12-31 23:59:59.9999999.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Reads 1 to maxDigits decimal digits.
bool ReadNumber(std::string_view text, std::size_t& at, std::size_t maxDigits, std::int64_t& value) {
  std::size_t digits = 0;
  value = 0;
  // The digit limit also keeps the value from overflowing. A longer run is left in the text, where
  // the next Expect refuses it: "20225-" reads 2022 and then meets '5' instead of '-'.
  while (at < text.size() && digits < maxDigits && text[at] >= '0' && text[at] <= '9') {
    value = value * 10 + (text[at] - '0');
    ++at;
    ++digits;
  }
  return digits > 0;
}

// Moves the position only on a match.
bool Expect(std::string_view text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

}  // namespace

std::string FormatFileTime(OrbCommon::FileTime time) {
  const std::int64_t unixTicks = OrbCommon::TicksOf(time) - OrbCommon::FileClock::kUnixEpochTicks;
  const std::int64_t seconds = FloorDiv(unixTicks, kTicksPerSecond);
  const std::int64_t fraction = unixTicks - seconds * kTicksPerSecond;
  const std::int64_t days = FloorDiv(seconds, kSecondsPerDay);
  const std::int64_t secondOfDay = seconds - days * kSecondsPerDay;
  std::int64_t year = 0;
  unsigned month = 0, day = 0;
  Platform::CivilFromDays(days, year, month, day);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02u %02lld:%02lld:%02lld.%07lld", static_cast<long long>(year),
                month, day, static_cast<long long>(secondOfDay / 3600), static_cast<long long>(secondOfDay / 60 % 60),
                static_cast<long long>(secondOfDay % 60), static_cast<long long>(fraction));
  return buffer;
}

std::optional<OrbCommon::FileTime> ParseFileTime(std::string_view text) {
  std::size_t at = 0;
  std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The order matters, as each call goes on from where the last one stopped. Fields may be shorter
  // than their width: "2022-6-8 4:26:40" is accepted.
  if (!ReadNumber(text, at, 4, year) || !Expect(text, at, '-') || !ReadNumber(text, at, 2, month) ||
      !Expect(text, at, '-') || !ReadNumber(text, at, 2, day) || !Expect(text, at, ' ') ||
      !ReadNumber(text, at, 2, hour) || !Expect(text, at, ':') || !ReadNumber(text, at, 2, minute) ||
      !Expect(text, at, ':') || !ReadNumber(text, at, 2, second))
    return std::nullopt;
  // The month is checked before it is passed to DaysInMonth. A leap second, 60, is refused.
  if (month < 1 || month > 12 || day < 1 || day > Platform::DaysInMonth(year, static_cast<unsigned>(month)) ||
      hour > 23 || minute > 59 || second > 59)
    return std::nullopt;
  std::int64_t fraction = 0;
  // A point with no digit after it counts as ignored trailing text, and the fraction stays 0.
  if (at + 1 < text.size() && text[at] == '.' && text[at + 1] >= '0' && text[at + 1] <= '9') {
    ++at;
    std::size_t digits = 0;
    while (at < text.size() && digits < 7 && text[at] >= '0' && text[at] <= '9') {
      fraction = fraction * 10 + (text[at] - '0');
      ++at;
      ++digits;
    }
    // Scales a short fraction to ticks: ".5" reads 5 and is multiplied by ten six times, giving
    // 5000000. Digits after the seventh are dropped.
    for (; digits < 7; ++digits) fraction *= 10;
  }
  const std::int64_t days =
      Platform::DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  const std::int64_t seconds = days * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  return OrbCommon::FileTimeFromTicks(seconds * kTicksPerSecond + fraction + OrbCommon::FileClock::kUnixEpochTicks);
}

}  // namespace OrbDatabase
