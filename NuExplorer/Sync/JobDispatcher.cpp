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
  // The dispatcher thread ends first, so that it hands nothing over while
  // the worker's pending jobs are dropped.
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
    std::lock_guard lock(m_keyQueuesMutex);
    for (auto it = m_keyQueues.begin(); it != m_keyQueues.end();) {
      if (accepts(it->first)) {
        removedQueues.push_back(std::move(it->second));
        it = m_keyQueues.erase(it);
      } else {
        ++it;
      }
    }
  }
  {
    std::lock_guard lock(m_cancelMarksMutex);
    for (auto& [key, mark] : m_cancelMarks)
      if (accepts(key)) mark = 1;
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
  {
    std::lock_guard lock(m_inboxMutex);
    m_signalled = true;
  }
  m_wakeup.notify_one();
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
  std::lock_guard lock(m_runningKeysMutex);
  m_runningKeys.clear();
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
  std::deque<DispatcherJob> taken;
  {
    std::lock_guard lock(m_inboxMutex);
    taken.swap(m_inbox);
  }
  for (DispatcherJob& job : taken) m_keyQueues[job.key].push_back(std::move(job));
  std::erase_if(m_keyQueues, [](const auto& entry) { return entry.second.empty(); });

  for (auto& [key, jobs] : m_keyQueues) {
    {
      std::lock_guard lock(m_runningKeysMutex);
      if (!m_runningKeys.insert(key).second) continue;  // its previous job has not finished
    }
    DispatcherJob job = std::move(jobs.front());
    jobs.pop_front();
    {
      std::lock_guard lock(m_cancelMarksMutex);
      m_cancelMarks.try_emplace(key, 0);
    }
    ++m_inFlight;
    const bool added = m_jobQueue->AddWithCallback(
        key, [this, key, callback = std::move(job.callback)](JobResult result) { Finished(key, callback, result); },
        [this, key, work = std::move(job.work)] { return Run(key, work); });
    if (!added) {  // the worker is stopping: the job is dropped
      --m_inFlight;
      std::scoped_lock lock(m_cancelMarksMutex, m_runningKeysMutex);
      m_cancelMarks.erase(key);
      m_runningKeys.erase(key);
    }
  }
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

JobResult JobDispatcher::Run(const JobKey& key, const Work& work) {
  bool cancelled;
  {
    std::lock_guard lock(m_cancelMarksMutex);
    auto it = m_cancelMarks.find(key);
    cancelled = it != m_cancelMarks.end() && it->second == 1;
  }
  JobResult result = JobResult::Canceled;
  if (!cancelled) {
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
  {
    std::lock_guard lock(m_cancelMarksMutex);
    m_cancelMarks.erase(key);
  }
  {
    std::lock_guard lock(m_runningKeysMutex);
    m_runningKeys.erase(key);
  }
  SyncLogger().Write(OrbLog::LogLevel::Debug, "Delete job: {}", key.serverBasePath.native());
  return result;
}

void JobDispatcher::Finished(const JobKey& key, const Callback& callback, JobResult result) {
  try {
    if (callback) callback(key, result);
  } catch (...) {
    // Not reported; the worker goes on.
  }
  --m_inFlight;
  Signal();
}
