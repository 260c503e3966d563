/*
 * Tests the push session twice over: first its free helpers for cookies, host names and reason
 * texts, then CMqttSession itself against a live TLS broker. In the broker tests a session is
 * given a host and port, handed an observer and connected with an account id and a cookie text.
 * The outcome comes back through the observer's callbacks, so a test waits on the observer before
 * it checks what was recorded. Proxy settings are process-wide, which is why the fixture resets
 * them around each test.
 */
#include "NuExplorer/Notify/NotifyMqttSession.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "NuExplorer/KelmoDrive/KelmoDriveDataProvider.h"
#include "NuExplorer/Notify/OrbMqttMessage.h"
#include "NuExplorer/Settings/SettingsFacade.h"
#include "OrbCommon/tests/LegacyLogCapture.h"
#include "Platform/Mqtt/tests/support/TestServers.h"
#include "Platform/Text/CodePage.h"

namespace {

using namespace NotifyMqttSessionDetails;

// Both cookies must be present, though either may be empty. A value runs past further equals signs
// up to a semicolon or blank, so "KD_SES=a=b==" yields "a=b==" and "KD_SES=s1  other=3" yields
// "s1". The first of two equal names wins, and names are case-sensitive.
TEST(MqttSessionDetailsTest, TheSessionAndRelocationCookiesComeFromTheCookieText) {
  struct Case {
    std::u16string cookies;
    bool ok;
    std::u16string session, relocation;
  } cases[] = {
      {u"KD_SES=s1; KELMO_RE_LOC=jp1", true, u"s1", u"jp1"},
      {u";; KELMO_RE_LOC=kr1 ;KD_SES=s1  other=3", true, u"s1", u"kr1"},
      {u"KD_SES=a=b==; KELMO_RE_LOC=jp1", true, u"a=b==", u"jp1"},
      {u"KD_SES=first; KD_SES=second; KELMO_RE_LOC=jp1; KELMO_RE_LOC=kr1", true, u"first", u"jp1"},
      {u"KD_SES=; KELMO_RE_LOC=", true, u"", u""},
      {u"KELMO_RE_LOC=jp1", false, u"", u""},
      {u"KD_SES=s1", false, u"", u""},
      {u"", false, u"", u""},
      {u"KD_SES KELMO_RE_LOC", false, u"", u""},
      {u"kd_ses=s1; KELMO_RE_LOC=jp1", false, u"", u""},
  };
  for (const auto& c : cases) {
    // The marker text shows that a failed call writes neither output, even when one of the two
    // cookies was found.
    std::u16string session = u"untouched", relocation = u"untouched";
    EXPECT_EQ(TakeSessionCookies(c.cookies, session, relocation), c.ok) << Platform::Utf16ToUtf8(c.cookies);
    EXPECT_EQ(session, c.ok ? c.session : u"untouched");
    EXPECT_EQ(relocation, c.ok ? c.relocation : u"untouched");
  }
}

TEST(MqttSessionDetailsTest, BrokerHostCheck) {
  struct Case {
    const char* host;
    bool accepted;
  } cases[] = {
      {"192.168.1.10", true},          {"10.0.0.256", false},          {"push", false},
      {"kelmo.example", false},        {"push.kelmo.example", false},  {"push.kelmo.com", true},
      {"mq.kelmo.co.jp", true},        {"push.kelmo.localhost", true}, {"localhost", true},
      {"push.localhostx", false},      {"a b.kelmo.com", false},       {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsBrokerHostAccepted(c.host), c.accepted) << c.host;
}

// MQTT's own refusal codes 4 and 5 appear as 104 and 105, which keeps them apart from the plain 5
// with its different text. An unknown code still gets a text.
TEST(MqttSessionDetailsTest, ReasonTexts) {
  EXPECT_STREQ(ErrorReason(0), "success");
  EXPECT_STREQ(ErrorReason(5), "The connection was refused");
  EXPECT_STREQ(ErrorReason(104), "Connection Refused, bad user name or password");
  EXPECT_STREQ(ErrorReason(105), "Connection Refused, not authorized");
  EXPECT_STREQ(ErrorReason(42), "undefined reason");
}

// Each callback records its event under the lock and then wakes the waiter, so events may arrive
// on a different thread from the test's.
class RecordingObserver : public CMqttSessionObserver {
 public:
  void OnMqttConnected() override {
    std::lock_guard<std::mutex> guard(lock);
    ++connects;
    changed.notify_all();
  }
  void OnMqttMessage(const std::shared_ptr<OrbMqttBaseMsg>& message) override {
    std::lock_guard<std::mutex> guard(lock);
    messages.push_back(message);
    changed.notify_all();
  }
  void OnMqttConnectFailed(int code) override {
    std::lock_guard<std::mutex> guard(lock);
    failures.push_back(code);
    changed.notify_all();
  }
  // The condition runs with the lock held, so it may read the fields directly but must not lock
  // again. An event that came before the call still counts, because the condition is tested before
  // any waiting; after 20 seconds the result is false.
  template <class F>
  bool WaitFor(F condition) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(20), condition);
  }

