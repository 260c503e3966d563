// The logging library: the logging call OrbLogger, the sink interface and
// registry, the tag filter and set-up, and the non-throwing ToString
// conversions. Format strings are {fmt} format strings, checked at run time.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <source_location>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "OrbLog/OrbLogText.h"
#include "Platform/MFC/CStringFmt.h"
#include "Platform/Text/FmtUtf16.h"

namespace OrbLog {

// Record levels, numbered as spdlog numbers them.
enum class LogLevel : std::int32_t {
  Trace = 0,
  Debug = 1,
  Info = 2,
  Warn = 3,
  Error = 4,
  Critical = 5,
  Off = 6,
  NLevels = 7,
};

// "TRACE" ... "N_LEVELS"; an empty name for a value outside 0..7.
const std::u16string& GetLevelName(std::int32_t level);
inline const std::u16string& GetLevelName(LogLevel level) { return GetLevelName(static_cast<std::int32_t>(level)); }

// "Engine.cpp:446": the last component of the file name and the line.
std::u16string FormatSourceLocation(const std::source_location& location);

// The time point as local time under the system's time-zone rule, written
// with the put_time pattern ("%T" gives HH:MM:SS).
std::u16string FormatLocalTime(std::chrono::system_clock::time_point time, const char16_t* pattern);

// A receiver of every record at or above minLevel, whatever the tag filter.
// Called on the logging thread, from any number of threads at once; the
// texts are valid only during the call; must not throw.
class OrbLoggerInterface {
 public:
  explicit OrbLoggerInterface(std::int32_t minLevel = 0) : minLevel(minLevel) {}
  virtual ~OrbLoggerInterface() = default;

  virtual void Trace(std::u16string_view tag, std::u16string_view message, const std::source_location& location) = 0;
  virtual void Debug(std::u16string_view tag, std::u16string_view message, const std::source_location& location) = 0;
  virtual void Info(std::u16string_view tag, std::u16string_view message, const std::source_location& location) = 0;
  virtual void Warn(std::u16string_view tag, std::u16string_view message, const std::source_location& location) = 0;
  virtual void Error(std::u16string_view tag, std::u16string_view message, const std::source_location& location) = 0;
  virtual void Critical(std::u16string_view tag, std::u16string_view message,
                        const std::source_location& location) = 0;
  virtual void Flush() = 0;

  // Picks the operation by level; below minLevel or outside 0..5 nothing.
  void Write(std::int32_t level, std::u16string_view tag, std::u16string_view message,
             const std::source_location& location);

  std::int32_t minLevel;
};

// The sink registry: owns its sinks (created with new), which are called in
// registration order. Filled at start-up, before other threads log, and only
// read afterwards. Destruction flushes everything, then deletes the sinks.
class OrbLogSinks {
 public:
  OrbLogSinks() = default;
  OrbLogSinks(const OrbLogSinks&) = delete;
  OrbLogSinks& operator=(const OrbLogSinks&) = delete;
  ~OrbLogSinks();

  void Append(OrbLoggerInterface* sink) { sinks_.push_back(sink); }
  const std::vector<OrbLoggerInterface*>& Sinks() const { return sinks_; }

 private:
  std::vector<OrbLoggerInterface*> sinks_;
};

// Orders tags without regard to ASCII case.
struct TagLess {
  bool operator()(const std::u16string& a, const std::u16string& b) const;
};

// The tag filter of the debugger and file loggers.
struct EnabledTags {
  std::set<std::u16string, TagLess> tags;
  bool allTagsEnabled = true;
};

// The process-wide filter, created on first use.
EnabledTags& GetEnabledTags();

// Replaces the filter's tags with the file's lines (comment lines "//..."
// skipped); false, with the filter unchanged, when the file cannot be opened.
bool LoadEnabledTags(EnabledTags& filter, const std::u16string& path);

// Creates the debugger logger and the daily file logger (base name `path`,
// Windows form) in place of any earlier ones. spdlog's exceptions reach the
// caller; the debugger logger exists by then.
void InitLoggers(std::string_view name, const std::u16string& path);

// Sets the level of both loggers.
void SetLoggerLevel(LogLevel level);

// Flushes the loggers, then every sink.
void FlushAll();

}  // namespace OrbLog

// The attributes of one record for the log-collection sink: "Tag" and
// "SourceLocation" ("file(line,column)"), both UTF-8.
std::map<std::string, std::string> MakeTesselAttributes(std::u16string_view tag, const std::source_location& location);

