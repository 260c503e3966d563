/*
 * The public face of a logger: the builder collects settings and the logger forwards each call to
 * its LoggerCore. A logger without a core is valid and ignores what it is given, which lets
 * callers log before set-up or after shutdown without checks.
 */
#include "Platform/Tessel/LoggerCore.h"
#include "Platform/Tessel/Tessel.h"

namespace tessel {

Logger::Builder::Builder(std::string collectorHost, std::string projectKey, std::string version)
    : collectorHost_(std::move(collectorHost)), projectKey_(std::move(projectKey)), version_(std::move(version)) {}

Logger::Builder& Logger::Builder::addAttribute(std::string name, std::string value) {
  // Adding a name again replaces its earlier value.
  attributes_[std::move(name)] = std::move(value);
  return *this;
}

Logger::Builder& Logger::Builder::setLogRootPath(std::string path) {
  logRoot_ = std::move(path);
  return *this;
}

Logger::Builder& Logger::Builder::setUserId(std::string userId) {
  userId_ = std::move(userId);
  return *this;
}

Logger::Builder& Logger::Builder::enableConsoleLogs() {
  console_ = true;
  return *this;
}

Logger::Builder& Logger::Builder::enableDebugMode() {
  debug_ = true;
  return *this;
}

Logger::Builder& Logger::Builder::setSpoolLimit(std::size_t bytes) {
  spoolLimit_ = bytes;
  return *this;
}

Logger::Builder& Logger::Builder::setProxy(std::string proxyUrl) {
  proxy_ = std::move(proxyUrl);
  return *this;
}

// The core copies from a const builder, so the builder keeps its settings and can build again.
Logger Logger::Builder::build() { return Logger(LoggerCore::Create(*this)); }

void Logger::d(const std::string& message, const Attributes& attributes) {
  if (core_) core_->Log(Level::Debug, message, attributes);
}
void Logger::i(const std::string& message, const Attributes& attributes) {
  if (core_) core_->Log(Level::Info, message, attributes);
}
void Logger::i(const std::string& message) {
  if (core_) core_->Log(Level::Info, message, {});
}
void Logger::w(const std::string& message, const Attributes& attributes) {
  if (core_) core_->Log(Level::Warn, message, attributes);
}
void Logger::e(const std::string& message, const Attributes& attributes) {
  if (core_) core_->Log(Level::Error, message, attributes);
}
void Logger::f(const std::string& message, const Attributes& attributes) {
  if (core_) core_->Log(Level::Fatal, message, attributes);
}

// Affects later records only: a record takes its attributes when it is logged.
void Logger::addAttribute(const std::string& name, const std::string& value) {
  if (core_) core_->AddAttribute(name, value);
}

void Logger::setUserId(const std::string& userId) {
  if (core_) core_->SetUserId(userId);
}

// Uses the TESSEL_LOG_ scale, on which records with a higher value than the level are dropped.
void Logger::setLogLevel(int level) {
  if (core_) core_->SetLogLevel(level);
}

// Without a core nothing is pending, so the flush succeeds at once. Otherwise the answer is true
// only if the records present at the call have left the spool in time.
bool Logger::flush(std::uint16_t seconds) {
  return !core_ || core_->Flush(std::chrono::seconds(seconds));
}

}  // namespace tessel
