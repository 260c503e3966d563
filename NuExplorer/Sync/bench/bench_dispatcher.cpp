// bench_dispatcher: 100,000 empty jobs over 100 keys through the job
// dispatcher, against the same jobs put straight on a keyed job queue, in
// the same run: wall time from the first add until the last callback. Three
// runs each; the target is met when the dispatcher's median is at most 1.5
// times the queue's. Each run's process CPU time is printed beside it.
//
// Usage: bench_dispatcher [jobs] [keys]
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "NuExplorer/Sync/JobDispatcher.h"
#include "OrbAsync/OrbAsyncJobQueue.h"
#include "testsupport/BenchStats.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Wall and CPU seconds of one run.
struct Figures {
  double wall = 0;
  double cpu = 0;
};

Figures Since(Clock::time_point start, double cpu) {
  return {std::chrono::duration<double>(Clock::now() - start).count(), CpuSeconds() - cpu};
}

std::vector<JobKey> MakeKeys(int count) {
  std::vector<JobKey> keys;
  for (int i = 0; i < count; ++i) {
    JobKey key;
    key.accountId = "account";
    key.localBasePath = u"C:\\Sync\\" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                        std::u16string(i / 26 + 1, u'x');
    key.serverBasePath = u"\\My Drive\\pair";
    keys.push_back(key);
  }
  return keys;
}

// Counts callbacks and wakes the waiter on the last.
class Countdown {
 public:
  explicit Countdown(int n) : m_left(n) {}
  void Done() {
    if (--m_left == 0) {
      std::lock_guard lock(m_mutex);
      m_changed.notify_all();
    }
  }
  void Wait() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_left.load() == 0; });
  }

 private:
  std::atomic<int> m_left;
  std::mutex m_mutex;
  std::condition_variable m_changed;
};

Figures RunDispatcher(const std::vector<JobKey>& keys, int jobs) {
  JobDispatcher dispatcher;
  Countdown countdown(jobs);
  const auto start = Clock::now();
  const double cpu = CpuSeconds();
  for (int i = 0; i < jobs; ++i)
    dispatcher.Add(keys[i % keys.size()], [&](const JobKey&, JobResult) { countdown.Done(); },
                   [] { return JobProgress::Completed; });
  countdown.Wait();
  return Since(start, cpu);
}

Figures RunQueue(const std::vector<JobKey>& keys, int jobs) {
  OrbAsync::OrbAsyncJobQueue<JobKey> queue(u"JobQueueForJobDispatcher");
  Countdown countdown(jobs);
  const auto start = Clock::now();
  const double cpu = CpuSeconds();
  for (int i = 0; i < jobs; ++i)
    queue.AddWithCallback(keys[i % keys.size()], [&](JobProgress) { countdown.Done(); },
                          [] { return JobProgress::Completed; });
  countdown.Wait();
  return Since(start, cpu);
}

using testsupport::Median;

}  // namespace

int main(int argc, char** argv) {
  const int jobs = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int keyCount = argc > 2 ? std::atoi(argv[2]) : 100;
  const std::vector<JobKey> keys = MakeKeys(keyCount);
  std::vector<double> dispatcher, queue;
  for (int run = 0; run < 3; ++run) {
    const Figures q = RunQueue(keys, jobs);
    const Figures d = RunDispatcher(keys, jobs);
    std::printf("run %d: queue %.3f s (%.3f s CPU), dispatcher %.3f s (%.3f s CPU)\n", run + 1, q.wall, q.cpu, d.wall,
                d.cpu);
    queue.push_back(q.wall);
    dispatcher.push_back(d.wall);
  }
  const double d = Median(dispatcher), q = Median(queue);
  std::printf("%d jobs over %d keys: dispatcher %.3f s, queue %.3f s, ratio %.2f (target <= 1.50)\n", jobs, keyCount,
              d, q, d / q);
  return d <= 1.5 * q ? 0 : 1;
}
