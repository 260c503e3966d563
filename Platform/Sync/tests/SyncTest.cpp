/*
 * Exercises mutexes, critical sections, the user's runtime folder and thread ids through the
 * public calls, with real threads and a real second process. The program doubles as its own
 * helper: a static initialiser turns a copy started with the helper variable set into a mutex
 * holder, so the tests do not run in it. Each fixture test points the runtime and home variables
 * at a new temporary tree before it creates named objects. A mutex name travels to the helper as
 * narrow text, and the helper's printed line tells the test that it may go on.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Sync/CriticalSection.h"
#include "Platform/Sync/Mutex.h"
#include "Platform/Sync/RuntimeFolder.h"
#include "Platform/Sync/ThreadId.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Win32/Error.h"
#include "testsupport/Child.h"
#include "testsupport/Privileged.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// A second process: this program started again with KD_SYNC_HELPER set. It
// takes the mutex named KD_SYNC_NAME, prints "mutex owned" (or "abandoned",
// "failed"), then either waits for a line on its input and releases ("hold")
// or waits to be killed ("die").

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The exit code names the step that failed: 10 for the create, 12 for input that ended without a
// byte, 13 for the release.
int RunHelper(const std::string& job) {
  std::string name = Env("KD_SYNC_NAME");
  // Widens byte by byte, which is right for plain ASCII names only.
  std::u16string wide(name.begin(), name.end());
  HANDLE m = CreateMutexW(nullptr, FALSE, wide.c_str());
  if (!m) return 10;
  DWORD got = WaitForSingleObject(m, INFINITE);
  const char* report = got == WAIT_OBJECT_0 ? "owned" : (got == WAIT_ABANDONED ? "abandoned" : "failed");
  std::printf("mutex %s\n", report);
  // Flushed by hand because output to a pipe is buffered and neither job leaves through a normal
  // exit: "die" pauses for good, and "hold" ends in _Exit.
  std::fflush(stdout);
  if (job == "die") {
    for (;;) pause();
  }
  char go;
  if (read(0, &go, 1) != 1) return 12;
  if (!ReleaseMutex(m)) return 13;
  CloseHandle(m);
  return 0;
}

// Runs during static initialisation, before main. _Exit then ends the helper without running
// static destructors.
[[maybe_unused]] const int g_helper = [] {
  std::string job = Env("KD_SYNC_HELPER");
  if (!job.empty()) std::_Exit(RunHelper(job));
  return 0;
}();

struct Helper {
  testsupport::Child child;

  // Starts the helper and waits until it owns the mutex; answers its report.
  std::string Start(const std::string& job, const std::string& name) {
    if (!child.Start({.argv = {testsupport::SelfExe()}, .env = {"KD_SYNC_HELPER=" + job, "KD_SYNC_NAME=" + name}}))
      return child.Describe();
    // On failure the child's description is returned instead, so the caller's comparison with
    // "mutex owned" prints what went wrong.
    return child.WaitForLine("mutex ").value_or(child.Describe());
  }
  // Any byte will do, since the "hold" job only counts what it reads. The "die" job never reads
  // its input.
  void LetGo() { child.Send("g"); }
  int Wait() { return child.Wait(); }
};

class SyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_tempDir = std::make_unique<testsupport::TempDir>("kd-sync");
    ASSERT_FALSE(m_tempDir->Path().empty());
    m_root = m_tempDir->Path();
    fs::create_directory(m_root / "runtime");
    fs::create_directory(m_root / "home");
    setenv("XDG_RUNTIME_DIR", (m_root / "runtime").c_str(), 1);
    setenv("HOME", (m_root / "home").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(m_root); }

  // A name of this test run only.
  std::u16string Name(const char* base) {
    std::string n = std::string(base) + "-" + std::to_string(getpid());
    m_name = n;
    return std::u16string(n.begin(), n.end());
  }

  std::unique_ptr<testsupport::TempDir> m_tempDir;
  fs::path m_root;
  std::string m_name;
};

// Tells whether someone else could take the mutex; the calling thread cannot ask that itself,
// because an owner's wait simply nests. What the thread took is released before it ends, or the
// mutex would be left abandoned. The join makes the result safe to read.
DWORD WaitOnOtherThread(HANDLE h, DWORD ms, bool release = true) {
  DWORD result = 0;
  std::thread([&] {
    result = WaitForSingleObject(h, ms);
    if (release && (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED)) ReleaseMutex(h);
  }).join();
  return result;
}

TEST_F(SyncTest, MutexIsRecursiveForItsOwnerThread) {
  HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);
  // A second level of ownership: two releases are now needed, and after the first the other thread
  // still times out.
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitOnOtherThread(m, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(WaitOnOtherThread(m, 20), WAIT_TIMEOUT);  // still held once
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(WaitOnOtherThread(m, 0), WAIT_OBJECT_0);

  SetLastError(0);
  EXPECT_FALSE(ReleaseMutex(m));  // not the owner
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  EXPECT_TRUE(CloseHandle(m));
  // The handle no longer resolves to an object, so the wait fails at the lookup instead of timing
  // out.
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(SyncTest, InitialOwnerAndSecondCreateOfOneName) {
  std::u16string name = Name("twice");
  // A stale value, so that the check below proves a fresh create sets ERROR_SUCCESS itself.
  SetLastError(1234);
  HANDLE a = CreateMutexW(nullptr, TRUE, name.c_str());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  // The prefixed name means the same mutex. Asking for initial ownership of an existing one adds
  // no level, even for the owner's thread, which is why one release below frees it.
  HANDLE b = CreateMutexW(nullptr, TRUE, (u"Local\\" + name).c_str());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(WaitOnOtherThread(b, 0), WAIT_TIMEOUT);  // a's owner holds it; b is the same mutex
  EXPECT_TRUE(ReleaseMutex(b));  // the one ownership, through the other handle
  EXPECT_EQ(WaitOnOtherThread(a, 0), WAIT_OBJECT_0);
  CloseHandle(a);
  CloseHandle(b);
}

TEST_F(SyncTest, OwnerThreadEndingAbandonsTheMutex) {
  HANDLE m = CreateMutexW(nullptr, FALSE, Name("thread").c_str());
  ASSERT_NE(m, nullptr);
  // The thread ends while owning the mutex, and the join ensures it has ended before the wait
  // below.
  std::thread([&] { EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0); }).join();
  EXPECT_EQ(WaitForSingleObject(m, 1000), WAIT_ABANDONED);
  EXPECT_EQ(WaitOnOtherThread(m, 0), WAIT_TIMEOUT);  // now ours
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // abandoned only once
  EXPECT_TRUE(ReleaseMutex(m));
  CloseHandle(m);

  HANDLE local = CreateMutexW(nullptr, FALSE, nullptr);
  std::thread([&] { WaitForSingleObject(local, INFINITE); }).join();
  EXPECT_EQ(WaitForSingleObject(local, 1000), WAIT_ABANDONED);
  CloseHandle(local);
}

TEST_F(SyncTest, NamedMutexExcludesAnotherProcess) {
  std::u16string name = Name("procs");
  EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  Helper helper;
  // Start returns only after the helper has reported, so the checks below cannot run ahead of its
  // ownership.
  ASSERT_EQ(helper.Start("hold", m_name), "mutex owned");
  HANDLE opened = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
  ASSERT_NE(opened, nullptr);
  HANDLE m = CreateMutexW(nullptr, TRUE, name.c_str());  // exists: not taken
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
  // The zero time-out above only tries once; this one also goes through blocking until the time
  // runs out.
  EXPECT_EQ(WaitForSingleObject(m, 50), WAIT_TIMEOUT);
  helper.LetGo();
  // The helper may not have released yet, so this wait allows up to ten seconds. A plain
  // WAIT_OBJECT_0 shows that the helper released before it exited.
  EXPECT_EQ(WaitForSingleObject(m, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(helper.Wait(), 0);
  EXPECT_TRUE(ReleaseMutex(m));
  CloseHandle(m);
  CloseHandle(opened);

  // With every handle closed everywhere, the name no longer exists.
  EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, name.c_str()), nullptr);
}

TEST_F(SyncTest, KilledHolderLeavesTheMutexAbandoned) {
  std::u16string name = Name("killed");
  // Opened before the helper starts, so this process keeps the mutex in existence after the helper
  // dies.
  HANDLE m = CreateMutexW(nullptr, FALSE, name.c_str());
  ASSERT_NE(m, nullptr);
  Helper helper;
  ASSERT_EQ(helper.Start("die", m_name), "mutex owned");
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
  // SIGKILL cannot be caught, so no code of the helper gets to release the mutex.
  helper.child.Signal(SIGKILL);
  EXPECT_EQ(helper.Wait(), testsupport::KilledBy(SIGKILL));
  EXPECT_EQ(WaitForSingleObject(m, 10000), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // released cleanly this time
  // Must come before the next helper starts, as that one waits for the mutex without a time-out.
  EXPECT_TRUE(ReleaseMutex(m));

  // The next process after a clean release owns it plainly.
  Helper next;
  EXPECT_EQ(next.Start("hold", m_name), "mutex owned");
  next.LetGo();
  EXPECT_EQ(next.Wait(), 0);
  CloseHandle(m);
}

TEST_F(SyncTest, CriticalSectionNestsAndExcludes) {
  CRITICAL_SECTION cs;
  ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&cs, 2000));
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);
  // Starts as true, so a false afterwards can only come from the attempt on the other thread.
  bool otherGot = true;
  std::thread([&] { otherGot = TryEnterCriticalSection(&cs); }).join();
  EXPECT_FALSE(otherGot);
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  std::thread([&] {
    otherGot = TryEnterCriticalSection(&cs);
    if (otherGot) LeaveCriticalSection(&cs);
  }).join();
  EXPECT_TRUE(otherGot);

  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        EnterCriticalSection(&cs);
        // Read and write are separate steps on a plain long, so two threads inside at once could
        // lose an update. With exclusion, 4 threads of 20000 rounds give exactly 80000.
        long v = counter;
        counter = v + 1;
        LeaveCriticalSection(&cs);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
  DeleteCriticalSection(&cs);
}

TEST_F(SyncTest, RuntimeFolderIsPrivateAndOurs) {
  auto folder = Platform::GetUserRuntimeFolder();
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, (m_root / "runtime" / "kelmodrive").string());
  struct stat st;
  ASSERT_EQ(stat(folder->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Without XDG_RUNTIME_DIR: a folder of the uid's own in the temporary folder.
  unsetenv("XDG_RUNTIME_DIR");
  fs::create_directory(m_root / "tmp");
  testsupport::ScopedEnv tmpdir("TMPDIR", (m_root / "tmp").c_str());
  folder = Platform::GetUserRuntimeFolder();
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, (m_root / "tmp" / ("kelmodrive-" + std::to_string(geteuid()))).string());

  // A folder put there by someone else is refused.
  fs::remove(*folder);
  // The link leads to a folder this user made, so the refusal is due to the link itself and not to
  // the target's owner.
  fs::create_directory_symlink(m_root / "home", *folder);
  EXPECT_FALSE(Platform::GetUserRuntimeFolder());
  if (geteuid() != 0) KD_SKIP_UNPRIVILEGED("only root can give a folder to another user");
  fs::remove(*folder);
  fs::create_directory(*folder);
  // Now a real folder, but with an owner other than the root caller, which tests the ownership
  // check apart from the link check.
  ASSERT_EQ(chown(folder->c_str(), 65534, 65534), 0);
  EXPECT_FALSE(Platform::GetUserRuntimeFolder());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(SyncTest, ThreadIdsDifferPerThread) {
  DWORD mine = GetCurrentThreadId();
  DWORD other = 0;
  // The calling thread is still alive while the other one runs, so the two ids cannot be one id
  // used again.
  std::thread([&] { other = GetCurrentThreadId(); }).join();
  EXPECT_NE(mine, 0u);
  EXPECT_NE(other, 0u);
  EXPECT_NE(mine, other);
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
}

}  // namespace
