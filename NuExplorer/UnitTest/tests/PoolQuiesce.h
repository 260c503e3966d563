// Waits until every callback that a pool has started has returned: one
// marker item per thread, all of them holding a thread at once.
#pragma once

#include <gtest/gtest.h>

#include "NuExplorer/ThreadPool/ThreadPool.h"
#include "testsupport/Gate.h"

namespace unittest_tests {

inline void Quiesce(ThreadPool& pool, int threads) {
  testsupport::Gate markers;
  for (int i = 0; i < threads; ++i) pool.Submit([&markers] { markers.Pass(); });
  ASSERT_TRUE(markers.WaitArrived(threads));
  markers.Open();
  ASSERT_TRUE(markers.WaitPassed(threads));
  pool.Drain();
}

}  // namespace unittest_tests
