/*
 * Starts a program with its standard streams on pipes, gathers its output on a reader thread and
 * reports how it ended. Start launches by posix_spawn, or by fork when another user is asked for.
 * The reader then fills the shared Capture, and the waiting methods sleep on its condition
 * variable until a text, a line or the end of both outputs comes. Wait reaps the child through
 * Reap and keeps the exit code, which Signal, Stop and Running consult before they touch the pid.
 * RunnablePath finds or makes a copy that the other user can execute.
 */
#include "testsupport/Child.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

extern char** environ;

namespace testsupport {

namespace fs = std::filesystem;

// What the reader thread collects; shared so that it outlives a moved-on Child.
struct Child::Capture {
  // Guards out, err and closed, which the reader thread writes while the test's threads read them.
  std::mutex lock;
  std::condition_variable changed;
  std::string out, err;
  bool closed = false;  // both outputs reached their end
  // A byte written to wake[1] makes the reader leave its poll even while a grandchild still holds
  // the outputs open.
  int wake[2] = {-1, -1};
};

namespace {

std::string Find(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
  // Appended after PATH, so PATH wins, yet daemons in the sbin folders are found when an ordinary
  // user's PATH lacks them.
  dirs += ":/usr/sbin:/sbin:/usr/bin:/bin";
  std::stringstream list(dirs);
  for (std::string dir; std::getline(list, dir, ':');) {
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  // Nothing matched: the bare name goes on, so that the failed start names it in its message.
  return name;
}

std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    // The '=' stays in the name, so an extra "HOMEDIR=x" does not replace "HOME=/root", while
    // "HOME=/tmp" does.
    std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& v : extra) replaced = replaced || v.rfind(name, 0) == 0;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// The pointers lead into the given strings, which must stay alive and unchanged until exec; the
// null pointer marks the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

gid_t GroupOf(uid_t user) {
  passwd* pw = ::getpwuid(user);
  return pw ? pw->pw_gid : static_cast<gid_t>(user);
}

// Only async-signal-safe calls between fork and exec or _exit.
bool BecomeUser(uid_t user, gid_t group) {
  // setuid comes last: once root is given up, the two group calls would be refused.
  return ::setgroups(0, nullptr) == 0 && ::setgid(group) == 0 && ::setuid(user) == 0;
}

bool UserCanExecute(uid_t user, const std::string& path) {
  if (::geteuid() == user) return ::access(path.c_str(), X_OK) == 0;
  if (::geteuid() != 0) return false;
  const gid_t group = GroupOf(user);
  // A forked child becomes the user for good and asks there, so every folder on the way is judged
  // with that user's rights and this process keeps its own.
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  // _exit rather than exit: exit would run the destructor of g_copies in the child and remove
  // folders the parent still uses.
  if (pid == 0) _exit(BecomeUser(user, group) && ::access(path.c_str(), X_OK) == 0 ? 0 : 1);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Copies made for other users, removed when the program ends.
struct Copies {
  std::mutex lock;
  std::map<std::pair<uid_t, std::string>, std::string> paths;
  std::vector<std::string> folders;
  ~Copies() {
    std::error_code ignored;
    for (const std::string& f : folders) fs::remove_all(f, ignored);
  }
};
Copies g_copies;

std::string Tail(const std::string& text, size_t limit = 8192) {
  if (text.size() <= limit) return text;
  return "[…]" + text.substr(text.size() - limit);
}

}  // namespace

Child::Child() = default;

// Stop comes first, while the reader still collects the last output. Release then joins the
// reader, because destroying a joinable std::thread ends the program.
Child::~Child() {
  Stop();
  Release();
}

bool Child::Start(Launch launch) {
  // The former child and its reader must be gone before m_capture is replaced, as Release needs
  // the old wake pipe to end that reader.
  Stop();
  Release();
  m_argv = launch.argv;
  m_exitCode.reset();
  m_problem.clear();
  m_lineCursor = 0;
  m_pid = -1;
  m_capture = std::make_shared<Capture>();
  if (m_argv.empty()) {
    m_problem = "no program given";
    return false;
  }
  std::string program = Find(m_argv[0]);
  std::optional<gid_t> group;
  if (launch.user) {
    std::string why;
    program = RunnablePath(*launch.user, program, &why);
    if (program.empty()) {
      m_problem = "cannot run as user " + std::to_string(*launch.user) + ": " + why;
      return false;
    }
    // Looked up before the fork, because getpwuid is not async-signal-safe; the argument and
    // environment blocks are built early for the same reason.
    group = GroupOf(*launch.user);
  }
  std::vector<std::string> args = m_argv;
  args[0] = program;
  std::vector<std::string> env = Environment(launch.env);
  std::vector<char*> argp = Pointers(args), envp = Pointers(env);

  // O_CLOEXEC keeps these descriptors from surviving exec in this child or in another one started
  // meanwhile; the dup2 copies on 0, 1 and 2 do not carry the flag. A stray write end would keep
  // the reader from seeing the end of an output.
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) {
    m_problem = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(m_capture->wake, O_CLOEXEC) != 0) {
    m_problem = std::string("pipe: ") + std::strerror(errno);
    ::close(in[0]);
    ::close(in[1]);
    return false;
  }
  pid_t pid = -1;
  int rc = 0;
  // posix_spawn has no way to switch to a chosen user, so that case forks by hand.
  if (!launch.user) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
  } else {
    const uid_t user = *launch.user;
    pid = ::fork();
    if (pid == 0) {
      if (::dup2(in[0], 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0 || !BecomeUser(user, *group))
        _exit(126);
      ::execve(program.c_str(), argp.data(), envp.data());
      // The forked child's failures arrive as exit codes through Wait: 126 for the redirections or
      // the change of user, 127 for exec.
      _exit(127);
    }
    rc = pid < 0 ? errno : 0;
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // Stored before rc is looked at, so that Release closes it after a failed start too.
  m_input = in[1];
  if (rc != 0) {
    m_problem = "cannot start " + program + ": " + std::strerror(rc);
    ::close(out[0]);
    ::close(err[0]);
    Release();
    return false;
  }
  m_pid = pid;
  // If this fails, m_pidfd is -1 and Wait falls back to short sleeps.
  m_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // The reader now owns both read ends and closes them itself.
  m_reader = std::thread(ReadOutputs, m_capture, out[0], err[0]);

  if (!launch.readyText.empty() && !WaitForOutput(launch.readyText, launch.readyTimeout)) {
    bool closed;
    {
      // Asked before Stop, which normally ends the outputs too: afterwards a child that was merely
      // slow would look as if it had ended by itself.
      std::lock_guard<std::mutex> guard(m_capture->lock);
      closed = m_capture->closed;
    }
    m_problem = closed ? "ended before it was ready"
                       : "not ready within " + std::to_string(launch.readyTimeout.count()) + " ms";
    Stop();
    return false;
  }
  return true;
}

void Child::ReadOutputs(std::shared_ptr<Capture> capture, int outFd, int errFd) {
  int fds[2] = {outFd, errFd};
  char buffer[4096];
  while (fds[0] >= 0 || fds[1] >= 0) {
    // poll ignores a negative descriptor and reports no events for it, so an output that has ended
    // drops out while the other is still read.
    pollfd p[3] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}, {capture->wake[0], POLLIN, 0}};
    if (::poll(p, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[2].revents) break;
    for (int i = 0; i < 2; ++i) {
      // A hang-up sets revents as well, without being asked for; the read then returns 0 and the
      // output is closed below.
      if (fds[i] < 0 || !p[i].revents) continue;
      const ssize_t n = ::read(fds[i], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard<std::mutex> guard(capture->lock);
      if (n <= 0) {
        ::close(fds[i]);
        fds[i] = -1;
      } else {
        (i == 0 ? capture->out : capture->err).append(buffer, static_cast<size_t>(n));
      }
      capture->changed.notify_all();
    }
  }
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
  // Reached however the loop ended, so waiters are let go at once instead of sitting out their
  // time.
  std::lock_guard<std::mutex> guard(capture->lock);
  capture->closed = true;
  capture->changed.notify_all();
}

// The whole text gathered so far is searched, so a match split over two reads is still found.
bool Child::WaitForOutput(std::string_view text, std::chrono::milliseconds timeout) {
  return WaitForOutput(
      [&](const std::string& out, const std::string& err) {
        return out.find(text) != std::string::npos || err.find(text) != std::string::npos;
      },
      timeout);
}

// `holds` runs with the capture locked, so it must not call Output, Errors or another waiting
// method of this Child: the mutex is not recursive.
bool Child::WaitForOutput(const std::function<bool(const std::string& out, const std::string& err)>& holds,
                          std::chrono::milliseconds timeout) {
  if (!m_capture) return false;
  std::unique_lock<std::mutex> lock(m_capture->lock);
  auto met = [&] { return holds(m_capture->out, m_capture->err); };
  m_capture->changed.wait_for(lock, timeout, [&] { return met() || m_capture->closed; });
  // Asked once more after the wait, so that text which came together with the end of the outputs
  // counts.
  return met();
}

// Searches from the start of the output on each call and leaves NextLine's cursor alone, so the
// same prefix gives the same line again. With "a\nready 80\nrea" and the prefix "ready", the line
// at 0 fails and the one from 2 to 10 gives "ready 80".
std::optional<std::string> Child::WaitForLine(std::string_view prefix, std::chrono::milliseconds timeout) {
  if (!m_capture) return std::nullopt;
  std::unique_lock<std::mutex> lock(m_capture->lock);
  std::optional<std::string> line;
  auto found = [&] {
    const std::string& out = m_capture->out;
    for (size_t start = 0; start < out.size();) {
      const size_t end = out.find('\n', start);
      // A line without its newline is not judged yet, since the rest of it may still come.
      if (end == std::string::npos) break;
      if (std::string_view(out).substr(start, end - start).starts_with(prefix)) {
        line = out.substr(start, end - start);
        return true;
      }
      start = end + 1;
    }
    return false;
  };
  m_capture->changed.wait_for(lock, timeout, [&] { return found() || m_capture->closed; });
  return line;
}

// With "a\nbc\n" the first call finds the newline at 1, gives "a" and moves the cursor to 2; the
// second finds the one at 4, gives "bc" and moves it to 5. A last piece without a newline is not
// returned.
std::optional<std::string> Child::NextLine(std::chrono::milliseconds timeout) {
  if (!m_capture) return std::nullopt;
  std::unique_lock<std::mutex> lock(m_capture->lock);
  size_t end = std::string::npos;
  m_capture->changed.wait_for(lock, timeout, [&] {
    end = m_capture->out.find('\n', m_lineCursor);
    return end != std::string::npos || m_capture->closed;
  });
  if (end == std::string::npos) return std::nullopt;
  std::string line = m_capture->out.substr(m_lineCursor, end - m_lineCursor);
  m_lineCursor = end + 1;
  return line;
}

void Child::Reap(int status) {
  // An exit with 3 is kept as 3, an end by SIGKILL (9) as 137.
  m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : KilledBy(WTERMSIG(status));
  if (m_pidfd >= 0) ::close(m_pidfd);
  m_pidfd = -1;
  // What it wrote last is read before Wait answers (a grandchild may keep
  // the outputs open: not for long).
  std::unique_lock<std::mutex> lock(m_capture->lock);
  m_capture->changed.wait_for(lock, 5s, [&] { return m_capture->closed; });
}

int Child::Wait(std::chrono::milliseconds timeout) {
  // A reaped pid may be given to another process, so later calls answer from the stored code and
  // do not ask the system again.
  if (m_exitCode) return *m_exitCode;
  if (m_pid <= 0) return kStillRunning;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    // WNOHANG keeps this check from blocking, so the deadline below holds; a timeout of zero makes
    // it a single look, as Running needs.
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
      Reap(status);
      return *m_exitCode;
    }
    if (r < 0 && errno != EINTR) {
      m_exitCode = kStillRunning;  // not our child any more: nothing to wait for
      return kStillRunning;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return kStillRunning;
    // The descriptor becomes readable when the child ends. The added millisecond makes up for the
    // cast rounding down: with 2.7 ms left, poll gets 3. The cap keeps the value within an int.
    if (m_pidfd >= 0) {
      pollfd p{m_pidfd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30)));
    } else {  // kernels without process descriptors
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
    }
  }
}

