/*
 * Covers the way from a command line to a running program: splitting the line into arguments by
 * the Windows rules, starting the program, and reading its exit code through the process handle.
 * The children are small shell scripts that leave files or exit codes behind, from which the tests
 * learn what the program received. Tests that start a program wait for its end or for its file
 * before they look at the result. The last test starts a program that must not be a child of the
 * test process.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Process/Process.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/FileWait.h"
#include "testsupport/TempDir.h"

namespace {

// One command line and the arguments expected from it, used for both forms of the splitter.
struct SplitCase {
  const char16_t* line;
  std::vector<std::u16string> args;
};

TEST(SplitCommandLine, WindowsRules) {
  const SplitCase cases[] = {
      {u"", {}},
      {u"   ", {}},
      {u"prog", {u"prog"}},
      {u"\"C:\\Program Files\\r.exe\" --payload eyJh==", {u"C:\\Program Files\\r.exe", u"--payload", u"eyJh=="}},
      {u"C:\\dir\\p.exe a\\\\b", {u"C:\\dir\\p.exe", u"a\\\\b"}},
      {u"p \"a b\" c", {u"p", u"a b", u"c"}},
      {u"p a\\\\\\\"b", {u"p", u"a\\\"b"}},      // 2n+1 backslashes: n and a quote
      {u"p \"a\\\\\" b", {u"p", u"a\\", u"b"}},   // 2n backslashes: n, the quote closes
      {u"p \"a\"\"b\"", {u"p", u"a\"b"}},        // "" inside quotes
      {u"p \t x\t\ty ", {u"p", u"x", u"y"}},
      {u"p \"\"", {u"p", u""}},
      {u"\"a\\\"b c", {u"a\\", u"b", u"c"}},     // no escapes in the program name
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(Platform::SplitCommandLine(c.line), c.args) << Platform::Utf16ToUtf8(c.line);
    // The in-place form agrees.
    std::string line = Platform::Utf16ToUtf8(c.line);
    // Room for 15 arguments and the closing null pointer, more than any case above needs.
    char* argv[16];
    const int count = Platform::SplitCommandLineInPlace(line.data(), argv, 16);
    ASSERT_EQ(count, static_cast<int>(c.args.size())) << Platform::Utf16ToUtf8(c.line);
    for (int i = 0; i < count; ++i) EXPECT_EQ(Platform::Utf8ToUtf16(argv[i]), c.args[i]);
    // The vector ends with a null pointer, as the exec family of calls expects.
    EXPECT_EQ(argv[count], nullptr);
  }
  std::string line = "a b c";
  // Three arguments need four slots with the closing null. Three slots are one too few, so the
  // answer is -1 and not a shortened vector.
  char* argv[3];
  EXPECT_EQ(Platform::SplitCommandLineInPlace(line.data(), argv, 3), -1);
}

// A file that cannot be opened reads as empty text, so callers that need the file check for that.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(CreateProcessW, RunsTheProgramWithTheArgumentVectorAndAnswersItsExitCode) {
  const testsupport::TempDir folder("kd-process");
  const std::string dir = folder.Path();
  ASSERT_FALSE(dir.empty());
  // The program sees exactly the split arguments: no shell in between.
  std::u16string line = u"/bin/sh -c \"printf '%s|' \\\"$0\\\" \\\"$1\\\" > " + Platform::Utf8ToUtf16(dir) +
                        u"/out; exit 7\" \"a b;c\" \"$HOME\"";
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  EXPECT_NE(pi.dwProcessId, 0u);
  EXPECT_EQ(GetProcessId(pi.hProcess), pi.dwProcessId);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 7u);
  // The shell takes the two arguments after the script as $0 and $1, and printf repeats its format
  // for each. "$HOME" arrives unexpanded, which a second shell in between would have changed, just
  // as it would have cut "a b;c" at the semicolon.
  EXPECT_EQ(ReadAll(dir + "/out"), "a b;c|$HOME|");
  EXPECT_TRUE(CloseHandle(pi.hThread));
  EXPECT_TRUE(CloseHandle(pi.hProcess));
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(CreateProcessW, ApplicationNameIsTheProgramAndStillActiveWhileRunning) {
  // With an application name given, the first word of the line is only what the program sees as
  // its own name. It need not name a file.
  std::u16string line = u"\"any name\" -c \"exec sleep 30\"";
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(CreateProcessW(u"C:\\bin\\sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  // A process that has not ended answers STILL_ACTIVE as its code, so only the wait below tells
  // for sure that it is over.
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(Platform::SignalProcess(pi.hProcess, SIGTERM));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  // Ended by a signal, so the code is 128 + 15 = 143.
  EXPECT_EQ(code, 128u + SIGTERM);
  // Ended and collected: its number may be another's now, which is never signalled.
  EXPECT_TRUE(Platform::SignalProcess(pi.hProcess, SIGTERM));
  // The thread handle comes from the same start but does not name a process, so it is refused.
  EXPECT_FALSE(Platform::SignalProcess(pi.hThread, SIGTERM));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

TEST(CreateProcessW, Failures) {
  std::u16string line = u"\"C:\\no\\such\\program\" x";
  PROCESS_INFORMATION pi = {};
  SetLastError(0);
  EXPECT_FALSE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  std::u16string other = u"sh -c true";
  // The program would run, but the creation flag is not accepted, so the call is refused with a
  // parameter error.
  EXPECT_FALSE(CreateProcessW(nullptr, other.data(), nullptr, nullptr, FALSE, 0x10, nullptr, nullptr, nullptr, &pi));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(SpawnDetached, StartsAProgramThatIsNotOurChild) {
  const testsupport::TempDir folder("kd-process");
  const std::string dir = folder.Path();
  ASSERT_FALSE(dir.empty());
  // The script writes under a temporary name and renames the file when it is complete. The wait
  // below therefore never sees a half-written parent id.
  const std::string script = "echo $PPID > " + dir + "/ppid.tmp; mv " + dir + "/ppid.tmp " + dir + "/ppid";
  char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(script.c_str()), nullptr};
  ASSERT_TRUE(Platform::SpawnDetached("/bin/sh", argv));
  ASSERT_TRUE(testsupport::WaitForFile(dir + "/ppid"));
  const std::string parent = ReadAll(dir + "/ppid");
  ASSERT_FALSE(parent.empty());
  // Had the program been started directly, its parent would be this process. Another parent means
  // the test process has no child to collect.
  EXPECT_NE(std::stol(parent), static_cast<long>(::getpid()));
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
