// A job queue with one worker thread that runs its jobs one at a time, in the
// order they were accepted.
//
// OrbAsyncJobQueue<NoKeyTag> is the plain form; OrbAsyncJobQueue<Key> (Key
// ordered by operator< and copyable) also counts, per key, the jobs pending
// and the jobs running. A job that throws is reported to the queue's
// exception handler, never to the caller; the default handler writes a WARN
// record with tag "OrbLibrary". The queue owns a job from the moment Add
// accepts it; a job that never runs (Clear) is destroyed unrun.
//
// Destruction refuses new jobs, then runs every job still pending before the
// worker is joined. A job must not wait for its own queue (WaitIdle).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <iterator>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace OrbAsync {

struct NoKeyTag {};

using ExceptionHandler = std::function<void(const std::exception&)>;

// The default handler: one WARN record, tag "OrbLibrary", with the
// exception's text and the current call stack.
void ReportJobException(const std::exception& exception);

namespace Detail {

// A deferred call of the job (and then of its callback); it runs on the
// thread that collects the future, which rethrows what the job threw.
template <class F, class... Args>
std::future<void> MakeTask(F&& job, Args&&... args) {
  return std::async(
      std::launch::deferred,
      [job = std::forward<F>(job), arguments = std::make_tuple(std::forward<Args>(args)...)]() mutable {
        std::apply(job, std::move(arguments));
      });
}

template <class C, class F, class... Args>
std::future<void> MakeTaskWithCallback(C&& callback, F&& job, Args&&... args) {
  return std::async(std::launch::deferred,
                    [callback = std::forward<C>(callback), job = std::forward<F>(job),
                     arguments = std::make_tuple(std::forward<Args>(args)...)]() mutable {
                      using Result = decltype(std::apply(job, std::move(arguments)));
                      if constexpr (std::is_void_v<Result>) {
                        std::apply(job, std::move(arguments));
                        callback();
                      } else {
                        callback(std::apply(job, std::move(arguments)));
                      }
                    });
}

// What both forms share: name, enabled flag, handler, signals and worker.
class QueueCore {
 public:
  explicit QueueCore(std::u16string name) : m_name(std::move(name)), m_handler(&ReportJobException) {}

  const std::u16string& Name() const { return m_name; }
  // Answers the previous state.
  bool SetEnabled(bool enabled) {
    const bool was = m_enabled.exchange(enabled);
    NoteStateChanged();
    return was;
  }
  bool IsEnabled() const { return m_enabled.load(); }
  // Replaces the handler; an empty one restores the default.
  void SetExceptionHandler(ExceptionHandler handler) {
    std::lock_guard guard(m_handlerLock);
    m_handler = handler ? std::move(handler) : ExceptionHandler(&ReportJobException);
  }
  // For a test that waits for a state before it acts: until `count` callers
  // are blocked in WaitIdle, or until the queue refuses jobs (a destructor
  // has begun); false at the time-out.
  bool WaitForIdleWaiters(unsigned count, std::chrono::milliseconds timeout) {
    std::unique_lock guard(m_queueLock);
    return m_stateChanged.wait_for(guard, timeout, [&] { return m_idleWaiters >= count; });
  }
  bool WaitForDisabled(std::chrono::milliseconds timeout) {
    std::unique_lock guard(m_queueLock);
    return m_stateChanged.wait_for(guard, timeout, [&] { return !m_enabled.load(); });
  }

 protected:
  // WaitIdle's wait, under the queue lock, until `idle` holds.
  template <class Idle>
  void WaitUntilIdle(std::unique_lock<std::mutex>& lock, Idle idle) {
    ++m_idleWaiters;
    m_stateChanged.notify_all();
    m_idle.wait(lock, idle);
    --m_idleWaiters;
  }

  // Collects a task's future, reporting what the job threw.
  void RunTask(std::future<void>& task) {
    try {
      task.get();
    } catch (const std::exception& e) {
      std::lock_guard guard(m_handlerLock);
      m_handler(e);
    } catch (...) {
      std::lock_guard guard(m_handlerLock);
      m_handler(std::runtime_error("Unknown Exception!"));
    }
  }

  template <class Body>
  void StartWorker(Body body) {
    // std::system_error (resource unavailable) when no thread can be made.
    m_workers.emplace_back(std::move(body));
  }

  // Refuses new jobs, lets the workers finish what is pending and joins them.
  void StopWorkers() {
    m_enabled.exchange(false);
    NoteStateChanged();
    {
      std::lock_guard guard(m_queueLock);
      for (std::jthread& worker : m_workers) worker.request_stop();
    }
    m_work.notify_all();
    for (std::jthread& worker : m_workers)
      if (worker.joinable()) worker.join();
  }

