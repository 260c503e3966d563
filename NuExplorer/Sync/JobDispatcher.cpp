#include "NuExplorer/Sync/JobDispatcher.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "NuExplorer/Sync/SyncLog.h"
#include "OrbAsync/OrbAsyncJobQueue.h"

namespace {

bool DueLater(const auto& a, const auto& b) { return a.due > b.due; }

JobDispatcher::KeyPredicate OfAccount(const std::string& accountId) {
  return [accountId](const JobKey& key) { return key.accountId == accountId; };
}

}  // namespace

JobDispatcher::JobDispatcher()
    : m_jobQueue(std::make_unique<OrbAsync::OrbAsyncJobQueue<JobKey>>(u"JobQueueForJobDispatcher")) {
  m_dispatcherThread = std::jthread([this](std::stop_token stop) { DispatcherThread(stop); });
}

JobDispatcher::~JobDispatcher() {
  // From here on neither the dispatcher thread nor a worker that ends a job
  // hands anything over; the pending jobs are dropped.
  {
    std::lock_guard lock(m_keyQueuesMutex);
    m_stopping = true;
  }
  m_dispatcherThread.request_stop();
  Signal();
  if (m_dispatcherThread.joinable()) m_dispatcherThread.join();
  m_jobQueue->Clear();
  m_jobQueue->WaitIdle();
  OrbLogger(u"Debug").Info("JobDispatcher::~JobDispatcher()");
  m_jobQueue.reset();
}

void JobDispatcher::Add(const JobKey& key, Callback callback, Work work) {
  {
    std::lock_guard lock(m_inboxMutex);
    m_inbox.push_back(DispatcherJob{std::move(callback), std::move(work), key});
  }
  Signal();
}

void JobDispatcher::AddDelayed(const JobKey& key, Callback callback, Work work, std::int64_t seconds) {
  DelayedJob delayed{std::chrono::steady_clock::now() + std::chrono::seconds(seconds),
                     DispatcherJob{std::move(callback), std::move(work), key}};
  {
    std::lock_guard lock(m_delayedMutex);
    m_delayedJobs.push_back(std::move(delayed));
    std::push_heap(m_delayedJobs.begin(), m_delayedJobs.end(), DueLater<DelayedJob, DelayedJob>);
  }
  Signal();
}

void JobDispatcher::DeleteJobs(const std::string& accountId) { DeleteJobs(OfAccount(accountId)); }

void JobDispatcher::DeleteJobs(const KeyPredicate& accepts) {
  // The removed jobs are destroyed after the locks are released.
  std::deque<DispatcherJob> removedInbox;
  std::vector<std::deque<DispatcherJob>> removedQueues;
  std::vector<DelayedJob> removedDelayed;
  {
    std::lock_guard lock(m_inboxMutex);
    std::deque<DispatcherJob> kept;
    for (DispatcherJob& job : m_inbox) (accepts(job.key) ? removedInbox : kept).push_back(std::move(job));
    m_inbox.swap(kept);
  }
  {
    // The queued jobs of the keys go; a handed job is marked cancelled.
    std::lock_guard lock(m_keyQueuesMutex);
    for (auto it = m_keyQueues.begin(); it != m_keyQueues.end();) {
      if (!accepts(it->first)) {
        ++it;
        continue;
      }
      removedQueues.push_back(std::move(it->second.jobs));
      it->second.jobs.clear();
      if (it->second.running.load()) {
        it->second.cancelMark = 1;
        ++it;
      } else {
        it = m_keyQueues.erase(it);
      }
    }
  }
  {
    std::lock_guard lock(m_delayedMutex);
    std::vector<DelayedJob> kept;
    for (DelayedJob& job : m_delayedJobs) (accepts(job.job.key) ? removedDelayed : kept).push_back(std::move(job));
    m_delayedJobs.swap(kept);
    std::make_heap(m_delayedJobs.begin(), m_delayedJobs.end(), DueLater<DelayedJob, DelayedJob>);
  }
}

void JobDispatcher::WaitUntilIdle(const std::string& accountId) { WaitUntilIdle(OfAccount(accountId)); }

void JobDispatcher::WaitUntilIdle(const KeyPredicate& accepts) {
  m_jobQueue->WaitIdleIf(accepts);
  std::vector<DelayedJob> removed;
  std::lock_guard lock(m_delayedMutex);
  std::vector<DelayedJob> kept;
  for (DelayedJob& job : m_delayedJobs) (accepts(job.job.key) ? removed : kept).push_back(std::move(job));
  m_delayedJobs.swap(kept);
  std::make_heap(m_delayedJobs.begin(), m_delayedJobs.end(), DueLater<DelayedJob, DelayedJob>);
}

std::size_t JobDispatcher::DelayedJobCount() {
  std::lock_guard lock(m_delayedMutex);
  return m_delayedJobs.size();
}

bool JobDispatcher::WaitForIdleWaiters(unsigned count, std::chrono::milliseconds timeout) {
  return m_jobQueue->WaitForIdleWaiters(count, timeout);
}

void JobDispatcher::SetBusyObserver(BusyObserver observer) {
  std::lock_guard lock(m_observerMutex);
  m_busyObserver = std::move(observer);
}

void JobDispatcher::CallBusyObserver(bool busy) {
  BusyObserver observer;
  {
    std::lock_guard lock(m_observerMutex);
    observer = m_busyObserver;
  }
  if (observer) observer(busy);
}

