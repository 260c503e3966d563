// Shared pieces of the sync tests: a log capture and UTF-8 for messages.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "OrbLog/OrbLog.h"
#include "OrbLog/tests/Capture.h"  // U8
#include "Platform/Text/CodePage.h"

struct LogRecord {
  int level;
  std::u16string tag;
  std::u16string message;
};

// Keeps the records written while it lives (one process-wide sink that is
// registered once and switched on by each capture).
class LogCapture {
 public:
  LogCapture() { Sink().Start(); }
  ~LogCapture() { Sink().Stop(); }

  std::vector<LogRecord> Records() const { return Sink().Records(); }
  bool Has(int level, std::u16string_view tag, std::u16string_view message) const {
    for (const LogRecord& r : Records())
      if (r.level == level && r.tag == tag && r.message == message) return true;
    return false;
  }
  // Waits until a record written during the capture matches; false when
  // the time runs out first.
  bool WaitFor(const std::function<bool(const LogRecord&)>& match,
               std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    return Sink().WaitFor(match, timeout);
  }
  // The messages of one tag, in order.
  std::vector<std::u16string> Messages(std::u16string_view tag) const {
    std::vector<std::u16string> out;
    for (const LogRecord& r : Records())
      if (r.tag == tag) out.push_back(r.message);
    return out;
  }

 private:
  class CaptureSink final : public OrbLog::OrbLoggerInterface {
   public:
    void Trace(std::u16string_view t, std::u16string_view m, const std::source_location&) override { Add(0, t, m); }
    void Debug(std::u16string_view t, std::u16string_view m, const std::source_location&) override { Add(1, t, m); }
    void Info(std::u16string_view t, std::u16string_view m, const std::source_location&) override { Add(2, t, m); }
    void Warn(std::u16string_view t, std::u16string_view m, const std::source_location&) override { Add(3, t, m); }
    void Error(std::u16string_view t, std::u16string_view m, const std::source_location&) override { Add(4, t, m); }
    void Critical(std::u16string_view t, std::u16string_view m, const std::source_location&) override {
      Add(5, t, m);
    }
    void Flush() override {}

    void Start() {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_records.clear();
      m_on = true;
    }
    void Stop() {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_on = false;
    }
    std::vector<LogRecord> Records() {
      std::lock_guard<std::mutex> lock(m_mutex);
      return m_records;
    }
    bool WaitFor(const std::function<bool(const LogRecord&)>& match, std::chrono::milliseconds timeout) {
      std::unique_lock<std::mutex> lock(m_mutex);
      return m_added.wait_for(lock, timeout, [&] {
        for (const LogRecord& r : m_records)
          if (match(r)) return true;
        return false;
      });
    }

   private:
    void Add(int level, std::u16string_view tag, std::u16string_view message) {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_on) m_records.push_back({level, std::u16string(tag), std::u16string(message)});
      m_added.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_added;
    bool m_on = false;
    std::vector<LogRecord> m_records;
  };

  static CaptureSink& Sink() {
    static CaptureSink* sink = [] {
      auto* s = new CaptureSink;
      g_orbLogSinks.Append(s);
      return s;
    }();
    return *sink;
  }
  // The sink registry is filled before other threads log: at load time.
  static inline const bool s_registered = (Sink(), true);
};