  void NoteStateChanged() {
    { std::lock_guard guard(m_queueLock); }
    m_stateChanged.notify_all();
  }

  std::u16string m_name;
  std::mutex m_queueLock;
  std::recursive_mutex m_handlerLock;
  ExceptionHandler m_handler;
  std::condition_variable m_work;
  std::condition_variable m_idle;
  std::condition_variable m_stateChanged;  // waiters' count, enabled flag
  unsigned m_idleWaiters = 0;  // under m_queueLock
  std::atomic<bool> m_enabled{true};
  std::list<std::jthread> m_workers;
};

}  // namespace Detail

// The keyed form.
template <class Key = NoKeyTag>
class OrbAsyncJobQueue : public Detail::QueueCore {
  // The pending jobs of each key. The entry of a key stays while a job of
  // it is pending or running, so that the jobs reach their key's count
  // without a lookup.
  using Counts = std::map<Key, unsigned>;
  struct Entry {
    std::future<void> task;
    typename Counts::iterator count;
  };

 public:
  explicit OrbAsyncJobQueue(std::u16string name) : QueueCore(std::move(name)) {
    StartWorker([this](std::stop_token stop) { Work(stop); });
  }
  ~OrbAsyncJobQueue() { StopWorkers(); }
  OrbAsyncJobQueue(const OrbAsyncJobQueue&) = delete;
  OrbAsyncJobQueue& operator=(const OrbAsyncJobQueue&) = delete;

  // Queues job(args...) under the key; its result goes to callback (called
  // with no argument for a job without result, never when the job throws).
  // False, without queueing, while the queue is disabled.
  template <class C, class F, class... Args>
  bool AddWithCallback(const Key& key, C&& callback, F&& job, Args&&... args) {
    if (!m_enabled.load()) return false;
    std::future<void> task =
        Detail::MakeTaskWithCallback(std::forward<C>(callback), std::forward<F>(job), std::forward<Args>(args)...);
    {
      std::lock_guard guard(m_queueLock);
      // A job that queues the next one of its own key (the common case of a
      // dispatcher on top) finds the entry without a lookup.
      const typename Counts::iterator count = m_running && IsSameKey((*m_running)->first, key)
                                                  ? *m_running
                                                  : m_counts.try_emplace(key, 0u).first;
      ++count->second;
      m_pending.push_back(Entry{std::move(task), count});
    }
    m_work.notify_one();
    return true;
  }

  // Drops every pending job unrun; the running one is left alone.
  void Clear() {
    std::list<Entry> dropped;
    {
      std::lock_guard guard(m_queueLock);
      dropped.swap(m_pending);
      for (auto it = m_counts.begin(); it != m_counts.end();) it = DropCount(it);
    }
  }

  // Waits until no job of any key is pending or running.
  void WaitIdle() {
    m_work.notify_all();
    std::unique_lock lock(m_queueLock);
    WaitUntilIdle(lock, [&] { return m_pending.empty() && !m_running; });
  }

  // Drops, unrun, the pending jobs of the key (of every key the predicate
  // accepts); a running job is left alone.
  void RemoveQueued(const Key& key) {
    RemoveQueuedIf([&](const Key& k) { return IsSameKey(k, key); });
  }
  template <class Pred>
  void RemoveQueuedIf(Pred accepts) {
    std::list<Entry> dropped;
    {
      std::lock_guard guard(m_queueLock);
      for (auto it = m_pending.begin(); it != m_pending.end();) {
        auto next = std::next(it);
        if (accepts(it->count->first)) dropped.splice(dropped.end(), m_pending, it);
        it = next;
      }
      for (auto it = m_counts.begin(); it != m_counts.end();)
        it = accepts(it->first) ? DropCount(it) : std::next(it);
    }
    m_idle.notify_all();
  }

  // Waits until the key (no key the predicate accepts) has a pending or a
  // running job. The worker signals each key that becomes idle.
  void WaitIdle(const Key& key) {
    WaitIdleIf([&](const Key& k) { return IsSameKey(k, key); });
  }
  template <class Pred>
  void WaitIdleIf(Pred accepts) {
    m_work.notify_all();
    std::unique_lock lock(m_queueLock);
    WaitUntilIdle(lock, [&] {
      if (m_running && accepts((*m_running)->first)) return false;
      for (const auto& entry : m_counts)
        if (entry.second > 0 && accepts(entry.first)) return false;
      return true;
    });
  }