// Wait also answers kStillRunning for a child that can no longer be waited for, but stores a code
// then; the last test tells the two apart.
bool Child::Running() { return m_pid > 0 && Wait(0ms) == kStillRunning && !m_exitCode; }

void Child::Signal(int signal) {
  // Once a code is stored the pid may belong to a stranger, so nothing is sent.
  if (m_pid > 0 && !m_exitCode) ::kill(m_pid, signal);
}

void Child::Stop(std::chrono::milliseconds grace) {
  if (m_pid <= 0 || m_exitCode) return;
  Signal(SIGTERM);
  if (Wait(grace) == kStillRunning && !m_exitCode) {
    Signal(SIGKILL);
    Wait(60s);
  }
}

// The reader is woken and joined before the wake pipe is closed, because it still polls that pipe.
// Closed descriptors are set to -1, so a second call does no harm, and a Start that failed halfway
// can be cleared up here too.
void Child::Release() {
  if (m_input >= 0) ::close(m_input);
  m_input = -1;
  if (m_reader.joinable()) {
    const char stop = 'x';
    (void)!::write(m_capture->wake[1], &stop, 1);
    m_reader.join();
  }
  if (m_capture) {
    for (int& fd : m_capture->wake)
      if (fd >= 0) ::close(fd), fd = -1;
  }
  if (m_pidfd >= 0) ::close(m_pidfd);
  m_pidfd = -1;
}

