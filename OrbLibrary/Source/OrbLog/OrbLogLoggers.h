// The two spdlog loggers behind OrbLogger: index 0 the debugger logger,
// index 1 the daily file logger. Filled by OrbLog::InitLoggers on the
// start-up thread and only read afterwards.
#pragma once

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <cstdint>
#include <memory>
#include <string>
#include <mutex>
#include <vector>

extern std::vector<std::shared_ptr<spdlog::logger>> g_orbLogLoggers;

namespace OrbLog {

// Writes each line to the debugger output (stderr here), and only while a
// debugger is attached when checkDebuggerPresent is set.
class DebuggerSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit DebuggerSink(bool checkDebuggerPresent = true) : checkDebuggerPresent_(checkDebuggerPresent) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  bool checkDebuggerPresent_;
};

namespace Details {
// The text of FormatSourceLocation for a file name and a line.
std::u16string FormatFileAndLine(const char* fileName, std::uint_least32_t line);
}  // namespace Details

// spdlog's level for ours; N_LEVELS and anything past "off" count as "off",
// as spdlog names only its own levels.
inline spdlog::level::level_enum ToSpdlogLevel(std::int32_t level) {
  if (level < 0 || level > static_cast<std::int32_t>(spdlog::level::off)) return spdlog::level::off;
  return static_cast<spdlog::level::level_enum>(level);
}

// Lines end with CR LF, as in every log file of the program.
inline constexpr const char* kLogLineEnd = "\r\n";

}  // namespace OrbLog
