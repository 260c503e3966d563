// A private message bus (dbus-daemon) in a temporary folder, for tests that
// stand in for a system service on the bus: anyone may own any name. Its
// address goes into DBUS_SYSTEM_BUS_ADDRESS (or DBUS_SESSION_BUS_ADDRESS) of
// the programs under test.
#pragma once

#include <string>

#include "testsupport/Child.h"
#include "testsupport/TempDir.h"

namespace testsupport {

class PrivateBus {
 public:
  // Starts the daemon; started() says whether it came up, Describe() why not.
  PrivateBus();
  bool started() const { return !m_address.empty(); }
  const std::string& Address() const { return m_address; }
  std::string Describe() const { return m_daemon.Describe(); }

 private:
  TempDir m_dir{"kd-bus"};
  Child m_daemon;
  std::string m_address;
};

}  // namespace testsupport
