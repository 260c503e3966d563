// The process-wide rate limit of detailed cost logs: at most 60 in a 60 s
// window; the 61st starts 600 s of silence.
#pragma once

#include <cstdint>

bool ShouldLogCostWarning();
// The system clock (HttpClock) in microseconds since 1970, whole seconds.
std::int64_t NowMicroseconds();
// Forgets the window; for tests.
void ResetCostLogLimit();
