/*
 * Defines the program-wide thread pool, constructed with 16 during static initialisation.
 */
#include "NuExplorer/ThreadPool.h"

ThreadPool g_programThreadPool(16);
