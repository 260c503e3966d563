/*
 * Walks the global logger list, giving each logger the level converted to spdlog's scale.
 */
#include "NuExplorer/Dialogs/TestHarness/LoggerLevels.h"

#include "OrbLog/OrbLogLoggers.h"

void SetEveryLoggerLevel(std::int32_t level) {
  for (const auto& logger : g_orbLogLoggers) logger->set_level(OrbLog::ToSpdlogLevel(level));
}
