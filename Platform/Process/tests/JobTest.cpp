/*
 * Drives job objects through real child processes: create a process stopped, put it in a job,
 * resume it, then close the job and watch what becomes of the child. The tests look at both sides
 * of each step, the Win32 return values and error codes and the Linux view of the same process
 * through /proc and its process group. Order matters here, since a process may only join a job
 * while it is still suspended. KillOnCloseJob and ProcessState are the shared helpers.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "Platform/Process/Job.h"
#include "Platform/Process/Process.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"
#include "testsupport/FileWait.h"
#include "testsupport/TempDir.h"

namespace {

// The state letter of /proc/<pid>/stat ('T' while stopped).
char ProcessState(DWORD pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  // The program name stands in parentheses and may itself hold blanks or ')', so the search starts
  // from the end. In "42 (sh) T 1" the last ')' is at 6 and the letter at 8. A process that is
  // gone gives an empty line and so '?'.
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

// The caller owns the handle, and closing it is what sets off the kill.
HANDLE KillOnCloseJob() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  EXPECT_TRUE(SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits)));
  return job;
}

TEST(JobObject, ASuspendedProcessRunsOnlyAfterItJoinedAndResumed) {
  testsupport::TempDir dir;
  const std::string out = dir.Path() + "/ran";
  // The shell writes the file first and then turns into sleep by exec, so the process id stays the
  // same and the file proves that the program has run.
  std::u16string line = u"/bin/sh -c \"echo $$ > " + Platform::Utf8ToUtf16(out) + u"; exec sleep 60\"";
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                             nullptr, &pi));
  EXPECT_EQ(ProcessState(pi.dwProcessId), 'T');
  HANDLE job = KillOnCloseJob();
  ASSERT_TRUE(AssignProcessToJobObject(job, pi.hProcess)) << GetLastError();
  // Joining made the process the leader of its own process group, so its group id equals its
  // process id.
  EXPECT_EQ(::getpgid(static_cast<pid_t>(pi.dwProcessId)), static_cast<pid_t>(pi.dwProcessId));
  // The answer is the suspend count before the call: 1 while stopped, then 0 for a process that
  // already runs.
  EXPECT_EQ(ResumeThread(pi.hThread), 1u);
  EXPECT_EQ(ResumeThread(pi.hThread), 0u);
  ASSERT_TRUE(testsupport::WaitForFile(out));
  // A wait of 0 only polls. The timeout shows that the process is still alive before the job is
  // closed, so the kill below must come from the close.
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  // Closing the job's last handle kills its members.
  EXPECT_TRUE(CloseHandle(job));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  // A process ended by a signal reports 128 plus the signal number, here 128 + 9 = 137.
  EXPECT_EQ(code, 128u + SIGKILL);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

TEST(JobObject, ARunningProcessCannotJoinAndAJobWithoutTheLimitKillsNothing) {
  std::u16string line = u"/bin/sh -c \"exec sleep 60\"";
  PROCESS_INFORMATION running = {};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &running));
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  ASSERT_NE(job, nullptr);
  // posix_spawn has run the program already.
  EXPECT_FALSE(AssignProcessToJobObject(job, running.hProcess));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  PROCESS_INFORMATION suspended = {};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                             nullptr, &suspended));
  ASSERT_TRUE(AssignProcessToJobObject(job, suspended.hProcess));
  ResumeThread(suspended.hThread);
  CloseHandle(job);
  // This job never got the kill-on-close limit, so its member outlives the last handle.
  EXPECT_EQ(WaitForSingleObject(suspended.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  for (HANDLE process : {running.hProcess, suspended.hProcess}) {
    // Both sleeps would otherwise linger for up to a minute after the test.
    TerminateProcess(process, 0);
    EXPECT_EQ(WaitForSingleObject(process, 20000), WAIT_OBJECT_0);
    CloseHandle(process);
  }
  CloseHandle(running.hThread);
  CloseHandle(suspended.hThread);
}

TEST(JobObject, Failures) {
  SetLastError(0);
  EXPECT_EQ(CreateJobObjectW(nullptr, u"named"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  // One unsupported bit makes the whole call fail, even though the flag beside it is accepted on
  // its own.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | 0x8;
  EXPECT_FALSE(SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_FALSE(AssignProcessToJobObject(job, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  std::u16string missing = u"/no/such/program";
  PROCESS_INFORMATION pi = {};
  // A missing program is reported by the create call itself, also for a suspended start, and not
  // first at the resume.
  EXPECT_FALSE(CreateProcessW(nullptr, missing.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                              nullptr, &pi));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  CloseHandle(job);
}

}  // namespace
