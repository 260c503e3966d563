// The OrbLog sink that forwards records to the log SDK's application
// logger, and that logger, built on first use.
#pragma once

#include "OrbLog/OrbLog.h"

namespace tessel {
class Logger;
}

// The application logger: built once (BuildAppLogger) on the first call,
// from any thread.
tessel::Logger& GetAppLogger();

// Builds the application logger: collector host, project key and installed
// version; the log root under the local application data; crash capture in
// the background with CreateCrashDump; the attributes "HostName",
// "DeviceID", "WinUserName" (Base64) and "brand"; and the proxy in effect
// when the global settings use one.
void BuildAppLogger();

// Each record goes to the SDK at its level (TRACE and DEBUG as debug,
// CRITICAL as fatal) with the attributes "Tag" and "SourceLocation".
class TesselLoggerForOrbLog : public OrbLog::OrbLoggerInterface {
 public:
  using OrbLoggerInterface::OrbLoggerInterface;

  void Trace(std::u16string_view tag, std::u16string_view message, const std::source_location& location) override;
  void Debug(std::u16string_view tag, std::u16string_view message, const std::source_location& location) override;
  void Info(std::u16string_view tag, std::u16string_view message, const std::source_location& location) override;
  void Warn(std::u16string_view tag, std::u16string_view message, const std::source_location& location) override;
  void Error(std::u16string_view tag, std::u16string_view message, const std::source_location& location) override;
  void Critical(std::u16string_view tag, std::u16string_view message,
                const std::source_location& location) override;
  // Uploads what is spooled, waiting up to 3 s.
  void Flush() override;
};
