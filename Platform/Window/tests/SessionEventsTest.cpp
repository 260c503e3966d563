// logind's signals and SIGTERM reach a second process's windows. The test
// runs a private system bus, owns logind's name on it and sends the signals;
// a stranger's copy of a signal is left out.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "WindowTestSupport.h"
#include "support/ChildProcess.h"

using namespace WindowTest;
namespace fs = std::filesystem;

namespace {

class PrivateBus {
 public:
  bool Start() {
    char pattern[] = "/tmp/kd-bus-XXXXXX";
    if (!mkdtemp(pattern)) return false;
    m_folder = pattern;
    const std::string config = m_folder + "/bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\" "
                             "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>custom</type><listen>unix:path="
                          << m_folder
                          << "/socket</listen><auth>EXTERNAL</auth>"
                             "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/><allow user=\"*\"/></policy></busconfig>\n";
    if (!m_daemon.Start({"/usr/bin/dbus-daemon", "--nofork", "--print-address=1", "--config-file=" + config}))
      return false;
    return m_daemon.ReadLine(m_address) && !m_address.empty();
  }
  ~PrivateBus() {
    m_daemon.Kill();
    if (!m_folder.empty()) fs::remove_all(m_folder);
  }
  const std::string& Address() const { return m_address; }

 private:
  ChildProcess m_daemon;
  std::string m_folder;
  std::string m_address;
};

// A connection that owns logind's name and emits its signals.
class FakeLogind {
 public:
  bool Connect(const std::string& address) {
    return sd_bus_new(&m_bus) >= 0 && sd_bus_set_address(m_bus, address.c_str()) >= 0 &&
           sd_bus_set_bus_client(m_bus, 1) >= 0 && sd_bus_start(m_bus) >= 0 &&
           sd_bus_request_name(m_bus, "org.freedesktop.login1", 0) >= 0;
  }
  ~FakeLogind() {
    if (m_bus) sd_bus_flush_close_unref(m_bus);
  }
  bool PrepareForSleep(bool starting) {
    return sd_bus_emit_signal(m_bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                              "b", starting ? 1 : 0) >= 0 &&
           sd_bus_flush(m_bus) >= 0;
  }
  bool Session(const char* member) {
    return sd_bus_emit_signal(m_bus, "/org/freedesktop/login1/session/c7", "org.freedesktop.login1.Session", member,
                              "") >= 0 &&
           sd_bus_flush(m_bus) >= 0;
  }

 private:
  sd_bus* m_bus = nullptr;
};

std::vector<std::string> ReadUntil(ChildProcess& helper, const std::string& last) {
  std::vector<std::string> lines;
  std::string line;
  while (helper.ReadLine(line)) {
    lines.push_back(line);
    if (line == last) break;
  }
  return lines;
}

TEST(SessionEventsTest, SleepLockAndTerminationReachTheWindowsInOrder) {
  PrivateBus bus;
  ASSERT_TRUE(bus.Start());
  FakeLogind logind;
  ASSERT_TRUE(logind.Connect(bus.Address()));
  ChildProcess helper;
  ASSERT_TRUE(helper.Start({ChildProcess::Beside("WindowHelper"), "session"},
                           {"DBUS_SYSTEM_BUS_ADDRESS=" + bus.Address(), "XDG_SESSION_ID=c7"}));
  std::string line;
  ASSERT_TRUE(helper.ReadLine(line));
  ASSERT_EQ(line, "R");

  // A signal from a connection that does not own the name is not logind's.
  ChildProcess stranger;
  ASSERT_TRUE(stranger.Start({"/usr/bin/dbus-send", "--bus=" + bus.Address(), "--type=signal",
                              "/org/freedesktop/login1", "org.freedesktop.login1.Manager.PrepareForSleep",
                              "boolean:true"}));
  EXPECT_EQ(stranger.Wait(), 0);

  ASSERT_TRUE(logind.PrepareForSleep(true));
  ASSERT_TRUE(logind.PrepareForSleep(false));
  ASSERT_TRUE(logind.Session("Lock"));
  ASSERT_TRUE(logind.Session("Unlock"));
  const std::string sessionId = std::to_string(0x10000);  // "c7" is not a number
  std::vector<std::string> lines = ReadUntil(helper, "M 689 8 " + sessionId);
  helper.Signal(SIGTERM);
  for (const std::string& more : ReadUntil(helper, "A 22 1 2147483648")) lines.push_back(more);
  EXPECT_EQ(helper.Wait(), 0);

  // Every top-level window hears each broadcast before the next begins;
  // top-level windows are visited topmost (newest) first.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "B 536 4 0", "A 536 4 0", "B 536 7 0", "A 536 7 0", "M 689 7 " + sessionId,
                       "M 689 8 " + sessionId, "B 17 0 2147483648", "A 17 0 2147483648", "B 22 1 2147483648",
                       "A 22 1 2147483648"}));
}

}  // namespace
