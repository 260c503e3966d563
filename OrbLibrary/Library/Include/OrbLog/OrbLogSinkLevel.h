// A sink's minimum level, read and changed atomically: the level may be
// switched while other threads log.
#pragma once

#include <cstdint>

#include "OrbLog/OrbLog.h"

namespace OrbLog {

std::int32_t GetSinkLevel(const OrbLoggerInterface& sink);
// The previous level.
std::int32_t ExchangeSinkLevel(OrbLoggerInterface& sink, std::int32_t level);
// Every sink of the registry at `level`.
void SetEverySinkLevel(OrbLogSinks& sinks, std::int32_t level);

}  // namespace OrbLog
