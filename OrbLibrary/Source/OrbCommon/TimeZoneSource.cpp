/*
 * Works out the machine's time zone rule from the TZ variable and the zone files. A POSIX rule
 * text is parsed directly; otherwise the rule text in the footer of a compiled zone file is read
 * and sent through the same parser. The public getter caches the last rule with a key made of the
 * TZ text and the stamps of the files involved, and resolves again when that key changes. An
 * all-zero rule means UTC and is also the answer when a zone file gives no usable rule.
 */
#include "OrbCommon/TimeZoneSource.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

#include "Platform/Win32/HostFileStamp.h"

namespace OrbCommon {
namespace Details {
namespace {

constexpr const char* kZoneInfoDir = "/usr/share/zoneinfo";
constexpr const char* kLocalTimePath = "/etc/localtime";
constexpr std::size_t kMaxZoneFileSize = 1 << 20;

// A forward-only cursor over the rule text. A failed method may already have consumed characters,
// so the caller must reject the whole text and not try another reading.
class PosixRuleParser {
 public:
  explicit PosixRuleParser(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ == text_.size(); }
  bool Accept(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

  // "EST" (three or more letters) or "<+0930>" (three or more of A-Z a-z 0-9 + -).
  bool Name() {
    if (Accept('<')) {
      const std::size_t start = pos_;
      while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) ||
                                     text_[pos_] == '+' || text_[pos_] == '-'))
        ++pos_;
      return pos_ - start >= 3 && Accept('>');
    }
    const std::size_t start = pos_;
    while (pos_ < text_.size() && std::isalpha(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    return pos_ - start >= 3;
  }

  // [+|-]hh[:mm[:ss]] in seconds; hours up to maxHours.
  bool Time(int maxHours, long* seconds) {
    int sign = 1;
    if (Accept('-'))
      sign = -1;
    else
      Accept('+');
    long hours;
    // Up to three digits are read because transition times may reach 167 hours; maxHours then sets
    // the real limit.
    if (!Number(1, 3, &hours) || hours > maxHours) return false;
    long minutes = 0;
    long secs = 0;
    if (Accept(':')) {
      if (!Number(2, 2, &minutes) || minutes > 59) return false;
      if (Accept(':') && (!Number(2, 2, &secs) || secs > 59)) return false;
    }
    *seconds = sign * (hours * 3600 + minutes * 60 + secs);
    return true;
  }

  // A digit run of minDigits to maxDigits digits.
  bool Number(std::size_t minDigits, std::size_t maxDigits, long* value) {
    const std::size_t start = pos_;
    long v = 0;
    // Stops after maxDigits even if more digits follow; the extra digit then fails whatever the
    // caller expects next.
    while (pos_ < text_.size() && pos_ - start < maxDigits &&
           std::isdigit(static_cast<unsigned char>(text_[pos_])))
      v = v * 10 + (text_[pos_++] - '0');
    if (pos_ - start < minDigits) return false;
    *value = v;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

struct Transition {
  bool monthForm = false;  // Mm.w.d; Jn and n dates are not expressible
  long month = 0, week = 0, weekday = 0;
  // 02:00:00, the POSIX default when a date carries no "/time".
  long time = 7200;
};

// Reads one changeover date. "M3.2.0" is the second Sunday of March, and week 5 means the last
// such weekday of the month. Day-number forms are checked for range but their value is dropped,
// leaving monthForm false.
bool ParseTransition(PosixRuleParser& p, Transition* t) {
  long value;
  if (p.Accept('M')) {
    if (!p.Number(1, 2, &t->month) || t->month < 1 || t->month > 12 || !p.Accept('.') ||
        !p.Number(1, 1, &t->week) || t->week < 1 || t->week > 5 || !p.Accept('.') ||
        !p.Number(1, 1, &t->weekday) || t->weekday > 6)
      return false;
    t->monthForm = true;
  } else if (p.Accept('J')) {
    if (!p.Number(1, 3, &value) || value < 1 || value > 365) return false;
  } else {
    if (!p.Number(1, 3, &value) || value > 365) return false;
  }
  if (p.Accept('/') && !p.Time(167, &t->time)) return false;
  return true;
}

// Division truncates toward zero, so a negative time keeps its sign in the parts: -5400 becomes
// -1, -30 and 0.
void SplitTime(long seconds, INT32* hour, INT32* minute, INT32* second) {
  *hour = static_cast<INT32>(seconds / 3600);
  *minute = static_cast<INT32>(seconds % 3600 / 60);
  *second = static_cast<INT32>(seconds % 60);
}

std::optional<std::string> ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data;
  char buffer[8192];
  // The last, partial read fails but still delivers bytes, so gcount decides whether there is
  // something to append.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    data.append(buffer, static_cast<std::size_t>(in.gcount()));
    // Checked after every chunk, so an oversized or endless file is given up early.
    if (data.size() > kMaxZoneFileSize) return std::nullopt;
  }
  return data;
}

// The caller must make sure that four bytes exist at the position. The cast to unsigned char
// prevents sign extension of bytes above 127.
std::uint64_t BigEndian32(const std::string& data, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(data[at + i]);
  return v;
}

constexpr std::size_t kTzifHeaderSize = 44;

// Size of the data block that follows a TZif header at `at`, with 4-byte
// (version 1 block) or 8-byte transition times; 0 when the header is bad.
std::uint64_t TzifBlockSize(const std::string& data, std::size_t at, std::uint64_t timeSize) {
  if (data.size() < at + kTzifHeaderSize || data.compare(at, 4, "TZif") != 0) return 0;
  const std::uint64_t isUtCount = BigEndian32(data, at + 20);
  const std::uint64_t isStdCount = BigEndian32(data, at + 24);
  const std::uint64_t leapCount = BigEndian32(data, at + 28);
  const std::uint64_t timeCount = BigEndian32(data, at + 32);
  const std::uint64_t typeCount = BigEndian32(data, at + 36);
  const std::uint64_t charCount = BigEndian32(data, at + 40);
  // A transition takes its time plus a one-byte type index, a type 6 bytes, a leap second its time
  // plus 4. One type and 4 name characters without transitions give 44 + 6 + 4 = 54. The 32-bit
  // counts cannot overflow this 64-bit sum, and the header keeps a good result above 0.
  return kTzifHeaderSize + timeCount * (timeSize + 1) + typeCount * 6 + charCount +
         leapCount * (timeSize + 4) + isStdCount + isUtCount;
}

void ZoneFileRule(const std::string& path, TimeZoneRule* rule) {
  std::string footer;
  if (!ReadTimeZoneFileFooter(path, &footer) || !ParsePosixTimeZone(footer, rule))
    std::memset(rule, 0, sizeof *rule);
}

// What the cached rule was made from: the TZ value and the identity of the
// zone files that may have been read.
using FileStamp = Platform::HostFileStamp;

FileStamp StampOf(const std::string& path) { return Platform::StampOfHostFile(path); }

// An absolute name is used as it is; others are taken relative to the zone directory.
std::string ZoneFilePath(std::string_view name, const std::string& zoneInfoDir) {
  if (!name.empty() && name[0] == '/') return std::string(name);
  return zoneInfoDir + "/" + std::string(name);
}

// Two equal keys mean the cached rule still holds. Stamps of files that play no part keep their
// default value.
struct ZoneKey {
  bool tzSet = false;
  std::string tz;
  FileStamp named;
  FileStamp local;
  bool operator==(const ZoneKey&) const = default;
};

// Follows the decisions of ResolveTimeZoneRule: each file that function may read must be stamped
// here, or a change to it would go unnoticed.
ZoneKey KeyOf(const char* tz) {
  ZoneKey key;
  key.tzSet = tz != nullptr;
  if (tz) {
    key.tz = tz;
    bool complete = false;
    TimeZoneRule ignored;
    if (tz[0] == '\0' || (tz[0] != ':' && ParsePosixTimeZone(tz, &ignored, &complete) && complete))
      return key;  // the rule is the text itself
    std::string_view name = tz[0] == ':' ? tz + 1 : tz;
    if (!name.empty()) key.named = StampOf(ZoneFilePath(name, kZoneInfoDir));
  }
  // Stamped even when a named zone exists, because resolving falls back to this file if the named
  // one cannot be read.
  key.local = StampOf(kLocalTimePath);
  return key;
}

struct ZoneCache {
  std::mutex lock;
  bool valid = false;
  ZoneKey key;
  TimeZoneRule rule{};
};

ZoneCache& Cache() {
  static ZoneCache cache;
  return cache;
}

}  // namespace

// "EST5EDT,M3.2.0,M11.1.0" gives bias 300 and daylight bias (14400 - 18000) / 60 = -60, starting
// in month 3, week 2, day 0 at 2:00:00 and ending in month 11, week 1. POSIX offsets are positive
// west of Greenwich, so the sign carries over to the bias. On failure the rule is all zero;
// complete means something only when the result is true.
bool ParsePosixTimeZone(std::string_view text, TimeZoneRule* rule, bool* complete) {
  std::memset(rule, 0, sizeof *rule);
  if (complete) *complete = true;
  PosixRuleParser p(text);
  long standardOffset;
  if (!p.Name() || !p.Time(24, &standardOffset)) return false;
  if (p.AtEnd()) {
    rule->bias = static_cast<INT32>(standardOffset / 60);
    return true;
  }
  if (!p.Name()) return false;
  // Without an offset of its own, daylight time is one hour ahead of standard time; being ahead
  // makes the offset smaller.
  long daylightOffset = standardOffset - 3600;
  if (!p.AtEnd() && p.Peek() != ',' && !p.Time(24, &daylightOffset)) return false;

  Transition start, end;
  const bool hasDates = p.Accept(',');
  if (hasDates && (!ParseTransition(p, &start) || !p.Accept(',') || !ParseTransition(p, &end)))
    return false;
  if (!p.AtEnd()) return false;

  rule->bias = static_cast<INT32>(standardOffset / 60);
  if (!hasDates) {
    // Daylight time is named but its dates are not given, so the caller should look for a zone
    // file before settling for the standard offset.
    if (complete) *complete = false;
    return true;
  }
  // Day-number dates do not fit the rule record, so the standard bias is kept and daylight time is
  // left out.
  if (!start.monthForm || !end.monthForm) return true;

  rule->daylightBias = static_cast<INT32>((daylightOffset - standardOffset) / 60);
  rule->daylightMonth = static_cast<INT32>(start.month);
  rule->daylightDayOfWeek = static_cast<INT32>(start.weekday);
  rule->daylightWeek = static_cast<INT32>(start.week);
  SplitTime(start.time, &rule->daylightHour, &rule->daylightMinute, &rule->daylightSecond);
  rule->standardMonth = static_cast<INT32>(end.month);
  rule->standardDayOfWeek = static_cast<INT32>(end.weekday);
  rule->standardWeek = static_cast<INT32>(end.week);
  SplitTime(end.time, &rule->standardHour, &rule->standardMinute, &rule->standardSecond);
  rule->hasDaylight = (rule->daylightMonth != 0 && rule->daylightBias != 0) ? 1 : 0;
  return true;
}

// A version 2 or later file holds a block with 4-byte times, a second one with 8-byte times, and
// then the rule text between two newlines. The footer is written only on success.
bool ReadTimeZoneFileFooter(const std::string& path, std::string* footer) {
  const std::optional<std::string> data = ReadSmallFile(path);
  if (!data || data->size() < kTzifHeaderSize || data->compare(0, 4, "TZif") != 0) return false;
  if ((*data)[4] == '\0') return false;  // version 1 files carry no rule
  const std::uint64_t first = TzifBlockSize(*data, 0, 4);
  // The first block must end inside the file before its size is used as the position of the second
  // header.
  if (first == 0 || first > data->size()) return false;
  const std::uint64_t second = TzifBlockSize(*data, static_cast<std::size_t>(first), 8);
  if (second == 0) return false;
  const std::uint64_t at = first + second;
  if (at >= data->size() || (*data)[at] != '\n') return false;
  const std::size_t close = data->find('\n', static_cast<std::size_t>(at) + 1);
  if (close == std::string::npos) return false;
  *footer = data->substr(static_cast<std::size_t>(at) + 1, close - static_cast<std::size_t>(at) - 1);
  return true;
}

void ResolveTimeZoneRule(const char* tz, const std::string& zoneInfoDir,
                         const std::string& localTimePath, TimeZoneRule* rule) {
  std::memset(rule, 0, sizeof *rule);
  if (!tz) return ZoneFileRule(localTimePath, rule);
  if (tz[0] == '\0') return;  // UTC

  bool complete = false;
  TimeZoneRule posix;
  // A name such as "Europe/Paris" fails here, because no offset follows the letters, and goes on
  // to the file lookup. A leading ":" skips the rule parser altogether.
  const bool isPosix = tz[0] != ':' && ParsePosixTimeZone(tz, &posix, &complete);
  if (isPosix && complete) {
    *rule = posix;
    return;
  }
  const std::string_view name = tz[0] == ':' ? tz + 1 : tz;
  std::string footer;
  if (!name.empty() && ReadTimeZoneFileFooter(ZoneFilePath(name, zoneInfoDir), &footer)) {
    // Once the named file yields a footer, its answer is final: a footer that does not parse gives
    // UTC, not the local zone.
    if (!ParsePosixTimeZone(footer, rule)) std::memset(rule, 0, sizeof *rule);
    return;
  }
  if (isPosix) {
    *rule = posix;  // "EST5EDT" without a zone file: the standard offset alone
    return;
  }
  // Reached when the value is neither a rule nor the name of a readable zone file, and for a lone
  // ":".
  ZoneFileRule(localTimePath, rule);
}

}  // namespace Details

void GetCurrentTimeZoneRule(TimeZoneRule* rule) {
  if (!rule) return;
  std::memset(rule, 0, sizeof *rule);
  Details::ZoneCache& cache = Details::Cache();
  // Held through the lookup and the final copy, so threads never see a half-written rule and a
  // change is resolved once.
  std::lock_guard<std::mutex> guard(cache.lock);
  const char* tz = std::getenv("TZ");
  // The key is taken before the files are read. If a file changes in between, the stored stamp is
  // the older one and the next call resolves again.
  Details::ZoneKey key = Details::KeyOf(tz);
  // The valid flag keeps the first call from matching the still empty key.
  if (!cache.valid || !(cache.key == key)) {
    Details::ResolveTimeZoneRule(tz, Details::kZoneInfoDir, Details::kLocalTimePath, &cache.rule);
    cache.key = std::move(key);
    cache.valid = true;
  }
  *rule = cache.rule;
}

}  // namespace OrbCommon
