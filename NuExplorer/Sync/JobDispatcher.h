// Runs every job of the sync engine on one worker thread: at most one job at
// a time, jobs of equal keys in the order they were added, and every job
// handed to the worker ends with exactly one call of its callback (also when
// its work threw or its key was cancelled before it started). Only the
// destruction of the dispatcher drops such a job without a call.
//
// Threads: the callers of Add, AddDelayed, DeleteJobs and SetBusyObserver;
// the dispatcher thread, which sorts added jobs by key and hands the first
// of each key to the worker; the worker of "JobQueueForJobDispatcher",
// which runs every work and every callback and, after a callback, hands over
// the next job of that key. The dispatcher thread sleeps until a job is
// added, a delayed job is due or the last handed job has ended.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "NuExplorer/Sync/JobKey.h"

namespace OrbAsync {
template <class Key>
class OrbAsyncJobQueue;
}

class JobDispatcher {
 public:
  using Callback = std::function<void(const JobKey&, JobResult)>;
  using Work = std::function<JobProgress()>;
  using KeyPredicate = std::function<bool(const JobKey&)>;
  using BusyObserver = std::function<void(bool)>;

  // Starts the worker and the dispatcher thread (std::system_error when a
  // thread cannot be started; nothing is left running then).
  JobDispatcher();
  // Drops the jobs that have not started, waits for the running one (its
  // callback included) and stops both threads.
  ~JobDispatcher();
  JobDispatcher(const JobDispatcher&) = delete;
  JobDispatcher& operator=(const JobDispatcher&) = delete;

  void Add(const JobKey& key, Callback callback, Work work);
  // Runs once the steady clock has passed now plus the seconds.
  void AddDelayed(const JobKey& key, Callback callback, Work work, std::int64_t seconds);

  // Drops the queued and delayed jobs of the keys (without their
  // callbacks); a job handed to the worker and not started ends Canceled, a
  // running one with the result of its work.
  void DeleteJobs(const std::string& accountId);
  void DeleteJobs(const KeyPredicate& accepts);
  // Until no job of the keys waits in or runs on the worker, its callback
  // included; then drops the delayed jobs of the keys that a callback added.
  void WaitUntilIdle(const std::string& accountId);
  void WaitUntilIdle(const KeyPredicate& accepts);

  // Told true at the start of every pass of the dispatcher thread and false
  // when it goes to sleep with nothing left to run; called on the
  // dispatcher thread, no lock of the dispatcher held.
  void SetBusyObserver(BusyObserver observer);
  bool IsBusy() const { return m_busy.load(); }
  // Delayed jobs not yet due.
  std::size_t DelayedJobCount();
  // For a test that waits for a state before it acts: until that many
  // callers wait in WaitUntilIdle; false at the time-out.
  bool WaitForIdleWaiters(unsigned count, std::chrono::milliseconds timeout);

 private:
  struct DispatcherJob {
    Callback callback;
    Work work;
    JobKey key;
  };
  struct DelayedJob {
    std::chrono::steady_clock::time_point due;
    DispatcherJob job;
  };
  // The jobs of one key not yet handed over, and the state of the one that
  // is: an entry whose job runs is never erased, so that the worker reaches
  // it without a lookup.
  struct KeyQueue {
    std::deque<DispatcherJob> jobs;
    std::atomic<bool> running{false};       // handed over and not finished
    std::atomic<std::int32_t> cancelMark{0};  // 1: the handed job is cancelled
  };

  void DispatcherThread(std::stop_token stop);
  void MoveDueDelayedJobs();
  void HandOverJobs();
  bool IsIdle();
  void Sleep(const std::stop_token& stop);
  JobResult Run(const JobKey& key, const Work& work, KeyQueue& state);
  // Under m_keyQueuesMutex: hands the key's first job to the worker; false
  // when the worker refused it.
  bool HandOverFront(const JobKey& key, KeyQueue& state);
  void Finished(const JobKey& key, KeyQueue& state, const Callback& callback, JobResult result);
  void CallBusyObserver(bool busy);
  // Wakes the dispatcher thread for another pass.
  void Signal();

  std::condition_variable m_wakeup;
  std::deque<DispatcherJob> m_inbox;
  std::mutex m_inboxMutex;
  bool m_signalled = false;  // under m_inboxMutex: something happened since the pass began
  std::atomic<bool> m_busy{false};
  std::vector<DelayedJob> m_delayedJobs;  // a min-heap on due
  std::recursive_mutex m_delayedMutex;
  BusyObserver m_busyObserver;
  std::recursive_mutex m_observerMutex;
  std::recursive_mutex m_keyQueuesMutex;
  std::map<JobKey, KeyQueue> m_keyQueues;
  bool m_stopping = false;  // under m_keyQueuesMutex
  // Jobs handed to the worker whose callback has not returned.
  std::atomic<std::int64_t> m_inFlight{0};
  std::unique_ptr<OrbAsync::OrbAsyncJobQueue<JobKey>> m_jobQueue;
  std::jthread m_dispatcherThread;
};
