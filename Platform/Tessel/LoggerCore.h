// The working part of a logger: the record's fixed attributes and user,
// the spool, and the thread that uploads the spool in batches.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Platform/Tessel/Spool.h"
#include "Platform/Tessel/Tessel.h"
#include "Platform/Tessel/Upload.h"

namespace tessel {

enum class Level { Debug, Info, Warn, Error, Fatal };

class LoggerCore {
 public:
  // Opens the spool under the builder's root and starts the uploader.
  static std::shared_ptr<LoggerCore> Create(const Logger::Builder& builder);
  LoggerCore(const Logger::Builder& builder, std::string spoolPath);
  // Stops the uploader, cutting an upload in flight; the spool keeps what
  // was not taken.
  ~LoggerCore();
  LoggerCore(const LoggerCore&) = delete;
  LoggerCore& operator=(const LoggerCore&) = delete;

  void Log(Level level, const std::string& message, const Attributes& attributes);
  void AddAttribute(const std::string& name, const std::string& value);
  void SetUserId(const std::string& userId);
  void SetLogLevel(int level);
  bool Flush(std::chrono::milliseconds wait);

  // Uploader timing: records are gathered this long before a batch goes;
  // after a failed upload the next waits the retry time, doubled after each
  // further failure up to the maximum. A flush goes at once.
  static constexpr std::chrono::milliseconds kGatherTime{1000};
  static constexpr std::chrono::milliseconds kFirstRetry{15000};
  static constexpr std::chrono::milliseconds kMaxRetry{300000};
  static constexpr std::size_t kBatchRecords = 200;
  static constexpr std::size_t kBatchBytes = 256 * 1024;

 private:
  void Run();
  std::string BatchBody(const std::vector<std::string>& records) const;

  const UploadTarget target_;
  const std::string projectKey_;
  const std::string version_;

  std::mutex mutex_;
  std::condition_variable changed_;
  Attributes attributes_;
  std::string userId_;
  int logLevel_ = TESSEL_LOG_ALL;
  const bool console_;
  const bool debug_;
  Spool spool_;
  bool stop_ = false;
  std::atomic<bool> cancel_{false};  // cuts an upload in flight
  bool flushRequested_ = false;
  // Uploads begun, and the number of the last one that failed: a flush
  // fails only on an upload begun after it asked.
  std::uint64_t attempts_ = 0;
  std::uint64_t lastFailedAttempt_ = 0;
  std::chrono::steady_clock::time_point nextTry_{};
  std::chrono::milliseconds retry_ = kFirstRetry;
  std::thread uploader_;
};

}  // namespace tessel