void JobDispatcher::Signal() {
  bool wake;
  {
    std::lock_guard lock(m_inboxMutex);
    wake = !m_signalled;  // once set, the dispatcher thread sees it before it waits
    m_signalled = true;
  }
  if (wake) m_wakeup.notify_one();
}

void JobDispatcher::DispatcherThread(std::stop_token stop) {
  while (!stop.stop_requested()) {
    {
      std::lock_guard lock(m_inboxMutex);
      m_signalled = false;
    }
    m_busy = true;
    CallBusyObserver(true);
    MoveDueDelayedJobs();
    HandOverJobs();
    Sleep(stop);
  }
  m_busy = false;
  OrbLogger(u"Debug").Info("JobDispatcher::DispatcherThread Leave");
}

void JobDispatcher::MoveDueDelayedJobs() {
  std::scoped_lock lock(m_delayedMutex, m_inboxMutex);
  const auto now = std::chrono::steady_clock::now();
  while (!m_delayedJobs.empty() && m_delayedJobs.front().due <= now) {
    std::pop_heap(m_delayedJobs.begin(), m_delayedJobs.end(), DueLater<DelayedJob, DelayedJob>);
    m_inbox.push_back(std::move(m_delayedJobs.back().job));
    m_delayedJobs.pop_back();
  }
}

void JobDispatcher::HandOverJobs() {
  // The inbox is emptied inside the key-queue lock, so that DeleteJobs finds
  // every job either in the inbox or in the key queues.
  std::lock_guard keyQueuesLock(m_keyQueuesMutex);
  if (m_stopping) return;
  std::deque<DispatcherJob> taken;
  {
    std::lock_guard lock(m_inboxMutex);
    taken.swap(m_inbox);
  }
  for (DispatcherJob& job : taken) m_keyQueues[job.key].jobs.push_back(std::move(job));

  for (auto it = m_keyQueues.begin(); it != m_keyQueues.end();) {
    KeyQueue& state = it->second;
    if (state.running.load()) {  // its previous job has not finished
      ++it;
      continue;
    }
    if (state.jobs.empty()) {
      it = m_keyQueues.erase(it);
      continue;
    }
    HandOverFront(it->first, state);
    ++it;
  }
}

bool JobDispatcher::HandOverFront(const JobKey& key, KeyQueue& state) {
  DispatcherJob job = std::move(state.jobs.front());
  state.jobs.pop_front();
  state.cancelMark = 0;
  state.running = true;
  ++m_inFlight;
  // The entry, and the key in it, stay until the callback has returned.
  const bool added = m_jobQueue->AddWithCallback(
      key,
      [this, &key, &state, callback = std::move(job.callback)](JobResult result) {
        Finished(key, state, callback, result);
      },
      [this, &key, &state, work = std::move(job.work)] { return Run(key, work, state); });
  if (!added) {  // the worker is stopping: the job is dropped
    --m_inFlight;
    state.running = false;
  }
  return added;
}

bool JobDispatcher::IsIdle() {
  if (m_inFlight.load() != 0) return false;
  std::lock_guard lock(m_keyQueuesMutex);
  return m_keyQueues.empty();
}

void JobDispatcher::Sleep(const std::stop_token& stop) {
  const bool idle = IsIdle();
  std::optional<std::chrono::steady_clock::time_point> due;
  {
    std::lock_guard lock(m_delayedMutex);
    if (!m_delayedJobs.empty()) due = m_delayedJobs.front().due;
  }
  // Whatever happens after the pass began has set m_signalled: a job added,
  // a delayed job added or a handed job ended.
  std::unique_lock lock(m_inboxMutex);
  const auto woken = [&] { return m_signalled || stop.stop_requested(); };
  if (woken()) return;
  if (due) {
    m_wakeup.wait_until(lock, *due, woken);
    return;
  }
  if (idle) {
    SyncLogger().Info("Job queue is empty. so JobDispatcher will be sleep");
    m_busy = false;
    lock.unlock();
    CallBusyObserver(false);
    lock.lock();
  }
  m_wakeup.wait(lock, woken);
}

JobResult JobDispatcher::Run(const JobKey& key, const Work& work, KeyQueue& state) {
  JobResult result = JobResult::Canceled;
  if (state.cancelMark.load() != 1) {
    try {
      result = ToJobResult(work());
    } catch (const std::exception& e) {
      SyncLogger().Warn("Occurred a exception in Job Dispatcher({}): {}", ToString(key), std::string(e.what()));
      result = JobResult::Exception;
    } catch (...) {
      SyncLogger().Warn("Occurred unknown exception in Job Dispatcher({})", ToString(key));
      result = JobResult::Exception;
    }
  }
  // Asked first: a record formatted for nobody would cost the worker more
  // than the job's own bookkeeping.
  if (OrbLogger logger = SyncLogger(); logger.Wants(OrbLog::LogLevel::Debug))
    logger.Write(OrbLog::LogLevel::Debug, "Delete job: {}", key.serverBasePath.native());
  return result;
}

void JobDispatcher::Finished(const JobKey& key, KeyQueue& state, const Callback& callback, JobResult result) {
  try {
    if (callback) callback(key, result);
  } catch (...) {
    // Not reported; the worker goes on.
  }
  // The key's next job goes to the worker at once; without one the entry
  // is left to the dispatcher thread, which erases it.
  {
    std::lock_guard lock(m_keyQueuesMutex);
    if (m_stopping || state.jobs.empty() || !HandOverFront(key, state)) state.running = false;
  }
  if (--m_inFlight == 0) Signal();
}
