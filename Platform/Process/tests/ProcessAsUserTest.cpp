// Starting a program as a session's user: the child's ids, groups and
// folder, and the refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Platform/Process/ProcessAsUser.h"
#include "Platform/Shell/Session.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/Privileged.h"
#include "testsupport/TempDir.h"

namespace {

// Gives each test a session folder of its own with one session in it, number 4, which belongs to
// uid 65534. The folder setting is shared by the whole process, so TearDown must reset it after
// every test.
class ProcessAsUser : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir(m_dir.File("sessions").c_str(), 0755), 0);
    // The child runs as another user and writes into this folder, so it must be writable for
    // everyone.
    ASSERT_EQ(::chmod(m_dir.Path().c_str(), 0777), 0);
    testsupport::WriteFile(m_dir.File("sessions/4"), "UID=65534\nUSER=nobody\nSTATE=active\nCLASS=user\nSEAT=seat0\n");
    Platform::SetSessionFolder(m_dir.File("sessions"));
  }
  void TearDown() override { Platform::SetSessionFolder(""); }

  // Runs the command line with the session's token and waits for it.
  DWORD Run(std::u16string line, HANDLE token, DWORD* exitCode = nullptr) {
    PROCESS_INFORMATION pi{};
    STARTUPINFOW si{};
    si.cb = sizeof si;
    // The temporary folder becomes the child's working folder, so relative names in the command
    // line, such as "ids", land there.
    if (!CreateProcessAsUserW(token, nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              Platform::FromNativePath(m_dir.Path()).c_str(), &si, &pi))
      return GetLastError();
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
    // Starts at a value the tests do not expect, so a code that was never filled in cannot pass
    // for success.
    DWORD code = 99;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    if (exitCode) *exitCode = code;
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return ERROR_SUCCESS;
  }

  testsupport::TempDir m_dir{"process-as-user"};
};

TEST_F(ProcessAsUser, TheChildIsTheUserForGood) {
  HANDLE token = nullptr;
  // Without root the token itself is refused. That much is checked before the rest is skipped.
  if (::geteuid() != 0) {
    EXPECT_FALSE(WTSQueryUserToken(4, &token));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));
    KD_SKIP_UNPRIVILEGED("only root starts programs as another user");
  }
  ASSERT_TRUE(WTSQueryUserToken(4, &token));
  // Real, effective, saved and file-system ids all the user's: no way back.
  const std::string out = m_dir.File("ids");
  // grep reads its own status file, so the ids shown are those a grandchild inherits from the
  // shell, not just the shell's.
  std::u16string line = u"/bin/sh -c \"grep -E '^(Uid|Gid|Groups):' /proc/self/status > ids; pwd >> ids\"";
  DWORD code = 99;
  ASSERT_EQ(Run(line, token, &code), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(testsupport::ReadFile(out), "Uid:\t65534\t65534\t65534\t65534\nGid:\t65534\t65534\t65534\t65534\nGroups:\t65534 \n" +
                                            m_dir.Path() + "\n");

  // From a thread that impersonates the user, as the launcher starts it.
  ASSERT_TRUE(ImpersonateLoggedOnUser(token));
  ::unlink(out.c_str());
  // The output of the first run was unlinked beforehand, so what is read below can only come from
  // this second start.
  ASSERT_EQ(Run(line, token, &code), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_TRUE(RevertToSelf());
  // Impersonation must end cleanly: the test process is root again, while the child stayed the
  // user.
  EXPECT_EQ(::geteuid(), 0u);
  EXPECT_TRUE(testsupport::ReadFile(out).starts_with("Uid:\t65534\t65534\t65534\t65534\n")) << testsupport::ReadFile(out);

  // Start errors come back through Run as the last error, with no process to wait for and no
  // handles to close.
  EXPECT_EQ(Run(u"/nonexistent/program", token), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Run(u"/bin/true", nullptr), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_TRUE(CloseHandle(token));
}

}  // namespace
