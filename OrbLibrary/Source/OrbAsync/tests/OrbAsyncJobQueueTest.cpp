/*
 * Exercises a queue that runs its jobs one by one on a worker thread, first with NoKeyTag and then
 * with a tuple key. Where a test needs a fixed state, a job parks the worker in a Gate: the test
 * waits for its arrival, acts while later jobs are pending, then opens the gate and waits for
 * idle. Jobs capture the test's locals by reference and write them from the worker, so final
 * results are read after WaitIdle or after the queue is destroyed. A log compared as a whole shows
 * the order of what ran and, by absence, what was dropped.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "OrbAsync/OrbAsyncJobQueue.h"
#include "OrbLibrary/Source/OrbLog/tests/Capture.h"
#include "OrbLog/OrbLog.h"
#include "testsupport/Gate.h"

namespace {

using namespace std::chrono_literals;
using OrbAsync::NoKeyTag;
using Queue = OrbAsync::OrbAsyncJobQueue<NoKeyTag>;

using testsupport::Gate;

// A WaitIdle on another thread stays blocked while the gate holds the
// running job, and returns once the gate opens.
template <class Q>
void ExpectWaitIdleHeldByGate(Q& queue, Gate& gate) {
  std::atomic<bool> idle{false};
  std::thread waiter([&] {
    queue.WaitIdle();
    idle = true;
  });
  // Wait until the other thread counts as a waiter; otherwise the check below could pass merely
  // because that thread had not started yet.
  EXPECT_TRUE(queue.WaitForIdleWaiters(1, 10s));
  EXPECT_FALSE(idle.load());
  gate.Open();
  waiter.join();
}

// Records, under a lock, what the jobs did.
struct Log {
  std::mutex mutex;
  std::vector<std::string> entries;
  void Add(std::string entry) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(entry));
  }
  std::vector<std::string> Get() {
    // The copy is made under the lock, so the caller can compare it while jobs go on adding.
    std::lock_guard lock(mutex);
    return entries;
  }
};

TEST(OrbAsyncJobQueueTest, WaitIdleOnAFreshQueueReturns) {
  Queue queue(u"JobQueueForMain");
  EXPECT_EQ(queue.Name(), u"JobQueueForMain");
  queue.WaitIdle();
}

TEST(OrbAsyncJobQueueTest, JobsRunInOrderOneAtATimeOnTheWorker) {
  Queue queue(u"q");
  Log log;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  // Each job writes just its own slot and the slots are read after WaitIdle, so the vector needs
  // no lock.
  std::vector<std::thread::id> threads(3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(queue.Add(
        [&](int n) {
          // A count above 1 means two jobs are inside at once; the sleep below widens the window
          // in which an overlap would show.
          if (++running > 1) overlapped = true;
          threads[n] = std::this_thread::get_id();
          std::this_thread::sleep_for(5ms);
          log.Add("job" + std::to_string(n));
          --running;
        },
        i));
  }
  queue.WaitIdle();
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"job0", "job1", "job2"}));
  EXPECT_FALSE(overlapped.load());
  EXPECT_EQ(threads[0], threads[2]);
  EXPECT_NE(threads[0], std::this_thread::get_id());
}

TEST(OrbAsyncJobQueueTest, DisabledQueueRefusesJobsForGood) {
  Queue queue(u"q");
  std::atomic<int> runs{0};
  // The results, true here and false for the call that enables again, match the state before each
  // call.
  EXPECT_TRUE(queue.SetEnabled(false));
  EXPECT_FALSE(queue.Add([&] { ++runs; }));
  EXPECT_FALSE(queue.AddWithCallback([&] { ++runs; }, [] {}));
  EXPECT_FALSE(queue.SetEnabled(true));
  queue.WaitIdle();
  EXPECT_EQ(runs.load(), 0);  // re-enabling does not bring them back
  EXPECT_TRUE(queue.Add([&] { ++runs; }));
  queue.WaitIdle();
  EXPECT_EQ(runs.load(), 1);
}

TEST(OrbAsyncJobQueueTest, ThrowingJobsGoToTheHandlerAndTheNextJobRuns) {
  Queue queue(u"q");
  Log log;
  // Needs no lock: the handler fills it on the worker, and the test reads it after WaitIdle.
  std::vector<std::thread::id> handlerThreads;
  queue.SetExceptionHandler([&](const std::exception& e) {
    handlerThreads.push_back(std::this_thread::get_id());
    log.Add(std::string("handler:") + e.what());
  });
  queue.Add([] { throw std::logic_error("x"); });
  // A thrown value that is no std::exception still reaches the handler, carrying the text "Unknown
  // Exception!".
  queue.Add([] { throw 42; });
  // The job throws before it has a result, so its callback is skipped and "callback" must be
  // missing from the log.
  queue.AddWithCallback([&](int) { log.Add("callback"); }, []() -> int { throw std::runtime_error("y"); });
  queue.Add([&] { log.Add("next"); });
  queue.WaitIdle();
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"handler:x", "handler:Unknown Exception!", "handler:y", "next"}));
  ASSERT_EQ(handlerThreads.size(), 3u);
  EXPECT_NE(handlerThreads[0], std::this_thread::get_id());
}

TEST(OrbAsyncJobQueueTest, DefaultHandlerWritesOneWarnRecordWithTheTextAndTheStack) {
  ProgramLogCapture log;  // the default handler writes to the program's sinks
  Queue queue(u"q");
  std::atomic<bool> next{false};
  queue.Add([] { throw std::logic_error("x"); });
  queue.Add([] { throw 42; });
  queue.Add([&] { next = true; });
  queue.WaitIdle();
  EXPECT_TRUE(next.load());
  const std::vector<CapturedRecord> records = log.records;
  // Two throwing jobs give two records; the third job succeeds and writes none.
  ASSERT_EQ(records.size(), 2u);
  const std::u16string texts[] = {u"x\n", u"Unknown Exception!\n"};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(records[i].level, 3);
    EXPECT_EQ(records[i].tag, u"OrbLibrary");
    // The text, a line feed, then the stack: one "n module!function+0x..." line per frame.
    ASSERT_EQ(records[i].message.compare(0, texts[i].size(), texts[i]), 0);
    // Module names and offsets differ between builds, so just the separators of a frame line are
    // looked for.
    const std::u16string stack = records[i].message.substr(texts[i].size());
    EXPECT_NE(stack.find(u"!"), std::u16string::npos);
    EXPECT_NE(stack.find(u"+0x"), std::u16string::npos);
  }
}

TEST(OrbAsyncJobQueueTest, HandlerMayAddJobs) {
  Queue queue(u"q");
  std::atomic<bool> ran{false};
  // The handler calls back into the queue while the failed job is still being finished, so Add
  // must not block on anything held during that call.
  queue.SetExceptionHandler([&](const std::exception&) { queue.Add([&] { ran = true; }); });
  queue.Add([] { throw std::runtime_error("again"); });
  queue.WaitIdle();  // the handler's job is queued before the failed one ends
  EXPECT_TRUE(ran.load());
}

TEST(OrbAsyncJobQueueTest, CallbackGetsTheResultOnTheWorkerAfterTheJob) {
  Queue queue(u"q");
  Log log;
  std::thread::id jobThread, callbackThread;
  // The callback comes first, then the job, then the job's arguments: 3 and 4 go to the job, and
  // its result 7 goes to the callback.
  queue.AddWithCallback(
      [&](int result) {
        callbackThread = std::this_thread::get_id();
        log.Add("callback " + std::to_string(result));
      },
      [&](int a, int b) {
        jobThread = std::this_thread::get_id();
        log.Add("job");
        return a + b;
      },
      3, 4);
  // A job without a result has a callback without parameters.
  queue.AddWithCallback([&] { log.Add("void callback"); }, [&] { log.Add("void job"); });
  queue.WaitIdle();
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"job", "callback 7", "void job", "void callback"}));
  EXPECT_EQ(jobThread, callbackThread);
  EXPECT_NE(jobThread, std::this_thread::get_id());
}

TEST(OrbAsyncJobQueueTest, JobsAndArgumentsAreMovedInAndFreedWhenRunOrDropped) {
  Queue queue(u"q");
  Gate gate;
  auto owned = std::make_shared<int>(5);
  std::weak_ptr<int> watch = owned;
  std::atomic<int> seen{0};
  // Keeps the worker busy so that the two jobs below stay pending while their ownership is
  // checked.
  queue.Add([&] { gate.Pass(); });
  // A unique_ptr cannot be copied, so this holds the queue to moving the argument in and on to the
  // job.
  queue.Add([&](std::unique_ptr<int> value) { seen = *value; }, std::make_unique<int>(9));
  // After the move the queued closure is the sole owner, so the weak pointer expires exactly when
  // that closure is destroyed.
  queue.Add([kept = std::move(owned)] { (void)kept; });
  EXPECT_TRUE(gate.WaitArrived(1));
  EXPECT_FALSE(watch.expired());  // held by the pending job
  gate.Open();
  queue.WaitIdle();
  EXPECT_EQ(seen.load(), 9);
  EXPECT_TRUE(watch.expired());
}

TEST(OrbAsyncJobQueueTest, ClearDropsPendingJobsButNotTheRunningOne) {
  Queue queue(u"q");
  Gate gate;
  Log log;
  auto owned = std::make_shared<int>(1);
  std::weak_ptr<int> watch = owned;
  queue.Add([&] {
    gate.Pass();
    log.Add("running");
  });
  // Dropping a job must drop its callback with it, so neither of these entries may appear.
  queue.AddWithCallback([&] { log.Add("dropped callback"); }, [&] { log.Add("dropped"); });
  queue.Add([&, kept = std::move(owned)] { log.Add("dropped too"); });
  // Clear must not come before the worker has taken the first job, or that job would be pending
  // and dropped as well.
  EXPECT_TRUE(gate.WaitArrived(1));
  queue.Clear();
  EXPECT_TRUE(watch.expired());  // dropped jobs are destroyed at once
  gate.Open();
  queue.WaitIdle();
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"running"}));
}

TEST(OrbAsyncJobQueueTest, WaitIdleWaitsForTheRunningJob) {
  Queue queue(u"q");
  Gate gate;
  std::atomic<bool> done{false};
  queue.Add([&] {
    gate.Pass();
    done = true;
  });
  EXPECT_TRUE(gate.WaitArrived(1));
  ExpectWaitIdleHeldByGate(queue, gate);
  // The job sets done after passing the gate, so a WaitIdle that returned early could find it
  // still false.
  EXPECT_TRUE(done.load());
}

TEST(OrbAsyncJobQueueTest, DestructionRunsEveryPendingJobAndRefusesNewOnes) {
  // These locals stand outside the block because the pending jobs still use them while the queue
  // is being destroyed.
  Log log;
  Gate gate;
  std::vector<bool> addedDuringDestruction;
  std::thread opener;
  {
    Queue queue(u"q");
    queue.Add([&] { gate.Pass(); });
    for (int i = 0; i < 5; ++i) queue.Add([&, i] { log.Add(std::to_string(i)); });
    // Runs while the destructor drains the queue: the job itself was accepted earlier, but the Add
    // inside it must return false and "late" must not run.
    queue.Add([&] { addedDuringDestruction.push_back(queue.Add([&] { log.Add("late"); })); });
    EXPECT_TRUE(gate.WaitArrived(1));
    // The destructor blocks this thread until the worker is done, so another thread has to open
    // the gate.
    opener = std::thread([&] {
      // Once the destructor has begun: it refuses new jobs first. The queue
      // lives until its worker, held by the gate, is joined.
      EXPECT_TRUE(queue.WaitForDisabled(10s));
      gate.Open();
    });
  }
  opener.join();
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
  EXPECT_EQ(addedDuringDestruction, (std::vector<bool>{false}));
}

// Keyed form: the job dispatcher's shape, key and result.
using Key = std::tuple<std::string, int>;
using KeyedQueue = OrbAsync::OrbAsyncJobQueue<Key>;

TEST(OrbAsyncJobQueueTest, KeyedFormCountsPendingAndRunningJobsPerKey) {
  KeyedQueue queue(u"JobQueueForJobDispatcher");
  queue.WaitIdle();
  Gate gate;
  Log log;
  const Key a{"a", 1}, b{"b", 2};
  // The first job for a is held at the gate; the two for a and the one for b added below stay
  // pending behind it.
  queue.AddWithCallback(a, [&](int r) { log.Add("a done " + std::to_string(r)); }, [&] {
    gate.Pass();
    return 1;
  });
  queue.AddWithCallback(a, [&](int r) { log.Add("a done " + std::to_string(r)); }, [] { return 2; });
  queue.AddWithCallback(b, [&] { log.Add("b done"); }, [] {});
  queue.AddWithCallback(a, [&](int r) { log.Add("a done " + std::to_string(r)); }, [] { return 3; });
  EXPECT_TRUE(gate.WaitArrived(1));
  // A job counts as running or as pending, not both: a has three jobs, one running and two
  // pending.
  EXPECT_EQ(queue.RunningCount(a), 1u);
  EXPECT_EQ(queue.PendingCount(a), 2u);
  EXPECT_EQ(queue.PendingCount(b), 1u);
  EXPECT_EQ(queue.RunningCount(b), 0u);
  gate.Open();
  queue.WaitIdle();
  // Keys never reorder jobs.
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"a done 1", "a done 2", "b done", "a done 3"}));
  for (const Key& key : {a, b}) {
    EXPECT_EQ(queue.PendingCount(key), 0u);
    EXPECT_EQ(queue.RunningCount(key), 0u);
  }
}

TEST(OrbAsyncJobQueueTest, KeyedClearEmptiesPendingCountsAndKeepsTheRunningOne) {
  KeyedQueue queue(u"q");
  Gate gate;
  const Key a{"a", 1};
  std::atomic<int> callbacks{0};
  // The callback belongs to the running job, so it survives Clear and is the one call counted at
  // the end.
  queue.AddWithCallback(a, [&] { ++callbacks; }, [&] { gate.Pass(); });
  queue.AddWithCallback(a, [&] { ++callbacks; }, [] {});
  EXPECT_TRUE(gate.WaitArrived(1));
  queue.Clear();
  EXPECT_EQ(queue.PendingCount(a), 0u);
  EXPECT_EQ(queue.RunningCount(a), 1u);
  // Clear removed the pending job, yet the queue is not idle while the running one is held.
  ExpectWaitIdleHeldByGate(queue, gate);
  EXPECT_EQ(callbacks.load(), 1);
  EXPECT_EQ(queue.RunningCount(a), 0u);
}

TEST(OrbAsyncJobQueueTest, KeyedFormReportsExceptionsAndRunsPendingJobsAtDestruction) {
  Log log;
  {
    KeyedQueue queue(u"q");
    queue.SetExceptionHandler([&](const std::exception& e) { log.Add(e.what()); });
    queue.AddWithCallback(Key{"x", 0}, [&] { log.Add("not called"); }, [] { throw std::logic_error("bad"); });
    // These jobs may still be pending at the closing brace, where the destructor has to run them
    // along with their callbacks.
    for (int i = 0; i < 3; ++i)
      queue.AddWithCallback(Key{"y", i}, [&, i] { log.Add("y" + std::to_string(i)); }, [] {});
  }
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"bad", "y0", "y1", "y2"}));
}

TEST(OrbAsyncJobQueueTest, KeyedRemoveQueuedDropsOnlyThatKeysPendingJobs) {
  KeyedQueue queue(u"JobQueueForSync");
  Gate gate;
  Log log;
  const Key a{"a", 1}, b{"b", 2};
  queue.AddWithCallback(a, [&] { log.Add("a0"); }, [&] { gate.Pass(); });
  queue.AddWithCallback(a, [&] { log.Add("a1"); }, [] {});
  queue.AddWithCallback(b, [&] { log.Add("b0"); }, [] {});
  queue.AddWithCallback(a, [&] { log.Add("a2"); }, [] {});
  // Once a0 is running, the removal below can touch just a1 and a2.
  ASSERT_TRUE(gate.WaitArrived(1));
  queue.RemoveQueued(a);
  EXPECT_EQ(queue.PendingCount(a), 0u);
  EXPECT_EQ(queue.RunningCount(a), 1u) << "the running job is left alone";
  EXPECT_EQ(queue.PendingCount(b), 1u);
  gate.Open();
  queue.WaitIdle();
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"a0", "b0"}));

  // The predicate form.
  Gate second;
  // The worker is held again, this time by b1, so that c and d are pending when the predicate is
  // applied.
  queue.AddWithCallback(b, [&] { log.Add("b1"); }, [&] { second.Pass(); });
  queue.AddWithCallback(Key{"c", 3}, [&] { log.Add("c"); }, [] {});
  queue.AddWithCallback(Key{"d", 4}, [&] { log.Add("d"); }, [] {});
  ASSERT_TRUE(second.WaitArrived(1));
  // The predicate sees the key alone, so it can match on part of it, here the string whatever the
  // number.
  queue.RemoveQueuedIf([](const Key& k) { return std::get<0>(k) == "c"; });
  second.Open();
  queue.WaitIdle();
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"a0", "b0", "b1", "d"}));
}

TEST(OrbAsyncJobQueueTest, KeyedWaitIdleWaitsForItsOwnKeyOnly) {
  KeyedQueue queue(u"JobQueueForSync");
  const Key a{"a", 1}, b{"b", 2};
  queue.WaitIdle(a);  // an unknown key is idle
  // Two gates let the test finish a's job while b's is still held.
  Gate gateA, gateB;
  std::atomic<int> callbacks{0};
  queue.AddWithCallback(a, [&] { ++callbacks; }, [&] { gateA.Pass(); });
  queue.AddWithCallback(b, [&] { ++callbacks; }, [&] { gateB.Pass(); });
  ASSERT_TRUE(gateA.WaitArrived(1));
  // b waits behind a: a wait for b covers its pending job too.
  std::atomic<bool> bIdle{false};
  std::thread waiter([&] {
    // Spells key equality with operator< alone: two keys are equal when neither is less than the
    // other.
    queue.WaitIdleIf([&](const Key& k) { return !(k < b) && !(b < k); });
    bIdle = true;
  });
  // The waiter must be registered while b is still pending, or the wait would not cover that case.
  ASSERT_TRUE(queue.WaitForIdleWaiters(1, 10s));
  gateA.Open();
  queue.WaitIdle(a);
  EXPECT_EQ(callbacks.load(), 1) << "a's wait ends once its job and callback are done";
  ASSERT_TRUE(gateB.WaitArrived(1));
  // b's job has moved from pending to running and is held by its own gate, so the wait for b must
  // still be blocked.
  EXPECT_FALSE(bIdle.load());
  gateB.Open();
  waiter.join();
  EXPECT_EQ(callbacks.load(), 2);
}

}  // namespace
