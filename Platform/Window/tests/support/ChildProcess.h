// A program the window tests start: its standard output read line by line,
// with a bounded wait for each line. Ended (SIGKILL) with the object.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

extern char** environ;

namespace WindowTest {

class ChildProcess {
 public:
  ~ChildProcess() { Kill(); }

  // Starts argv[0] (a path) with the process's environment plus extra
  // "NAME=value" entries.
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment = {}) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<char*> envp, args;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> copy = argv;
    for (auto& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    const int r = posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    m_out = fds[0];
    if (r != 0) m_pid = -1;
    return r == 0;
  }

  // The next line of output (without its end), or false at the end of the
  // output or after timeoutMs.
  bool ReadLine(std::string& line, int timeoutMs = 20000) {
    for (;;) {
      const auto end = m_buffer.find('\n');
      if (end != std::string::npos) {
        line = m_buffer.substr(0, end);
        m_buffer.erase(0, end + 1);
        return true;
      }
      pollfd p{m_out, POLLIN, 0};
      if (::poll(&p, 1, timeoutMs) <= 0) return false;
      char chunk[512];
      const ssize_t got = ::read(m_out, chunk, sizeof chunk);
      if (got <= 0) return false;
      m_buffer.append(chunk, static_cast<std::size_t>(got));
    }
  }

  void Signal(int signal) {
    if (m_pid > 0) ::kill(m_pid, signal);
  }
  // The exit status once the process ends by itself.
  int Wait() {
    int status = -1;
    if (m_pid > 0) ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void Kill() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
      m_pid = -1;
    }
    if (m_out >= 0) ::close(m_out);
    m_out = -1;
  }

  // A program built beside the running test.
  static std::string Beside(const std::string& name) {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    std::string self(path, n > 0 ? static_cast<std::size_t>(n) : 0);
    return self.substr(0, self.rfind('/') + 1) + name;
  }

 private:
  pid_t m_pid = -1;
  int m_out = -1;
  std::string m_buffer;
};

}  // namespace WindowTest
