// A sink that keeps every record it receives, for the tests' checks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "OrbLog/OrbLog.h"

// level is the number the sink method stands for, 0 for Trace to 5 for Critical. The texts are
// owned copies, and line is the source line of the logging call.
struct CapturedRecord {
  int level;
  std::u16string tag;
  std::u16string message;
  unsigned line;
};

// Stores into a vector the test supplies, which must outlive the sink; the records therefore
// remain when a registry deletes the sink. The mutex covers the writers only, so read the vector
// once no thread is logging to it any more.
class CaptureSink final : public OrbLog::OrbLoggerInterface {
 public:
  // The default of 0 takes every level. The comparison with minLevel happens in the base class's
  // Write, so a direct call to one of the methods below skips it.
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

  // Counted without the mutex, so compare it only when no other thread is flushing.
  int flushes = 0;

 private:
  void Add(int level, std::u16string_view tag, std::u16string_view message, const std::source_location& location) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The views may point into buffers of the caller that end with the call, hence the copies.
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
    // The static's initialiser runs once per process, so later captures reuse the same sink and a
    // record is not stored twice.
    static const bool added = [] {
      g_orbLogSinks.Append(new CaptureSink(&Records()));
      return true;
    }();
    (void)added;
    // All captures share one vector, so a new one also empties what an earlier one still refers
    // to.
    records.clear();
  }
  std::vector<CapturedRecord>& records;

 private:
  // Static because the registered sink keeps its address long after the capture that added it is
  // gone.
  static std::vector<CapturedRecord>& Records() {
    static std::vector<CapturedRecord> all;
    return all;
  }
};

// The program-wide sinks' records as "LEVEL tag: message" lines, kept under
// a lock for tests whose threads log while they read or wait. One sink per
// process, added on first use.
class ProgramLogLines final : public OrbLog::OrbLoggerInterface {
 public:
  // The registry owns the sink from Append on and deletes it, so nothing here may do so.
  static ProgramLogLines& Get() {
    static ProgramLogLines* sink = [] {
      auto* made = new ProgramLogLines;
      g_orbLogSinks.Append(made);
      return made;
    }();
    return *sink;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.clear();
  }
  // Returns a copy, so the caller can go through it while other threads keep adding lines.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lines;
  }
  // Matches anywhere in the line, so "WARN Sync: " selects by level and tag together.
  std::vector<std::string> Matching(const std::string& part) {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::string> found;
    for (const std::string& line : m_lines)
      if (line.find(part) != std::string::npos) found.push_back(line);
    return found;
  }
  int Count(const std::string& part) {
    std::lock_guard<std::mutex> guard(m_lock);
    return CountLocked(part);
  }
  // Waits until `count` lines hold `part`.
  bool WaitFor(const std::string& part, int count = 1, int ms = 20000) {
    std::unique_lock<std::mutex> guard(m_lock);
    // The condition is tested before the first wait, so lines already present count; call Clear
    // first to wait for new ones only. Returns false if the time runs out.
    return m_changed.wait_for(guard, std::chrono::milliseconds(ms), [&] { return CountLocked(part) >= count; });
  }

  void Trace(std::u16string_view t, std::u16string_view m, const std::source_location&) override { Add("TRACE", t, m); }
  void Debug(std::u16string_view t, std::u16string_view m, const std::source_location&) override { Add("DEBUG", t, m); }
  void Info(std::u16string_view t, std::u16string_view m, const std::source_location&) override { Add("INFO", t, m); }
  void Warn(std::u16string_view t, std::u16string_view m, const std::source_location&) override { Add("WARN", t, m); }
  void Error(std::u16string_view t, std::u16string_view m, const std::source_location&) override { Add("ERROR", t, m); }
  void Critical(std::u16string_view t, std::u16string_view m, const std::source_location&) override {
    Add("CRITICAL", t, m);
  }
  void Flush() override {}

 private:
  ProgramLogLines() : OrbLoggerInterface(0) {}
  void Add(const char* level, std::u16string_view tag, std::u16string_view message) {
    std::lock_guard<std::mutex> guard(m_lock);
    // A record reads "WARN Sync: Upload failed"; without a tag the space stays, as in "INFO :
    // later".
    m_lines.push_back(std::string(level) + " " + Platform::Utf16ToUtf8(tag) + ": " + Platform::Utf16ToUtf8(message));
    // Wakes all waiters, since each may be looking for a different part.
    m_changed.notify_all();
  }
  // The caller must hold m_lock. WaitFor's condition runs with it held, and std::mutex cannot be
  // locked twice by one thread, so it cannot use Count.
  int CountLocked(const std::string& part) {
    int n = 0;
    for (const std::string& line : m_lines)
      if (line.find(part) != std::string::npos) ++n;
    return n;
  }
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::string> m_lines;
};