// UTF-8 of the text; when that conversion fails, the text in the thread
// code page; when that fails too, "Failed to convert std::wstring to
// std::string".
std::string ToUtf8Text(std::u16string_view text) noexcept;

// The process-wide sink registry.
extern OrbLog::OrbLogSinks g_orbLogSinks;

namespace OrbLog::Details {

// Formatting arguments: wide C strings become views, paths their text, error
// codes "message(value)"; everything else is passed on as it is.
std::string ErrorCodeText(const std::error_code& error);

template <class T>
decltype(auto) LogArg(const T& value) {
  if constexpr (std::is_same_v<T, const char16_t*> || std::is_same_v<T, char16_t*>) {
    return value ? std::u16string_view(value) : std::u16string_view();
  } else if constexpr (std::is_array_v<T> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char16_t>) {
    std::size_t n = 0;
    while (n < std::extent_v<T> && value[n]) ++n;
    return std::u16string_view(value, n);
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    return value.string();
  } else if constexpr (std::is_same_v<T, std::error_code>) {
    return ErrorCodeText(value);
  } else {
    return (value);
  }
}

}  // namespace OrbLog::Details

// One logging statement: a tag, the call site and the sink registry.
// Formats the message once and hands it to the debugger logger, the daily
// file logger (both subject to the tag filter) and every registered sink.
// A format error becomes one CRITICAL record that names the error.
class OrbLogger {
 public:
  explicit OrbLogger(std::u16string_view tag, bool enabled = true,
                     const std::source_location& location = std::source_location::current(),
                     OrbLog::OrbLogSinks* sinks = &g_orbLogSinks)
      : tag(tag), enabled(enabled), location(location), sinks(sinks) {}
  OrbLogger(OrbLog::OrbLogSinks* sinks, std::u16string_view tag, bool enabled = true,
            const std::source_location& location = std::source_location::current())
      : tag(tag), enabled(enabled), location(location), sinks(sinks) {}

  template <class... Args>
  void Write(OrbLog::LogLevel level, std::string_view format, const Args&... args) {
    if (!enabled) return;
    try {
      WriteFormatted(utc, level, tag, format, fmt::make_format_args(OrbLog::Details::LogArg(args)...));
    } catch (const fmt::format_error& error) {
      // Not caught: a failure while the exception record is written.
      WriteFormatError(error.what(), format, sizeof...(Args));
    } catch (...) {
      utc = true;
    }
  }

  // The same with a UTF-16 format string.
  template <class... Args>
  void Write(OrbLog::LogLevel level, std::u16string_view format, const Args&... args) {
    if (!enabled) return;
    Write(level, std::string_view(Platform::Utf16ToUtf8(format)), args...);
  }

  template <class Format, class... Args>
  void Info(const Format& format, const Args&... args) {
    Write(OrbLog::LogLevel::Info, format, args...);
  }
  template <class Format, class... Args>
  void Warn(const Format& format, const Args&... args) {
    Write(OrbLog::LogLevel::Warn, format, args...);
  }
  template <class Format, class... Args>
  void Error(const Format& format, const Args&... args) {
    Write(OrbLog::LogLevel::Error, format, args...);
  }

  // Whether a record of the level would reach a logger or a sink; a caller
  // on a hot path asks before it builds the record's arguments.
  bool Wants(OrbLog::LogLevel level) const;

  std::u16string tag;
  bool enabled;
  std::source_location location;
  OrbLog::OrbLogSinks* sinks;
  bool utc = false;

 private:
  void WriteFormatted(bool utcForm, OrbLog::LogLevel level, std::u16string_view recordTag, std::string_view format,
                      fmt::format_args args);
  void WriteFormatError(const char* what, std::string_view format, std::uint64_t argumentCount);
};

