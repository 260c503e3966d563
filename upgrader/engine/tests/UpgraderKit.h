// The update kit's side of the two pipes for tests: waits until the
// upgrader has put its pipes up, connects to them through the platform's
// pipes and reads the log records and progress records as they come.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Win32/Types.h"
#include "Platform/Herald/ProgressRecord.h"

struct KitLogLine {
  std::int32_t level = 0;
  std::u16string text;
  std::string utf8;
  std::vector<unsigned char> bytes;  // the whole record
};

class KitPipe {
 public:
  KitPipe(std::size_t recordSize) : m_recordSize(recordSize) {}
  ~KitPipe();
  bool Open(const std::u16string& name);
  void Close();
  // The next whole record, or nothing at the end of the pipe or the time.
  std::optional<std::vector<unsigned char>> Next(std::chrono::milliseconds timeout);
  // Whether the upgrader closed its end (after the records before it).
  bool WaitClosed(std::chrono::milliseconds timeout);

 private:
  void ReadLoop();
  const std::size_t m_recordSize;
  HANDLE m_handle = nullptr;
  std::thread m_reader;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::string m_bytes;
  bool m_ended = false;
};

class UpgraderKit {
 public:
  explicit UpgraderKit(std::u16string brand) : m_brand(std::move(brand)) {}

  static std::u16string LogPipeName(const std::u16string& brand) { return u"HeraldUpgraderLogPipe_" + brand; }
  static std::u16string ProgressPipeName(const std::u16string& brand) { return u"HeraldUpgraderPipe_" + brand; }
  // Waits until a pipe of that name is served (its socket file appears).
  static bool WaitForPipe(const std::u16string& name, std::chrono::milliseconds timeout);

  // Waits for both pipes, then connects the log pipe and the progress pipe.
  bool Connect(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  bool ConnectLog() { return m_log.Open(LogPipeName(m_brand)); }
  bool ConnectProgress() { return m_progress.Open(ProgressPipeName(m_brand)); }
  void CloseProgress() { m_progress.Close(); }
  void CloseLog() { m_log.Close(); }

  std::optional<KitLogLine> NextLog(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Reads log lines until one holds `text`; the lines read are kept.
  std::optional<KitLogLine> WaitForLog(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  std::optional<ProgressRecord> NextProgress(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Every progress record until the upgrader closes the pipe, or until none
  // comes for `timeout`.
  std::vector<ProgressRecord> ProgressUntilClosed(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Every log line until the upgrader's end of the log pipe goes, or until
  // none comes for `timeout`.
  std::vector<KitLogLine> LogUntilClosed(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Whether the upgrader has closed its end of each pipe.
  bool ProgressEnded() { return m_progress.WaitClosed(std::chrono::milliseconds(0)); }
  bool LogEnded() { return m_log.WaitClosed(std::chrono::milliseconds(0)); }

  const std::vector<KitLogLine>& LogSeen() const { return m_seen; }
  bool SawLog(const std::string& text) const;

 private:
  std::u16string m_brand;
  KitPipe m_log{516};
  KitPipe m_progress{24};
  std::vector<KitLogLine> m_seen;
};
