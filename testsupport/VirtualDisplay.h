// A virtual X server (Xvfb) for tests: one screen of the given size at 24
// bits, local connections only. Its name (":N") goes into DISPLAY of the
// code under test; started() says whether it came up, Describe() why not.
// The destructor stops it.
#pragma once

#include <string>

#include "testsupport/Child.h"

namespace testsupport {

class VirtualDisplay {
 public:
  explicit VirtualDisplay(int width = 640, int height = 480);
  bool started() const { return !m_name.empty(); }
  const std::string& Name() const { return m_name; }
  std::string Describe() const { return m_server.Describe(); }
  void Stop() { m_server.Stop(); }

 private:
  Child m_server;
  std::string m_name;
};

}  // namespace testsupport
