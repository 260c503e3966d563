// The handle of one computation submitted to a thread pool: the pool's work
// object and a result cell that the handle and the work item share. The
// last of the two to let go frees the cell.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "Platform/Thread/ThreadPoolApi.h"

namespace OrbThread {

struct AsyncResultCell {
  std::int32_t value = 0;
  std::atomic<std::int32_t> refs{1};
};

// Drops one reference; frees the cell when it was the last.
void ReleaseCell(AsyncResultCell* cell);

class AsyncTask {
 public:
  // Never submitted: no work, a fresh cell holding 0.
  AsyncTask();
  // Closes the work object without waiting (a submitted callback still
  // runs) and drops the handle's reference.
  ~AsyncTask();
  AsyncTask(AsyncTask&& other) noexcept;
  AsyncTask& operator=(AsyncTask&& other) noexcept;
  AsyncTask(const AsyncTask&) = delete;
  AsyncTask& operator=(const AsyncTask&) = delete;

  // Waits for the work item's callbacks without cancelling any, then reads
  // the cell. A task never submitted answers 0 at once.
  std::int32_t Get();

  PTP_WORK m_work = nullptr;
  // Null only in a task that was moved from.
  AsyncResultCell* m_cell;

 private:
  void Reset() noexcept;
};

namespace Detail {

template <class F>
struct AsyncWorkContext {
  F computation;
  AsyncResultCell* cell;
};

template <class F>
void RunAsyncWork(PTP_CALLBACK_INSTANCE, PVOID context, PTP_WORK) {
  std::unique_ptr<AsyncWorkContext<F>> work(static_cast<AsyncWorkContext<F>*>(context));
  // A computation that throws still hands the cell back; the value stays 0.
  try {
    work->cell->value = static_cast<std::int32_t>(work->computation());
  } catch (...) {
  }
  ReleaseCell(work->cell);
}

}  // namespace Detail

// Runs the computation once on the pool of the environment; its int result
// lands in the task's cell. The work object is made outside the
// environment's cleanup group: the task's handle is its one owner, and a
// group that closed its members would leave that handle dangling. When no
// work object can be made the task is answered unsubmitted and the
// computation never runs.
template <class F>
AsyncTask AsyncCall(TP_CALLBACK_ENVIRON environment, F&& computation) {
  AsyncTask task;
  using Work = Detail::AsyncWorkContext<std::decay_t<F>>;
  auto context = std::make_unique<Work>(Work{std::forward<F>(computation), task.m_cell});
  task.m_cell->refs.fetch_add(1);
  environment.CleanupGroup = nullptr;
  environment.CleanupGroupCancelCallback = nullptr;
  PTP_WORK work = CreateThreadpoolWork(&Detail::RunAsyncWork<std::decay_t<F>>, context.get(), &environment);
  if (work == nullptr) {
    task.m_cell->refs.fetch_sub(1);
    return task;
  }
  context.release();
  SubmitThreadpoolWork(work);
  task.m_work = work;
  return task;
}

}  // namespace OrbThread
