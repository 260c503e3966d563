/*
 * Runs submitted callbacks on the worker threads of a pool. SubmitThreadpoolWork queues a
 * reference to the work object and may start a worker; RunWorker takes entries from the front,
 * calls them and updates the counts that waiters watch. The pool's mutex guards its queue and the
 * counts of its work objects, and is released while a callback runs. Callers hold raw pointers,
 * kept valid by a self reference that the close calls drop; queued entries and workers hold their
 * own. A cleanup group has only weak references to its members.
 */
#include "Platform/Thread/ThreadPoolApi.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "Platform/Sync/Semaphore.h"
#include "Platform/Win32/Error.h"

// One exists per callback, on the worker's stack, so the pointer a callback receives is valid only
// until it returns.
struct TP_CALLBACK_INSTANCE {
  // Semaphores released after the callback returns.
  std::vector<std::pair<HANDLE, DWORD>> releases;
};

struct TP_POOL {
  std::mutex mutex;
  std::condition_variable wake;     // idle workers
  std::condition_variable changed;  // the queue or a work object's counts changed
  // Holds one entry per submission, so the same work object can appear several times.
  std::deque<std::shared_ptr<TP_WORK>> queue;
  DWORD maximum = 512;
  DWORD threads = 0;
  DWORD idle = 0;
  bool closed = false;
  std::shared_ptr<TP_POOL> self;  // the handle's reference
};

// Refers to itself until closed and to its pool throughout, so a pool outlives its work objects
// even when its own handle is closed first.
struct TP_WORK {
  PTP_WORK_CALLBACK callback = nullptr;
  PVOID context = nullptr;
  PTP_CLEANUP_GROUP_CANCEL_CALLBACK cancel = nullptr;
  std::shared_ptr<TP_POOL> pool;
  // Under pool->mutex.
  std::size_t queued = 0;
  std::size_t running = 0;
  std::shared_ptr<TP_WORK> self;  // the handle's reference, until closed
};

struct TP_CLEANUP_GROUP {
  std::mutex mutex;
  std::vector<std::weak_ptr<TP_WORK>> members;
};

namespace {

void RunWorker(std::shared_ptr<TP_POOL> pool) {
  std::unique_lock lock(pool->mutex);
  for (;;) {
    while (pool->queue.empty() && !pool->closed) {
      ++pool->idle;
      pool->wake.wait(lock);
      --pool->idle;
    }
    // Reached with an empty queue only once the pool is closed, so work queued before the close
    // still runs before the workers leave.
    if (pool->queue.empty()) break;
    std::shared_ptr<TP_WORK> work = std::move(pool->queue.front());
    pool->queue.pop_front();
    --work->queued;
    // Raised in the same locked step that lowers queued, so WaitIdle cannot see both counts at 0
    // between taking an entry and running it.
    ++work->running;
    pool->changed.notify_all();
    lock.unlock();
    TP_CALLBACK_INSTANCE instance;
    work->callback(&instance, work->context, work.get());
    // Comes before running is lowered, so whoever waits for the callbacks returns after these
    // releases have been made.
    for (const auto& [semaphore, count] : instance.releases)
      ReleaseSemaphore(semaphore, static_cast<LONG>(count), nullptr);
    lock.lock();
    --work->running;
    pool->changed.notify_all();
    lock.unlock();
    work.reset();  // may free a closed work object, never the pool this thread holds
    lock.lock();
  }
  --pool->threads;
}

// Under pool->mutex. False when the thread could not be started.
bool StartWorker(const std::shared_ptr<TP_POOL>& pool) {
  try {
    std::thread(RunWorker, pool).detach();
  } catch (const std::system_error&) {
    return false;
  }
  // The new worker first needs the mutex held here, so it is counted before it can do anything.
  ++pool->threads;
  return true;
}

// Has no self reference: the static pointer keeps it for the life of the process.
std::shared_ptr<TP_POOL> DefaultPool() {
  static const std::shared_ptr<TP_POOL> pool = [] {
    auto p = std::make_shared<TP_POOL>();
    p->maximum = 64;
    return p;
  }();
  return pool;
}

// Under pool->mutex: takes the work object's callbacks off the queue.
std::size_t Cancel(TP_WORK* work) {
  auto& queue = work->pool->queue;
  const std::size_t before = queue.size();
  queue.erase(std::remove_if(queue.begin(), queue.end(), [work](const auto& w) { return w.get() == work; }),
              queue.end());
  const std::size_t removed = before - queue.size();
  work->queued -= removed;
  if (removed) work->pool->changed.notify_all();
  return removed;
}

// Expects lock to hold the pool's mutex. Called from the work object's own callback it would not
// return, since that callback counts as running.
void WaitIdle(TP_WORK* work, std::unique_lock<std::mutex>& lock) {
  work->pool->changed.wait(lock, [work] { return work->queued == 0 && work->running == 0; });
}

}  // namespace

PTP_POOL CreateThreadpool(PVOID) {
  auto pool = std::make_shared<TP_POOL>();
  pool->self = pool;
  return pool.get();
}

