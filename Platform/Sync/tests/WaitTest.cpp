/*
 * Checks the Win32-style waits on events, mutexes and APC queues, and the object file names and
 * wait timer that go with them. Several tests need a signal to arrive during a wait: the
 * signalling side first calls WaitForBlockedWaiters, or the recording timer's WaitForArmed, and
 * signals once the waiter is known to block. That handshake replaces sleeps of guessed length.
 * Fixture tests get a fresh runtime folder through XDG_RUNTIME_DIR, and the mixed event and mutex
 * test makes its own. The timer test installs a local timer, which has to be taken out again
 * before it goes out of scope.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/Win32/Error.h"
#include "Platform/Sync/Event.h"
#include "Platform/Sync/Mutex.h"
#include "Platform/Sync/RuntimeFolder.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Win32/Tick.h"
#include "testsupport/TempDir.h"

namespace {

using namespace std::chrono_literals;

class WaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_tempDir = std::make_unique<testsupport::TempDir>("kd-wait");
    // A fatal failure in SetUp keeps the test body from running, so no test works with an empty
    // runtime path.
    ASSERT_FALSE(m_tempDir->Path().empty());
    m_runtime = m_tempDir->Path();
    // The last argument replaces a value left by an earlier test, whose folder has been removed
    // with its fixture.
    setenv("XDG_RUNTIME_DIR", m_runtime.c_str(), 1);
  }
  std::unique_ptr<testsupport::TempDir> m_tempDir;  // removed with the fixture
  std::string m_runtime;
};

TEST_F(WaitTest, AutoResetEventReleasesOneWaiterPerSignal) {
  // Auto-reset (second argument FALSE) and unsignalled at the start, so the waiters below really
  // block.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  std::mutex lock;
  std::condition_variable changed;
  int woken = 0;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      // A waiter that times out returns without counting itself, so woken holds successful waits
      // only.
      if (WaitForSingleObject(event, 20000) != WAIT_OBJECT_0) return;
      std::lock_guard<std::mutex> guard(lock);
      ++woken;
      changed.notify_all();
    });
  // Signalling before the three threads block would spoil the count: an event holds one signal at
  // most, so two SetEvent calls with nobody waiting release one waiter, not two.
  ASSERT_TRUE(Platform::WaitForBlockedWaiters(event, 3, 10000));
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(SetEvent(event));
    std::unique_lock<std::mutex> guard(lock);
    // Round i waits for woken to reach i + 1; the first round, i = 0, ends once woken is 1.
    EXPECT_TRUE(changed.wait_for(guard, 10s, [&] { return woken > i; }));
    // The lock is free during the blocked count, so a waiter released by mistake could still add
    // itself to woken. The three rounds expect 2, 1 and 0 blocked threads, then woken at 1, 2 and
    // 3.
    guard.unlock();
    // The others stay blocked: one signal, one waiter.
    EXPECT_TRUE(Platform::WaitForBlockedWaiters(event, 2 - i, 10000));
    guard.lock();
    EXPECT_EQ(woken, i + 1);
  }
  for (auto& t : waiters) t.join();
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // the last signal was taken
  EXPECT_TRUE(CloseHandle(event));
}

// A lone wait and a wait on several objects block differently; one signal
// must still release them as the event's kind says.
TEST_F(WaitTest, OneSignalReleasesLoneAndMultipleObjectWaitersByKind) {
  struct Case {
    BOOL manualReset;
    // How many of the two waits the single signal should end.
    int released;
  };
  for (const Case c : {Case{FALSE, 1}, Case{TRUE, 2}}) {
    SCOPED_TRACE(c.manualReset ? "manual reset" : "auto reset");
    HANDLE event = CreateEventW(nullptr, c.manualReset, FALSE, nullptr);
    HANDLE other = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> released{0};
    std::thread lone([&] {
      // The time-out is short because in the auto-reset case one of the two threads gets no signal
      // and must run out before it can be joined.
      if (WaitForSingleObject(event, 2000) == WAIT_OBJECT_0) ++released;
    });
    std::thread multiple([&] {
      HANDLE both[2] = {other, event};
      // The event sits at index 1 and the other handle is never signalled, so success here can
      // only be WAIT_OBJECT_0 + 1.
      if (WaitForMultipleObjects(2, both, FALSE, 2000) == WAIT_OBJECT_0 + 1) ++released;
    });
    // Both kinds of wait count as blocked on the same event; the signal goes out when the count is
    // 2.
    ASSERT_TRUE(Platform::WaitForBlockedWaiters(event, 2, 10000));
    EXPECT_TRUE(SetEvent(event));
    lone.join();
    multiple.join();
    EXPECT_EQ(released.load(), c.released);
    CloseHandle(other);
    CloseHandle(event);
  }
}

TEST_F(WaitTest, ManualResetEventStaysSignalledUntilReset) {
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  // Two waits in a row succeed: the first must not use up the signal of a manual-reset event.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(event));
  // The steady clock shows that the time-out does not come early; a late one is accepted.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(event, 30), WAIT_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  std::thread setter([&] {
    // Holds the signal back until the main thread blocks in the wait below, so that wait is ended
    // by a wake-up and not by a state it finds on entry.
    Platform::WaitForBlockedWaiters(event, 1, 10000);
    SetEvent(event);
  });
  EXPECT_EQ(WaitForSingleObject(event, 20000), WAIT_OBJECT_0);
  setter.join();
  CloseHandle(event);
}

TEST_F(WaitTest, MultipleObjectsAnswerTheFirstSignalledIndex) {
  HANDLE events[3];
  // Manual reset keeps each signal across the waits below, so one check does not change the state
  // the next one sees.
  for (HANDLE& e : events) e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_TIMEOUT);
  // Index 2 is signalled before index 1, yet the answer is 1: the lowest signalled index wins, not
  // the earliest signal.
  SetEvent(events[2]);
  SetEvent(events[1]);
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 1);
  // Waiting for all fails while events[0] is still unset, even though the other two are signalled.
  EXPECT_EQ(WaitForMultipleObjects(3, events, TRUE, 0), WAIT_TIMEOUT);
  std::thread setter([&] {
    // A wait for all counts as a blocked waiter on events[0], the one object it still lacks.
    Platform::WaitForBlockedWaiters(events[0], 1, 10000);
    SetEvent(events[0]);
  });
  EXPECT_EQ(WaitForMultipleObjects(3, events, TRUE, 20000), WAIT_OBJECT_0);
  setter.join();
  for (HANDLE e : events) CloseHandle(e);
}

TEST_F(WaitTest, BadArgumentsFail) {
  HANDLE bogus = reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(0x7777));
  EXPECT_EQ(WaitForSingleObject(bogus, 0), WAIT_FAILED);
  // Read straight after the failing call, since a later call may overwrite the thread's last
  // error.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(WaitForMultipleObjects(0, nullptr, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(SetEvent(bogus));
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  CloseHandle(event);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);  // closed handles are gone
}

namespace {
std::atomic<std::thread::id> g_apcThread;
std::atomic<int> g_apcCalls{0};
// Adds its argument instead of counting calls, so the total tells which APCs ran: 2 after the
// first, 3 once the second has added 1.
void RecordApc(ULONG_PTR value) {
  g_apcThread = std::this_thread::get_id();
  g_apcCalls += static_cast<int>(value);
}
}  // namespace

TEST_F(WaitTest, ApcsRunOnlyInAlertableWaitsOnTheirOwnThread) {
  g_apcCalls = 0;
  // Fetched on the main thread because the call answers the queue of whichever thread makes it;
  // the helper threads then queue into the main thread's queue.
  std::shared_ptr<Platform::ApcQueue> queue = Platform::CurrentThreadApcQueue();
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Joined at once, so the APC is surely queued before the first wait starts.
  std::thread([&] { EXPECT_TRUE(queue->Queue(&RecordApc, 2)); }).join();

  EXPECT_EQ(WaitForSingleObject(event, 10), WAIT_TIMEOUT);  // not alertable: nothing runs
  EXPECT_EQ(g_apcCalls.load(), 0);
  // The event is never set in this test, so the queued APC is what ends the wait, and it has run
  // by the time the wait returns.
  EXPECT_EQ(WaitForSingleObjectEx(event, 5000, TRUE), WAIT_IO_COMPLETION);
  EXPECT_EQ(g_apcCalls.load(), 2);
  EXPECT_EQ(g_apcThread.load(), std::this_thread::get_id());

  // Queued before or during the sleep alike, it ends the alertable sleep.
  std::thread([&] { queue->Queue(&RecordApc, 1); }).join();
  EXPECT_EQ(SleepEx(5000, TRUE), static_cast<DWORD>(WAIT_IO_COMPLETION));
  EXPECT_EQ(g_apcCalls.load(), 3);
  // The queue is empty again, so the sleep lasts its full time and answers 0.
  EXPECT_EQ(SleepEx(1, TRUE), 0u);

  queue->Close();
  EXPECT_FALSE(queue->Queue(&RecordApc, 1));
  CloseHandle(event);
}

TEST_F(WaitTest, NamedEventIsSharedInProcessAndMarkedAcrossProcesses) {
  const char16_t* name = u"Local\\KD_TEST_EVENT";
  HANDLE first = CreateEventW(nullptr, TRUE, FALSE, name);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  HANDLE second = CreateEventW(nullptr, TRUE, FALSE, name);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // Set through one handle and seen through the other: both handles name the same object.
  SetEvent(second);
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);

  // Another process sees the name while this one holds it.
  auto childSees = [&](bool open) {
    // The child reports by exit code: 3 for no handle, 1 for a name that already existed, 0 for a
    // handle without that error.
    pid_t pid = fork();
    if (pid == 0) {
      // The child inherits the parent's last error from the fork, so it is cleared before the call
      // under test.
      SetLastError(ERROR_SUCCESS);
      HANDLE h = open ? OpenEventW(EVENT_ALL_ACCESS, FALSE, name) : CreateEventW(nullptr, TRUE, FALSE, name);
      DWORD error = GetLastError();
      // _exit skips exit handlers and static destructors, which belong to the parent's test run.
      _exit(h == nullptr ? 3 : (error == ERROR_ALREADY_EXISTS ? 1 : 0));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child that did not exit normally gives -1, which matches none of the expected codes.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(childSees(false), 1);
  EXPECT_EQ(childSees(true), 0);  // opened: no error
  CloseHandle(first);
  CloseHandle(second);
  EXPECT_EQ(childSees(false), 0);  // gone with the last handle
  // With the name gone, opening fails and gives no handle, while the creation just above made a
  // new event.
  EXPECT_EQ(childSees(true), 3);
}

}  // namespace

namespace {

TEST(RuntimeObjectFileName, EscapesEverythingButPlainCharacters) {
  struct Case { const char16_t* name; std::string file; };
  const Case cases[] = {
      {u"TAVVOKELMO_Drive_MAIN", "TAVVOKELMO_Drive_MAIN"},
      {u"a\\b/c", "a%5Cb%2Fc"},
      {u"é", "%C3%A9"},
      {u"..", "h_"},  // never a folder's own entries
  };
  for (const Case& c : cases) {
    std::string got = Platform::RuntimeObjectFileName(c.name);
    // The row for ".." checks the prefix alone; the others compare the whole name, as with "é",
    // whose UTF-8 bytes C3 A9 are each escaped.
    if (c.file == "h_") EXPECT_EQ(got.rfind("h_", 0), 0u);
    else EXPECT_EQ(got, c.file);
  }
  // A name of 300 characters comes back as 18, so a long object name does not make an equally long
  // file name.
  EXPECT_EQ(Platform::RuntimeObjectFileName(std::u16string(300, u'x')).size(), 18u);
  EXPECT_EQ(Platform::ObjectNameWithoutScope(u"Global\\name"), u"name");
  EXPECT_EQ(Platform::ObjectNameWithoutScope(u"Local\\name"), u"name");
  // Only the Global and Local scopes are cut off; another prefix stays part of the name.
  EXPECT_EQ(Platform::ObjectNameWithoutScope(u"Other\\name"), u"Other\\name");
}

// Records what timed waits ask of the wait timer; it never raises a
// descriptor, so its waits end by their objects only.
class RecordingTimer : public Platform::WaitTimer {
 public:
  void Arm(int, ULONGLONG deadline) override {
    std::lock_guard lock(m_mutex);
    m_deadlines.push_back(deadline);
    m_changed.notify_all();
  }
  void Disarm(int) override {
    std::lock_guard lock(m_mutex);
    ++m_disarmed;
  }
  // Returns a copy taken under the lock, because waiting threads may add deadlines meanwhile.
  std::vector<ULONGLONG> Deadlines() {
    std::lock_guard lock(m_mutex);
    return m_deadlines;
  }
  int Disarmed() {
    std::lock_guard lock(m_mutex);
    return m_disarmed;
  }
  // Blocks until at least count waits have armed the timer; false after ten seconds without them.
  bool WaitForArmed(std::size_t count) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, 10s, [&] { return m_deadlines.size() >= count; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<ULONGLONG> m_deadlines;
  int m_disarmed = 0;
};

void NoOpApc(ULONG_PTR) {}

// A test clock counts the armed waits as blocked: a timed wait that ends
// without blocking must never arm the timer, or a test could move the clock
// while the waiting thread is about to work out its next deadline.
TEST(WaitTimer, OnlyAWaitThatBlocksArmsTheTimer) {
  RecordingTimer timer;
  Platform::SetWaitTimer(&timer);
  // Manual reset, so the cases can wait on it in turn without using up its signal.
  HANDLE set = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  HANDLE unset = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE both[2] = {unset, set};
  HANDLE setTwice[2] = {set, set};
  struct Case {
    const char* what;
    // Held as a function so that the wait starts inside the loop below and a deadline recorded by
    // mistake is blamed on the right case.
    std::function<DWORD()> wait;
    DWORD expected;
  };
  const Case cases[] = {
      {"lone signalled event", [&] { return WaitForSingleObject(set, 60000); }, WAIT_OBJECT_0},
      {"second of two signalled", [&] { return WaitForMultipleObjects(2, both, FALSE, 60000); }, WAIT_OBJECT_0 + 1},
      {"wait for all, all signalled", [&] { return WaitForMultipleObjects(2, setTwice, TRUE, 60000); }, WAIT_OBJECT_0},
      {"APC queued before an alertable sleep",
       [&] {
         DWORD slept = WAIT_FAILED;
         // Runs on a fresh thread that queues to itself, so the APC is pending before the sleep
         // begins.
         std::thread([&] {
           Platform::CurrentThreadApcQueue()->Queue(&NoOpApc, 0);
           slept = SleepEx(60000, TRUE);
         }).join();
         return slept;
       },
       WAIT_IO_COMPLETION},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.wait(), c.expected) << c.what;
    EXPECT_TRUE(timer.Deadlines().empty()) << c.what;
  }

  // A wait that blocks arms once, with its deadline, and disarms at its end.
  DWORD result = WAIT_FAILED;
  // The waiter computes its deadline between the two clock readings, so it must lie between them
  // plus 60000. With readings of 1000 and 1016, a deadline from 61000 to 61016 passes.
  const ULONGLONG before = GetTickCount64();
  std::thread waiter([&] { result = WaitForSingleObject(unset, 60000); });
  ASSERT_TRUE(timer.WaitForArmed(1));
  const ULONGLONG after = GetTickCount64();
  // The recording timer never ends a wait, so the event has to.
  SetEvent(unset);
  waiter.join();
  // Taken out after the join, when the waiter has disarmed it, and before the local timer is
  // destroyed.
  Platform::SetWaitTimer(nullptr);
  EXPECT_EQ(result, WAIT_OBJECT_0);
  const std::vector<ULONGLONG> deadlines = timer.Deadlines();
  ASSERT_EQ(deadlines.size(), 1u);
  EXPECT_GE(deadlines[0], before + 60000);
  EXPECT_LE(deadlines[0], after + 60000);
  EXPECT_EQ(timer.Disarmed(), 1);
  CloseHandle(set);
  CloseHandle(unset);
}

TEST(MixedWait, EventAndMutexInOneWait) {
  testsupport::TempDir runtime("kd-mixed");
  ASSERT_FALSE(runtime.Path().empty());
  setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, u"KD_MIXED");
  HANDLE both[2] = {event, mutex};
  // The event is unset, so the wait takes the mutex at index 1 and the main thread now owns it.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 1000), WAIT_OBJECT_0 + 1);  // the free mutex
  std::thread other([&] {
    // Owned by the main thread now: another thread gets the event only.
    Platform::WaitForBlockedWaiters(event, 1, 10000);
    SetEvent(event);
  });
  DWORD seen = WAIT_FAILED;
  // Runs on another thread because the owner could take its own mutex again; here index 0, the
  // event, is the only way to succeed.
  std::thread waiter([&] { seen = WaitForMultipleObjects(2, both, FALSE, 5000); });
  waiter.join();
  other.join();
  EXPECT_EQ(seen, WAIT_OBJECT_0);
  // Succeeds only for the owning thread, which confirms that the first wait took ownership.
  EXPECT_TRUE(ReleaseMutex(mutex));
  CloseHandle(event);
  CloseHandle(mutex);
}

}  // namespace
