/*
 * Turns log calls into JSON records, keeps them in a spool and uploads them in batches from a
 * thread of its own. Log() adds a record under mutex_ and returns without waiting for the network;
 * Run() peeks a batch, posts it with the lock released and drops it once it is settled. A failed
 * batch stays in the spool and is tried again after a growing pause. Flush() hurries the uploader
 * and waits on changed_, the condition variable shared by loggers, flushers, uploader and
 * destructor.
 */
#include "Platform/Tessel/LoggerCore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Win32/PrivateFile.h"

namespace tessel {

namespace {

using json = nlohmann::json;

const char* LevelName(Level level) {
  switch (level) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
    case Level::Fatal: return "FATAL";
  }
  return "INFO";
}

// Maps to the public numeric scale that SetLogLevel uses; Log() compares on it, not on the enum's
// own order.
int LevelValue(Level level) {
  switch (level) {
    case Level::Debug: return TESSEL_LOG_DEBUG;
    case Level::Info: return TESSEL_LOG_INFO;
    case Level::Warn: return TESSEL_LOG_WARN;
    case Level::Error: return TESSEL_LOG_ERROR;
    case Level::Fatal: return TESSEL_LOG_FATAL;
  }
  return TESSEL_LOG_INFO;
}

std::string UtcNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The remainder keeps the part below one second: 5007 ms since the epoch prints as second 05 and
  // ".007".
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
  return text;
}

// The spool's file name: the project key is a key, so only a digest of it.
std::string SpoolFileName(const std::string& projectKey) {
  // The same key always gives the same 16 hex digits, so a later run finds the spool an earlier
  // one left. Changing either constant would orphan existing spool files. The multiplication wraps
  // at 64 bits, which unsigned arithmetic defines.
  std::uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : projectKey) hash = (hash ^ c) * 1099511628211ull;
  char text[32];
  std::snprintf(text, sizeof text, "%016llx.spool", static_cast<unsigned long long>(hash));
  return text;
}

// The spool folder "<root>\tessel" (the owner's alone); empty when it
// cannot be made.
std::string SpoolFolder(const std::string& root) {
  if (root.empty()) {
    const char* temporary = std::getenv("TMPDIR");
    // Without a root the folder is per user: user id 1000 and no TMPDIR give "/tmp/tessel-1000".
    std::string folder = std::string(temporary && *temporary ? temporary : "/tmp") + "/tessel-" +
                         std::to_string(::getuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    struct stat st {};
    // The folder may have existed already, in a place other users can write to. lstat does not
    // follow a link, so a symbolic link, a plain file or another user's folder is refused and the
    // caller gets an empty path.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return {};
    ::chmod(folder.c_str(), 0700);
    return folder;
  }
  std::u16string folder = Platform::AnsiToUtf16(root);
  while (!folder.empty() && folder.back() == u'\\') folder.pop_back();
  // Trailing backslashes were stripped first, so a root with or without one gives the same folder.
  folder += u"\\tessel";
  std::string native;
  if (Platform::CreatePrivateFolder(folder) != 0 || Platform::ToNativePath(folder, native) != 0) return {};
  return native;
}

// Writes compact JSON on one line. Bytes that are not valid UTF-8 become the replacement
// character; the library's default would throw out of a log call.
std::string Dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

std::shared_ptr<LoggerCore> LoggerCore::Create(const Logger::Builder& builder) {
  // Before the logger exists, so that a logger in a static is stopped at
  // exit before the HTTP and TLS libraries clean up.
  InitUploads();
  const std::string folder = SpoolFolder(builder.logRoot_);
  // Without a folder of its own the spool lives in memory only.
  const std::string path = folder.empty() ? std::string() : folder + "/" + SpoolFileName(builder.projectKey_);
  return std::make_shared<LoggerCore>(builder, path);
}

LoggerCore::LoggerCore(const Logger::Builder& builder, std::string spoolPath)
    : target_{builder.collectorHost_, builder.proxy_},
      projectKey_(builder.projectKey_),
      version_(builder.version_),
      attributes_(builder.attributes_),
      userId_(builder.userId_),
      console_(builder.console_),
      debug_(builder.debug_),
      spool_(std::move(spoolPath), builder.spoolLimit_) {
  // Started in the body, when the members Run() uses have been initialized.
  uploader_ = std::thread([this] { Run(); });
}

LoggerCore::~LoggerCore() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so the uploader cannot miss it between testing its condition and going to
    // sleep.
    stop_ = true;
  }
  // Atomic because the upload reads it while the lock is released; without it the join could last
  // as long as the upload in flight.
  cancel_ = true;
  changed_.notify_all();
  uploader_.join();
}

