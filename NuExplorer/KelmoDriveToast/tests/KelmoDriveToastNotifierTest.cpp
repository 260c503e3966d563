// The notifier's rules against a stand-in notification server on a private
// session bus, with the fake clock for the extension interval.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <thread>

#include "NuExplorer/Config/DevSwitches.h"
#include "NuExplorer/KelmoDriveToast/KelmoDriveToastNotifier.h"
#include "OrbLog/tests/Capture.h"
#include "Platform/Thread/FakeClock.h"
#include "testsupport/NotificationServer.h"
#include "testsupport/PrivateBus.h"

namespace {

// The bus every test of the program shares: the session bus is found once.
testsupport::PrivateBus* g_bus = nullptr;

// Starts the bus before the first test and removes it after the last one. The address goes into
// the environment here because the library looks the session bus up only once.
class BusEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_bus = new testsupport::PrivateBus();
    // The last argument replaces a value that is already set, so the toasts do not go to the
    // session bus of the user running the tests.
    if (g_bus->started()) ::setenv("DBUS_SESSION_BUS_ADDRESS", g_bus->Address().c_str(), 1);
  }
  void TearDown() override {
    delete g_bus;
    g_bus = nullptr;
  }
};
// The variable exists so that the registration runs during static initialization, ahead of the
// test run. GoogleTest owns the environment and deletes it.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new BusEnvironment);

class ToastNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_bus && g_bus->started()) << g_bus->Describe();
    ASSERT_TRUE(m_server.started());
    DevSwitches.testMenu = 0;
  }
  void TearDown() override { DevSwitches.testMenu = 0; }
  // The match includes the extension as written, so warnings for "EXE" do not count for "exe".
  std::size_t Warnings(const char* extension) {
    return ProgramLogLines::Get()
        .Matching(std::string("WARN Toast: File extension: ") + extension + " is blocked by the administrator!")
        .size();
  }

  // Built with the fixture object, before SetUp runs. Each test has its own server, so the
  // received and closed counts start from zero.
  testsupport::NotificationServer m_server{g_bus ? g_bus->Address() : std::string()};
};

