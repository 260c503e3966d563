/*
 * Converts between Unix or FILETIME values and the ISO-8601 or RFC 1123 texts, and shortens byte
 * counts. Parsing picks a form by text length and a few marker characters, gathers the numbers in
 * a Fields value, checks them with IsValid and turns them into Unix time with ToUnix. Two failure
 * values are kept apart: 0 for an unrecognised form and kInvalidTime for a recognised form with
 * impossible fields. Formatting goes the other way through UnixTimeToIsoString, except for the
 * FILETIME form that keeps milliseconds.
 */
#include "OrbCommon/IsoTime.h"

#include "OrbCommon/Calendar.h"
#include "OrbCommon/StringUtil.h"
#include "OrbCommon/TimeText.h"
#include "Platform/Win32/CivilDate.h"
#include "Platform/Win32/FileTime.h"

namespace OrbCommon {
namespace {

constexpr std::int64_t kNineHours = 32400;
// FILETIME counts units of 100 ns, so this is 32400 seconds times 10,000,000.
constexpr std::uint64_t kNineHoursTicks = 324000000000ull;
constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ull;

struct Fields {
  std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

std::int64_t Number(const CString& token) { return ::StringToInt(token, 10); }

// The month is checked before DaysInMonth sees it, and the upper limit on the year keeps the casts
// to int in ToUnix lossless. 2023-02-29 fails because 29 is above the 28 days of that month.
bool IsValid(const Fields& f) {
  if (f.year < 1 || f.month < 1 || f.month > 12 || f.day < 1 || f.hour < 0 || f.hour > 23 || f.minute < 0 ||
      f.minute > 59 || f.second < 0 || f.second > 59)
    return false;
  return f.day <= Platform::DaysInMonth(f.year, static_cast<unsigned>(f.month)) && f.year <= 0x7FFFFFFF;
}

// Unix time of valid fields read as UTC, minus the offset in seconds.
std::int64_t ToUnix(const Fields& f, std::int64_t offset) {
  const INT64 absolute = MakeAbsoluteSeconds(static_cast<int>(f.year), static_cast<int>(f.month),
                                             static_cast<int>(f.day), static_cast<int>(f.hour),
                                             static_cast<int>(f.minute), static_cast<int>(f.second), nullptr);
  // An offset is local time minus UTC, so it is subtracted: 09:00:00 with +09 becomes 00:00:00
  // UTC. The subtraction can carry a valid date below the lowest accepted time, which is why the
  // result is checked once more.
  const std::int64_t result = absolute - offset - kUnixEpochAbsoluteSeconds;
  return result < -kUnixEpochAbsoluteSeconds ? kInvalidTime : result;
}

// Hours and minutes of "hh:mm" or "hhmm": the first two and the last two
// characters.
std::int64_t HoursMinutes(const CString& text, WCHAR sign) {
  // "0930" and "09:30" both give 9 * 3600 + 30 * 60 = 34200, as the colon lies outside the two
  // ends that are read.
  const std::int64_t seconds = Number(text.Left(2)) * 3600 + Number(text.Right(2)) * 60;
  return sign == u'-' ? -seconds : seconds;
}

bool IsSign(WCHAR c) { return c == u'+' || c == u'-'; }

// The date and time up to the minutes are common to the accepted forms. After that the total
// length n and the character behind the two second digits tell the forms apart: at length 22, "."
// means a one-digit fraction and a sign means a two-digit hour offset. Fractions are dropped,
// since the result is in whole seconds.
std::int64_t ParseIso(CString rest, int n) {
  Fields f;
  f.year = Number(PopTokenW(rest, u"-"));
  f.month = Number(PopTokenW(rest, u"-"));
  f.day = Number(PopTokenW(rest, u"T"));
  f.hour = Number(PopTokenW(rest, u":"));
  f.minute = Number(PopTokenW(rest, u":"));
  // rest begins with the seconds.
  const WCHAR third = rest.GetLength() > 2 ? rest[2] : 0;
  std::int64_t offset = 0;
  if (n == 20) {
    f.second = Number(PopTokenW(rest, u"Z"));
  } else if ((n == 22 || n == 23 || n == 24) && third == u'.') {
    f.second = Number(PopTokenW(rest, u"."));
  } else if (n == 22 && IsSign(third)) {
    f.second = Number(PopTokenW(rest, CString(third)));
    offset = Number(rest) * 3600 * (third == u'-' ? -1 : 1);
  } else if ((n == 24 || n == 25) && IsSign(third)) {
    f.second = Number(PopTokenW(rest, CString(third)));
    offset = HoursMinutes(rest, third);
  } else if (n == 28 || n == 29) {
    f.second = Number(PopTokenW(rest, u"."));
    // With the seconds and the point removed, rest looks like "000+0900", so the sign stands at
    // index 3 behind three millisecond digits. Without a sign there the offset stays 0.
    const WCHAR sign = rest.GetLength() > 3 ? rest[3] : 0;
    if (IsSign(sign)) {
      PopTokenW(rest, CString(sign));  // the milliseconds
      offset = HoursMinutes(rest, sign);
    }
  } else {
    return 0;
  }
  return IsValid(f) ? ToUnix(f, offset) : kInvalidTime;
}

std::int64_t ParseRfc1123(CString rest) {
  static const CString kMonths(u"JanFebMarAprMayJunJulAugSepOctNovDec");
  Fields f;
  PopTokenW(rest, u", ");  // the weekday name, any text
  f.day = Number(PopTokenW(rest, u" "));
  const CString monthName = PopTokenW(rest, u" ");
  f.year = Number(PopTokenW(rest, u" "));
  f.hour = Number(PopTokenW(rest, u":"));
  f.minute = Number(PopTokenW(rest, u":"));
  f.second = Number(PopTokenW(rest, u" "));
  // Only a whole month name counts: anything else is an impossible field,
  // never January.
  const int at = monthName.GetLength() == 3 ? kMonths.Find(monthName.GetString()) : -1;
  // Each name starts at a multiple of 3 in kMonths. "Feb" is found at 3 and gives 3 / 3 + 1 = 2,
  // while "anF" is found at 1, across two names, and is refused.
  if (at < 0 || at % 3 != 0) return kInvalidTime;
  f.month = at / 3 + 1;
  return IsValid(f) ? ToUnix(f, 0) : kInvalidTime;
}

}  // namespace

CString UnixTimeToIsoString(std::int64_t unixTime, int type) {
  const char16_t* pattern = nullptr;
  switch (type) {
    case kIsoUtcZ: pattern = u"%Year-%Month-%DayT%Hour:%Minute:%SecondZ"; break;
    case kIsoPlus09: pattern = u"%Year-%Month-%DayT%Hour:%Minute:%Second+09"; break;
    case kIsoPlus0900: pattern = u"%Year-%Month-%DayT%Hour:%Minute:%Second+0900"; break;
    case kIsoPlus09Colon: pattern = u"%Year-%Month-%DayT%Hour:%Minute:%Second+09:00"; break;
    case kIsoMillis0900: pattern = u"%Year-%Month-%DayT%Hour:%Minute:%Second.000+0900"; break;
    case kIsoMillis09Colon: pattern = u"%Year-%Month-%DayT%Hour:%Minute:%Second.000+09:00"; break;
    default: return CString();
  }
  // The patterns carry their offset as fixed text, so the clock time has to be moved by nine hours
  // here to agree with it.
  const INT64 shown = type == kIsoUtcZ ? unixTime : unixTime + kNineHours;
  return FormatUtcTime(pattern, &shown);
}

CString FileTimeToIsoString(std::uint64_t fileTime, int type) {
  if (type == kIsoMillis09Colon) {
    const FILETIME shifted = Platform::FileTimeFromUInt64(fileTime + kNineHoursTicks);
    SYSTEMTIME st;
    // The sum above is unsigned and may wrap around; this test discards such a result before any
    // of it is used.
    if (fileTime > UINT64_MAX - kNineHoursTicks || !FileTimeToSystemTime(&shifted, &st)) return CString();
    CString text;
    text.Format(u"%04d-%02d-%02dT%02d:%02d:%02d.%03d+09:00", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                st.wSecond, st.wMilliseconds);
    return text;
  }
  // Both values become signed before the subtraction, so a time before 1970 gives a negative
  // number instead of a huge one.
  const std::int64_t unixTime =
      (static_cast<std::int64_t>(fileTime) - static_cast<std::int64_t>(kUnixEpochTicks)) / 10000000;
  return UnixTimeToIsoString(unixTime, type);
}

std::int64_t ParseMonthNameDate(CString text) {
  const int n = text.GetLength();
  if (n < 20 || n > 29) return 0;
  // Digits at the start must be tested first, because an ISO text with milliseconds and "+09:00"
  // is 29 characters long, just like the RFC 1123 form.
  if (IsNumber(text.Left(3))) return ParseIso(text, n);
  if (n == 29) return ParseRfc1123(text);
  return 0;
}

CString FormatFileSize(std::uint64_t bytes, bool wholeOnly) {
  static const struct {
    int shift;
    const char16_t* name;
  } kUnits[] = {{60, u"EB"}, {50, u"PB"}, {40, u"TB"}, {30, u"GB"}, {20, u"MB"}, {10, u"KB"}};
  CString text;
  // The units run from largest to smallest and the first one that fits returns, so the order of
  // the table matters.
  for (const auto& unit : kUnits) {
    const std::uint64_t size = 1ull << unit.shift;
    if (size > bytes) continue;
    const std::uint64_t q = bytes / size;
    const std::uint64_t r = bytes % size;
    if (r == 0 || wholeOnly) {
      text.Format(u"%I64d%s", q, unit.name);
      return text;
    }
    // Hundredths of the remainder, rounded up from .95 of a hundredth;
    // 128 bits wide so that sizes of 1 EB and more do not overflow.
    const unsigned __int128 g128 =
        (static_cast<unsigned __int128>(r) * 2000 + size) / (static_cast<unsigned __int128>(size) * 20);
    const std::uint64_t g = static_cast<std::uint64_t>(g128);
    // Rounding can reach a full unit, which is carried into q. 2097151 bytes have q = 1 and a
    // remainder one byte short of 1 MB, so g is 100 and the text is "2MB"; 1610612736 bytes have g
    // = 50 and give "1.50GB".
    if (g == 100)
      text.Format(u"%I64d%s", q + 1, unit.name);
    else if (g == 0)
      text.Format(u"%I64d%s", q, unit.name);
    else
      text.Format(u"%I64d.%02d%s", q, static_cast<int>(g), unit.name);
    return text;
  }
  // Sizes below 1024, zero included, fit no unit and end up here.
  text.Format(u"%I64dBytes", bytes);
  return text;
}

}  // namespace OrbCommon
