/*
 * Formats a log record once and delivers it to two kinds of receiver: the spdlog loggers, which
 * the tag filter can shut off, and the OrbLoggerInterface sinks, which it does not touch.
 * WriteFormatted builds a full line for the first logger and a shorter one for the others, then
 * hands the bare message to each sink, whose Write compares levels and calls the method for that
 * level. Wants asks the same questions beforehand, so a caller can find out whether a record has a
 * receiver. Sink levels go through atomic access and can change while other threads log.
 */
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>
#include <unordered_map>

#include "OrbCommon/Calendar.h"
#include "OrbLog/OrbLog.h"
#include "OrbLog/OrbLogLoggers.h"
#include "OrbLog/OrbLogSinkLevel.h"
#include "Platform/Sync/ThreadId.h"

namespace OrbLog {

// The numbers match the cases in OrbLoggerInterface::Write. The result is a reference to a static
// string, so it stays valid after the call.
const std::u16string& GetLevelName(std::int32_t level) {
  static const std::unordered_map<std::int32_t, std::u16string> names = {
      {0, u"TRACE"}, {1, u"DEBUG"},    {2, u"INFO"}, {3, u"WARN"},
      {4, u"ERROR"}, {5, u"CRITICAL"}, {6, u"OFF"},  {7, u"N_LEVELS"},
  };
  // Unknown levels share one empty name; the table itself never changes, so
  // any number of threads may read it.
  static const std::u16string empty;
  const auto it = names.find(level);
  return it != names.end() ? it->second : empty;
}

std::u16string FormatSourceLocation(const std::source_location& location) {
  return Details::FormatFileAndLine(location.file_name(), location.line());
}

// Reduces a path to its last part, with either slash as separator on every platform:
// "C:\src\a.cpp" and 12 give "a.cpp:12".
std::u16string Details::FormatFileAndLine(const char* fileName, std::uint_least32_t line) {
  const std::u16string path = ToString<std::u16string>(fileName);
  std::size_t start = 0;
  if (path.size() >= 2 && path[1] == u':' &&
      ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'))) {
    start = 2;
  }
  while (start < path.size() && (path[start] == u'\\' || path[start] == u'/')) ++start;
  const std::size_t slash = path.find_last_of(u"\\/");
  // A last slash before start belongs to the prefix already skipped. For "/a.cpp", start is 1 and
  // slash is 0, so the name begins at 1; "C:a.cpp" has no slash and begins at 2.
  const std::size_t nameStart = (slash == std::u16string::npos || slash < start) ? start : slash + 1;
  return ToString<std::u16string>(fmt::format("{}:{}", std::u16string_view(path).substr(nameStart), line));
}

// pattern is in strftime style and is expanded in the classic locale, so the output does not vary
// with the global one. A null pattern gives an empty text.
std::u16string FormatLocalTime(std::chrono::system_clock::time_point time, const char16_t* pattern) {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
  const std::int64_t ticks = std::chrono::duration_cast<Ticks>(time.time_since_epoch()).count();
  const std::int64_t seconds = ticks / 10000000;
  OrbCommon::TimeZoneRule rule{};
  OrbCommon::GetCurrentTimeZoneRule(&rule);
  // The C run time's per-thread broken-down time buffer.
  static thread_local std::tm broken{};
  OrbCommon::TimeToCalendar(&broken, &seconds, &rule);
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << std::put_time(&broken, Platform::Utf16ToUtf8(pattern ? pattern : u"").c_str());
  return Platform::Utf8ToUtf16(out.str());
}

// minLevel is a plain integer, so each access that may overlap another thread's must go through
// atomic_ref. The cast is needed because atomic_ref wants a non-const object, and it is only read.
// Relaxed order is enough, as the level guards no other data.
std::int32_t GetSinkLevel(const OrbLoggerInterface& sink) {
  return std::atomic_ref<std::int32_t>(const_cast<std::int32_t&>(sink.minLevel)).load(std::memory_order_relaxed);
}

// Returns the former level, so a caller can put it back later.
std::int32_t ExchangeSinkLevel(OrbLoggerInterface& sink, std::int32_t level) {
  return std::atomic_ref<std::int32_t>(sink.minLevel).exchange(level);
}

void SetEverySinkLevel(OrbLogSinks& sinks, std::int32_t level) {
  for (OrbLoggerInterface* sink : sinks.Sinks()) ExchangeSinkLevel(*sink, level);
}

void OrbLoggerInterface::Write(std::int32_t level, std::u16string_view tag, std::u16string_view message,
                               const std::source_location& location) {
  if (level < GetSinkLevel(*this)) return;
  // Levels above 5 can pass the threshold but have no method, so nothing is delivered for them.
  switch (level) {
    case 0: Trace(tag, message, location); break;
    case 1: Debug(tag, message, location); break;
    case 2: Info(tag, message, location); break;
    case 3: Warn(tag, message, location); break;
    case 4: Error(tag, message, location); break;
    case 5: Critical(tag, message, location); break;
    default: break;
  }
}

namespace {

// "HH:MM:SS.fffffff" of the UTC time, in 100-nanosecond units.
std::string UtcTimeText(std::chrono::system_clock::time_point time) {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
  const std::int64_t ticks = std::chrono::floor<Ticks>(time.time_since_epoch()).count();
  const std::int64_t perDay = 86400LL * 10000000;
  std::int64_t ofDay = ticks % perDay;
  // The remainder is negative for times before 1970. One tick before the epoch gives -1, which
  // becomes 863999999999 and prints as 23:59:59.9999999.
  if (ofDay < 0) ofDay += perDay;
  const std::int64_t secs = ofDay / 10000000;
  return fmt::format("{:02}:{:02}:{:02}.{:07}", secs / 3600, secs / 60 % 60, secs % 60, ofDay % 10000000);
}

// Untagged records pass whatever the filter holds, so an empty tag in the set has no effect here.
bool TagPasses(std::u16string_view tag) {
  if (tag.empty()) return true;
  const EnabledTags& filter = GetEnabledTags();
  if (filter.allTagsEnabled) return true;
  return filter.tags.find(std::u16string(tag)) != filter.tags.end();
}

}  // namespace

}  // namespace OrbLog

