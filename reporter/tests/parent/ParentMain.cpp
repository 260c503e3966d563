// A parent program for the reporter's tests: starts the reporter with the
// given arguments and ends with its exit code.
//
//   reporter_test_parent run REPORTER ARGS...      start it at once
//   reporter_test_parent wait REPORTER ARGS...     after a line on standard input
//   reporter_test_parent orphan REPORTER ARGS...   once this parent has ended:
//       prints "child <pid>" and ends; the reporter then runs orphaned
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: reporter_test_parent run|wait|orphan REPORTER ARGS...\n");
    return 2;
  }
  const std::string mode = argv[1];
  char** child = argv + 2;
  if (mode == "orphan") {
    int ready[2];
    if (::pipe(ready) != 0) return 2;
    const pid_t parent = ::getpid();
    sigset_t death;
    sigemptyset(&death);
    sigaddset(&death, SIGUSR1);
    sigprocmask(SIG_BLOCK, &death, nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return 2;
    if (pid == 0) {
      // The kernel signals this child once it has a new parent.
      ::prctl(PR_SET_PDEATHSIG, SIGUSR1);
      ::close(ready[0]);
      ::write(ready[1], "r", 1);
      ::close(ready[1]);
      if (::getppid() == parent) {
        timespec limit{30, 0};
        if (::sigtimedwait(&death, nullptr, &limit) != SIGUSR1) _exit(97);
      }
      // The death signal outlives execv: without this the reporter would be
      // killed when its new parent's reaping thread ends. A signal that came
      // between the set-up and the check above is taken here too.
      ::prctl(PR_SET_PDEATHSIG, 0);
      timespec none{0, 0};
      ::sigtimedwait(&death, nullptr, &none);
      sigprocmask(SIG_UNBLOCK, &death, nullptr);
      ::execv(child[0], child);
      _exit(98);
    }
    ::close(ready[1]);
    char byte = 0;
    if (::read(ready[0], &byte, 1) != 1) return 2;
    std::printf("child %d\n", static_cast<int>(pid));
    std::fflush(stdout);
    return 0;
  }
  if (mode == "wait") {
    std::string line;
    std::getline(std::cin, line);
  } else if (mode != "run") {
    return 2;
  }
  pid_t pid = 0;
  if (posix_spawn(&pid, child[0], nullptr, nullptr, child, environ) != 0) return 99;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
