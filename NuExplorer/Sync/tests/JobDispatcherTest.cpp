// The job dispatcher: order per key, one job at a time, results, removal
// and waiting, destruction, and how often the dispatcher thread wakes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "NuExplorer/Sync/JobDispatcher.h"
#include "NuExplorer/Sync/tests/SyncTestSupport.h"
#include "testsupport/Gate.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Gate;

JobKey Key(const std::string& account, const std::u16string& pair, SyncType type = SyncType::Beta) {
  JobKey key;
  key.accountId = account;
  key.syncType = type;
  key.localBasePath = u"C:\\Local\\" + pair;
  key.serverBasePath = u"\\My Drive\\" + pair;
  return key;
}

// What the jobs and callbacks did, in order, with waits for it.
class Events {
 public:
  void Add(std::string event) {
    std::lock_guard lock(m_mutex);
    m_events.push_back(std::move(event));
    m_changed.notify_all();
  }
  std::vector<std::string> Get() {
    std::lock_guard lock(m_mutex);
    return m_events;
  }
  bool WaitCount(std::size_t n, std::chrono::milliseconds timeout = 20s) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_events.size() >= n; });
  }
  bool WaitFor(const std::string& event) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, 20s, [&] { return std::count(m_events.begin(), m_events.end(), event) > 0; });
  }
  std::size_t CountOf(const std::string& event) {
    std::lock_guard lock(m_mutex);
    return std::count(m_events.begin(), m_events.end(), event);
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_events;
};

// Counts the observer's calls and can hold the dispatcher thread at the
// start of its next pass.
class Observer {
 public:
  void Attach(JobDispatcher& dispatcher) {
    dispatcher.SetBusyObserver([this](bool busy) { Call(busy); });
  }
  void Call(bool busy) {
    Gate* hold = nullptr;
    {
      std::lock_guard lock(m_mutex);
      (busy ? m_trues : m_falses)++;
      if (busy) hold = std::exchange(m_hold, nullptr);
      m_changed.notify_all();
    }
    if (hold) hold->Pass();
  }
  void HoldNextPass(Gate* gate) {
    std::lock_guard lock(m_mutex);
    m_hold = gate;
  }
  int Trues() {
    std::lock_guard lock(m_mutex);
    return m_trues;
  }
  bool WaitTrues(int n, std::chrono::milliseconds timeout = 20s) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_trues >= n; });
  }
  bool WaitFalses(int n) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, 20s, [&] { return m_falses >= n; });
  }
  int Falses() {
    std::lock_guard lock(m_mutex);
    return m_falses;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_trues = 0, m_falses = 0;
  Gate* m_hold = nullptr;
};

// The dispatcher with an observer attached, once it has gone to sleep.
struct Fixture {
  Fixture() {
    observer.Attach(dispatcher);
    // The thread may have gone to sleep once before the warm-up job was
    // added; the sleep that counts is the one after the job has ended, which
    // cannot have begun while its callback runs.
    std::atomic<int> falsesBefore{-1};
    dispatcher.Add(
        Key("warm", u"up"),
        [&](const JobKey&, JobResult) {
          falsesBefore = observer.Falses();
          events.Add("warm");
        },
        [] { return JobProgress::Completed; });
    EXPECT_TRUE(events.WaitCount(1));
    EXPECT_TRUE(observer.WaitFalses(falsesBefore + 1));
  }
  // Every pass that began before the call has ended once this returns, and
  // so has one that began after it (passes run one after another).
  void PassesDone() {
    Gate& first = holds.emplace_back();
    Gate& second = holds.emplace_back();
    observer.HoldNextPass(&first);
    AddSentinel();
    ASSERT_TRUE(first.WaitArrived(1));
    observer.HoldNextPass(&second);
    AddSentinel();
    first.Open();
    ASSERT_TRUE(second.WaitArrived(1));
    second.Open();
  }
  void AddSentinel() {
    dispatcher.Add(Key("zz-sentinel", u"s"), nullptr, [] { return JobProgress::Completed; });
  }

  std::deque<Gate> holds;  // outlive the passes they held
  Events events;
  Observer observer;
  JobDispatcher dispatcher;
};