TEST_F(ToastNotifierTest, ABlockedExtensionToastsOncePerIntervalAndEachExtensionItsOwn) {
  Platform::FakeClock& clock = Platform::FakeClock::Install();
  // Captured lines are shared by the whole program, and warnings from earlier tests would spoil
  // the count below.
  ProgramLogLines::Get().Clear();
  // A notifier of its own rather than GetInstance, so no extension or kind is remembered from
  // another test.
  KelmoDriveToastNotifier notifier;
  EXPECT_TRUE(notifier.ShowRestrictExtensionsToastMsg(u"blocked exe", u"exe"));
  EXPECT_FALSE(notifier.ShowRestrictExtensionsToastMsg(u"blocked exe", u"exe"));
  EXPECT_TRUE(notifier.ShowRestrictExtensionsToastMsg(u"blocked EXE", u"EXE")) << "no case folding";
  EXPECT_TRUE(notifier.ShowRestrictExtensionsToastMsg(u"blocked bat", u"bat"));
  // So far only the second call was held back, which makes one warning.
  EXPECT_EQ(Warnings("exe"), 1u);
  // One millisecond short of the 24 hours; the next advance reaches the interval exactly, and that
  // is enough for a new toast.
  clock.Advance(86'399'999);
  EXPECT_FALSE(notifier.ShowRestrictExtensionsToastMsg(u"blocked exe", u"exe"));
  clock.Advance(1);
  EXPECT_TRUE(notifier.ShowRestrictExtensionsToastMsg(u"blocked exe", u"exe"));
  // With the developer menu the interval is a minute.
  DevSwitches.testMenu = 1;
  // No time has passed since the toast just shown, so the shorter interval refuses it as well.
  EXPECT_FALSE(notifier.ShowRestrictExtensionsToastMsg(u"blocked exe", u"exe"));
  clock.Advance(60'000);
  EXPECT_TRUE(notifier.ShowRestrictExtensionsToastMsg(u"blocked exe", u"exe"));
  Platform::FakeClock::Uninstall();
  // The five are exe, EXE, bat, exe after a day and exe after a minute; the refused calls sent
  // nothing.
  ASSERT_TRUE(m_server.WaitForCount(5));
  const auto received = m_server.Received();
  ASSERT_EQ(received.size(), 5u);
  EXPECT_EQ(received[0].summary, "IDS_APP_NAME");
  EXPECT_EQ(received[0].body, "blocked exe");
  EXPECT_EQ(received[1].body, "blocked EXE");
  EXPECT_EQ(received[2].body, "blocked bat");
  EXPECT_EQ(received[0].expireTimeout, 10000);
  // The path is given with backslashes and reaches the server with forward slashes.
  EXPECT_NE(received[0].icon.find("Image/KelmoDrive/KelmoDrive_Toast.png"), std::string::npos);
}

TEST_F(ToastNotifierTest, AOnceKindShowsOncePerRun) {
  KelmoDriveToastNotifier run;
  EXPECT_TRUE(run.ShowToast(u"path too long", 7, CString(), CString(), true));
  EXPECT_FALSE(run.ShowToast(u"path too long", 7, CString(), CString(), true));
  EXPECT_TRUE(run.ShowToast(u"logged in", 1, CString(), CString(), false));
  EXPECT_TRUE(run.ShowToast(u"logged in", 1, CString(), CString(), false));
  // The kinds already shown belong to the notifier object, so a second object stands for the next
  // run of the program.
  KelmoDriveToastNotifier nextRun;
  EXPECT_TRUE(nextRun.ShowToast(u"path too long", 7, CString(), CString(), true));
  ASSERT_TRUE(m_server.WaitForCount(4));
  // One "path too long" from each notifier and two logins.
  EXPECT_EQ(m_server.Received().size(), 4u);
  // Clearing closes what is still shown.
  EXPECT_TRUE(run.Clear());
  // All four are closed although one came from nextRun: Clear works on the library's single
  // instance, not on one notifier's toasts.
  EXPECT_EQ(m_server.Closes(), 4u);
}

TEST_F(ToastNotifierTest, ToastsFromTwoThreadsCarryTheirOwnMessages) {
  KelmoDriveToastNotifier notifier;
  constexpr int kEach = 10;
  // The prefixes and digits give twenty different messages, a0 to a9 and b0 to b9. If a thread
  // sent the other one's text, a message would appear twice and the set below would hold fewer
  // than twenty.
  const auto show = [&](const std::u16string& prefix) {
    for (int i = 0; i < kEach; ++i)
      EXPECT_TRUE(notifier.ShowToast(prefix + std::u16string(1, char16_t(u'0' + i)), 2, CString(), CString(), false));
  };
  std::thread a(show, u"a");
  std::thread b(show, u"b");
  a.join();
  b.join();
  ASSERT_TRUE(m_server.WaitForCount(2 * kEach));
  std::set<std::string> bodies;
  for (const auto& n : m_server.Received()) bodies.insert(n.body);
  EXPECT_EQ(bodies.size(), static_cast<std::size_t>(2 * kEach)) << "no message shown twice, none lost";
}

// Uses no fixture, because the fixture's server would already be on the bus. The first half runs
// without a server, and the second starts one to see what the notifier remembered.
TEST(ToastNotifierWithoutServer, NothingShowsAndTheRulesStillCount) {
  ASSERT_TRUE(g_bus && g_bus->started());
  Platform::FakeClock::Install();
  KelmoDriveToastNotifier notifier;
  EXPECT_FALSE(notifier.ShowToast(u"lost", 6, CString(), CString(), false));
  EXPECT_FALSE(notifier.ShowToast(u"too long", 7, CString(), CString(), true));
  // False because nothing can appear, not because of the interval: this is the first toast for js.
  EXPECT_FALSE(notifier.ShowRestrictExtensionsToastMsg(u"blocked", u"js"));
  // The interval started although nothing could be shown.
  EXPECT_FALSE(notifier.ShouldShowExtensionToast(u"js"));
  Platform::FakeClock::Uninstall();
  // The kind is used up too: with a server it stays quiet this run.
  testsupport::NotificationServer server(g_bus->Address());
  ASSERT_TRUE(server.started());
  EXPECT_FALSE(notifier.ShowToast(u"too long", 7, CString(), CString(), true));
  // This toast does appear, which shows that the server is reachable and that the refusal before
  // it came from the used-up kind.
  EXPECT_TRUE(notifier.ShowToast(u"lost", 6, CString(), CString(), false));
}

}  // namespace
