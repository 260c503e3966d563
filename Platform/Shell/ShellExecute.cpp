/*
 * Opens files, folders and addresses by building an argument vector and passing it to a spawner.
 * ShellExecuteW makes the vector from the program file itself when there are parameters, else from
 * xdg-open and one target. SpawnDetached gives it to the installed spawner, or to PosixSpawn when
 * none is set. That spawner is shared state, read and written under a lock. A failure comes back
 * as a small code in the HINSTANCE, with the detail in the last error.
 */
#include "Platform/Shell/ShellExecute.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <mutex>
#include <thread>

#include "Platform/Process/Process.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/PathMap.h"

extern char** environ;

namespace Platform {

namespace {

std::mutex g_spawnerLock;
ShellSpawner g_spawner;

bool PosixSpawn(const std::vector<std::string>& argv) {
  if (argv.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // The pointers borrow the strings of argv, which outlive the spawn call, and the closing null
  // marks the end of the vector.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The actions run in the order added: descriptor 0 becomes /dev/null first, then everything from
  // 3 up is closed. Descriptors 1 and 2 stay shared with this process.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A session of its own takes the child out of the caller's process group and away from its
  // terminal's signals.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int err = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error number instead of setting errno, so err is what gets
  // translated.
  if (err != 0) {
    SetLastErrorFromErrno(err);
    return false;
  }
  // The child must be waited for or it stays a zombie as long as this process lives. A detached
  // thread does so, holding its own copy of pid, and retries when a signal interrupts the wait.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

bool HasScheme(const std::string& text) {
  std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon < 2) return false;  // "C:" is a drive
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// A regular file that the caller may execute.
bool IsProgramFile(const std::string& native) {
  struct stat st;
  return ::stat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(native.c_str(), X_OK) == 0;
}

HINSTANCE Failure(INT code, DWORD error) {
  SetLastError(error);
  return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(code));
}

}  // namespace

void SetShellSpawner(ShellSpawner spawner) {
  std::lock_guard<std::mutex> guard(g_spawnerLock);
  g_spawner = std::move(spawner);
}

bool SpawnDetached(const std::vector<std::string>& argv) {
  ShellSpawner spawner;
  {
    std::lock_guard<std::mutex> guard(g_spawnerLock);
    // A copy is called after the lock is released, so a slow spawner blocks nobody and one that
    // calls SetShellSpawner does not deadlock.
    spawner = g_spawner;
  }
  return spawner ? spawner(argv) : PosixSpawn(argv);
}

}  // namespace Platform

HINSTANCE ShellExecuteW(HWND, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR, INT) {
  using Platform::Failure;
  const std::u16string verb = operation ? operation : u"";
  if (!verb.empty() && verb != u"open" && verb != u"explore") return Failure(SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION);
  if (!file || !*file) return Failure(SE_ERR_FNF, ERROR_FILE_NOT_FOUND);
  if (parameters && *parameters) {
    // Only a program file takes parameters: it is started itself, with them
    // split by the Windows rules as its arguments.
    std::string native;
    if (verb == u"explore" || Platform::HasScheme(Platform::Utf16ToUtf8(file)) ||
        Platform::ToNativePath(file, native) != 0)
      return Failure(SE_ERR_NOASSOC, ERROR_NOT_SUPPORTED);
    struct stat st;
    if (::stat(native.c_str(), &st) != 0) return Failure(SE_ERR_FNF, ERROR_FILE_NOT_FOUND);
    if (!Platform::IsProgramFile(native)) return Failure(SE_ERR_NOASSOC, ERROR_NOT_SUPPORTED);
    std::vector<std::string> argv{native};
    // The leading "-" fills the program name's place and the loop skips it: parameters a "b c"
    // split into -, a and b c, of which the last two follow the native path.
    std::vector<std::u16string> args = Platform::SplitCommandLine(u"- " + std::u16string(parameters));
    for (std::size_t i = 1; i < args.size(); ++i) argv.push_back(Platform::Utf16ToUtf8(args[i]));
    if (!Platform::SpawnDetached(argv)) return Failure(SE_ERR_ACCESSDENIED, GetLastError());
    return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(42));
  }
  std::string target = Platform::Utf16ToUtf8(file);
  if (!Platform::HasScheme(target)) {
    std::string native;
    DWORD error = Platform::ToNativePath(file, native);
    if (error != 0) return Failure(SE_ERR_FNF, error);
    // A missing file is not handed to the desktop's opener, which would
    // report its own failure only to the user.
    struct stat st;
    if (::stat(native.c_str(), &st) != 0) return Failure(SE_ERR_FNF, ERROR_FILE_NOT_FOUND);
    target = native;
  }
  // Never an option of the handler.
  if (target.empty() || target[0] == '-') return Failure(SE_ERR_FNF, ERROR_INVALID_PARAMETER);
  if (!Platform::SpawnDetached({"xdg-open", target})) {
    DWORD error = GetLastError();
    // A local target was found above, so for it a not-found error concerns the opener and is
    // answered as a missing association.
    return Failure(error == ERROR_FILE_NOT_FOUND ? SE_ERR_NOASSOC : SE_ERR_ACCESSDENIED, error);
  }
  return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(42));
}
