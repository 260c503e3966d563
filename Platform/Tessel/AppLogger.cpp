/*
 * Keeps one process-wide logger and the builder that configures it. build() prepares the upload
 * libraries once, puts a new logger in the shared place and, if asked, installs crash capture.
 * get(), flush() and finish() work on that same object, so references handed out earlier stay
 * valid when its content is replaced.
 */
#include <cstdlib>
#include <mutex>

#include "Platform/Tessel/CrashCapture.h"
#include "Platform/Tessel/Tessel.h"
#include "Platform/Tessel/Upload.h"

namespace tessel {

namespace {

Logger& Instance() {
  static Logger* logger = new Logger();  // never destroyed: the crash path and late loggers may reach it
  return *logger;
}

// At exit the uploader stops before the HTTP and TLS libraries clean up.
void StopAtExit() { Instance() = Logger(); }

}  // namespace

// This setter and those below hide the base versions to return the derived builder; otherwise a
// chain could not go on to registerCrash() or the crash settings.
AppLogger::Builder& AppLogger::Builder::addAttribute(std::string name, std::string value) {
  Logger::Builder::addAttribute(std::move(name), std::move(value));
  return *this;
}

AppLogger::Builder& AppLogger::Builder::setLogRootPath(std::string path) {
  Logger::Builder::setLogRootPath(std::move(path));
  return *this;
}

AppLogger::Builder& AppLogger::Builder::setUserId(std::string userId) {
  Logger::Builder::setUserId(std::move(userId));
  return *this;
}

AppLogger::Builder& AppLogger::Builder::enableConsoleLogs() {
  Logger::Builder::enableConsoleLogs();
  return *this;
}

AppLogger::Builder& AppLogger::Builder::enableDebugMode() {
  Logger::Builder::enableDebugMode();
  return *this;
}

AppLogger::Builder& AppLogger::Builder::setSpoolLimit(std::size_t bytes) {
  Logger::Builder::setSpoolLimit(bytes);
  return *this;
}

AppLogger::Builder& AppLogger::Builder::setProxy(std::string proxyUrl) {
  Logger::Builder::setProxy(std::move(proxyUrl));
  return *this;
}

AppLogger::Builder& AppLogger::Builder::registerCrash() {
  registerCrash_ = true;
  return *this;
}

AppLogger::Builder& AppLogger::Builder::setCrashCallback(CrashCallback callback, void* userData) {
  callback_ = callback;
  userData_ = userData;
  return *this;
}

AppLogger::Builder& AppLogger::Builder::setCrashBackground(bool background) {
  background_ = background;
  return *this;
}

Logger& AppLogger::Builder::build() {
  static std::once_flag once;
  // Exit handlers run in reverse order of registration, so StopAtExit, registered after
  // InitUploads, runs before any handler registered in there.
  std::call_once(once, [] {
    InitUploads();
    std::atexit(&StopAtExit);
  });
  Logger& logger = Instance();
  logger = Logger::Builder::build();
  // Comes last, when the shared logger is already in place for a callback that uses it.
  if (registerCrash_) InstallCrashCapture(callback_, userData_, background_);
  return logger;
}

Logger& AppLogger::get() { return Instance(); }

bool AppLogger::flush(std::uint16_t seconds) { return Instance().flush(seconds); }

// Flushes for up to the given time, then swaps in an empty logger whatever the flush answered.
void AppLogger::finish(std::uint16_t seconds) {
  Instance().flush(seconds);
  Instance() = Logger();
}

}  // namespace tessel