  std::mutex lock;
  std::condition_variable changed;
  int connects = 0;
  std::vector<std::shared_ptr<OrbMqttBaseMsg>> messages;
  std::vector<int> failures;
};

constexpr char kAccountId[] = "u123";
// The session value holds an equals sign itself, so a login succeeds only if "sess=val" reaches
// the broker whole.
constexpr char16_t kCookies[] = u"KD_SES=sess=val; KELMO_RE_LOC=jp1";

// Moves on by one character after each hit, so overlapping hits count too: "aa" occurs twice in
// "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A TLS broker that knows the account's user and its cookie as password.
class MqttSessionTest : public ::testing::Test {
 protected:
  // The user name is "kelmo.", the relocation cookie's value and the account id joined by dots.
  // The "jp1" here must stay equal to the one in kCookies, or the broker refuses the login.
  MqttSessionTest()
      : broker({{std::string("kelmo.jp1.") + kAccountId, "sess=val"},
                {mqtt_test::TestBroker::kOtherUser, mqtt_test::TestBroker::kOtherPassword}}) {}
  void SetUp() override {
    ASSERT_TRUE(mqtt_test::TestTlsFiles::Get().ok());
    ASSERT_TRUE(broker.started()) << broker.Log();
    OrbSettingsMgr::GetGlobalSettings().manager.reset();
  }
  void TearDown() override { OrbSettingsMgr::GetGlobalSettings().manager.reset(); }

  // The session keeps a pointer to the fixture's observer, so it must not outlive the fixture; the
  // tests hold it in a local variable.
  std::unique_ptr<CMqttSession> MakeSession(const std::string& hostName = "push.kelmo.localhost") {
    auto session = std::make_unique<CMqttSession>();
    session->Init(Platform::Utf8ToUtf16(hostName + ":" + std::to_string(broker.port())));
    session->m_pObserver = &observer;
    return session;
  }

  mqtt_test::TestTlsBroker broker;
  RecordingObserver observer;
};

TEST_F(MqttSessionTest, ConnectsAsTheAccountAndPassesParsedMessagesOfItsTopics) {
  auto session = MakeSession();
  EXPECT_EQ(session->m_strHost, "push.kelmo.localhost");
  EXPECT_EQ(session->m_nPort, broker.port());
  EXPECT_EQ(session->m_strClientId, "zadevUvaZezir-" + GetClientKey() + ":" + GetDefaultRouteAddress());
  ASSERT_TRUE(session->Connect(Platform::Utf8ToUtf16(kAccountId), kCookies)) << broker.Log();
  EXPECT_TRUE(session->m_bConnected);
  EXPECT_TRUE(broker.WaitForLog("u'kelmo.jp1.u123'")) << broker.Log();
  EXPECT_TRUE(broker.WaitForLog("as " + session->m_strClientId)) << broker.Log();
  EXPECT_TRUE(observer.WaitFor([&] { return observer.connects == 1; }));

  // The empty topic in the middle must not make the call fail or stop the topic after it.
  ASSERT_TRUE(session->SubscribeEx({u"u123", u"", u"zephane.win.did.D7"}));
  // The broker passes a message only to those subscribed when it arrives, so publishing before
  // this wait could lose it.
  ASSERT_TRUE(mqtt_test::WaitUntil([&] {
    return session->m_pClient->IsTopicSubscribed("u123") && session->m_pClient->IsTopicSubscribed("zephane.win.did.D7");
  }));
  mqtt_test::Publisher other(broker.port(), true);
  ASSERT_TRUE(other.connected());
  ASSERT_TRUE(other.Publish("u123", R"({"action":"ADDON_NOTI_update_sync","target":["K1"]})"));
  ASSERT_TRUE(other.Publish("u123", "not json"));  // dropped: it does not parse
  ASSERT_TRUE(other.Publish("zephane.win.did.D7", "{}"));
  // Three texts were published but two messages are expected, so index 1 is the one from the
  // second topic.
  ASSERT_TRUE(observer.WaitFor([&] { return observer.messages.size() == 2; }));
  // Taken only after WaitFor has returned, since that locks the same mutex.
  std::lock_guard<std::mutex> guard(observer.lock);
  auto drive = std::dynamic_pointer_cast<OrbMqttMessage>(observer.messages[0]);
  ASSERT_NE(drive, nullptr);
  EXPECT_EQ(drive->topic, u"u123");
  EXPECT_EQ(drive->targets, std::vector<std::u16string>{u"K1"});
  EXPECT_NE(std::dynamic_pointer_cast<OrbMqttUpdateMsg>(observer.messages[1]), nullptr);
}

