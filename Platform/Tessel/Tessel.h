// The log-collection SDK: loggers whose records are spooled to a bounded
// file under a log root and uploaded in batches to a collector, and the
// application logger, which also catches crashes.
//
// Texts are narrow std::string. Records are UTF-8 on the wire; a text that
// is no UTF-8 has its bad bytes replaced. The proxy text is used for the
// upload only: it is never logged, spooled or sent.
//
// Wire format: POST https://<collector host>/tessel/v1/batches with
//   {"projectKey":…, "version":…, "records":[{"seq":N, "time":"<UTC ISO 8601>",
//    "level":"DEBUG|INFO|WARN|ERROR|FATAL", "message":…, "userId":…,
//    "attributes":{…}}, …]}
// A 2xx reply takes the batch; anything else keeps it in the spool.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

// Log levels for Logger::setLogLevel: a record is kept when its level's
// value is at most the logger's (default TESSEL_LOG_ALL).
enum _TESSEL_LOG_LEVEL {
  TESSEL_LOG_NONE = 0,
  TESSEL_LOG_FATAL = 1,
  TESSEL_LOG_ERROR = 2,
  TESSEL_LOG_WARN = 3,
  TESSEL_LOG_INFO = 4,
  TESSEL_LOG_DEBUG = 5,
  TESSEL_LOG_ALL = 7,
};

namespace tessel {

using Attributes = std::map<std::string, std::string>;

// What the crash capture knows of the crash it hands to the callback.
struct CrashContext_t {
  std::uint32_t exceptionCode;
  const void* exceptionAddress;
  const void* exceptionPointers;  // the EXCEPTION_POINTERS of the fault
};
using CrashCallback = void (*)(const CrashContext_t* context, void* userData);

class LoggerCore;

// A logger; a default-constructed one drops everything. Copies share one
// spool and one uploader; the last copy to go stops the uploader (records
// not yet uploaded stay in the spool for the next start).
class Logger {
 public:
  class Builder {
   public:
    Builder(std::string collectorHost, std::string projectKey, std::string version);
    Builder& addAttribute(std::string name, std::string value);
    // The folder (Windows form, thread code page) that holds the spool;
    // default: the temporary folder.
    Builder& setLogRootPath(std::string path);
    // The user of every record.
    Builder& setUserId(std::string userId);
    // Every record kept is also written to standard error as one line.
    Builder& enableConsoleLogs();
    // The SDK's own troubles (failed uploads) are written to standard error.
    Builder& enableDebugMode();
    // The spool's bound in bytes (default 1 MiB): once reached, the oldest
    // records make room.
    Builder& setSpoolLimit(std::size_t bytes);
    // The proxy URL for the upload: "https://host:port" or "http://…" an
    // HTTP proxy, "socks5://…" a SOCKS5 proxy; "user:password@" before the
    // host, percent-encoded.
    Builder& setProxy(std::string proxyUrl);
    Logger build();

   protected:
    friend class LoggerCore;
    std::string collectorHost_, projectKey_, version_, logRoot_, proxy_, userId_;
    bool console_ = false;
    bool debug_ = false;
    Attributes attributes_;
    std::size_t spoolLimit_ = 1024 * 1024;
  };

  Logger() = default;

  void d(const std::string& message, const Attributes& attributes);
  void i(const std::string& message, const Attributes& attributes);
  void i(const std::string& message);
  void w(const std::string& message, const Attributes& attributes);
  void e(const std::string& message, const Attributes& attributes);
  void f(const std::string& message, const Attributes& attributes);

  // An attribute of every later record.
  void addAttribute(const std::string& name, const std::string& value);
  // The user of every later record.
  void setUserId(const std::string& userId);
  // Which levels are kept from now on (a _TESSEL_LOG_LEVEL value).
  void setLogLevel(int level);
  // Uploads what is spooled now, waiting up to the given seconds; true
  // when the spool has given up all of it.
  bool flush(std::uint16_t seconds);

 private:
  friend class Builder;
  explicit Logger(std::shared_ptr<LoggerCore> core) : core_(std::move(core)) {}
  std::shared_ptr<LoggerCore> core_;
};

// The process's application logger.
class AppLogger {
 public:
  class Builder : public Logger::Builder {
   public:
    using Logger::Builder::Builder;
    Builder& addAttribute(std::string name, std::string value);
    Builder& setLogRootPath(std::string path);
    Builder& setUserId(std::string userId);
    Builder& enableConsoleLogs();
    Builder& enableDebugMode();
    Builder& setSpoolLimit(std::size_t bytes);
    Builder& setProxy(std::string proxyUrl);
    // Catches the process's crashes: the callback runs first, then the
    // exception filter that was in place before.
    Builder& registerCrash();
    Builder& setCrashCallback(CrashCallback callback, void* userData);
    // The callback runs on a thread of the SDK, while the crashing thread
    // waits for it, instead of on the crashing thread's signal stack.
    Builder& setCrashBackground(bool background);
    // Replaces the application logger; answers it. Build it before other
    // threads log. At exit its uploader stops; the spool keeps the rest.
    Logger& build();

   private:
    bool registerCrash_ = false;
    bool background_ = false;
    CrashCallback callback_ = nullptr;
    void* userData_ = nullptr;
  };

  // The application logger; an empty one until a builder has built it.
  static Logger& get();
  static bool flush(std::uint16_t seconds);
  // Shuts the application logger down: what is spooled is uploaded (waiting
  // up to the given seconds; the spool keeps the rest), then it is replaced
  // by an empty one.
  static void finish(std::uint16_t seconds = 10);
};

}  // namespace tessel
