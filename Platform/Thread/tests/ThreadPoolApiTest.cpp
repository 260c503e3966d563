/*
 * Checks the pool's thread limit, the cancelling of and waiting for callbacks, and the semaphore
 * release tied to a callback's return. Callbacks are held at a gate, or bounded by a semaphore, so
 * that the number running or queued is known when a test looks at it. Pool ties a pool, an
 * environment and a cleanup group together, and its destructor closes the members before the pool
 * whose threads run them. The last test checks a semaphore's limits without a pool.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/Sync/Semaphore.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Thread/ThreadPoolApi.h"
#include "Platform/Win32/Error.h"
#include "testsupport/Gate.h"

namespace {

using testsupport::Gate;

void PassGate(PTP_CALLBACK_INSTANCE, PVOID context, PTP_WORK) { static_cast<Gate*>(context)->Pass(); }

struct Pool {
  explicit Pool(DWORD threads) {
    pool = CreateThreadpool(nullptr);
    SetThreadpoolThreadMaximum(pool, threads);
    // With the minimum equal to the maximum, all threads are started here and not on demand.
    EXPECT_TRUE(SetThreadpoolThreadMinimum(pool, threads));
    InitializeThreadpoolEnvironment(&environment);
    SetThreadpoolCallbackPool(&environment, pool);
    group = CreateThreadpoolCleanupGroup();
    SetThreadpoolCallbackCleanupGroup(&environment, group, nullptr);
  }
  ~Pool() {
    // Passing FALSE lets queued callbacks run instead of cancelling them, and the call returns
    // when they are finished. Whatever their contexts point to must still exist until then.
    CloseThreadpoolCleanupGroupMembers(group, FALSE, nullptr);
    CloseThreadpoolCleanupGroup(group);
    CloseThreadpool(pool);
  }
  PTP_WORK Submit(PTP_WORK_CALLBACK callback, PVOID context) {
    PTP_WORK work = CreateThreadpoolWork(callback, context, &environment);
    SubmitThreadpoolWork(work);
    CloseThreadpoolWork(work);  // the callback still runs
    return work;
  }
  PTP_POOL pool;
  TP_CALLBACK_ENVIRON environment;
  PTP_CLEANUP_GROUP group;
};

TEST(ThreadPoolApi, RunsAtMostItsMaximumAtOnce) {
  Pool pool(4);
  Gate gate;
  for (int i = 0; i < 4; ++i) pool.Submit(PassGate, &gate);
  // All four threads are now held at the closed gate, so the next submission can only queue.
  EXPECT_TRUE(gate.WaitArrived(4));
  pool.Submit(PassGate, &gate);
  Platform::WaitForThreadpoolQueueLength(pool.pool, 1);  // the fifth waits its turn
  gate.Open();
  EXPECT_TRUE(gate.WaitPassed(5));
}

TEST(ThreadPoolApi, CancellingMembersSkipsQueuedAndWaitsForRunning) {
  struct Context {
    Gate gate;
    std::atomic<int> cancelled{0};
  } context;
  PTP_POOL raw = CreateThreadpool(nullptr);
  // With one thread, the three submissions below become one running callback and two queued ones.
  SetThreadpoolThreadMaximum(raw, 1);
  TP_CALLBACK_ENVIRON environment;
  InitializeThreadpoolEnvironment(&environment);
  SetThreadpoolCallbackPool(&environment, raw);
  PTP_CLEANUP_GROUP group = CreateThreadpoolCleanupGroup();
  SetThreadpoolCallbackCleanupGroup(&environment, group, [](PVOID object, PVOID cleanup) {
    auto* c = static_cast<Context*>(cleanup);
    // The first argument is the context given to the work object, the second the one given to the
    // closing call.
    EXPECT_EQ(object, &c->gate);
    ++c->cancelled;
    // The closing call waits for the running callback after the cancel callbacks, and that
    // callback is held at this gate. Without this line the call would never return.
    c->gate.Open();  // the running callback may finish now
  });
  PTP_WORK work = CreateThreadpoolWork(PassGate, &context.gate, &environment);
  for (int i = 0; i < 3; ++i) SubmitThreadpoolWork(work);
  EXPECT_TRUE(context.gate.WaitArrived(1));
  CloseThreadpoolCleanupGroupMembers(group, TRUE, &context);
  // The cancel callback comes once for each member, not for each callback lost: two were queued,
  // but the count is 1.
  EXPECT_EQ(context.cancelled.load(), 1);
  EXPECT_EQ(context.gate.Passed(), 1) << "the running one finished, the two queued never ran";
  CloseThreadpoolCleanupGroup(group);
  CloseThreadpool(raw);
}

TEST(ThreadPoolApi, WaitingForAWorkObjectAndTheDefaultPool) {
  std::atomic<int> runs{0};
  PTP_WORK work = CreateThreadpoolWork(
      [](PTP_CALLBACK_INSTANCE instance, PVOID context, PTP_WORK) {
        EXPECT_NE(instance, nullptr);
        ++*static_cast<std::atomic<int>*>(context);
      },
      &runs, nullptr);
  ASSERT_NE(work, nullptr);
  for (int i = 0; i < 10; ++i) SubmitThreadpoolWork(work);
  WaitForThreadpoolWorkCallbacks(work, FALSE);
  EXPECT_EQ(runs.load(), 10);
  CloseThreadpoolWork(work);
  // A null callback is refused with a null work object.
  EXPECT_EQ(CreateThreadpoolWork(nullptr, nullptr, nullptr), nullptr);
}

}  // namespace

namespace {

struct Bounded {
  HANDLE semaphore;
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<int> done{0};
};

void BoundedWork(PTP_CALLBACK_INSTANCE instance, PVOID context, PTP_WORK) {
  auto* b = static_cast<Bounded*>(context);
  const int now = ++b->running;
  // Raises the maximum to now unless it is already as high. A failed exchange reloads seen: with
  // now at 2 and seen at 1, another thread storing 2 first makes seen 2, and the loop ends.
  for (int seen = b->most.load(); now > seen && !b->most.compare_exchange_weak(seen, now);) {
  }
  // The unit comes back only after the return, so after running has been lowered. Releasing it
  // right here could let the next callback start while this one still counts, and most could reach
  // 3.
  ReleaseSemaphoreWhenCallbackReturns(instance, b->semaphore, 1);
  --b->running;
  ++b->done;
}

}  // namespace

TEST(ThreadPoolSemaphore, CallbacksGiveTheirUnitBackWhenTheyReturn) {
  // Eight threads for two units: the pool itself would allow more than two callbacks at once, so
  // only the semaphore can keep most at 2.
  Pool pool(8);
  Bounded b;
  b.semaphore = CreateSemaphoreW(nullptr, 2, 2, nullptr);
  ASSERT_NE(b.semaphore, nullptr);
  PTP_WORK work = CreateThreadpoolWork(BoundedWork, &b, &pool.environment);
  for (int i = 0; i < 50; ++i) {
    // Each submission first takes a unit, so this blocks while two callbacks are queued or
    // running.
    ASSERT_EQ(WaitForSingleObject(b.semaphore, INFINITE), WAIT_OBJECT_0);
    SubmitThreadpoolWork(work);
  }
  WaitForThreadpoolWorkCallbacks(work, FALSE);
  EXPECT_EQ(b.done.load(), 50);
  EXPECT_LE(b.most.load(), 2);
  // Both units are back.
  EXPECT_EQ(WaitForSingleObject(b.semaphore, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(b.semaphore, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(b.semaphore, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(b.semaphore);
}

TEST(ThreadPoolSemaphore, ReleaseBeyondTheMaximumIsRefused) {
  // The count starts at 1 of 2. The first release brings it to 2 and reports the previous 1; the
  // second would make 3 and fails.
  HANDLE s = CreateSemaphoreW(nullptr, 1, 2, nullptr);
  LONG previous = -1;
  EXPECT_TRUE(ReleaseSemaphore(s, 1, &previous));
  EXPECT_EQ(previous, 1);
  EXPECT_FALSE(ReleaseSemaphore(s, 1, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
  // An initial count above the maximum is refused as well.
  EXPECT_EQ(CreateSemaphoreW(nullptr, 3, 2, nullptr), nullptr);
  CloseHandle(s);
}