  // Jobs of the key now pending, and now running.
  unsigned PendingCount(const Key& key) {
    std::lock_guard guard(m_queueLock);
    auto it = m_counts.find(key);
    return it == m_counts.end() ? 0 : it->second;
  }
  unsigned RunningCount(const Key& key) {
    std::lock_guard guard(m_queueLock);
    if (!m_running) return 0;
    return IsSameKey((*m_running)->first, key) ? 1 : 0;
  }

 private:
  static bool IsSameKey(const Key& a, const Key& b) { return !(a < b) && !(b < a); }

  // Under the lock: empties the count; the entry goes unless its job runs.
  typename Counts::iterator DropCount(typename Counts::iterator it) {
    it->second = 0;
    if (m_running && *m_running == it) return std::next(it);
    return m_counts.erase(it);
  }

  void Work(std::stop_token stop) {
    std::unique_lock lock(m_queueLock);
    for (;;) {
      if (!m_pending.empty()) {
        Entry entry = std::move(m_pending.front());
        m_pending.pop_front();
        --entry.count->second;
        m_running = entry.count;
        lock.unlock();
        RunTask(entry.task);
        entry.task = std::future<void>();  // the job's captures go before the lock is taken
        lock.lock();
        m_running.reset();
        if (entry.count->second == 0) {  // the key is idle
          m_counts.erase(entry.count);
          m_idle.notify_all();
        }
        continue;
      }
      m_idle.notify_all();
      m_work.wait(lock, [&] { return stop.stop_requested() || !m_pending.empty(); });
      if (stop.stop_requested() && m_pending.empty()) return;
    }
  }

  std::list<Entry> m_pending;
  Counts m_counts;
  // The count entry of the job that runs (one worker: at most one).
  std::optional<typename Counts::iterator> m_running;
};

// The plain form.
template <>
class OrbAsyncJobQueue<NoKeyTag> : public Detail::QueueCore {
 public:
  explicit OrbAsyncJobQueue(std::u16string name) : QueueCore(std::move(name)) {
    StartWorker([this](std::stop_token stop) { Work(stop); });
  }
  ~OrbAsyncJobQueue() { StopWorkers(); }
  OrbAsyncJobQueue(const OrbAsyncJobQueue&) = delete;
  OrbAsyncJobQueue& operator=(const OrbAsyncJobQueue&) = delete;

  // Queues job(args...); its result is discarded. False, without queueing,
  // while the queue is disabled.
  template <class F, class... Args>
  bool Add(F&& job, Args&&... args) {
    if (!m_enabled.load()) return false;
    Push(Detail::MakeTask(std::forward<F>(job), std::forward<Args>(args)...));
    return true;
  }

  // As Add; then calls callback with the job's result (no argument for a job
  // without result), on the worker. Not called when the job throws.
  template <class C, class F, class... Args>
  bool AddWithCallback(C&& callback, F&& job, Args&&... args) {
    if (!m_enabled.load()) return false;
    Push(Detail::MakeTaskWithCallback(std::forward<C>(callback), std::forward<F>(job), std::forward<Args>(args)...));
    return true;
  }

  // Drops every pending job unrun; the running one is left alone.
  void Clear() {
    std::deque<std::future<void>> dropped;
    std::lock_guard guard(m_queueLock);
    dropped.swap(m_pending);
  }

  // Waits until every queued job and the running one have finished.
  void WaitIdle() {
    m_work.notify_all();
    std::unique_lock lock(m_queueLock);
    WaitUntilIdle(lock, [&] { return m_pending.empty() && m_busy.load() == 0; });
  }

 private:
  void Push(std::future<void> task) {
    {
      std::lock_guard guard(m_queueLock);
      m_pending.push_back(std::move(task));
    }
    m_work.notify_one();
  }

  void Work(std::stop_token stop) {
    std::unique_lock lock(m_queueLock);
    for (;;) {
      if (!m_pending.empty()) {
        std::future<void> task = std::move(m_pending.front());
        m_pending.pop_front();
        lock.unlock();
        RunTask(task);
        task = std::future<void>();
        lock.lock();
        continue;
      }
      if (--m_busy == 0) m_idle.notify_all();
      m_work.wait(lock, [&] { return stop.stop_requested() || !m_pending.empty(); });
      if (stop.stop_requested() && m_pending.empty()) return;
      ++m_busy;
    }
  }

  // The worker when it is not parked waiting for work.
  std::atomic<std::int64_t> m_busy{1};
  std::deque<std::future<void>> m_pending;
};

}  // namespace OrbAsync
