/*
 * Forwards OrbLog records to the application logger of the log SDK. Each level method converts the
 * message to UTF-8, turns tag and source location into attributes and calls the SDK method for its
 * level. The logger is fetched through GetAppLogger on every record, so the first record builds it
 * if nothing did so earlier.
 */
#include "NuExplorer/Logging/TesselLoggerForOrbLog.h"

#include "Platform/Tessel/Tessel.h"

void TesselLoggerForOrbLog::Trace(std::u16string_view tag, std::u16string_view message,
                                  const std::source_location& location) {
  // The SDK call is the same as in Debug, so the two levels cannot be told apart in the collected
  // records.
  GetAppLogger().d(ToUtf8Text(message), MakeTesselAttributes(tag, location));
}
void TesselLoggerForOrbLog::Debug(std::u16string_view tag, std::u16string_view message,
                                  const std::source_location& location) {
  GetAppLogger().d(ToUtf8Text(message), MakeTesselAttributes(tag, location));
}
void TesselLoggerForOrbLog::Info(std::u16string_view tag, std::u16string_view message,
                                 const std::source_location& location) {
  GetAppLogger().i(ToUtf8Text(message), MakeTesselAttributes(tag, location));
}
void TesselLoggerForOrbLog::Warn(std::u16string_view tag, std::u16string_view message,
                                 const std::source_location& location) {
  GetAppLogger().w(ToUtf8Text(message), MakeTesselAttributes(tag, location));
}
void TesselLoggerForOrbLog::Error(std::u16string_view tag, std::u16string_view message,
                                  const std::source_location& location) {
  GetAppLogger().e(ToUtf8Text(message), MakeTesselAttributes(tag, location));
}
void TesselLoggerForOrbLog::Critical(std::u16string_view tag, std::u16string_view message,
                                     const std::source_location& location) {
  GetAppLogger().f(ToUtf8Text(message), MakeTesselAttributes(tag, location));
}
// A static call that does not go through GetAppLogger, so flushing does not itself trigger the
// building of the logger.
void TesselLoggerForOrbLog::Flush() { tessel::AppLogger::flush(3); }
