// The process-wide pool of 16 threads for short background work.
#pragma once

#include "NuExplorer/ThreadPool/ThreadPool.h"

// Built on the first call; at exit it is closed without waiting, so work
// still queued then is abandoned.
ThreadPool& GetSharedThreadPool();
