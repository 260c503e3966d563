/*
 * The function-local static makes racing first callers share a single construction.
 */
#include "NuExplorer/ThreadPool/SharedThreadPool.h"

ThreadPool& GetSharedThreadPool() {
  static ThreadPool pool(16);
  return pool;
}