// One scripted job: its key, what its work does (a JobProgress value to
// return, or kThrow / kThrowOther) and whether it goes through AddDelayed 0.
constexpr int kThrow = -1;
constexpr int kThrowOther = -2;
struct ScriptedJob {
  std::string name;
  std::u16string pair;
  int work;
  bool delayed = false;
};
struct Script {
  const char* title;
  std::vector<ScriptedJob> jobs;
  // "name:result" per callback; in this order where orderedWithinKey, else
  // as a sorted list.
  std::vector<std::string> callbacks;
  int warns;
};

TEST(JobDispatcherTest, ScriptedJobsEndWithTheirResultsOneAtATimeInKeyOrder) {
  const Script scripts[] = {
      {"equal keys in the order of adding",
       {{"a1", u"A", 0}, {"a2", u"A", 1}, {"a3", u"A", 3}},
       {"a1:Succeded", "a2:Failed", "a3:NeedToRetry"},
       0},
      {"every result across keys",
       {{"k0", u"K0", 0}, {"k1", u"K1", 1}, {"k2", u"K2", 2}, {"k3", u"K3", 3}, {"k7", u"K7", 7}},
       {"k0:Succeded", "k1:Failed", "k2:Canceled", "k3:NeedToRetry", "k7:Failed"},
       0},
      {"a throwing work", {{"t", u"T", kThrow}, {"after", u"T", 0}}, {"t:Exception", "after:Succeded"}, 1},
      {"a work throwing something else", {{"u", u"U", kThrowOther}}, {"u:Exception"}, 1},
      {"AddDelayed with 0 seconds", {{"d", u"D", 0, true}, {"e", u"E", 0}}, {"d:Succeded", "e:Succeded"}, 0},
  };
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.title);
    LogCapture log;
    Events events;
    std::atomic<int> running{0}, peak{0};
    {
      JobDispatcher dispatcher;
      for (const ScriptedJob& job : script.jobs) {
        auto callback = [&events, name = job.name](const JobKey&, JobResult result) {
          events.Add(name + ":" + U8(ToString(result)));
        };
        auto work = [&, name = job.name, behaviour = job.work] {
          peak = std::max(peak.load(), ++running);
          events.Add("run " + name);
          --running;
          if (behaviour == kThrow) throw std::runtime_error("boom");
          if (behaviour == kThrowOther) throw 42;
          return static_cast<JobProgress>(behaviour);
        };
        if (job.delayed)
          dispatcher.AddDelayed(Key("acct", job.pair), callback, work, 0);
        else
          dispatcher.Add(Key("acct", job.pair), callback, work);
      }
      ASSERT_TRUE(events.WaitCount(2 * script.jobs.size()));
    }
    std::vector<std::string> callbacks, all = events.Get();
    for (const std::string& e : all)
      if (e.rfind("run ", 0) != 0) callbacks.push_back(e);
    // Within a key: each job runs after the previous one's callback.
    for (std::size_t i = 1; i < script.jobs.size(); ++i) {
      if (script.jobs[i].pair != script.jobs[i - 1].pair) continue;
      auto previousDone = std::find_if(all.begin(), all.end(), [&](const std::string& e) {
        return e.rfind(script.jobs[i - 1].name + ":", 0) == 0;
      });
      auto next = std::find(all.begin(), all.end(), "run " + script.jobs[i].name);
      EXPECT_LT(previousDone - all.begin(), next - all.begin()) << script.jobs[i].name;
    }
    std::vector<std::string> expected = script.callbacks;
    std::sort(callbacks.begin(), callbacks.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(callbacks, expected) << "every callback exactly once";
    EXPECT_EQ(peak.load(), 1);
    int warns = 0;
    for (const LogRecord& r : log.Records())
      if (r.level == 3 && r.tag == u"Sync") {
        ++warns;
        EXPECT_TRUE(r.message == u"Occurred a exception in Job Dispatcher(Secret ID, beta, C:\\Local\\T, "
                                 u"\\My Drive\\T): boom" ||
                    r.message == u"Occurred unknown exception in Job Dispatcher(Secret ID, beta, C:\\Local\\U, "
                                 u"\\My Drive\\U)")
            << U8(r.message);
      }
    EXPECT_EQ(warns, script.warns);
  }
}

