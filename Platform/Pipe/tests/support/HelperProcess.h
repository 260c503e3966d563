// Test helper: a copy of the running test program started as a helper
// process. It finds its job in KD_PIPE_HELPER, writes "R" to its standard
// output once ready, and may write more there for the test to read.
#pragma once

#include <string>

#include "testsupport/Child.h"

namespace Platform::Testing {

class HelperProcess {
 public:
  testsupport::Child child;

  bool Start(const std::string& spec, bool waitReady = true) {
    return child.Start({.argv = {testsupport::SelfExe()},
                        .env = {"KD_PIPE_HELPER=" + spec},
                        .readyText = waitReady ? "R" : ""});
  }
  // Waits for the helper to end by itself; its exit status.
  int Join() { return child.Wait(); }
  // What it wrote to its standard output.
  std::string Output() const { return child.Output(); }
  void Stop() { child.Stop(); }
};

}  // namespace Platform::Testing