void LoggerCore::Log(Level level, const std::string& message, const Attributes& attributes) {
  std::unique_lock lock(mutex_);
  if (LevelValue(level) > logLevel_) return;
  json record = {{"time", UtcNow()}, {"level", LevelName(level)}, {"message", message}, {"userId", userId_}};
  json all = json::object();
  for (const auto& [name, value] : attributes_) all[name] = value;
  // Runs second, so an attribute of this call overrides a fixed one of the same name.
  for (const auto& [name, value] : attributes) all[name] = value;
  record["attributes"] = std::move(all);
  const bool wasEmpty = spool_.Empty();
  const std::string line = Dump(record);
  spool_.Add(line);
  lock.unlock();
  // Printed after unlocking, so a slow stderr does not hold up other loggers or the uploader.
  if (console_) std::fprintf(stderr, "%s\n", line.c_str());
  // The uploader waits for new records only when the spool is empty; in its other waits a new
  // record changes nothing.
  if (wasEmpty) changed_.notify_all();
}

void LoggerCore::AddAttribute(const std::string& name, const std::string& value) {
  std::lock_guard lock(mutex_);
  attributes_[name] = value;
}

void LoggerCore::SetLogLevel(int level) {
  std::lock_guard lock(mutex_);
  logLevel_ = level;
}

void LoggerCore::SetUserId(const std::string& userId) {
  std::lock_guard lock(mutex_);
  userId_ = userId;
}

bool LoggerCore::Flush(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  // Later records are not waited for. With records 5 to 7 pending the target is 7, and the flush
  // succeeds once the first id left is above 7.
  const std::uint64_t target = spool_.LastId();
  if (spool_.FirstId() > target) return true;
  // An upload already in flight may fail without failing this flush. If attempt 4 is running, its
  // failure does not end the wait; the request makes attempt 5 start at once, and a failure of
  // that one does.
  const std::uint64_t begunBefore = attempts_;
  flushRequested_ = true;
  changed_.notify_all();
  changed_.wait_for(lock, wait,
                    [&] { return spool_.FirstId() > target || lastFailedAttempt_ > begunBefore || stop_; });
  return spool_.FirstId() > target;
}

std::string LoggerCore::BatchBody(const std::vector<std::string>& records) const {
  // The records are JSON texts already: they go into the array as they are.
  std::string body = "{\"projectKey\":" + Dump(projectKey_) + ",\"version\":" + Dump(version_) + ",\"records\":[";
  for (std::size_t i = 0; i < records.size(); ++i) {
    // No comma before the first record, so an empty list gives a valid empty array.
    if (i) body += ',';
    body += records[i];
  }
  body += "]}";
  return body;
}

void LoggerCore::Run() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    if (spool_.Empty()) {
      // With nothing left to send, an old flush request must not cut short the gathering of the
      // next burst.
      flushRequested_ = false;
      changed_.wait(lock, [&] { return stop_ || !spool_.Empty(); });
      if (stop_) break;
      // Let a burst of records gather into one batch.
      changed_.wait_for(lock, kGatherTime, [&] { return stop_ || flushRequested_; });
      // Goes back to the top to look at the stop flag and the spool again after the lock was
      // released in the wait.
      continue;
    }
    // The pause after a failure applies unless a flush asks; nextTry_ starts at the clock's zero,
    // so the first upload is not held back.
    if (!flushRequested_ && std::chrono::steady_clock::now() < nextTry_) {
      changed_.wait_until(lock, nextTry_, [&] { return stop_ || flushRequested_; });
      continue;
    }
    // Cleared before the lock is released, so a flush that arrives during the upload sets it again
    // and is not lost.
    flushRequested_ = false;
    std::uint64_t lastId = 0;
    // Peek leaves the records in the spool, so a crash or a failed upload does not lose them;
    // lastId tells how far the batch reaches.
    const std::string body = BatchBody(spool_.Peek(kBatchRecords, kBatchBytes, lastId));
    const std::uint64_t attempt = ++attempts_;
    // The network call runs unlocked so that logging goes on. The body is a copy, and records
    // added meanwhile come after lastId, so the Drop below leaves them alone.
    lock.unlock();
    const long status = PostBatch(target_, body, cancel_);
    lock.lock();
    // A batch the collector takes, or refuses for good (a 4xx other than
    // time-out and too-many-requests), leaves the spool: a refused one would
    // otherwise hold back every record after it.
    const bool refused = status >= 400 && status < 500 && status != 408 && status != 429;
    if ((status >= 200 && status < 300) || refused) {
      spool_.Drop(lastId);
      retry_ = kFirstRetry;
      nextTry_ = {};
      // A flush waits for every record it saw: keep going without a pause.
      if (!spool_.Empty()) flushRequested_ = true;
    } else {
      if (debug_) std::fprintf(stderr, "tessel: an upload to %s failed (%ld)\n", target_.collectorHost.c_str(), status);
      lastFailedAttempt_ = attempt;
      // Uses the current pause, then doubles it for the next failure: 15, 30, 60, 120, 240 and
      // then 300 seconds from there on, until a settled batch resets it.
      nextTry_ = std::chrono::steady_clock::now() + retry_;
      retry_ = std::min(retry_ * 2, kMaxRetry);
    }
    // Wakes waiting flushes after success and failure alike, as either may decide their answer.
    changed_.notify_all();
  }
}

}  // namespace tessel