TEST(JobDispatcherTest, KeysAddedTogetherAreHandedOverInKeyOrder) {
  Fixture f;
  Gate hold;
  f.observer.HoldNextPass(&hold);
  auto job = [&](const char* name) {
    return [&f, name] {
      f.events.Add(name);
      return JobProgress::Completed;
    };
  };
  f.dispatcher.Add(Key("acct", u"B"), nullptr, job("B"));
  ASSERT_TRUE(hold.WaitArrived(1));  // the pass that takes B has not looked at the inbox yet
  f.dispatcher.Add(Key("acct", u"A"), nullptr, job("A"));
  hold.Open();
  ASSERT_TRUE(f.events.WaitCount(3));
  EXPECT_EQ(f.events.Get(), (std::vector<std::string>{"warm", "A", "B"}));
}

TEST(JobDispatcherTest, KeyTextHidesTheAccountId) {
  EXPECT_EQ(ToString(Key("user-4711", u"P", static_cast<SyncType>(2))),
            u"Secret ID, Unknown, C:\\Local\\P, \\My Drive\\P");
  EXPECT_EQ(ToString(Key("user-4711", u"P")), u"Secret ID, beta, C:\\Local\\P, \\My Drive\\P");
  EXPECT_EQ(ToString(static_cast<JobResult>(9)), u"Unknown");
  EXPECT_EQ(ToString(JobResult::Abandoned), u"Abandoned");
}

TEST(JobDispatcherTest, DeleteJobsThenWaitUntilIdleEndsRunningAndHandedJobsAndDropsTheRest) {
  Fixture f;
  Gate running;
  auto record = [&](const std::string& name) {
    return [&f, name](const JobKey&, JobResult result) { f.events.Add(name + ":" + U8(ToString(result))); };
  };
  auto done = [&](const std::string& name) {
    return [&f, name] {
      f.events.Add("run " + name);
      return JobProgress::Completed;
    };
  };
  // R runs on the gate; its callback adds a delayed retry of its key.
  f.dispatcher.Add(
      Key("acct", u"P1"),
      [&](const JobKey& key, JobResult result) {
        f.events.Add("R:" + U8(ToString(result)));
        f.dispatcher.AddDelayed(key, record("retry"), done("retry"), 5);
      },
      [&] {
        running.Pass();
        return JobProgress::Failed;
      });
  ASSERT_TRUE(running.WaitArrived(1));
  f.dispatcher.Add(Key("acct", u"P2"), record("Q"), done("Q"));          // handed over, waits on the worker
  f.dispatcher.Add(Key("other", u"P1"), record("O"), done("O"));         // another account's
  f.PassesDone();
  f.dispatcher.Add(Key("acct", u"P1"), record("K"), done("K"));          // behind R in its key queue
  f.dispatcher.AddDelayed(Key("acct", u"P3"), record("D"), done("D"), 60);
  f.PassesDone();

  f.dispatcher.DeleteJobs("acct");
  f.dispatcher.Add(Key("acct", u"P4"), record("late"), done("late"));  // added after the removal: runs
  std::atomic<bool> idle{false};
  std::thread waiter([&] {
    f.dispatcher.WaitUntilIdle("acct");
    idle = true;
  });
  running.Open();
  waiter.join();
  EXPECT_EQ(f.events.CountOf("R:Failed"), 1u) << "the running job ends with its own result";
  EXPECT_EQ(f.events.CountOf("Q:Canceled"), 1u);
  EXPECT_EQ(f.events.CountOf("run Q"), 0u);
  EXPECT_EQ(f.dispatcher.DelayedJobCount(), 0u) << "the callback's retry and D are gone";
  // The other account's job and the one added after the removal still run.
  EXPECT_TRUE(f.events.WaitFor("O:Succeded"));
  EXPECT_TRUE(f.events.WaitFor("late:Succeded"));
  f.PassesDone();
  for (const char* gone : {"run K", "K:Succeded", "run D", "D:Succeded", "run retry"})
    EXPECT_EQ(f.events.CountOf(gone), 0u) << gone;
}

