/*
 * Wraps the Windows thread pool API so that a std::function can run on a private pool. Submit
 * moves the function into a heap context, the callback environment ties the work to the pool and
 * the cleanup group, and either RunWork or FreeCancelledWork deletes that context.
 */
#include "NuExplorer/ThreadPool/ThreadPool.h"

#include <memory>

namespace {

// The context of one submitted function; the entry routine frees it.
struct WorkContext {
  std::function<void()> function;
};

void RunWork(PTP_CALLBACK_INSTANCE, PVOID context, PTP_WORK) {
  std::unique_ptr<WorkContext> work(static_cast<WorkContext*>(context));
  work->function();
}

// A drained work object never runs: its context is freed here instead.
void FreeCancelledWork(PVOID context, PVOID) { delete static_cast<WorkContext*>(context); }

}  // namespace

ThreadPool::ThreadPool(int threads) : m_pool(CreateThreadpool(nullptr)), m_environment(), m_cleanupGroup(nullptr) {
  SetThreadpoolThreadMaximum(m_pool, static_cast<DWORD>(threads));
  SetThreadpoolThreadMinimum(m_pool, static_cast<DWORD>(threads));
  InitializeThreadpoolEnvironment(&m_environment);
  SetThreadpoolCallbackPriority(&m_environment, TP_CALLBACK_PRIORITY_NORMAL);
  SetThreadpoolCallbackPool(&m_environment, m_pool);
  m_cleanupGroup = CreateThreadpoolCleanupGroup();
  SetThreadpoolCallbackCleanupGroup(&m_environment, m_cleanupGroup, FreeCancelledWork);
}

ThreadPool::~ThreadPool() {
  CloseThreadpoolCleanupGroup(m_cleanupGroup);
  CloseThreadpool(m_pool);
}

void ThreadPool::Submit(std::function<void()> function) {
  auto context = std::make_unique<WorkContext>(WorkContext{std::move(function)});
  PTP_WORK work = CreateThreadpoolWork(RunWork, context.get(), &m_environment);
  if (!work) return;
  // From here the callback or the cancel routine owns the context, so it is let go before
  // submission can start the work.
  context.release();
  SubmitThreadpoolWork(work);
  // Closing now does not cancel the item: Windows frees the work object once its outstanding
  // callback ends.
  CloseThreadpoolWork(work);
}

void ThreadPool::Drain() { CloseThreadpoolCleanupGroupMembers(m_cleanupGroup, TRUE, nullptr); }
