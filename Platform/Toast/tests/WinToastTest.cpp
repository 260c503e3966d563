// The toast library against a stand-in notification server on a private
// session bus.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Toast/WinToast.h"
#include "testsupport/NotificationServer.h"
#include "testsupport/PrivateBus.h"

namespace {

using namespace std::chrono_literals;
using WinToastLib::IWinToastHandler;
using WinToastLib::WinToast;
using WinToastLib::WinToastTemplate;

// The bus every test of the program shares: the session bus is found once.
testsupport::PrivateBus* g_bus = nullptr;

class BusEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_bus = new testsupport::PrivateBus();
    if (g_bus->started()) ::setenv("DBUS_SESSION_BUS_ADDRESS", g_bus->Address().c_str(), 1);
  }
  void TearDown() override {
    delete g_bus;
    g_bus = nullptr;
  }
};
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new BusEnvironment);

// What a toast's handler heard, one word an event.
struct Heard {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> events;
  void Add(std::string event) {
    std::lock_guard<std::mutex> guard(lock);
    events.push_back(std::move(event));
    changed.notify_all();
  }
  bool WaitFor(std::size_t count) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, 20s, [&] { return events.size() >= count; });
  }
};

class Recorder : public IWinToastHandler {
 public:
  explicit Recorder(Heard& heard) : m_heard(heard) {}
  void toastActivated(int index) const override { m_heard.Add("action " + std::to_string(index)); }
  void toastActivated() const override { m_heard.Add("clicked"); }
  void toastDismissed(WinToastDismissalReason reason) const override {
    m_heard.Add("dismissed " + std::to_string(static_cast<int>(reason)));
  }
  void toastFailed(HRESULT) const override { m_heard.Add("failed"); }

 private:
  Heard& m_heard;
};

WinToastTemplate Template(const std::u16string& message) {
  WinToastTemplate toast;
  toast.setTextField(u"Kelmo Drive", WinToastTemplate::FirstLine);
  toast.setTextField(message, WinToastTemplate::SecondLine);
  toast.setImagePath(u"C:\\opt\\kelmo\\Image\\KelmoDrive\\KelmoDrive_Toast.png");
  toast.setExpiration(10000);
  return toast;
}

WinToast& Initialized() {
  WinToast* toasts = WinToast::instance();
  toasts->setAppName(u"Kelmo Drive");
  toasts->setAppUserModelId(WinToast::configureAUMI(u"Tavvo", u"Kelmo Drive", u"", u""));
  EXPECT_TRUE(toasts->initialize());
  return *toasts;
}

TEST(WinToast, WithoutAServerNothingIsSupportedOrShown) {
  ASSERT_TRUE(g_bus && g_bus->started()) << g_bus->Describe();
  EXPECT_FALSE(WinToast::isCompatible());
  Heard heard;
  EXPECT_LT(Initialized().showToast(Template(u"lost"), new Recorder(heard)), 0);
  ASSERT_TRUE(heard.WaitFor(1));
  EXPECT_EQ(heard.events, std::vector<std::string>{"failed"});
}

TEST(WinToast, AToastReachesTheServerAndItsAnswersTheHandler) {
  ASSERT_TRUE(g_bus && g_bus->started()) << g_bus->Describe();
  testsupport::NotificationServer server(g_bus->Address());
  ASSERT_TRUE(server.started());
  EXPECT_TRUE(WinToast::isCompatible());
  WinToast& toasts = Initialized();

  Heard clicked, expired, cleared;
  const std::int64_t first = toasts.showToast(Template(u"first \uC548"), new Recorder(clicked));
  const std::int64_t second = toasts.showToast(Template(u"second"), new Recorder(expired));
  const std::int64_t third = toasts.showToast(Template(u"third"), new Recorder(cleared));
  EXPECT_GT(first, 0);
  EXPECT_GT(second, first);
  EXPECT_GT(third, second);
  ASSERT_TRUE(server.WaitForCount(3));
  const auto received = server.Received();
  EXPECT_EQ(received[0].appName, "Kelmo Drive");
  EXPECT_EQ(received[0].summary, "Kelmo Drive");
  EXPECT_EQ(received[0].body, "first \xEC\x95\x88");
  EXPECT_EQ(received[0].icon, "/opt/kelmo/Image/KelmoDrive/KelmoDrive_Toast.png");
  EXPECT_EQ(received[0].expireTimeout, 10000);
  EXPECT_EQ(received[0].actions, (std::vector<std::string>{"default", "Open"}));

  server.InvokeAction(received[0].id, "default");
  server.Close(received[0].id, 2);
  server.Close(received[1].id, 1);
  ASSERT_TRUE(clicked.WaitFor(1));
  ASSERT_TRUE(expired.WaitFor(1));
  toasts.clear();
  ASSERT_TRUE(cleared.WaitFor(1));
  EXPECT_EQ(clicked.events, std::vector<std::string>{"clicked"}) << "a clicked toast is not also dismissed";
  EXPECT_EQ(expired.events, std::vector<std::string>{"dismissed 2"});
  EXPECT_EQ(cleared.events, std::vector<std::string>{"dismissed 1"});
  EXPECT_EQ(server.Closes(), 1u) << "only the toast still shown is closed";
}

}  // namespace
