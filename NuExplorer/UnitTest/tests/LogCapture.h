// A log sink that keeps the records of the program's log call for tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "OrbLog/OrbLog.h"

namespace unittest_tests {

struct Record {
  int level;
  std::u16string tag;
  std::u16string message;
};

class LogCapture final : public OrbLog::OrbLoggerInterface {
 public:
  // The process's one capture, registered on first use (before the test
  // starts threads that log).
  static LogCapture& Get() {
    static LogCapture* capture = [] {
      auto* sink = new LogCapture;
      g_orbLogSinks.Append(sink);
      return sink;
    }();
    return *capture;
  }

  void Trace(std::u16string_view t, std::u16string_view m, const std::source_location&) override { Add(0, t, m); }
  void Debug(std::u16string_view t, std::u16string_view m, const std::source_location&) override { Add(1, t, m); }
  void Info(std::u16string_view t, std::u16string_view m, const std::source_location&) override { Add(2, t, m); }
  void Warn(std::u16string_view t, std::u16string_view m, const std::source_location&) override { Add(3, t, m); }
  void Error(std::u16string_view t, std::u16string_view m, const std::source_location&) override { Add(4, t, m); }
  void Critical(std::u16string_view t, std::u16string_view m, const std::source_location&) override {
    Add(5, t, m);
  }
  void Flush() override {}

  // The messages of one tag, in order.
  std::vector<std::u16string> Messages(std::u16string_view tag) {
    std::lock_guard lock(m_mutex);
    std::vector<std::u16string> out;
    for (const Record& r : m_records)
      if (r.tag == tag) out.push_back(r.message);
    return out;
  }
  std::vector<Record> Records() {
    std::lock_guard lock(m_mutex);
    return m_records;
  }
  // False when no record of the tag with exactly this message came within
  // the timeout.
  bool WaitForMessage(std::u16string_view tag, std::u16string_view message,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(m_mutex);
    return m_added.wait_for(lock, timeout, [&] {
      for (const Record& r : m_records)
        if (r.tag == tag && r.message == message) return true;
      return false;
    });
  }
  // False when fewer than count records of the tag came within the timeout.
  bool WaitForCount(std::u16string_view tag, std::size_t count,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(m_mutex);
    return m_added.wait_for(lock, timeout, [&] {
      std::size_t n = 0;
      for (const Record& r : m_records) n += r.tag == tag;
      return n >= count;
    });
  }

 private:
  LogCapture() : OrbLoggerInterface(0) {}
  void Add(int level, std::u16string_view tag, std::u16string_view message) {
    std::lock_guard lock(m_mutex);
    m_records.push_back({level, std::u16string(tag), std::u16string(message)});
    m_added.notify_all();
  }

  std::mutex m_mutex;
  std::condition_variable m_added;
  std::vector<Record> m_records;
};

}  // namespace unittest_tests
