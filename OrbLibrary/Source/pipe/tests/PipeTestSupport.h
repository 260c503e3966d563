// Helper processes for the pipe tests: the test program started again with
// KD_PIPE_HELPER set runs one of the helper modes of HelperMain.cpp.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "Platform/Pipe/Pipe.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/File.h"
#include "pipe/PipeFrame.h"

extern char** environ;

namespace PipeTest {

inline std::u16string PipePath(const std::u16string& name) { return u"\\\\.\\pipe\\" + name; }

// A helper process; Start waits for its ready mark ('R' on its stdout).
struct Helper {
  pid_t pid = -1;
  int out = -1;
  ~Helper() { Stop(); }
  bool Start(const std::string& spec, bool waitReady = true) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("KD_PIPE_HELPER=" + spec);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char exe[] = "/proc/self/exe";
    char* argv[] = {exe, nullptr};
    const int r = posix_spawn(&pid, exe, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out = fds[0];
    if (r != 0) {
      pid = -1;
      return false;
    }
    if (!waitReady) return true;
    char c = 0;
    return ::read(out, &c, 1) == 1 && c == 'R';
  }
  // Waits for the helper to end by itself; its exit status.
  int Join() {
    int status = -1;
    if (pid > 0) ::waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void Stop() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      pid = -1;
    }
    if (out >= 0) ::close(out);
    out = -1;
  }
};

// Reads from a synchronous pipe handle until the peer goes away.
inline std::vector<BYTE> ReadAll(HANDLE pipe) {
  std::vector<BYTE> all;
  BYTE buffer[4096];
  DWORD n = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) all.insert(all.end(), buffer, buffer + n);
  return all;
}

inline bool WriteAll(HANDLE pipe, const std::vector<BYTE>& bytes) {
  DWORD n = 0;
  return WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) && n == bytes.size();
}

inline std::vector<BYTE> Bytes(std::string_view text) { return std::vector<BYTE>(text.begin(), text.end()); }

}  // namespace PipeTest
