// A sink that keeps every record it receives, for the tests' checks.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "OrbLog/OrbLog.h"

struct CapturedRecord {
  int level;
  std::u16string tag;
  std::u16string message;
  unsigned line;
};

class CaptureSink final : public OrbLog::OrbLoggerInterface {
 public:
  explicit CaptureSink(std::vector<CapturedRecord>* out, int minLevel = 0) : OrbLoggerInterface(minLevel), out_(out) {}

  void Trace(std::u16string_view t, std::u16string_view m, const std::source_location& l) override { Add(0, t, m, l); }
  void Debug(std::u16string_view t, std::u16string_view m, const std::source_location& l) override { Add(1, t, m, l); }
  void Info(std::u16string_view t, std::u16string_view m, const std::source_location& l) override { Add(2, t, m, l); }
  void Warn(std::u16string_view t, std::u16string_view m, const std::source_location& l) override { Add(3, t, m, l); }
  void Error(std::u16string_view t, std::u16string_view m, const std::source_location& l) override { Add(4, t, m, l); }
  void Critical(std::u16string_view t, std::u16string_view m, const std::source_location& l) override {
    Add(5, t, m, l);
  }
  void Flush() override { ++flushes; }

  int flushes = 0;

 private:
  void Add(int level, std::u16string_view tag, std::u16string_view message, const std::source_location& location) {
    std::lock_guard<std::mutex> lock(mutex_);
    out_->push_back({level, std::u16string(tag), std::u16string(message), location.line()});
  }

  std::mutex mutex_;
  std::vector<CapturedRecord>* out_;
};

// UTF-8 of a UTF-16 text, for readable failure messages.
inline std::string U8(std::u16string_view text) { return Platform::Utf16ToUtf8(text); }

// The records that reach the program-wide sinks (g_orbLogSinks) from the
// capture's construction on. The capturing sink is added once per process.
class ProgramLogCapture {
 public:
  ProgramLogCapture() : records(Records()) {
    static const bool added = [] {
      g_orbLogSinks.Append(new CaptureSink(&Records()));
      return true;
    }();
    (void)added;
    records.clear();
  }
  std::vector<CapturedRecord>& records;

 private:
  static std::vector<CapturedRecord>& Records() {
    static std::vector<CapturedRecord> all;
    return all;
  }
};
