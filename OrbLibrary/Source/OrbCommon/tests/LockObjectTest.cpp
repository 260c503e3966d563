/*
 * Checks the lock object and its scoped guard within one thread, between threads and between
 * processes, then the log lines of the traced guard. The test program doubles as the second
 * process: a static initializer looks for KD_LOCK_NAME before main runs and, if it is set, holds
 * that lock and exits without running a test. Parent and child keep in step through the text
 * "held" and one byte sent back. The log test swaps global log settings and hooks, and puts them
 * back before it checks what was captured.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/LockObject.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Text/CodePage.h"
#include "testsupport/Child.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;
using namespace OrbCommon;

namespace {

// A second process: holds a lock object named KD_LOCK_NAME, prints "held"
// and lets go after a byte on its input.
[[maybe_unused]] const int g_helper = [] {
  const char* name = std::getenv("KD_LOCK_NAME");
  if (!name) return 0;
  {
    CLockObject lock{CString(name)};
    CLockGuard guard(&lock);
    std::printf("held\n");
    // Output to a pipe is not flushed at each newline, so without this the parent could wait for
    // "held" while the text sits in the buffer.
    std::fflush(stdout);
    char go;
    if (read(0, &go, 1) != 1) std::_Exit(12);
  }
  // _Exit runs no destructors, so the guard and the lock must already have gone out of scope in
  // the block above.
  std::_Exit(0);
}();

TEST(LockObject, CriticalSectionNestsInOneThread) {
  CLockObject lock{CString()};
  EXPECT_EQ(lock.m_mode, 1);
  EXPECT_EQ(lock.m_mutex, nullptr);
  {
    CLockGuard outer(&lock);
    EXPECT_EQ(lock.m_depth, 1);
    {
      CLockGuard inner(&lock);
      EXPECT_EQ(lock.m_depth, 2);
      // The probe runs in another thread because the owning thread may enter its critical section
      // again. It starts as true, so the check fails unless the thread really was refused.
      bool other = true;
      std::thread([&] { other = TryEnterCriticalSection(&lock.m_criticalSection); }).join();
      EXPECT_FALSE(other);
    }
    EXPECT_EQ(lock.m_depth, 1);
  }
  EXPECT_EQ(lock.m_depth, 0);
  bool free = false;
  std::thread([&] {
    free = TryEnterCriticalSection(&lock.m_criticalSection);
    // A critical section must be left by the thread that entered it, so the probe does this
    // itself.
    if (free) LeaveCriticalSection(&lock.m_criticalSection);
  }).join();
  EXPECT_TRUE(free);
}

TEST(LockObject, OtherModesNeitherBlockNorCount) {
  CLockObject lock{CString()};
  const INT32 saved = lock.m_mode;
  lock.m_mode = 0;
  std::atomic<bool> done{false};
  {
    CLockGuard guard(&lock);
    EXPECT_EQ(lock.m_depth, 0);
    // The first guard is still alive here, so this join would hang if mode 0 took a real lock.
    std::thread([&] {
      CLockGuard other(&lock);
      done = true;
    }).join();
  }
  EXPECT_TRUE(done);
  lock.m_mode = saved;
}

TEST(LockObject, NamedLocksExcludeEachOtherAcrossProcesses) {
  testsupport::TempDir runtime("kd-lockobj");
  ASSERT_FALSE(runtime.Path().empty());
  setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
  std::string name = "kd-lock-test-" + std::to_string(getpid());

  testsupport::Child helper;
  ASSERT_TRUE(helper.Start({.argv = {testsupport::SelfExe()}, .env = {"KD_LOCK_NAME=" + name}, .readyText = "held\n"}))
      << helper.Describe();

  CLockObject lock{CString(name.c_str())};
  EXPECT_EQ(lock.m_mode, 2);
  EXPECT_EQ(WaitForSingleObject(lock.m_mutex, 0), static_cast<DWORD>(WAIT_TIMEOUT));  // the other process holds it
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    CLockGuard guard(&lock);
    got = true;
    EXPECT_EQ(lock.m_depth, 1);
  });
  // No race here: the helper keeps the lock until it gets the byte sent on the next line.
  EXPECT_FALSE(got);
  ASSERT_TRUE(helper.Send("g"));
  waiter.join();
  EXPECT_TRUE(got);
  EXPECT_EQ(lock.m_depth, 0);
  EXPECT_EQ(helper.Wait(), 0) << helper.Describe();
}

std::vector<std::u16string> g_lines;
void Collect(CString line) { g_lines.push_back(line.Str()); }

TEST(TracedLockGuard, WritesFourLinesOnlyWhenTheLogIsOn) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  g_lines.clear();
  g_logOutputFlags = 0;
  g_tesselLogCallback = &Collect;
  {
    ORB_TRACED_LOCK(guard, &cs);
    bool other = true;
    std::thread([&] { other = TryEnterCriticalSection(&cs); }).join();
    EXPECT_FALSE(other);
  }
  EXPECT_TRUE(g_lines.empty());

  // The Tessel output takes the tag when it is listed through the "TESSEL" rule
  // only; list "CriticalSection" for the file and debugger bits instead.
  g_enabledLogTags.insert(u"CriticalSection");
  g_logOutputFlags = 2;
  std::vector<std::u16string> debug;
  auto* saved = Detail::g_logDebugOutput;
  // A lambda without captures converts to a function pointer, and a static variable can be used in
  // it without a capture.
  static std::vector<std::u16string>* sink;
  sink = &debug;
  Detail::g_logDebugOutput = [](LPCWSTR line) { sink->emplace_back(line); };
  { ORB_TRACED_LOCK(guard, &cs); }
  // Restored before the assertions, since a failing ASSERT leaves the function and the hook would
  // then write to a dead vector.
  Detail::g_logDebugOutput = saved;
  g_logOutputFlags = 0;
  g_enabledLogTags.clear();
  g_tesselLogCallback = nullptr;

  ASSERT_EQ(debug.size(), 4u);
  const char* starts[] = {"Trying to Lock.", "Critical Section: Locked.", "Critical Section: Trying to Unlock.",
                          "Critical Section: Unlocked."};
  // Groups are thread id, message, time and thread id again. The lock appears as the argument's
  // source text, "&cs", and the time is compared with BuildTime(), not with the clock.
  std::regex shape(R"(\[\d\d:\d\d:\d\d\]\[(\d+)\]\[CriticalSection\] (.*) ThreadSection=&cs, Time=(\d\d:\d\d:\d\d)\(\d+\), ThreadID=(\d+), Function=TracedLockGuard_WritesFourLinesOnlyWhenTheLogIsOn_Test::TestBody\r\n)");
  std::string time, thread;
  for (int i = 0; i < 4; ++i) {
    std::string line = Platform::Utf16ToUtf8(debug[i]);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
    EXPECT_EQ(m[2].str(), starts[i]);
    EXPECT_EQ(m[3].str(), CTracedLockGuard::BuildTime());
    EXPECT_EQ(m[4].str(), m[1].str());
    if (i == 0) thread = m[4].str();
    EXPECT_EQ(m[4].str(), thread);
  }
  DeleteCriticalSection(&cs);
}

}  // namespace