// A pipe may take only part of the bytes, so the rest is offered again. With the input closed, the
// answer is true only for an empty text.
bool Child::Send(std::string_view bytes) {
  while (!bytes.empty() && m_input >= 0) {
    const ssize_t n = ::write(m_input, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return bytes.empty();
}

// A child that reads until end of file goes on only after this.
void Child::CloseInput() {
  if (m_input >= 0) ::close(m_input);
  m_input = -1;
}

std::string Child::Output() const {
  if (!m_capture) return "";
  std::lock_guard<std::mutex> guard(m_capture->lock);
  return m_capture->out;
}

std::string Child::Errors() const {
  if (!m_capture) return "";
  std::lock_guard<std::mutex> guard(m_capture->lock);
  return m_capture->err;
}

std::string Child::Describe() const {
  std::string text;
  for (const std::string& a : m_argv) text += (text.empty() ? "" : " ") + a;
  if (m_pid > 0) {
    text += " (pid " + std::to_string(m_pid) + ", ";
    // This tells what Wait has recorded: a child that ended but was not waited for yet still reads
    // as running.
    if (!m_exitCode || *m_exitCode == kStillRunning)
      text += "running)";
    else if (*m_exitCode >= 128)
      text += "killed by signal " + std::to_string(*m_exitCode - 128) + ")";
    else
      text += "exited with " + std::to_string(*m_exitCode) + ")";
  }
  if (!m_problem.empty()) text += ": " + m_problem;
  text += "\n--- standard output ---\n" + Tail(Output()) + "\n--- standard error ---\n" + Tail(Errors()) + "\n";
  return text;
}

std::string SelfExe() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).string();
}

