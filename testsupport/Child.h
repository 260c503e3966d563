// A child process for tests: a helper program or a daemon. Its standard
// output and standard error are kept (for the test and for the failure
// message), its standard input is a pipe the test may write to, Start can
// wait for a ready text, every wait has a time-out, and the destructor ends
// the child (SIGTERM, then SIGKILL).
//
//   testsupport::Child helper;
//   ASSERT_TRUE(helper.Start({.argv = {testsupport::SelfExe()}, .env = {"MY_HELPER=job"},
//                             .readyText = "ready\n"}))
//       << helper.Describe();
//   EXPECT_EQ(helper.Wait(), 0) << helper.Describe();
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testsupport {

using namespace std::chrono_literals;

struct Launch {
  // argv[0] is a path, or a program name looked up in PATH, /usr/sbin and /sbin.
  std::vector<std::string> argv{};
  // NAME=VALUE entries added to this process's environment (replacing a variable of that name).
  std::vector<std::string> env{};
  // Start returns once standard output or standard error holds this text; empty: at once.
  std::string readyText{};
  std::chrono::milliseconds readyTimeout = 20s;
  // Runs the child as this user (this process must be root). A program the
  // user cannot reach is run from a copy the user can (see RunnablePath).
  std::optional<uid_t> user{};
};

// Exit codes as Wait answers them.
inline constexpr int kStillRunning = -1;
constexpr int KilledBy(int signal) { return 128 + signal; }

class Child {
 public:
  Child();
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // False when the program cannot be started, or ends or runs out of time
  // before its ready text; Describe() says why. A running child is stopped first.
  bool Start(Launch launch);

  // Waits until standard output or standard error holds `text`; false when
  // the child closed both first or the time ran out.
  bool WaitForOutput(std::string_view text, std::chrono::milliseconds timeout = 20s);
  // Waits until `holds` is true of standard output and standard error, asked
  // again after each change; false when the child closed both first or the
  // time ran out.
  bool WaitForOutput(const std::function<bool(const std::string& out, const std::string& err)>& holds,
                     std::chrono::milliseconds timeout = 20s);
  // Waits for a whole line of standard output that starts with `prefix`;
  // the line without its end, or nothing when the child closed its outputs
  // first or the time ran out.
  std::optional<std::string> WaitForLine(std::string_view prefix, std::chrono::milliseconds timeout = 20s);
  // The next whole line of standard output not yet taken by NextLine, in
  // order; nothing when the child closed its outputs first or the time ran out.
  std::optional<std::string> NextLine(std::chrono::milliseconds timeout = 20s);
  // Waits for the child to end: its exit code, KilledBy(signal), or
  // kStillRunning when the time runs out.
  int Wait(std::chrono::milliseconds timeout = 20s);
  bool Running();
  // SIGTERM, then SIGKILL once `grace` has passed; the child is reaped.
  void Stop(std::chrono::milliseconds grace = 5s);
  void Signal(int signal);

  // Writes to the child's standard input / closes it.
  bool Send(std::string_view bytes);
  void CloseInput();

  pid_t Pid() const { return m_pid; }
  std::string Output() const;
  std::string Errors() const;
  // The command, its state and both outputs (the last few KiB of each).
  std::string Describe() const;

 private:
  struct Capture;
  static void ReadOutputs(std::shared_ptr<Capture> capture, int outFd, int errFd);
  void Reap(int status);
  void Release();

  std::vector<std::string> m_argv;
  pid_t m_pid = -1;
  int m_pidfd = -1;
  int m_input = -1;
  std::optional<int> m_exitCode;
  size_t m_lineCursor = 0;  // where NextLine goes on
  std::string m_problem;
  std::shared_ptr<Capture> m_capture;
  std::thread m_reader;
};

// The running program's own path, to start it again as a helper.
std::string SelfExe();

// Where `user` can run `program` from: the program itself when the user may
// execute it, else a copy in a folder the user can reach (made once per
// process and removed at exit). Empty when no such folder can be made (for
// example when not root); *why says what failed.
std::string RunnablePath(uid_t user, const std::string& program, std::string* why = nullptr);

// The unprivileged user tests switch to ("nobody").
inline constexpr uid_t kOtherUser = 65534;

}  // namespace testsupport
