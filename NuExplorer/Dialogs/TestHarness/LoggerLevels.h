// The level of every OrbLog logger at once, for the testers' logging switch.
#pragma once

#include <cstdint>

// Each logger's level changes by one atomic store; other threads keep logging.
void SetEveryLoggerLevel(std::int32_t level);