std::string RunnablePath(uid_t user, const std::string& program, std::string* why) {
  std::string ignored;
  std::string& reason = why ? *why : ignored;
  if (UserCanExecute(user, program)) return program;
  if (::geteuid() != 0) {
    reason = "only root can start a program as another user";
    return "";
  }
  // Held while copying as well, so two threads asking for the same user and program share one
  // copy.
  std::lock_guard<std::mutex> guard(g_copies.lock);
  auto known = g_copies.paths.find({user, program});
  if (known != g_copies.paths.end()) return known->second;
  std::vector<std::string> bases;
  if (const char* t = std::getenv("TMPDIR"); t && *t) bases.push_back(t);
  for (const char* b : {"/tmp", "/var/tmp", "/dev/shm"}) bases.push_back(b);
  reason = "no folder that user " + std::to_string(user) + " can enter holds a copy of " + program + " (tried";
  for (const std::string& base : bases) {
    std::string folder = base + "/kd-runnable-XXXXXX";
    reason += " " + base;
    // mkdtemp puts the chosen name into `folder` and makes the folder for its owner alone, hence
    // the chmod calls below.
    if (!::mkdtemp(folder.data())) continue;
    const std::string copy = folder + "/" + fs::path(program).filename().string();
    std::error_code ec;
    fs::copy_file(program, copy, ec);
    // 0711 lets others enter the folder without listing it. The final trial as the user catches
    // what modes do not show, such as a closed parent folder or a mount that forbids execution.
    if (!ec && ::chmod(folder.c_str(), 0711) == 0 && ::chmod(copy.c_str(), 0755) == 0 && UserCanExecute(user, copy)) {
      g_copies.folders.push_back(folder);
      g_copies.paths[{user, program}] = copy;
      reason.clear();
      return copy;
    }
    fs::remove_all(folder, ec);
  }
  reason += ")";
  return "";
}

}  // namespace testsupport
