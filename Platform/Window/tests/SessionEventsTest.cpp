// logind's signals and SIGTERM reach a second process's windows. The test
// runs a private system bus, owns logind's name on it and sends the signals;
// a stranger's copy of a signal is left out.
#include <gtest/gtest.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "WindowTestSupport.h"
#include "testsupport/Child.h"
#include "testsupport/PrivateBus.h"

using namespace WindowTest;

namespace {

// A connection that owns logind's name, emits its signals and answers its
// Inhibit calls, on the test's thread.
class FakeLogind {
 public:
  bool Connect(const std::string& address) {
    return sd_bus_new(&m_bus) >= 0 && sd_bus_set_address(m_bus, address.c_str()) >= 0 &&
           sd_bus_set_bus_client(m_bus, 1) >= 0 && sd_bus_start(m_bus) >= 0 &&
           sd_bus_add_object_vtable(m_bus, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                    kVtable, this) >= 0 &&
           sd_bus_request_name(m_bus, "org.freedesktop.login1", 0) >= 0;
  }
  ~FakeLogind() {
    if (m_bus) sd_bus_flush_close_unref(m_bus);
    if (m_held >= 0) close(m_held);
  }
  // Answers the next Inhibit call (within 20 s) with the write end of a
  // pipe whose read end the fake keeps: it sees the end of file once the
  // caller lets its inhibitor go.
  bool AnswerInhibit() {
    m_answered = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!m_answered && std::chrono::steady_clock::now() < deadline) {
      const int r = sd_bus_process(m_bus, nullptr);
      if (r < 0) return false;
      if (r == 0) sd_bus_wait(m_bus, 100000);
    }
    return m_answered && sd_bus_flush(m_bus) >= 0;
  }
  // Whether the inhibitor is still held: no end of file on the read end
  // within the wait.
  bool Held(int waitMs) const {
    pollfd fd{m_held, POLLIN, 0};
    return poll(&fd, 1, waitMs) == 0;
  }
  std::string lastWhat, lastMode;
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
  static int OnInhibit(sd_bus_message* call, void* self, sd_bus_error*) {
    auto* fake = static_cast<FakeLogind*>(self);
    const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
    if (sd_bus_message_read(call, "ssss", &what, &who, &why, &mode) < 0) return -EINVAL;
    fake->lastWhat = what;
    fake->lastMode = mode;
    int ends[2];
    if (pipe(ends) != 0) return -errno;
    if (fake->m_held >= 0) close(fake->m_held);
    fake->m_held = ends[0];
    const int r = sd_bus_reply_method_return(call, "h", ends[1]);
    close(ends[1]);  // the reply carries its own copy
    fake->m_answered = true;
    return r;
  }
  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Inhibit", "ssss", "h", &FakeLogind::OnInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };

  sd_bus* m_bus = nullptr;
  int m_held = -1;
  bool m_answered = false;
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

  // The watcher holds a delay inhibitor for sleep until the windows have
  // handled the suspend, and takes a new one after the resume.
  ASSERT_TRUE(logind.AnswerInhibit());
  EXPECT_EQ(logind.lastWhat, "sleep");
  EXPECT_EQ(logind.lastMode, "delay");
  EXPECT_TRUE(logind.Held(0));
  ASSERT_TRUE(logind.PrepareForSleep(true));
  ReadUntil(helper, "A 536 4 0");
  EXPECT_FALSE(logind.Held(20000)) << "released once the suspend was handled";
  ASSERT_TRUE(logind.PrepareForSleep(false));
  ASSERT_TRUE(logind.AnswerInhibit());
  EXPECT_TRUE(logind.Held(0));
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

// The watcher reads the environment as it connects; the first window is
// made only after that, so that a later setenv never runs beside those reads.
TEST(SessionEventsTest, TheFirstWindowIsMadeOnceTheWatcherIsOnTheBus) {
  testsupport::PrivateBus bus;
  ASSERT_TRUE(bus.started()) << bus.Describe();
  testsupport::Child helper;
  ASSERT_TRUE(helper.Start({.argv = {Helper(), "first-window"}, .env = {"DBUS_SYSTEM_BUS_ADDRESS=" + bus.Address()}}))
      << helper.Describe();
  EXPECT_EQ(helper.Wait(), 0) << helper.Describe();
  EXPECT_EQ(helper.Output(), "connected\n");
}

}  // namespace
