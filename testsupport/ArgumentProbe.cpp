/*
 * Creates a shell script that reports its arguments through a FIFO, and reads those reports back
 * one start at a time. The script closes each report with a marker line. NextStart gathers bytes
 * in m_buffer until a marker has arrived, takes that report out and keeps what follows for the
 * next call. The FIFO is made and opened before the script is written.
 */
#include "testsupport/ArgumentProbe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

namespace testsupport {

namespace {
// The end of one start's report.
constexpr char kEnd[] = "--end--\n";
}  // namespace

ArgumentProbe::ArgumentProbe(const std::string& folder, const std::string& name, std::optional<int> exitCode)
    : m_program(folder + "/" + name), m_fifo(folder + "/" + name + ".fifo") {
  ::mkfifo(m_fifo.c_str(), 0600);
  m_fd = ::open(m_fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  std::ofstream(m_program) << "#!/bin/sh\n{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; printf '%s' '" << kEnd
                           << "'; } > '" << m_fifo << "'\n"
                           << (exitCode ? "exit " + std::to_string(*exitCode) + "\n" : std::string("exec sleep 600\n"));
  ::chmod(m_program.c_str(), 0755);
}

ArgumentProbe::~ArgumentProbe() {
  if (m_fd >= 0) ::close(m_fd);
  ::unlink(m_fifo.c_str());
  ::unlink(m_program.c_str());
}

std::optional<std::vector<std::string>> ArgumentProbe::NextStart(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (std::size_t end = m_buffer.find(kEnd); end != std::string::npos &&
                                                (end == 0 || m_buffer[end - 1] == '\n')) {
      std::vector<std::string> args;
      std::size_t at = 0;
      // For "a\nb\n" before the marker this gives "a" and "b"; a marker at position 0 gives an
      // empty list, meaning a start without arguments.
      while (at < end) {
        std::size_t nl = m_buffer.find('\n', at);
        args.push_back(m_buffer.substr(at, nl - at));
        at = nl + 1;
      }
      // sizeof counts the closing zero byte of the literal, hence the -1.
      m_buffer.erase(0, end + sizeof(kEnd) - 1);
      return args;
    }
    // Worked out afresh each round, so partial reads and interrupted waits do not extend the
    // timeout.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{m_fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char chunk[512];
    ssize_t n = ::read(m_fd, chunk, sizeof chunk);
    if (n > 0) m_buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace testsupport