TEST(JobDispatcherTest, AJobHeldLongMakesNoFurtherPassesAndIdleIsReportedOnce) {
  Fixture f;
  Gate gate;
  const int passes = f.observer.Trues();
  const int sleeps = f.observer.Falses();
  f.dispatcher.Add(Key("acct", u"P"), [&](const JobKey&, JobResult) { f.events.Add("done"); }, [&] {
    gate.Pass();
    return JobProgress::Completed;
  });
  ASSERT_TRUE(gate.WaitArrived(1));
  // A later job of the same key waits without waking the dispatcher again.
  f.dispatcher.Add(Key("acct", u"P"), [&](const JobKey&, JobResult) { f.events.Add("second"); },
                   [] { return JobProgress::Completed; });
  ASSERT_TRUE(f.observer.WaitTrues(passes + 2));
  // While the job is held the dispatcher thread waits without passes.
  EXPECT_FALSE(f.observer.WaitTrues(passes + 3, 300ms));
  EXPECT_EQ(f.observer.Falses(), sleeps);
  EXPECT_TRUE(f.dispatcher.IsBusy());
  gate.Open();
  ASSERT_TRUE(f.events.WaitCount(3));
  ASSERT_TRUE(f.observer.WaitFalses(sleeps + 1));
  EXPECT_FALSE(f.dispatcher.IsBusy());
}

TEST(JobDispatcherTest, DestructionWaitsForTheRunningJobAndDropsTheOthers) {
  LogCapture log;
  Events events;
  Gate gate;
  std::atomic<bool> destroyed{false};
  auto dispatcher = std::make_unique<JobDispatcher>();
  dispatcher->Add(Key("acct", u"A"), [&](const JobKey&, JobResult r) { events.Add("A:" + U8(ToString(r))); },
                  [&] {
                    gate.Pass();
                    events.Add(destroyed ? "ended after the destructor" : "ran to its end");
                    return JobProgress::Completed;
                  });
  ASSERT_TRUE(gate.WaitArrived(1));
  // Jobs of an idle key may be handed over before the destructor starts;
  // these wait behind the running job or for their time.
  for (int i = 0; i < 3; ++i)
    dispatcher->Add(Key("acct", u"A"), [&](const JobKey&, JobResult) { events.Add("other"); },
                    [] { return JobProgress::Completed; });
  dispatcher->AddDelayed(Key("acct", u"D"), [&](const JobKey&, JobResult) { events.Add("other"); },
                         [] { return JobProgress::Completed; }, 3600);
  std::thread destroyer([&] {
    dispatcher.reset();
    destroyed = true;
  });
  ASSERT_TRUE(log.WaitFor([](const LogRecord& r) { return r.message == u"JobDispatcher::DispatcherThread Leave"; }));
  gate.Open();
  destroyer.join();
  EXPECT_EQ(events.Get(), (std::vector<std::string>{"ran to its end", "A:Succeded"}));
  EXPECT_TRUE(log.Has(2, u"Debug", u"JobDispatcher::~JobDispatcher()"));
}

TEST(JobDispatcherTest, TheBusyObserverIsCalledWithoutTheDispatchersLock) {
  Gate inObserver;  // outlives the dispatcher's thread
  JobDispatcher dispatcher;
  std::atomic<bool> holding{true};
  dispatcher.SetBusyObserver([&](bool busy) {
    if (busy && holding.exchange(false)) inObserver.Pass();
  });
  dispatcher.Add(Key("acct", u"P"), nullptr, [] { return JobProgress::Completed; });
  ASSERT_TRUE(inObserver.WaitArrived(1));
  // While the observer runs, replacing it does not wait for it.
  std::atomic<int> replacedCalls{0};
  dispatcher.SetBusyObserver([&](bool) { ++replacedCalls; });
  inObserver.Open();
  dispatcher.WaitUntilIdle([](const JobKey&) { return true; });
}

}  // namespace
