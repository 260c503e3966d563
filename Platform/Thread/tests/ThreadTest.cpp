/*
 * Checks threads started through CreateThread and _beginthreadex: their handles, exit codes,
 * suspension, APCs, names and the calls that must be refused. Many thread bodies first block on an
 * event the test owns, so that the test can look at a live thread, or queue calls to it, before
 * letting it go on. Results are mostly read after a wait on the thread handle, which is signalled
 * when the thread has ended. The APC tests share two global counters, and a test that checks one
 * of them resets it first.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Sync/Event.h"
#include "Platform/Sync/ThreadId.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Thread/Thread.h"
#include "Platform/Win32/Error.h"

namespace {

using namespace std::chrono_literals;

// A thread body that waits for its event, then ends with the given code.
struct Gate {
  // A manual-reset event stays set, so a thread that reaches its wait after SetEvent still passes.
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD code = 0;
  // Stays 0 until the body has started.
  std::atomic<DWORD> ranOn{0};
  ~Gate() { CloseHandle(go); }
};

DWORD WINAPI_GateBody(LPVOID raw) {
  auto* gate = static_cast<Gate*>(raw);
  // Stored before the wait, so a test that finds the thread blocked on the event can rely on this
  // value.
  gate->ranOn = GetCurrentThreadId();
  WaitForSingleObject(gate->go, INFINITE);
  return gate->code;
}

TEST(ThreadTest, HandleIsSignalledAtExitWithTheExitCode) {
  Gate gate;
  gate.code = 42;
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, &WINAPI_GateBody, &gate, 0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(GetThreadId(thread), id);

  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);

  // A thread wakes a multiple-object wait beside an unsignalled event.
  HANDLE other = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE both[2] = {other, thread};
  SetEvent(gate.go);
  // The thread is at index 1 of the array, hence WAIT_OBJECT_0 + 1; the event at index 0 is never
  // set.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 5000), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(gate.ranOn.load(), id);
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);
  // Stays signalled for every later wait.
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(thread));
  CloseHandle(other);
}

unsigned CountingBody(void* raw) {
  ++*static_cast<std::atomic<int>*>(raw);
  return 7;
}

TEST(ThreadTest, SuspendedThreadRunsOnlyAfterResume) {
  std::atomic<int> runs{0};
  unsigned id = 0;
  auto thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &CountingBody, &runs, CREATE_SUSPENDED, &id));
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  // A suspended thread is alive but not ended, so its handle is not signalled and its body has not
  // run.
  EXPECT_EQ(WaitForSingleObject(thread, 50), WAIT_TIMEOUT);
  EXPECT_EQ(runs.load(), 0);
  // ResumeThread returns the suspend count from before the call: 1 here, and 0 further down, where
  // nothing is suspended any more.
  EXPECT_EQ(ResumeThread(thread), 1u);
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(ResumeThread(thread), 0u);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 7u);
  CloseHandle(thread);
}

TEST(ThreadTest, GivenStackSizeIsUsable) {
  std::atomic<int> runs{0};
  // One byte is far too small for a stack, so the layer has to raise the size instead of failing
  // or starting a thread that cannot run.
  auto thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 1, &CountingBody, &runs, 0, nullptr));
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(runs.load(), 1);
  CloseHandle(thread);
}

// APC bookkeeping: which thread ran each call.
std::atomic<DWORD> g_apcThread{0};
std::atomic<int> g_apcRuns{0};
// The value is added to the total. The tests pass 1, 10 and 100, so the sum tells which calls ran:
// 11 means the first two, 111 all three.
void RecordApc(ULONG_PTR value) {
  g_apcThread = GetCurrentThreadId();
  g_apcRuns += static_cast<int>(value);
}

struct ApcTarget {
  HANDLE queued = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The -1 marks a value not yet written, as 0 is the result the test expects.
  std::atomic<int> runsAfterPlainWaits{-1};
  std::atomic<DWORD> alertableResult{0};
  ~ApcTarget() { CloseHandle(queued); }
};

DWORD ApcTargetBody(LPVOID raw) {
  auto* target = static_cast<ApcTarget*>(raw);
  // This wait is not alertable either. It holds the thread until the test has queued its calls, so
  // the plain waits that follow have calls pending that they could wrongly run.
  WaitForSingleObject(target->queued, INFINITE);
  // Non-alertable waits never run queued calls.
  Sleep(10);
  SleepEx(10, FALSE);
  HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  WaitForSingleObjectEx(never, 10, FALSE);
  WaitForMultipleObjectsEx(1, &never, FALSE, 10, FALSE);
  CloseHandle(never);
  // Taken before the alertable sleep, which is the first wait allowed to run the calls.
  target->runsAfterPlainWaits = g_apcRuns.load();
  target->alertableResult = SleepEx(INFINITE, TRUE);
  return 0;
}

TEST(ThreadTest, ApcsRunOnTheirThreadOnlyInAlertableWaits) {
  g_apcRuns = 0;
  g_apcThread = 0;
  ApcTarget a, b;
  DWORD idA = 0, idB = 0;
  HANDLE threadA = CreateThread(nullptr, 0, &ApcTargetBody, &a, 0, &idA);
  HANDLE threadB = CreateThread(nullptr, 0, &ApcTargetBody, &b, 0, &idB);
  ASSERT_NE(threadA, nullptr);
  ASSERT_NE(threadB, nullptr);

  EXPECT_EQ(QueueUserAPC(&RecordApc, threadA, 1), 1u);
  EXPECT_EQ(QueueUserAPC(&RecordApc, threadA, 10), 1u);
  // Set only after both calls are queued; otherwise thread A could pass its plain waits with
  // nothing pending and prove nothing.
  SetEvent(a.queued);
  EXPECT_EQ(WaitForSingleObject(threadA, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(a.runsAfterPlainWaits.load(), 0);
  EXPECT_EQ(a.alertableResult.load(), WAIT_IO_COMPLETION);
  EXPECT_EQ(g_apcRuns.load(), 11);  // both calls in one alertable wait
  EXPECT_EQ(g_apcThread.load(), idA);

  // Thread B got nothing: its alertable sleep still blocks.
  SetEvent(b.queued);
  // The sleep of thread B has no timeout, so only an APC of its own can end it. The calls queued
  // to thread A must not.
  EXPECT_EQ(WaitForSingleObject(threadB, 50), WAIT_TIMEOUT);
  EXPECT_EQ(QueueUserAPC(&RecordApc, threadB, 100), 1u);
  EXPECT_EQ(WaitForSingleObject(threadB, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(g_apcThread.load(), idB);
  EXPECT_EQ(g_apcRuns.load(), 111);

  // An ended thread takes no calls.
  SetLastError(0);
  EXPECT_EQ(QueueUserAPC(&RecordApc, threadA, 1), 0u);
  EXPECT_NE(GetLastError(), 0u);
  CloseHandle(threadA);
  CloseHandle(threadB);
  EXPECT_EQ(g_apcRuns.load(), 111);
}

TEST(ThreadTest, AnApcWakesAnAlertableWaitOnAnObject) {
  struct Context {
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<DWORD> result{0};
  } context;
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID raw) -> DWORD {
        auto* c = static_cast<Context*>(raw);
        c->result = WaitForSingleObjectEx(c->never, INFINITE, TRUE);
        return 0;
      },
      &context, 0, nullptr);
  // The call may be queued before the thread has reached its wait. It then stays pending and ends
  // the wait on entry, so no handshake is needed. The value 0 leaves the run total unchanged.
  EXPECT_EQ(QueueUserAPC(&RecordApc, thread, 0), 1u);
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(context.result.load(), WAIT_IO_COMPLETION);
  CloseHandle(thread);
  CloseHandle(context.never);
}

TEST(ThreadTest, CurrentThreadPseudoHandle) {
  // It captures nothing, so the same checks can run on three kinds of thread: the test's own, a
  // std::thread and one started by CreateThread.
  auto check = [] {
    HANDLE self = GetCurrentThread();
    EXPECT_EQ(GetThreadId(self), GetCurrentThreadId());
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(self, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(self, 0), WAIT_TIMEOUT);
    g_apcThread = 0;
    EXPECT_EQ(QueueUserAPC(&RecordApc, self, 0), 1u);
    // Even with a zero timeout, an alertable sleep runs the calls already pending and reports
    // them. The second sleep below finds the queue empty and returns 0.
    EXPECT_EQ(SleepEx(0, TRUE), WAIT_IO_COMPLETION);
    EXPECT_EQ(g_apcThread.load(), GetCurrentThreadId());
    EXPECT_EQ(SleepEx(0, TRUE), 0u);
    EXPECT_TRUE(CloseHandle(self));  // a no-op
    EXPECT_EQ(GetThreadId(GetCurrentThread()), GetCurrentThreadId());
  };
  check();                    // the test's own thread
  std::thread(check).join();  // a thread this layer did not start
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID raw) -> DWORD {
        (*static_cast<decltype(check)*>(raw))();
        return 0;
      },
      &check, 0, nullptr);
  // The thread uses the local lambda through its address, so it has to end before this scope does.
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  CloseHandle(thread);
}

TEST(ThreadTest, ThreadsCannotBeTerminated) {
  Gate gate;
  HANDLE thread = CreateThread(nullptr, 0, &WINAPI_GateBody, &gate, 0, nullptr);
  SetLastError(0);
  EXPECT_FALSE(TerminateThread(thread, 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  // The refused call has left the thread running, still blocked on its gate.
  EXPECT_EQ(code, STILL_ACTIVE);
  SetEvent(gate.go);
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  CloseHandle(thread);
}

TEST(ThreadTest, BadHandlesAndArguments) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD code = 0;
  // The event is a valid handle of the wrong kind, and it is refused just like null and
  // INVALID_HANDLE_VALUE.
  for (HANDLE bad : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE, event}) {
    SetLastError(0);
    EXPECT_EQ(QueueUserAPC(&RecordApc, bad, 0), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(GetExitCodeThread(bad, &code));
    // Failure is -1 because 0 is a valid answer for a thread that was not suspended.
    EXPECT_EQ(ResumeThread(bad), static_cast<DWORD>(-1));
    EXPECT_EQ(GetThreadId(bad), 0u);
  }
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(_beginthreadex(nullptr, 0, nullptr, nullptr, 0, nullptr), 0u);
  CloseHandle(event);
}

TEST(ThreadTest, ClosingTheHandleLeavesTheThreadRunning) {
  // The thread outlives its handle, so it gets a gate kept until the process
  // ends (held by a static, so that it counts as kept, not leaked).
  static Gate* const gate = new Gate;
  HANDLE thread = CreateThread(nullptr, 0, &WINAPI_GateBody, gate, 0, nullptr);
  // Counted after the thread was created, so closing its handle must lower the count by exactly
  // one.
  const std::size_t open = Platform::OpenHandleCount();
  EXPECT_TRUE(CloseHandle(thread));
  EXPECT_EQ(Platform::OpenHandleCount(), open - 1);
  // A closed handle makes the wait fail, which differs from the timeout of a live thread.
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_FAILED);
  // Running: it blocks on its gate.
  ASSERT_TRUE(Platform::WaitForBlockedWaiters(gate->go, 1, 10000));
  EXPECT_NE(gate->ranOn.load(), 0u);
  SetEvent(gate->go);
}

struct NameProbe {
  HANDLE named = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  char name[32] = {};
  ~NameProbe() {
    CloseHandle(named);
    CloseHandle(done);
  }
};

TEST(ThreadTest, DescriptionIsCutToFifteenBytesOnACharacterBoundary) {
  struct Case {
    std::u16string description;
    std::string expected;
  };
  // The limit is 15 bytes of UTF-8. "PeriodicThread-1234" has 19 and keeps its first 15. Eight
  // two-byte characters make 16, and cutting at 15 would leave half a character, so seven of them,
  // 14 bytes, remain.
  const Case cases[] = {
      {u"Timer", "Timer"},
      {u"PeriodicThread-1234", "PeriodicThread-"},
      // "ééééééé" + "é" would split the eighth two-byte character at byte 15.
      {u"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"},
  };
  for (const Case& c : cases) {
    NameProbe probe;
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID raw) -> DWORD {
          auto* p = static_cast<NameProbe*>(raw);
          // The name is set from outside, so the thread waits for that before it reads its own
          // name.
          WaitForSingleObject(p->named, INFINITE);
          pthread_getname_np(pthread_self(), p->name, sizeof p->name);
          SetEvent(p->done);
          return 0;
        },
        &probe, 0, nullptr);
    EXPECT_EQ(SetThreadDescription(thread, c.description.c_str()), S_OK);
    SetEvent(probe.named);
    // The thread fills the name buffer before it ends, so this wait has to come before the
    // comparison.
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(std::string(probe.name), c.expected);
    // An ended thread has no name to set.
    EXPECT_NE(SetThreadDescription(thread, u"late"), S_OK);
    CloseHandle(thread);
  }
}

}  // namespace