// Does not look at enabled; that test is in Wants. recordTag is separate from the member tag so
// that WriteFormatError can send a record without one.
void OrbLogger::WriteFormatted(bool utcForm, OrbLog::LogLevel level, std::u16string_view recordTag,
                               std::string_view format, fmt::format_args args) {
  using namespace OrbLog;
  // The message is formatted once, whatever the filter and the loggers.
  const std::u16string message = Platform::Utf8ToUtf16(fmt::vformat(format, args));
  const auto spdLevel = ToSpdlogLevel(static_cast<std::int32_t>(level));

  if (TagPasses(recordTag) && !g_orbLogLoggers.empty()) {
    const auto now = std::chrono::system_clock::now();
    const std::u16string file = ToString<std::u16string>(location.file_name());
    const std::u16string& levelName = GetLevelName(level);
    const DWORD thread = GetCurrentThreadId();
    std::string line;
    if (utcForm) {
      const std::string time = UtcTimeText(now);
      // The debugger logger's pattern is only "%v", so this line has to carry time, thread and
      // level itself.
      line = recordTag.empty()
                 ? fmt::format("{}({},{}): [UTC {}][{}][{}]{}", file, location.line(), location.column(), time,
                               thread, levelName, message)
                 : fmt::format("{}({},{}): [UTC {}][{}][{}][{}]{}", file, location.line(), location.column(), time,
                               thread, recordTag, levelName, message);
    } else {
      const std::u16string time = FormatLocalTime(now, u"%T");
      line = recordTag.empty()
                 ? fmt::format("{}({},{}): [{}][{}][{}]{}", file, location.line(), location.column(), time, thread,
                               levelName, message)
                 : fmt::format("{}({},{}): [{}][{}][{}][{}]{}", file, location.line(), location.column(), time,
                               thread, recordTag, levelName, message);
    }
    // Passed as finished text, so braces in the message are not taken for format fields.
    g_orbLogLoggers.front()->log(spdLevel, std::string_view(line));

    if (g_orbLogLoggers.size() >= 2) {
      // The file logger's pattern already puts time, thread and level in front, so only location,
      // tag and message are added here.
      const std::u16string where = FormatSourceLocation(location);
      const std::string fileLine = recordTag.empty() ? fmt::format("[{}]{}", where, message)
                                                     : fmt::format("[{}][{}]{}", where, recordTag, message);
      for (std::size_t i = 1; i < g_orbLogLoggers.size(); ++i) {
        g_orbLogLoggers[i]->log(spdLevel, std::string_view(fileLine));
      }
    }
  }

  // Outside the tag test on purpose of delivery: a sink gets the record even when its tag is
  // filtered out or no logger exists.
  if (sinks) {
    for (OrbLoggerInterface* sink : sinks->Sinks()) {
      sink->Write(static_cast<std::int32_t>(level), recordTag, message, location);
    }
  }
}

// True as soon as one receiver would take the record: a logger if the tag passes, or a sink by its
// level alone.
bool OrbLogger::Wants(OrbLog::LogLevel level) const {
  using namespace OrbLog;
  if (!enabled) return false;
  const std::int32_t value = static_cast<std::int32_t>(level);
  if (TagPasses(tag))
    for (const auto& logger : g_orbLogLoggers)
      if (logger->should_log(ToSpdlogLevel(value))) return true;
  if (sinks)
    for (const OrbLoggerInterface* sink : sinks->Sinks())
      if (value >= GetSinkLevel(*sink)) return true;
  return false;
}

// The tag goes into the message text while the record itself is untagged, so the tag filter cannot
// hide a broken format string from the loggers.
void OrbLogger::WriteFormatError(const char* what, std::string_view format, std::uint64_t argumentCount) {
  const std::u16string whatText = ToString<std::u16string>(what);
  const std::string message = fmt::format(
      "Exception in OrbLogger (Error: {}, Tag: {}, Formatter: \"{}\", Number of arguments : {})", whatText, tag,
      format, argumentCount);
  // The record carries no format fields of its own: pass it through "{}".
  WriteFormatted(utc, OrbLog::LogLevel::Critical, std::u16string_view(), "{}", fmt::make_format_args(message));
}
