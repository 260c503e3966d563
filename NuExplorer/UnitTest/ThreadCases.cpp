/*
 * Exercises the thread pool in three ways: many equal items timed against the parallel algorithm,
 * one job nobody waits for, and pending results kept in the cache. The first and last cases wait
 * through AsyncTask::Get and report the elapsed time; the middle one returns while its job may
 * still be running.
 */
#include <algorithm>
#include <chrono>
#include <execution>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include "NuExplorer/ThreadPool/SharedThreadPool.h"
#include "NuExplorer/UnitTest/BuiltInCases.h"
#include "NuExplorer/UnitTest/OrbLruCache.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Sync/ThreadId.h"
#include "Platform/Sync/Wait.h"

namespace UnitTest {

namespace {

std::int64_t MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

template <class Id>
std::size_t DistinctCount(std::vector<Id> ids) {
  // Sorted first because unique drops only neighbouring duplicates: 7, 3, 7 becomes 3, 7, 7 and
  // counts as 2. The vector is a copy, so the caller's order stays.
  std::sort(ids.begin(), ids.end());
  return static_cast<std::size_t>(std::unique(ids.begin(), ids.end()) - ids.begin());
}

}  // namespace

// 320 one-second items through the pool's task handles, then through the
// parallel algorithm: how many threads each spread them on, and how long.
std::u16string AsyncCallCase() {
  constexpr int kItems = 320;
  OrbLogger(u"Debug").Info("OrbThread::AsyncCall 테스트 시작");
  auto start = std::chrono::steady_clock::now();
  std::vector<OrbThread::AsyncTask> slots;
  slots.reserve(kItems);
  for (int i = 0; i < kItems; ++i) {
    // AsyncCall takes the environment by value, so clearing the cleanup group there leaves the
    // shared one as it is.
    slots.push_back(OrbThread::AsyncCall(GetSharedThreadPool().m_environment, [] {
      Sleep(1000);
      return static_cast<std::int32_t>(GetCurrentThreadId());
    }));
  }
  std::vector<std::int32_t> pooled;
  // Waits in submission order; the total still ends with the slowest item. With 32 threads, 320
  // one-second items need about 10 seconds. A task that could not be submitted adds a 0, which
  // counts as one more thread id.
  for (auto& task : slots) pooled.push_back(task.Get());
  const std::int64_t pooledMs = MillisecondsSince(start);

  start = std::chrono::steady_clock::now();
  std::vector<int> numbers(kItems);
  std::iota(numbers.begin(), numbers.end(), 0);
  std::vector<std::thread::id> parallel(kItems);
  std::for_each(std::execution::par, numbers.begin(), numbers.end(), [&parallel](int i) {
    Sleep(1000);
    // Each item writes only its own element of a vector sized beforehand, so the threads need no
    // lock.
    parallel[static_cast<std::size_t>(i)] = std::this_thread::get_id();
  });
  const std::int64_t parallelMs = MillisecondsSince(start);

  return ToString<std::u16string>(
      fmt::format("ASyncCall Thread Count: {}({}ms), std::execution::par Thread Count: {}({}ms)",
                  DistinctCount(pooled), pooledMs, DistinctCount(parallel), parallelMs));
}

std::u16string FireAndForgetCase() {
  auto message = std::make_unique<std::u16string>(u"Fire and Forget");
  // The closure owns the text, which therefore outlives this function. A shared_ptr also keeps the
  // closure copyable, which a captured unique_ptr would not.
  GetSharedThreadPool().Submit([cell = std::shared_ptr<std::u16string>(std::move(message))] {
    const std::u16string text = *cell;
    OrbLogger(u"Debug").Info("Wait 5 seconds");
    Sleep(5000);
    OrbLogger(u"Debug").Info("Message: {}", text);
  });
  return u"Test done";
}

std::u16string LruCacheCase() {
  const auto start = std::chrono::steady_clock::now();
  OrbLruCache cache;
  TP_CALLBACK_ENVIRON& shared = GetSharedThreadPool().m_environment;
  cache.Put(1, OrbThread::AsyncCall(shared, [] {
              Sleep(5000);
              return 1;
            }));
  cache.Put(2, OrbThread::AsyncCall(shared, [] {
              Sleep(3000);
              return 4;
            }));
  cache.Put(3, 9);
  // The first Take waits about five seconds and logs 1; it also removes the key, so the second
  // logs -1. If the pool ran both tasks side by side, task 2 is done by then and gives 4 at once.
  // Key 3 holds a ready 9, and key 4 was never put, so its fallback 16 is logged.
  OrbLogger(u"Debug").Info("1 * 1 = {}", cache.Take(1).value_or(-1));
  OrbLogger(u"Debug").Info("1 * 1 = {}", cache.Take(1).value_or(-1));
  OrbLogger(u"Debug").Info("2 * 2 = {}", cache.Take(2).value_or(-1));
  OrbLogger(u"Debug").Info("3 * 3 = {}", cache.Take(3).value_or(-1));
  OrbLogger(u"Debug").Info("4 * 4 = {}", cache.Take(4).value_or(16));
  // The text is made before the cache is destroyed, so joining its disposer is not in the time.
  return ToString<std::u16string>(fmt::format("Test Done({}ms)", MillisecondsSince(start)));
}

}  // namespace UnitTest
