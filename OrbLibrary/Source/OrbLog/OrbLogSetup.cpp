/*
 * Sets up and shuts down the program-wide logging around two globals: the list of spdlog loggers
 * and the registry of sinks. InitLoggers fills the list in a fixed order, debugger logger first
 * and daily file second, because writers pick the line layout by index. SetLoggerLevel and
 * FlushAll walk whatever it left there, so before it has run they find no loggers and do nothing
 * to them. The tag filter loaded here is a separate shared object that the writers consult for
 * each tagged record.
 */
#include <spdlog/details/os.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "OrbLog/OrbLog.h"
#include "OrbLog/OrbLogLoggers.h"
#include "Platform/Debug/Debug.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Win32/PrivateFile.h"

// Defined before the sink registry, so that the registry's flush at exit
// still finds the loggers.
std::vector<std::shared_ptr<spdlog::logger>> g_orbLogLoggers;
OrbLog::OrbLogSinks g_orbLogSinks;

namespace OrbLog {

void DebuggerSink::sink_it_(const spdlog::details::log_msg& msg) {
  // With the check on, a line is still written without a debugger when
  // Platform::DebugTextsGoToStandardError returns true.
  if (checkDebuggerPresent_ && !IsDebuggerPresent() && !Platform::DebugTextsGoToStandardError()) return;
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  std::fwrite(formatted.data(), 1, formatted.size(), stderr);
}

void DebuggerSink::flush_() { std::fflush(stderr); }

OrbLogSinks::~OrbLogSinks() {
  // The program-wide registry takes the spdlog loggers along through FlushAll; any other registry
  // flushes just its own sinks.
  if (this == &g_orbLogSinks) {
    FlushAll();
  } else {
    for (OrbLoggerInterface* sink : sinks_) sink->Flush();
  }
  // The registry owns its sinks, so each must come from new and belong to one registry only.
  for (OrbLoggerInterface* sink : sinks_) delete sink;
  sinks_.clear();
}

// Folds A to Z only and ignores the locale. "Sync" and "sync" are neither less than the other, so
// a set keeps one of them; on an equal prefix the shorter tag comes first.
bool TagLess::operator()(const std::u16string& a, const std::u16string& b) const {
  const auto fold = [](char16_t c) -> char16_t { return (c >= u'A' && c <= u'Z') ? c + (u'a' - u'A') : c; };
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t x = fold(a[i]);
    const char16_t y = fold(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

EnabledTags& GetEnabledTags() {
  static EnabledTags tags;
  return tags;
}

// Replaces filter.tags and leaves allTagsEnabled alone. The clear waits until the file is open, so
// a failure returns false with the old tags intact.
bool LoadEnabledTags(EnabledTags& filter, const std::u16string& path) {
  std::string native;
  if (Platform::ToNativePath(path, native) != ERROR_SUCCESS) return false;
  std::ifstream in(native, std::ios::binary);
  if (!in.is_open()) return false;
  filter.tags.clear();
  // Each byte is one character: no byte-order mark, no decoding.
  std::string raw;
  while (std::getline(in, raw)) {
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    std::u16string line(raw.begin(), raw.end());
    // Where char is signed, the copy above widens byte 0xEF to 0xFFEF; the unsigned cast puts
    // 0x00EF back.
    for (std::size_t i = 0; i < raw.size(); ++i) line[i] = static_cast<unsigned char>(raw[i]);
    if (line.size() >= 2 && line[0] == u'/' && line[1] == u'/') continue;
    filter.tags.insert(std::move(line));
  }
  return true;
}

namespace {

std::unique_ptr<spdlog::formatter> Pattern(const char* pattern) {
  return std::make_unique<spdlog::pattern_formatter>(pattern, spdlog::pattern_time_type::local, kLogLineEnd);
}

}  // namespace

// May be called again: the old names are dropped first because register_logger throws on a name it
// already holds. If the file part throws, the debugger logger stays registered at index 0.
void InitLoggers(std::string_view name, const std::u16string& path) {
  for (const auto& logger : g_orbLogLoggers) spdlog::drop(logger->name());
  g_orbLogLoggers.clear();

  auto debuggerSink = std::make_shared<DebuggerSink>();
  debuggerSink->set_formatter(Pattern("%v"));
  auto debugger = std::make_shared<spdlog::logger>(std::string(name), std::move(debuggerSink));
  debugger->set_level(spdlog::level::trace);
  spdlog::register_logger(debugger);
  g_orbLogLoggers.push_back(debugger);

  std::string native;
  if (Platform::ToNativePath(path, native) != ERROR_SUCCESS) {
    throw spdlog::spdlog_ex("Failed opening file " + Platform::Utf16ToUtf8(path) + " for writing");
  }
  // Logs are the user's alone: each day's file is made 0600 in a 0700
  // folder before the sink opens it.
  spdlog::file_event_handlers privateFiles;
  privateFiles.before_open = [](const spdlog::filename_t& name) {
    (void)Platform::PreparePrivateFile(Platform::FromNativePath(name));
  };
  // Rotates at 00:00 local time, appends to an existing file and sets no limit on the number of
  // files kept.
  auto fileSink = std::make_shared<spdlog::sinks::daily_file_sink_mt>(native, 0, 0, false, 0, privateFiles);
  fileSink->set_formatter(Pattern("[%T.%e][%t][%l]%v"));
  auto file = std::make_shared<spdlog::logger>(fmt::format("{}_daliy", name), std::move(fileSink));
  file->set_level(spdlog::level::trace);
  // Warnings and worse reach the file at once; lower levels wait for the five-second flush or
  // FlushAll.
  file->flush_on(spdlog::level::warn);
  spdlog::register_logger(file);
  g_orbLogLoggers.push_back(file);

  spdlog::flush_every(std::chrono::seconds(5));
}

void SetLoggerLevel(LogLevel level) {
  for (const auto& logger : g_orbLogLoggers) {
    logger->set_level(ToSpdlogLevel(static_cast<std::int32_t>(level)));
  }
}

void FlushAll() {
  for (const auto& logger : g_orbLogLoggers) logger->flush();
  for (OrbLoggerInterface* sink : g_orbLogSinks.Sinks()) sink->Flush();
}

}  // namespace OrbLog

std::map<std::string, std::string> MakeTesselAttributes(std::u16string_view tag, const std::source_location& location) {
  std::map<std::string, std::string> attributes;
  const std::u8string where =
      ToString<std::u8string>(fmt::format("{}({},{})", location.file_name(), location.line(), location.column()));
  attributes["SourceLocation"] = std::string(where.begin(), where.end());
  attributes["Tag"] = OrbLog::WideToUtf8StdString(tag);
  return attributes;
}
