/*
 * Defines the process-wide quit flag, 0 before any code runs.
 */
#include "NuCommon/AppRunState.h"

std::atomic<int> AppIsTerminated{0};