void CloseThreadpool(PTP_POOL pool) {
  if (!pool) return;
  // Declared outside the locked block, so that if this is the last reference the pool is freed
  // after its mutex is unlocked.
  std::shared_ptr<TP_POOL> handle;
  {
    std::lock_guard lock(pool->mutex);
    pool->closed = true;
    pool->wake.notify_all();
    handle = std::move(pool->self);
  }
}

BOOL SetThreadpoolThreadMinimum(PTP_POOL pool, DWORD minimum) {
  std::lock_guard lock(pool->mutex);
  // A minimum above the maximum raises the maximum with it. If a start fails, the workers already
  // started stay.
  if (pool->maximum < minimum) pool->maximum = minimum;
  while (pool->threads < minimum) {
    if (!StartWorker(pool->self)) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    }
  }
  return TRUE;
}

void SetThreadpoolThreadMaximum(PTP_POOL pool, DWORD maximum) {
  std::lock_guard lock(pool->mutex);
  // Limits new workers only; threads already above the new maximum are not ended.
  pool->maximum = maximum == 0 ? 1 : maximum;
}

PTP_CLEANUP_GROUP CreateThreadpoolCleanupGroup() { return new TP_CLEANUP_GROUP; }

void CloseThreadpoolCleanupGroup(PTP_CLEANUP_GROUP group) { delete group; }

void CloseThreadpoolCleanupGroupMembers(PTP_CLEANUP_GROUP group, BOOL cancelPending, PVOID cleanupContext) {
  if (!group) return;
  // Strong references are gathered first, so the group's mutex is free while callbacks run and the
  // members stay alive to the end.
  std::vector<std::shared_ptr<TP_WORK>> members;
  {
    std::lock_guard lock(group->mutex);
    for (const auto& weak : group->members)
      if (auto work = weak.lock()) members.push_back(std::move(work));
    group->members.clear();
  }
  if (cancelPending) {
    for (const auto& work : members) {
      std::size_t removed = 0;
      {
        std::lock_guard lock(work->pool->mutex);
        removed = Cancel(work.get());
      }
      // Called once per work object, however many queued entries were removed, and with no lock
      // held.
      if (removed && work->cancel) work->cancel(work->context, cleanupContext);
    }
  }
  for (const auto& work : members) {
    std::shared_ptr<TP_WORK> handle;
    std::unique_lock lock(work->pool->mutex);
    WaitIdle(work.get(), lock);
    handle = std::move(work->self);
  }
}

PTP_WORK CreateThreadpoolWork(PTP_WORK_CALLBACK callback, PVOID context, PTP_CALLBACK_ENVIRON environment) {
  if (!callback) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto work = std::make_shared<TP_WORK>();
  work->callback = callback;
  work->context = context;
  if (environment && environment->Pool) {
    std::lock_guard lock(environment->Pool->mutex);
    work->pool = environment->Pool->self;
  }
  if (!work->pool) work->pool = DefaultPool();
  if (environment && environment->CleanupGroup) {
    work->cancel = environment->CleanupGroupCancelCallback;
    std::lock_guard lock(environment->CleanupGroup->mutex);
    auto& members = environment->CleanupGroup->members;
    // Drops members already freed, so a group that is kept for long does not grow with each work
    // object made.
    std::erase_if(members, [](const auto& weak) { return weak.expired(); });
    members.push_back(work);
  }
  work->self = work;
  return work.get();
}

void SubmitThreadpoolWork(PTP_WORK work) {
  TP_POOL* pool = work->pool.get();
  std::lock_guard lock(pool->mutex);
  pool->queue.push_back(work->self);
  ++work->queued;
  // The new entry is already counted. With one idle worker, a first entry starts no thread (1 > 1
  // is false), but a second one queued before that worker wakes does (2 > 1).
  if (pool->queue.size() > pool->idle && pool->threads < pool->maximum) StartWorker(work->pool);
  pool->wake.notify_one();
  pool->changed.notify_all();
}

void CloseThreadpoolWork(PTP_WORK work) {
  if (!work) return;
  // Declared before the lock and so destroyed after it: the last reference may free the pool too,
  // and with it the mutex.
  std::shared_ptr<TP_WORK> handle;
  std::lock_guard lock(work->pool->mutex);
  // Queued and running callbacks hold references of their own; the object
  // goes (outside the lock) with the last of them.
  handle = std::move(work->self);
}

void WaitForThreadpoolWorkCallbacks(PTP_WORK work, BOOL cancelPending) {
  std::unique_lock lock(work->pool->mutex);
  // Only drops queued entries; the group's cancel callback is not called here, and running
  // callbacks are still waited for.
  if (cancelPending) Cancel(work);
  WaitIdle(work, lock);
}

namespace Platform {

void WaitForThreadpoolQueueLength(PTP_POOL pool, std::size_t length) {
  std::unique_lock lock(pool->mutex);
  // Counts entries not yet taken by a worker, and needs the exact length, not at least or at most.
  pool->changed.wait(lock, [&] { return pool->queue.size() == length; });
}

}  // namespace Platform

void ReleaseSemaphoreWhenCallbackReturns(PTP_CALLBACK_INSTANCE instance, HANDLE semaphore, DWORD count) {
  if (instance) instance->releases.emplace_back(semaphore, count);
}
