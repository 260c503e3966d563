#include "Platform/Process/Process.h"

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

extern char** environ;

namespace Platform {

namespace {

template <class C>
bool IsBlank(C c) {
  return c == C(' ') || c == C('\t');
}

template <class C>
int SplitInPlace(C* line, C** argv, int capacity) {
  int count = 0;
  C* r = line;
  C* w = line;
  auto push = [&](C* start) {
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
      if (*r == C('"')) {
        for (std::size_t i = 0; i < backslashes / 2; ++i) *w++ = C('\\');
        if (backslashes % 2) {
          *w++ = C('"');
          ++r;
        } else if (quoted && r[1] == C('"')) {
          *w++ = C('"');
          r += 2;
        } else {
          quoted = !quoted;
          ++r;
        }
        continue;
      }
      for (std::size_t i = 0; i < backslashes; ++i) *w++ = C('\\');
      if (!*r) break;
      if (IsBlank(*r) && !quoted) break;
      *w++ = *r++;
    }
    const bool more = *r != 0;
    if (more) ++r;
    *w++ = 0;
    if (!push(start)) return -1;
    if (!more) break;
  }
  argv[count] = nullptr;
  return count;
}

class ProcessObject : public WaitableObject {
 public:
  explicit ProcessObject(pid_t pid) : m_pid(pid) {
    m_pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  }
  ~ProcessObject() override {
    if (m_pidFd >= 0) ::close(m_pidFd);
    if (Reap()) return;
    // Closing the last handle does not end the process; someone must still
    // collect its status when it ends.
    const pid_t pid = m_pid;
    std::thread([pid] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }

  DWORD TryAcquire() override { return Reap() ? WAIT_OBJECT_0 : WAIT_TIMEOUT; }
  bool IsSignaled() const override { return Reap(); }
  int WaitFd() override { return m_pidFd; }

  pid_t Pid() const { return m_pid; }
  DWORD ExitCode() const {
    Reap();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_exitCode;
  }

 private:
  bool Reap() const {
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
      m_exitCode = 128u + static_cast<DWORD>(WTERMSIG(status));
    }
    return true;
  }

  const pid_t m_pid;
  int m_pidFd = -1;
  mutable std::mutex m_mutex;
  mutable bool m_reaped = false;
  mutable DWORD m_exitCode = STILL_ACTIVE;
};

// The thread handle of a started process: only to be closed.
class ProcessThreadObject : public KernelObject {};

bool HasSeparator(const std::u16string& text) {
  return text.find(u'\\') != std::u16string::npos || text.find(u'/') != std::u16string::npos;
}

}  // namespace

std::vector<std::u16string> SplitCommandLine(std::u16string_view commandLine) {
  std::u16string buffer(commandLine);
  std::vector<char16_t*> argv(buffer.size() + 2);
  const int count = SplitInPlace(buffer.data(), argv.data(), static_cast<int>(argv.size()));
  std::vector<std::u16string> out;
  for (int i = 0; i < count; ++i) out.emplace_back(argv[i]);
  return out;
}

int SplitCommandLineInPlace(char* line, char** argv, int capacity) {
  if (capacity < 1) return -1;
  return SplitInPlace(line, argv, capacity);
}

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
  if (creationFlags != 0 || environment != nullptr || (!applicationName && !commandLine)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<std::u16string> args = Platform::SplitCommandLine(commandLine ? commandLine : u"");
  if (args.empty()) args.emplace_back(applicationName);

  std::string program;
  bool searchPath = false;
  const std::u16string programText = applicationName ? std::u16string(applicationName) : args.front();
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
  for (std::string& arg : utf8Args) argv.push_back(arg.data());
  argv.push_back(nullptr);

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
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  const int rc = searchPath ? ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ)
                            : ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    Platform::SetLastErrorFromErrno(rc);
    return FALSE;
  }

  HANDLE process = Platform::RegisterHandle(std::make_shared<Platform::ProcessObject>(pid));
  if (processInformation) {
    processInformation->hProcess = process;
    processInformation->hThread = Platform::RegisterHandle(std::make_shared<Platform::ProcessThreadObject>());
    processInformation->dwProcessId = static_cast<DWORD>(pid);
    processInformation->dwThreadId = static_cast<DWORD>(pid);
  } else {
    CloseHandle(process);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
  auto object = Platform::LookupHandleAs<Platform::ProcessObject>(process);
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

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)); }

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
  if (process == GetCurrentProcess()) ::_exit(static_cast<int>(exitCode & 0xFF));
  auto object = Platform::LookupHandleAs<Platform::ProcessObject>(process);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (::kill(object->Pid(), SIGKILL) != 0 && errno != ESRCH) {
    Platform::SetLastErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}
