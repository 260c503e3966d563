#include "NuExplorer/ThreadPool/ThreadPool.h"

ThreadPool& GetProgramThreadPool() {
  static ThreadPool pool(16);
  return pool;
}

namespace {
// Built while the program loads, whether or not anything used it then.
[[maybe_unused]] ThreadPool& g_builtAtLoad = GetProgramThreadPool();
}  // namespace
