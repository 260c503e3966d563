/*
 * Starts a program under the uid, gid and groups of a token's user. The parent checks the
 * arguments and builds paths, groups, argv and environment before the fork, because the child may
 * then make only async-signal-safe calls. The child changes identity, resets signals and calls
 * execve. A close-on-exec pipe joins the two: the parent waits on it until the child has become
 * the program or sent the errno of the failed step.
 */
#include "Platform/Process/ProcessAsUser.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "Platform/Process/ProcessObject.h"
#include "Platform/Shell/Session.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/PathMap.h"

extern char** environ;

namespace {

// When the array is too small, getgrouplist answers -1 and stores the needed count: for a user in
// 40 groups the second call fills 40 slots. For one in 3 groups the final resize trims 32 slots to
// 3.
std::vector<gid_t> GroupsOf(const Platform::UserIdentity& user) {
  int count = 32;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (::getgrouplist(user.name.c_str(), user.gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    ::getgrouplist(user.name.c_str(), user.gid, groups.data(), &count);
  }
  groups.resize(static_cast<std::size_t>(std::max(count, 0)));
  if (groups.empty()) groups.push_back(user.gid);
  return groups;
}

// Runs in the forked child: only async-signal-safe calls. Writes errno to
// the report pipe when it cannot run the program.
[[noreturn]] void RunAsUser(const Platform::UserIdentity& user, const std::vector<gid_t>& groups,
                            const char* program, char* const argv[], char* const envp[], const char* directory,
                            bool inheritHandles, int report) {
  auto fail = [report](int error) {
    ssize_t written = ::write(report, &error, sizeof error);
    (void)written;
    ::_exit(127);
  };
  // A thread that impersonates runs with the user's effective uid: take
  // root's back first, so that the groups can be set.
  if (::syscall(SYS_setresuid, -1, 0, -1) != 0) fail(errno);
  // Groups and gid go before the uid, since giving up root also gives up the right to change them.
  if (::syscall(SYS_setgroups, groups.size(), groups.data()) != 0) fail(errno);
  if (::syscall(SYS_setresgid, user.gid, user.gid, user.gid) != 0) fail(errno);
  if (::syscall(SYS_setresuid, user.uid, user.uid, user.uid) != 0) fail(errno);
  // Taking root back has to fail here; success means the drop was incomplete, and the child stops
  // with EPERM.
  if (user.uid != 0 && ::syscall(SYS_setresuid, -1, 0, -1) == 0) fail(EPERM);
  if (directory && ::chdir(directory) != 0) fail(errno);
  if (!inheritHandles) {
    // The report pipe must stay open until execve, so the ranges go around it: with report 7 they
    // are 3 to 6 and 8 upwards.
    if (report > 3) ::syscall(SYS_close_range, 3u, static_cast<unsigned>(report - 1), 0u);
    ::syscall(SYS_close_range, static_cast<unsigned>(report + 1), ~0u, 0u);
  }
  // An ignored SIGPIPE and the signal mask both survive execve, so they are reset for the program.
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &defaultAction, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(program, argv, envp);
  fail(errno);
}

}  // namespace

BOOL CreateProcessAsUserW(HANDLE token, LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES,
                          LPSECURITY_ATTRIBUTES, BOOL inheritHandles, DWORD creationFlags, LPVOID environment,
                          LPCWSTR currentDirectory, LPSTARTUPINFOW, LPPROCESS_INFORMATION processInformation) {
  const auto user = Platform::GetTokenUser(token);
  if (!user) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if ((creationFlags & ~CREATE_UNICODE_ENVIRONMENT) != 0 || (environment && !(creationFlags & CREATE_UNICODE_ENVIRONMENT)) ||
      (!applicationName && !commandLine)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // An impersonating thread has the user's effective uid, so the real uid is tested.
  if (::getuid() != 0) {
    SetLastError(ERROR_PRIVILEGE_NOT_HELD);
    return FALSE;
  }
  std::vector<std::u16string> args = Platform::SplitCommandLine(commandLine ? commandLine : u"");
  if (args.empty()) args.emplace_back(applicationName);
  const std::u16string programText = applicationName ? std::u16string(applicationName) : args.front();
  std::string program;
  if (const DWORD mapped = Platform::ToNativePath(programText, program); mapped != ERROR_SUCCESS) {
    SetLastError(mapped);
    return FALSE;
  }
  std::string directory;
  if (currentDirectory) {
    if (const DWORD mapped = Platform::ToNativePath(currentDirectory, directory); mapped != ERROR_SUCCESS) {
      SetLastError(mapped);
      return FALSE;
    }
  }

  std::vector<std::string> utf8Args;
  for (const std::u16string& arg : args) utf8Args.push_back(Platform::Utf16ToUtf8(arg));
  std::vector<char*> argv;
  // Pointers are taken once utf8Args is complete, as growth could move the strings.
  for (std::string& arg : utf8Args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> utf8Env;
  // The block ends at an empty string: A=1, B=2 and an empty one give two entries.
  if (environment)
    for (auto* p = static_cast<const WCHAR*>(environment); *p; p += std::char_traits<char16_t>::length(p) + 1)
      utf8Env.push_back(Platform::Utf16ToUtf8(p));
  std::vector<char*> envp;
  for (std::string& entry : utf8Env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::vector<gid_t> groups = GroupsOf(*user);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    Platform::SetLastErrorFromErrno();
    return FALSE;
  }
  const pid_t pid = ::_Fork();
  if (pid < 0) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    Platform::SetLastErrorFromErrno(error);
    return FALSE;
  }
  if (pid == 0) {
    ::close(report[0]);
    RunAsUser(*user, groups, program.c_str(), argv.data(), environment ? envp.data() : environ,
              currentDirectory ? directory.c_str() : nullptr, inheritHandles, report[1]);
  }
  ::close(report[1]);
  // The write end closes at the program's start (close-on-exec) or with a
  // child that reported why it could not start it.
  int error = 0;
  ssize_t got;
  // End of file without data is taken as a successful start; a full int is the child's errno. The
  // parent's own write end must be closed first, or the read would never end.
  do {
    got = ::read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  // Entered even after a failed start, so that the child's exit status is still collected.
  Platform::EnterProcess(pid, false, processInformation);
  if (got == static_cast<ssize_t>(sizeof error)) {
    if (processInformation) {
      CloseHandle(processInformation->hProcess);
      CloseHandle(processInformation->hThread);
      processInformation->hProcess = processInformation->hThread = nullptr;
    }
    Platform::SetLastErrorFromErrno(error);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