// OnMessage is called directly, without a connection. The parser's log tag is captured as well, so
// a single line means that nothing was logged under it.
TEST_F(MqttSessionTest, AMessageOnATopicNotSubscribedIsDroppedBeforeParsing) {
  LegacyLogCapture log({u"NOTIFY", u"ParseMqttDriveMessage"});
  auto session = MakeSession();
  session->OnMessage("u999", R"({"action":"ADDON_NOTI_update_sync"})");
  auto lines = LegacyLogCapture::Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, u"[MQTT_LOG]Topic is not Subscribed.");
  EXPECT_TRUE(observer.messages.empty());
}

TEST_F(MqttSessionTest, CookieTextsWithoutBothCookiesTouchNoClient) {
  auto session = MakeSession();
  for (const char16_t* cookies : {u"KELMO_RE_LOC=jp1", u"KD_SES=sess=val", u"", u"KD_SES KELMO_RE_LOC"}) {
    EXPECT_FALSE(session->Connect(u"u123", cookies));
    EXPECT_FALSE(session->m_bConnected);
  }
  EXPECT_FALSE(session->m_pClient->IsConnected());
  // The broker's own log confirms that not even a bare connection was opened.
  EXPECT_EQ(Count(broker.Log(), "New connection"), 0u) << broker.Log();
}

TEST_F(MqttSessionTest, TheBrokersRefusalIsLoggedWithItsReason) {
  LegacyLogCapture log({u"Error", u"NOTIFY"});
  auto session = MakeSession();
  EXPECT_FALSE(session->Connect(u"u123", u"KD_SES=wrong; KELMO_RE_LOC=jp1"));
  ASSERT_TRUE(observer.WaitFor([&] { return !observer.failures.empty(); }));
  EXPECT_EQ(observer.failures, std::vector<int>{105});
  EXPECT_EQ(session->GetErrorReason(), u"Connection Refused, not authorized");
  // The "client id" in this line is the client key alone, not the longer m_strClientId.
  const std::u16string expected = u"Connect MQTT failed after retry,client id: " +
                                  Platform::Utf8ToUtf16(session->m_strClientKey) +
                                  u" code:105 reason:Connection Refused, not authorized";
  bool found = false;
  // The loop runs on after a match so that every captured line is checked for the cookie.
  for (const auto& line : LegacyLogCapture::Take()) {
    if (line.message == expected) found = line.tag == u"Error";
    EXPECT_EQ(line.message.find(u"wrong"), std::u16string::npos) << "the cookie is never logged";
  }
  EXPECT_TRUE(found);
}

TEST_F(MqttSessionTest, ABrokerCertificateForAnotherHostIsRefusedBeforeTheCookieLeaves) {
  auto session = MakeSession("push.elsewhere.localhost");
  EXPECT_FALSE(session->Connect(u"u123", kCookies));
  ASSERT_TRUE(observer.WaitFor([&] { return !observer.failures.empty(); }));
  EXPECT_EQ(observer.failures, std::vector<int>{8});
  // MQTT sends user name and password in the same packet, so a log without the user name shows
  // that the password did not arrive either.
  EXPECT_EQ(Count(broker.Log(), "kelmo.jp1"), 0u) << broker.Log();
}

// Kind 0 is the HTTP proxy and kind 1 the SOCKS proxy, each with its own login.
TEST_F(MqttSessionTest, ConnectsThroughTheConfiguredProxy) {
  for (int kind : {0, 1}) {
    SCOPED_TRACE(kind);
    std::unique_ptr<mqtt_test::TestHttpProxy> http;
    std::unique_ptr<mqtt_test::TestSocksProxy> socks;
    NetworkProxy proxy;
    proxy.kind = kind;
    proxy.host = "127.0.0.1";
    if (kind == 0) {
      http = std::make_unique<mqtt_test::TestHttpProxy>(broker.port());
      ASSERT_TRUE(http->started());
      proxy.port = std::to_string(http->port()).c_str();
      proxy.userName = mqtt_test::TestHttpProxy::kUser;
      proxy.password = mqtt_test::TestHttpProxy::kPassword;
    } else {
      socks = std::make_unique<mqtt_test::TestSocksProxy>();
      ASSERT_TRUE(socks->started());
      proxy.port = std::to_string(socks->port()).c_str();
      proxy.userName = mqtt_test::TestSocksProxy::kUser;
      proxy.password = mqtt_test::TestSocksProxy::kPassword;
    }
    SettingsFacade& settings = OrbSettingsMgr::GetGlobalSettings();
    // SetUp left the settings without a manager, so one is created before the proxy is stored, and
    // both happen before the session connects.
    settings.Create();
    settings.SetUseProxy(1);
    settings.SetProxyInfo(proxy);
    auto session = MakeSession();
    ASSERT_TRUE(session->Connect(u"u123", kCookies)) << broker.Log();
    // A direct connection to the local broker would succeed too, so only the proxy's log proves
    // the route.
    if (http) {
      EXPECT_TRUE(http->WaitForLog("Established connection")) << http->Log();
    } else {
      EXPECT_TRUE(socks->WaitForLog("client[")) << socks->Log();
    }
    // Ends the session while this round's proxy is still running.
    session->Disconnect();
  }
}

}  // namespace