namespace OrbLog::Details {

enum class FailureKind { SystemError, StdException, Unknown };

// The ERROR record of a failed conversion and the WARN record of the stack.
void ReportToStringFailure(const std::type_info& to, const std::type_info& from, FailureKind kind,
                           const char* what, int value, const std::source_location& location) noexcept;

template <class T>
inline constexpr bool kIsNarrowSource = std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
                                        std::is_same_v<T, const char*> || std::is_same_v<T, char*>;
template <class T>
inline constexpr bool kIsUtf8Source = std::is_same_v<T, std::u8string> || std::is_same_v<T, std::u8string_view> ||
                                      std::is_same_v<T, const char8_t*> || std::is_same_v<T, char8_t*>;
template <class T>
inline constexpr bool kIsWideSource = std::is_same_v<T, std::u16string> ||
                                      std::is_same_v<T, std::u16string_view> ||
                                      std::is_same_v<T, const char16_t*> || std::is_same_v<T, char16_t*>;
template <class T>
inline constexpr bool kIsUtf32Source = std::is_same_v<T, std::u32string> ||
                                       std::is_same_v<T, std::u32string_view> ||
                                       std::is_same_v<T, const char32_t*> || std::is_same_v<T, char32_t*>;

template <class CharT, class T>
std::basic_string_view<CharT> View(const T& value) {
  if constexpr (std::is_pointer_v<T>) {
    return value ? std::basic_string_view<CharT>(value) : std::basic_string_view<CharT>();
  } else {
    return std::basic_string_view<CharT>(value);
  }
}

inline std::string_view Bytes(std::u8string_view text) {
  return {reinterpret_cast<const char*>(text.data()), text.size()};
}

template <class To, class From>
To Convert(const From& value) {
  if constexpr (std::is_same_v<To, std::u16string>) {
    if constexpr (kIsNarrowSource<From>) {
      return ConvertNarrowToWide(CodePage::Ansi, View<char>(value));
    } else if constexpr (kIsUtf8Source<From>) {
      return ConvertNarrowToWide(CodePage::Utf8, View<char8_t>(value));
    } else if constexpr (kIsWideSource<From>) {
      return std::u16string(View<char16_t>(value));
    } else if constexpr (kIsUtf32Source<From>) {
      return ConvertUtf32ToWide(View<char32_t>(value));
    } else if constexpr (std::is_same_v<From, std::error_code>) {
      return ConvertNarrowToWide(CodePage::Ansi, ErrorCodeText(value));
    } else {
      return ConvertNarrowToWide(CodePage::Ansi, fmt::format("{}", value));
    }
  } else if constexpr (std::is_same_v<To, std::u8string>) {
    if constexpr (kIsWideSource<From>) {
      return ConvertWideToNarrow<std::u8string>(CodePage::Utf8, View<char16_t>(value));
    } else if constexpr (kIsNarrowSource<From>) {
      return ConvertWideToNarrow<std::u8string>(CodePage::Utf8,
                                                ConvertNarrowToWide(CodePage::Ansi, View<char>(value)));
    } else {
      static_assert(kIsUtf8Source<From>, "no ToString conversion for these types");
      return std::u8string(View<char8_t>(value));
    }
  } else if constexpr (std::is_same_v<To, std::u32string>) {
    static_assert(kIsWideSource<From>, "no ToString conversion for these types");
    return ConvertWideToUtf32(View<char16_t>(value));
  } else if constexpr (std::is_same_v<To, std::string>) {
    if constexpr (kIsUtf32Source<From>) {
      return ConvertWideToNarrow<std::string>(CodePage::Ansi, ConvertUtf32ToWide(View<char32_t>(value)));
    } else if constexpr (kIsUtf8Source<From>) {
      return ConvertWideToNarrow<std::string>(CodePage::Ansi,
                                              ConvertNarrowToWide(CodePage::Utf8, View<char8_t>(value)));
    } else if constexpr (kIsWideSource<From>) {
      return ConvertWideToNarrow<std::string>(CodePage::Ansi, View<char16_t>(value));
    } else {
      static_assert(kIsNarrowSource<From>, "no ToString conversion for these types");
      return std::string(View<char>(value));
    }
  } else {
    static_assert(std::is_same_v<To, void>, "ToString converts to std::string, std::u8string, std::u16string or "
                                            "std::u32string");
  }
}

}  // namespace OrbLog::Details

// Converts text (and a few value types) between the string kinds. Never
// throws: a failure is logged ("OrbLibrary", ERROR, then the stack at WARN)
// and gives an empty result.
template <class To, class From>
To ToString(const From& value) noexcept {
  using Source = std::decay_t<const From>;
  try {
    return OrbLog::Details::Convert<To, Source>(value);
  } catch (const std::system_error& error) {
    OrbLog::Details::ReportToStringFailure(typeid(To), typeid(From), OrbLog::Details::FailureKind::SystemError,
                                           error.what(), error.code().value(), std::source_location::current());
  } catch (const std::exception& error) {
    OrbLog::Details::ReportToStringFailure(typeid(To), typeid(From), OrbLog::Details::FailureKind::StdException,
                                           error.what(), 0, std::source_location::current());
  } catch (...) {
    OrbLog::Details::ReportToStringFailure(typeid(To), typeid(From), OrbLog::Details::FailureKind::Unknown, nullptr,
                                           0, std::source_location::current());
  }
  return To();
}
