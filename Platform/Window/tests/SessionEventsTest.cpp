// logind's signals and SIGTERM reach a second process's windows. The test
// runs a private system bus, owns logind's name on it and sends the signals;
// a stranger's copy of a signal is left out.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include "WindowTestSupport.h"
#include "testsupport/Child.h"
#include "testsupport/PrivateBus.h"

using namespace WindowTest;

namespace {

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

// Waits for the helper's report line `last`; its report lines so far (the
// lines after its ready mark).
std::vector<std::string> ReadUntil(testsupport::Child& helper, const std::string& last) {
  std::vector<std::string> lines;
  if (!helper.WaitForLine(last)) return lines;
  const std::string out = helper.Output();
  for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
    if (out.compare(start, end - start, "R") != 0) lines.push_back(out.substr(start, end - start));
  return lines;
}

std::string Helper() { return testsupport::SelfExe().substr(0, testsupport::SelfExe().rfind('/') + 1) + "WindowHelper"; }

TEST(SessionEventsTest, SleepLockAndTerminationReachTheWindowsInOrder) {
  testsupport::PrivateBus bus;
  ASSERT_TRUE(bus.started()) << bus.Describe();
  FakeLogind logind;
  ASSERT_TRUE(logind.Connect(bus.Address()));
  testsupport::Child helper;
  ASSERT_TRUE(helper.Start({.argv = {Helper(), "session"},
                            .env = {"DBUS_SYSTEM_BUS_ADDRESS=" + bus.Address(), "XDG_SESSION_ID=c7"},
                            .readyText = "R\n"}))
      << helper.Describe();

  // A signal from a connection that does not own the name is not logind's.
  testsupport::Child stranger;
  ASSERT_TRUE(stranger.Start({.argv = {"dbus-send", "--bus=" + bus.Address(), "--type=signal",
                                       "/org/freedesktop/login1", "org.freedesktop.login1.Manager.PrepareForSleep",
                                       "boolean:true"}}))
      << stranger.Describe();
  EXPECT_EQ(stranger.Wait(), 0) << stranger.Describe();

  ASSERT_TRUE(logind.PrepareForSleep(true));
  ASSERT_TRUE(logind.PrepareForSleep(false));
  ASSERT_TRUE(logind.Session("Lock"));
  ASSERT_TRUE(logind.Session("Unlock"));
  const std::string sessionId = std::to_string(0x10000);  // "c7" is not a number
  ReadUntil(helper, "M 689 8 " + sessionId);
  helper.Signal(SIGTERM);
  const std::vector<std::string> lines = ReadUntil(helper, "A 22 1 2147483648");
  EXPECT_EQ(helper.Wait(), 0) << helper.Describe();

  // Every top-level window hears each broadcast before the next begins;
  // top-level windows are visited topmost (newest) first.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "B 536 4 0", "A 536 4 0", "B 536 7 0", "A 536 7 0", "M 689 7 " + sessionId,
                       "M 689 8 " + sessionId, "B 17 0 2147483648", "A 17 0 2147483648", "B 22 1 2147483648",
                       "A 22 1 2147483648"}));
}

}  // namespace
