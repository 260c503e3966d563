/*
 * Starts child processes and gives them out as handles. CreateProcessW splits the command line and
 * finds the program, then takes one of two ways: posix_spawn for a plain start, or a fork that
 * stops before execve for a suspended one. Both ways end in EnterProcess, which registers the
 * process and, on request, its primary thread. Later calls find the ProcessObject by its handle to
 * read the exit code or send signals. The kernel hands out an exit status only once, so Reap
 * collects it under a mutex and keeps it.
 */
#include "Platform/Process/Process.h"

#include <sys/prctl.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <thread>

#include "Platform/Sync/Wait.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Process/ProcessObject.h"
#include "Platform/Process/Toolhelp.h"

extern char** environ;

namespace Platform {

ProcessObject::ProcessObject(pid_t pid) : m_pid(pid) {
  // A pidfd goes on naming this process even if its number is reused. When the call fails it is
  // -1, and Signal falls back to the pid.
  m_pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

ProcessObject::~ProcessObject() {
  if (m_pidFd >= 0) ::close(m_pidFd);
  if (Reap()) return;
  const pid_t pid = m_pid;
  // A child still running would stay a zombie after its end, so a detached thread waits for it. It
  // captures a copy of the pid because this object is about to go.
  std::thread([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

DWORD ProcessObject::ExitCode() const {
  // Collects the status if there is one by now; while the process runs, m_exitCode is left as it
  // was.
  Reap();
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_exitCode;
}

// Tells whether the process has ended, without blocking. After the first success the stored result
// answers, since a second waitpid would find no child.
bool ProcessObject::Reap() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_reaped) return true;
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(m_pid, &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return false;
  m_reaped = true;
  if (got < 0) {
    m_exitCode = 0;  // collected elsewhere
  } else if (WIFEXITED(status)) {
    m_exitCode = static_cast<DWORD>(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    // The shell's way of showing a signal: SIGKILL is 9 and gives 128 + 9 = 137.
    m_exitCode = 128u + static_cast<DWORD>(WTERMSIG(status));
  }
  return true;
}

// A process that has already ended counts as success; on false, errno holds the reason.
bool ProcessObject::Signal(int signal) const {
  if (m_pidFd >= 0) {
    if (::syscall(SYS_pidfd_send_signal, m_pidFd, signal, nullptr, 0) == 0) return true;
    return errno == ESRCH;  // ended already
  }
  // The lock keeps Reap from collecting the child, and so freeing its pid, between the check and
  // the kill.
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_reaped) return true;
  return ::kill(m_pid, signal) == 0 || errno == ESRCH;
}

namespace {

template <class C>
bool IsBlank(C c) {
  return c == C(' ') || c == C('\t');
}

// Splits by the Windows rules and writes the arguments back into the same buffer. Removing quotes
// and escapes only shortens the text, so the write position w never passes the read position r.
// Gives the number of arguments, or -1 when argv is too small.
template <class C>
int SplitInPlace(C* line, C** argv, int capacity) {
  int count = 0;
  C* r = line;
  C* w = line;
  auto push = [&](C* start) {
    // One slot is kept for the closing null pointer: a capacity of 3 holds two arguments.
    if (count + 1 >= capacity) return false;
    argv[count++] = start;
    return true;
  };
  while (IsBlank(*r)) ++r;
  if (*r) {
    // The program name: quotes group, backslashes are plain characters.
    C* start = w;
    if (*r == C('"')) {
      ++r;
      while (*r && *r != C('"')) *w++ = *r++;
      if (*r) ++r;  // both quotes are consumed, so w stays behind r
    } else {
      while (*r && !IsBlank(*r)) *w++ = *r++;
      if (*r) ++r;  // the blank, before the terminator takes its place
    }
    *w++ = 0;
    if (!push(start)) return -1;
  }
  for (;;) {
    while (IsBlank(*r)) ++r;
    if (!*r) break;
    C* start = w;
    bool quoted = false;
    for (;;) {
      std::size_t backslashes = 0;
      while (*r == C('\\')) {
        ++backslashes;
        ++r;
      }
      // Before a quote each pair of backslashes gives one, and an odd one left over makes the
      // quote a plain character. Three backslashes and a quote give one backslash and a quote; two
      // give one backslash, and the quote opens or closes a group.
      if (*r == C('"')) {
        for (std::size_t i = 0; i < backslashes / 2; ++i) *w++ = C('\\');
        if (backslashes % 2) {
          *w++ = C('"');
          ++r;
        } else if (quoted && r[1] == C('"')) {
          *w++ = C('"');
          // A doubled quote inside quotes stands for one quote and the group stays open: "a""b"
          // becomes a"b.
          r += 2;
        } else {
          quoted = !quoted;
          ++r;
        }
        continue;
      }
      // Backslashes with no quote after them are plain characters.
      for (std::size_t i = 0; i < backslashes; ++i) *w++ = C('\\');
      if (!*r) break;
      if (IsBlank(*r) && !quoted) break;
      *w++ = *r++;
    }
    // Looked at before the terminator is written, because w may stand at r: the 0 then lands on
    // the blank itself, and r must already be past it.
    const bool more = *r != 0;
    if (more) ++r;
    *w++ = 0;
    if (!push(start)) return -1;
    if (!more) break;
  }
  argv[count] = nullptr;
  return count;
}

// The primary thread of a started process: resuming it continues a process
// started suspended (stopped before it runs the program).
class ProcessThreadObject : public ResumableObject {
 public:
  explicit ProcessThreadObject(pid_t pid, bool suspended) : m_pid(pid), m_suspended(suspended) {}
  DWORD Resume() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The result is the suspend count before the call: 1 for the call that continues the process,
    // 0 for later ones, which send no signal.
    if (!m_suspended) return 0;
    m_suspended = false;
    ::kill(m_pid, SIGCONT);
    return 1;
  }

 private:
  const pid_t m_pid;
  std::mutex m_mutex;
  bool m_suspended;
};

bool HasSeparator(const std::u16string& text) {
  return text.find(u'\\') != std::u16string::npos || text.find(u'/') != std::u16string::npos;
}

// The program of a command line's bare name: the first executable of PATH.
std::string SearchPath(const std::string& name) {
  const char* path = ::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  // The end itself is allowed so that an empty last entry counts: for "/bin:" the second round
  // starts at 5, the size, and looks in the current directory.
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::string();
}

// A suspended start: the child stops itself before it runs the program, so
// that it can still join a job (a process group) first; it is also set to
// die with the thread that started it.
pid_t StartStopped(const std::string& program, char* const argv[], const char* directory, bool inheritHandles) {
  const pid_t parent = ::getpid();
  const pid_t pid = ::_Fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent ended before prctl took effect, no death signal would come; the changed parent
    // id shows it, and the child ends itself.
    if (::getppid() != parent) ::_exit(127);
    if (directory && ::chdir(directory) != 0) ::_exit(127);
    // Keeps only descriptors 0 to 2. Where close_range fails, the loop closes those up to 1023.
    if (!inheritHandles && ::syscall(SYS_close_range, 3u, ~0u, 0u) != 0) {
      for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    }
    struct sigaction defaultAction {};
    // An ignored signal stays ignored across execve, and so does the signal mask; both are reset
    // so that the program does not inherit the caller's settings.
    defaultAction.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &defaultAction, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::kill(::getpid(), SIGSTOP);
    ::execve(program.c_str(), argv, environ);
    ::_exit(127);
  }
  int status = 0;
  pid_t got;
  do {
    // WUNTRACED makes waitpid return at the stop as well, so on success the child is known to be
    // waiting just before execve.
    got = ::waitpid(pid, &status, WUNTRACED);
  } while (got < 0 && errno == EINTR);
  // The child ended instead of stopping, for example because chdir failed. Its own errno is lost
  // with it, so ECHILD stands for the failure.
  if (got != pid || !WIFSTOPPED(status)) {
    errno = ECHILD;
    return -1;
  }
  return pid;
}

}  // namespace

BOOL EnterProcess(pid_t pid, bool suspended, LPPROCESS_INFORMATION processInformation) {
  HANDLE process = RegisterHandle(std::make_shared<ProcessObject>(pid));
  if (processInformation) {
    processInformation->hProcess = process;
    processInformation->hThread = RegisterHandle(std::make_shared<ProcessThreadObject>(pid, suspended));
    processInformation->dwProcessId = static_cast<DWORD>(pid);
    // On Linux the first thread of a process has the pid as its thread id.
    processInformation->dwThreadId = static_cast<DWORD>(pid);
  } else {
    // Nobody could resume it.
    if (suspended) ::kill(pid, SIGCONT);
    CloseHandle(process);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

std::vector<std::u16string> SplitCommandLine(std::u16string_view commandLine) {
  std::u16string buffer(commandLine);
  // Room enough for any input: n characters give at most n arguments, plus the closing null.
  std::vector<char16_t*> argv(buffer.size() + 2);
  const int count = SplitInPlace(buffer.data(), argv.data(), static_cast<int>(argv.size()));
  std::vector<std::u16string> out;
  for (int i = 0; i < count; ++i) out.emplace_back(argv[i]);
  return out;
}

int SplitCommandLineInPlace(char* line, char** argv, int capacity) {
  // Even an empty line needs one slot for the closing null.
  if (capacity < 1) return -1;
  return SplitInPlace(line, argv, capacity);
}

// Forks twice: the middle process ends at once, so the grandchild is no longer the caller's child
// and need not be waited for. True means that the second fork worked, not that the program could
// be run.
bool SpawnDetached(const char* program, char* const argv[]) {
  const pid_t child = ::_Fork();
  if (child < 0) return false;
  if (child == 0) {
    const pid_t grandchild = ::_Fork();
    if (grandchild == 0) {
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      if (::syscall(SYS_close_range, 3u, ~0u, 0u) != 0) {
        for (int fd = 3; fd < 1024; ++fd) ::close(fd);
      }
      ::execve(program, argv, environ);
      ::_exit(127);
    }
    ::_exit(grandchild < 0 ? 1 : 0);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace Platform

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                    BOOL inheritHandles, DWORD creationFlags, LPVOID environment, LPCWSTR currentDirectory,
                    LPSTARTUPINFOW, LPPROCESS_INFORMATION processInformation) {
  // Flags and environments that cannot be honoured fail the call instead of being ignored.
  if ((creationFlags & ~CREATE_SUSPENDED) != 0 || environment != nullptr || (!applicationName && !commandLine)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<std::u16string> args = Platform::SplitCommandLine(commandLine ? commandLine : u"");
  if (args.empty()) args.emplace_back(applicationName);

  std::string program;
  bool searchPath = false;
  const std::u16string programText = applicationName ? std::u16string(applicationName) : args.front();
  // Only a bare name taken from the command line is searched in PATH; an application name is
  // always treated as a path.
  if (applicationName || Platform::HasSeparator(programText)) {
    const DWORD mapped = Platform::ToNativePath(programText, program);
    if (mapped != ERROR_SUCCESS) {
      SetLastError(mapped);
      return FALSE;
    }
  } else {
    program = Platform::Utf16ToUtf8(programText);
    searchPath = true;
  }

  std::vector<std::string> utf8Args;
  utf8Args.reserve(args.size());
  for (const std::u16string& arg : args) utf8Args.push_back(Platform::Utf16ToUtf8(arg));
  std::vector<char*> argv;
  // These pointers lead into utf8Args, which must stay unchanged until the process is started.
  for (std::string& arg : utf8Args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  if (creationFlags & CREATE_SUSPENDED) {
    std::string directory;
    if (currentDirectory) {
      const DWORD mapped = Platform::ToNativePath(currentDirectory, directory);
      if (mapped != ERROR_SUCCESS) {
        SetLastError(mapped);
        return FALSE;
      }
    }
    // The stopped child uses execve, which does not search PATH, so the lookup is done here.
    if (searchPath) program = Platform::SearchPath(program);
    // Checked before the fork, since a failing execve would show only after the resume, as exit
    // code 127.
    if (program.empty() || ::access(program.c_str(), X_OK) != 0) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return FALSE;
    }
    const pid_t pid =
        Platform::StartStopped(program, argv.data(), currentDirectory ? directory.c_str() : nullptr, inheritHandles);
    if (pid < 0) {
      Platform::SetLastErrorFromErrno();
      return FALSE;
    }
    return Platform::EnterProcess(pid, true, processInformation);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string directory;
  if (currentDirectory) {
    const DWORD mapped = Platform::ToNativePath(currentDirectory, directory);
    if (mapped != ERROR_SUCCESS) {
      posix_spawn_file_actions_destroy(&actions);
      SetLastError(mapped);
      return FALSE;
    }
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  }
  if (!inheritHandles) posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  // The same signal reset as in StartStopped: SIGPIPE at its default and nothing blocked.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  // posix_spawn returns its error number, so rc and not errno is translated below.
  const int rc = searchPath ? ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ)
                            : ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    Platform::SetLastErrorFromErrno(rc);
    return FALSE;
  }

  return Platform::EnterProcess(pid, false, processInformation);
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
  auto object = Platform::LookupHandleAs<Platform::ProcessObject>(process);
  // A null exitCode is reported as an invalid handle too.
  if (!object || !exitCode) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *exitCode = object->ExitCode();
  return TRUE;
}

DWORD GetProcessId(HANDLE process) {
  auto object = Platform::LookupHandleAs<Platform::ProcessObject>(process);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return static_cast<DWORD>(object->Pid());
}

// The Windows pseudo handle -1; TerminateProcess compares against it before any lookup.
HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)); }

BOOL Platform::SignalProcess(HANDLE process, int signal) {
  auto object = Platform::LookupHandleAs<Platform::ProcessObject>(process);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!object->Signal(signal)) {
    // Signal leaves its cause in errno, so it is read before any other call can change it.
    Platform::SetLastErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
  // An exit status keeps only 8 bits: 256 ends as 0. _exit runs no exit handlers.
  if (process == GetCurrentProcess()) ::_exit(static_cast<int>(exitCode & 0xFF));
  if (Platform::IsOpenedProcess(process)) return Platform::TerminateOpenedProcess(process);
  auto object = Platform::LookupHandleAs<Platform::ProcessObject>(process);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A process that is already gone counts as terminated. The exit code is not passed on; a child
  // killed here reports 137 through Reap.
  if (::kill(object->Pid(), SIGKILL) != 0 && errno != ESRCH) {
    Platform::SetLastErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}
