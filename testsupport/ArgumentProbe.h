// A program file for tests that start programs: a shell script that writes
// its arguments, one a line, to a FIFO the test reads, so a test learns
// whether and with what the program was started without polling.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class ArgumentProbe {
 public:
  // The script "<folder>/<name>" (mode 0755) and its FIFO beside it. Once it
  // has written its arguments it exits with exitCode, or with none it waits
  // until it is killed.
  ArgumentProbe(const std::string& folder, const std::string& name, std::optional<int> exitCode = 0);
  ~ArgumentProbe();
  ArgumentProbe(const ArgumentProbe&) = delete;
  ArgumentProbe& operator=(const ArgumentProbe&) = delete;

  const std::string& Program() const { return m_program; }
  // The arguments of the next start (without the program), or nothing when
  // no start wrote within the time.
  std::optional<std::vector<std::string>> NextStart(std::chrono::milliseconds timeout);

 private:
  std::string m_program;
  std::string m_fifo;
  int m_fd = -1;  // read and write, so that opening never waits for a writer
  std::string m_buffer;
};

}  // namespace testsupport
