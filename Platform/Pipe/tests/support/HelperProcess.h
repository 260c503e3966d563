// Test helper: a copy of the running test program started as a helper
// process. It finds its job in KD_PIPE_HELPER, writes "R" to its standard
// output once ready, and may write more there for the test to read.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

extern char** environ;

namespace Platform::Testing {

class HelperProcess {
 public:
  pid_t pid = -1;
  int out = -1;
  ~HelperProcess() { Stop(); }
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

}  // namespace Platform::Testing
