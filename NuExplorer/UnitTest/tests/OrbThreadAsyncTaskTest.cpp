/*
 * Checks how a task handle shares its result cell with the pool's work item, and who lets go of it
 * when. A gate holds a computation on its pool thread, so that reference counts and a drain can be
 * observed while it is surely unfinished. Get then waits for the result.
 */
#include "NuExplorer/UnitTest/OrbThreadAsyncTask.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "NuExplorer/ThreadPool/ThreadPool.h"
#include "NuExplorer/UnitTest/tests/PoolQuiesce.h"
#include "testsupport/Gate.h"

namespace {

TEST(OrbThreadAsyncTask, AnUnsubmittedTaskAnswersZeroAndFreesItsCell) {
  OrbThread::AsyncTask task;
  EXPECT_EQ(task.m_work, nullptr);
  EXPECT_EQ(task.m_cell->refs.load(), 1);
  EXPECT_EQ(task.Get(), 0);
}

TEST(OrbThreadAsyncTask, GetWaitsForTheComputationOnAPoolThread) {
  ThreadPool pool(2);
  testsupport::Gate gate;
  std::thread::id ranOn;
  OrbThread::AsyncTask task = OrbThread::AsyncCall(pool.m_environment, [&] {
    gate.Pass();
    ranOn = std::this_thread::get_id();
    return 42;
  });
  ASSERT_TRUE(gate.WaitArrived(1));
  // One reference is the handle's and one the pending computation's; once Get has returned only
  // the handle's is left.
  EXPECT_EQ(task.m_cell->refs.load(), 2);
  gate.Open();
  EXPECT_EQ(task.Get(), 42);
  EXPECT_NE(ranOn, std::this_thread::get_id());
  EXPECT_EQ(task.m_cell->refs.load(), 1);
}

TEST(OrbThreadAsyncTask, MoveAssignmentLetsGoOfTheOldTask) {
  ThreadPool pool(2);
  OrbThread::AsyncTask first = OrbThread::AsyncCall(pool.m_environment, [] { return 1; });
  OrbThread::AsyncTask second = OrbThread::AsyncCall(pool.m_environment, [] { return 2; });
  first = std::move(second);
  EXPECT_EQ(second.m_cell, nullptr);
  // A moved-from handle has no cell, yet Get is still allowed and answers 0.
  EXPECT_EQ(second.Get(), 0);
  EXPECT_EQ(first.Get(), 2);
  unittest_tests::Quiesce(pool, 2);
}

// The task's handle is the one owner of its work object: a drain of the
// pool's cleanup group neither cancels nor closes it.
TEST(OrbThreadAsyncTask, APoolDrainLeavesTheTaskToItsHandle) {
  ThreadPool pool(2);
  testsupport::Gate gate;
  OrbThread::AsyncTask running = OrbThread::AsyncCall(pool.m_environment, [&] {
    gate.Pass();
    return 1;
  });
  OrbThread::AsyncTask queued = OrbThread::AsyncCall(pool.m_environment, [] { return 5; });
  ASSERT_TRUE(gate.WaitArrived(1));
  // Drained while the first task is held at the gate, so the drain must return without waiting for
  // it.
  pool.Drain();
  gate.Open();
  EXPECT_EQ(running.Get(), 1);
  EXPECT_EQ(queued.Get(), 5);
}

}  // namespace
