/*
 * Turns the server's ISO 8601 text into a card's time line in two steps. ParseInstant reads the
 * fields by their fixed positions and reduces them to one UTC instant; FormatSignInTime then
 * breaks that instant down again in the host's zone. A text that breaks the format, or an ICU
 * error on the way, gives an empty string and no partial date. No state is kept between calls.
 */
#include "NuExplorer/Dialogs/DeviceManage/DeviceSignInTime.h"

#include <unicode/calendar.h>
#include <unicode/timezone.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

// Reads exactly `count` decimal digits; *value is written only on success.
bool Digits(const std::string& text, std::size_t at, std::size_t count, int* value) {
  if (at + count > text.size()) return false;
  int v = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  *value = v;
  return true;
}

// "YYYY-MM-DDTHH:MM:SS" and an offset; the instant in milliseconds since 1970 (UTC).
bool ParseInstant(const std::string& text, UDate* instant) {
  int year, month, day, hour, minute, second;
  // Digits checks its own range, but the plain indexes do not: the size test has to stand before
  // text[4], and it covers them up to text[16].
  if (!Digits(text, 0, 4, &year) || text.size() < 19 || text[4] != '-' || !Digits(text, 5, 2, &month) ||
      text[7] != '-' || !Digits(text, 8, 2, &day) || text[10] != 'T' || !Digits(text, 11, 2, &hour) ||
      text[13] != ':' || !Digits(text, 14, 2, &minute) || text[16] != ':' || !Digits(text, 17, 2, &second))
    return false;
  std::size_t at = 19;
  if (at < text.size() && text[at] == '.') {  // fractions of a second are left out
    ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  }
  int offsetMinutes = 0;
  if (at < text.size() && text[at] == 'Z') {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const int sign = text[at] == '-' ? -1 : 1;
    int oh, om;
    if (!Digits(text, at + 1, 2, &oh)) return false;
    std::size_t m = at + 3;
    if (m < text.size() && text[m] == ':') ++m;
    if (!Digits(text, m, 2, &om) || oh > 23 || om > 59) return false;
    // "+09:00" gives 540 minutes, which are subtracted below: 14:03 there is 05:03 UTC.
    offsetMinutes = sign * (oh * 60 + om);
    at = m + 2;
  } else {
    return false;
  }
  // Text left over after the offset fails here. A day is only held to 31; the calendar below
  // checks it against its month.
  if (at != text.size() || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
    return false;

  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> utc(icu::Calendar::createInstance(icu::TimeZone::getGMT()->clone(), status));
  if (U_FAILURE(status)) return false;
  // A non-lenient calendar makes getTime fail for 30 February; a lenient one would roll it into
  // March.
  utc->setLenient(false);
  // A new calendar holds the current time, and set() leaves the milliseconds alone, so they are
  // cleared first.
  utc->clear();
  // ICU counts months from 0, hence the - 1 here and the + 1 when formatting.
  utc->set(year, month - 1, day, hour, minute, second);
  const UDate local = utc->getTime(status);
  if (U_FAILURE(status)) return false;
  *instant = local - static_cast<UDate>(offsetMinutes) * 60000.0;
  return true;
}

}  // namespace

CString FormatSignInTime(const std::string& isoTime) {
  UDate instant = 0;
  if (!ParseInstant(isoTime, &instant)) return CString();
  // The zone of the process now (TZ), read again for every call.
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> zone(icu::Calendar::createInstance(icu::TimeZone::detectHostTimeZone(), status));
  if (U_FAILURE(status)) return CString();
  zone->setTime(instant, status);
  const int year = zone->get(UCAL_YEAR, status), month = zone->get(UCAL_MONTH, status) + 1,
            day = zone->get(UCAL_DATE, status), hour = zone->get(UCAL_HOUR_OF_DAY, status),
            minute = zone->get(UCAL_MINUTE, status);
  if (U_FAILURE(status)) return CString();
  char text[48];
  std::snprintf(text, sizeof text, ": %04d.%02d.%02d. %02d:%02d", year, month, day, hour, minute);
  std::u16string wide(text, text + std::char_traits<char>::length(text));
  return CString(wide.c_str());
}
