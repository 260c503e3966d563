// The OrbLog sink that writes records into the legacy log, so that both
// logging pipelines end in one file.
#pragma once

#include "OrbLog/OrbLog.h"

// Every level writes "[<file name>:<line>][<tag>]<message>" under the legacy
// tag "OrbLog" while the legacy log is on; the level is not passed on.
class OrbCommonLogForOrbLog : public OrbLog::OrbLoggerInterface {
 public:
  using OrbLoggerInterface::OrbLoggerInterface;

  void Trace(std::u16string_view tag, std::u16string_view message, const std::source_location& location) override;
  void Debug(std::u16string_view tag, std::u16string_view message, const std::source_location& location) override;
  void Info(std::u16string_view tag, std::u16string_view message, const std::source_location& location) override;
  void Warn(std::u16string_view tag, std::u16string_view message, const std::source_location& location) override;
  void Error(std::u16string_view tag, std::u16string_view message, const std::source_location& location) override;
  void Critical(std::u16string_view tag, std::u16string_view message,
                const std::source_location& location) override;
  void Flush() override {}
};
