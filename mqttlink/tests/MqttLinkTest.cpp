// The exported client, through the shared library, against a real broker.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "Platform/Mqtt/tests/support/TestServers.h"
#include "mqttlink/MqttLink.h"

using mqtt_test::Publisher;
using mqtt_test::TestBroker;
using mqtt_test::TestHttpProxy;
using mqtt_test::TestSocksProxy;
using mqtt_test::WaitUntil;

namespace {

struct LogLine {
  MQTTLogLevel level;
  std::string text;
  std::thread::id thread;
};

// Guards g_log. The log callback is process-wide and carries no context, so the lines are kept in
// globals shared by the tests.
std::mutex g_logLock;
std::condition_variable g_logged;
std::vector<LogLine> g_log;

// Runs on whichever thread logs. The thread id is kept so that a test can tell the network thread
// from the one delivering callbacks.
void CollectLog(MQTTLogLevel level, const std::string& text) {
  std::lock_guard<std::mutex> guard(g_logLock);
  g_log.push_back({level, text, std::this_thread::get_id()});
  g_logged.notify_all();
}

// Until the library has logged a line holding `text`.
bool WaitForLogLine(const std::string& text) {
  std::unique_lock<std::mutex> guard(g_logLock);
  // The condition is checked before the first wait, so a line logged earlier also counts. After 20
  // seconds without a match the result is false.
  return g_logged.wait_for(guard, std::chrono::seconds(20), [&] {
    return std::any_of(g_log.begin(), g_log.end(), [&](const LogLine& l) { return l.text.find(text) != std::string::npos; });
  });
}

// Returns a copy, so callers can walk the lines while the library goes on logging.
std::vector<LogLine> LogSnapshot() {
  std::lock_guard<std::mutex> guard(g_logLock);
  return g_log;
}

// Keeps what the client reports, with the calling thread where a test needs it. Each callback
// records under the lock and then wakes the waiting test.
class RecordingMonitor : public IMQTTMonitor {
 public:
  struct Message {
    std::string topic, payload;
    std::thread::id thread;
  };
  void OnConnected() override {
    std::lock_guard<std::mutex> guard(lock);
    connectedThreads.push_back(std::this_thread::get_id());
    changed.notify_all();
  }
  void OnConnectFailed(int code) override {
    std::lock_guard<std::mutex> guard(lock);
    failures.push_back(code);
    changed.notify_all();
  }
  void OnMessage(const std::string& topic, const std::string& payload) override {
    std::lock_guard<std::mutex> guard(lock);
    messages.push_back({topic, payload, std::this_thread::get_id()});
    changed.notify_all();
  }
  void OnConnectionLost(int code) override {
    std::lock_guard<std::mutex> guard(lock);
    losses.push_back(code);
    changed.notify_all();
  }
  std::vector<int> Losses() {
    std::lock_guard<std::mutex> guard(lock);
    return losses;
  }
  // Until the client has come up `n` times, reported a failure, or passed on
  // `n` messages.
  bool WaitForConnects(size_t n) { return WaitFor([&] { return connectedThreads.size() >= n; }); }
  bool WaitForFailure() { return WaitFor([&] { return !failures.empty(); }); }
  bool WaitForMessages(size_t n) { return WaitFor([&] { return messages.size() >= n; }); }
  size_t Connects() {
    std::lock_guard<std::mutex> guard(lock);
    return connectedThreads.size();
  }
  std::vector<int> Failures() {
    std::lock_guard<std::mutex> guard(lock);
    return failures;
  }
  size_t MessageCount() {
    std::lock_guard<std::mutex> guard(lock);
    return messages.size();
  }

  // The fields are public for tests that need more than the accessors give; such a test takes this
  // lock itself while the client may still be calling.
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::thread::id> connectedThreads;
  std::vector<int> failures;
  std::vector<Message> messages;
  std::vector<int> losses;

 private:
  template <typename F>
  bool WaitFor(F condition) {
    // The condition runs with the lock held, so it must read the fields directly. Calling Failures
    // or MessageCount from it would lock the same mutex twice.
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(20), condition);
  }
};

// The topics the client reported subscribed, with how often each was: its
// callback runs once the topic's state says subscribed.
class SubscribedTopics {
 public:
  // The returned function keeps a pointer to this object, which must therefore outlive the
  // client's topics. The fixtures reset the client in their destructors, before their members go.
  std::function<void(const std::string&)> Callback() {
    return [this](const std::string& name) {
      std::lock_guard<std::mutex> guard(m_lock);
      ++m_times[name];
      m_changed.notify_all();
    };
  }
  // Until each of `topics` was reported at least `times` times.
  bool WaitFor(const std::vector<std::string>& topics, int times = 1, std::chrono::seconds timeout = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, timeout, [&] {
      // Looking up a topic not reported yet creates an entry of 0, which is below any positive
      // `times`, so the wait goes on.
      return std::all_of(topics.begin(), topics.end(), [&](const std::string& t) { return m_times[t] >= times; });
    });
  }
  int Times(const std::string& topic) {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_times[topic];
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::map<std::string, int> m_times;
};

// One subscribe request as the library logged it: message id and topics.
struct SentBatch {
  int mid;
  std::vector<std::string> topics;
  bool afterAck;  // a SUBACK was logged between the previous batch and this one
};

// Rebuilds the subscribe requests from the log, starting at index `from`. Lines with the same
// message id form one batch: mid 1 with a, mid 1 with b, a SUBACK, then mid 2 with c gives {a, b}
// and {c}, the second marked afterAck. The pattern takes QoS 1 lines alone.
std::vector<SentBatch> SubscribeBatches(const std::vector<LogLine>& log, size_t from = 0) {
  static const std::regex sending("sending SUBSCRIBE \\(Mid: (\\d+), Topic: ([^,]+), QoS: 1");
  std::vector<SentBatch> batches;
  bool ackSeen = false;
  for (size_t i = from; i < log.size(); ++i) {
    std::smatch m;
    if (std::regex_search(log[i].text, m, sending)) {
      int mid = std::stoi(m[1]);
      if (batches.empty() || batches.back().mid != mid) {
        batches.push_back({mid, {}, ackSeen});
        // Each SUBACK counts for one following batch, so a second batch sent without waiting shows
        // afterAck false.
        ackSeen = false;
      }
      batches.back().topics.push_back(m[2]);
    } else if (log[i].text.find("received SUBACK") != std::string::npos) {
      ackSeen = true;
    }
  }
  return batches;
}

// Numbers start at 100 to keep them three digits wide, so byte order equals number order:
// Names("a", 20) gives a100 to a119. That lets tests foresee the order in the topic list.
std::vector<std::string> Names(const std::string& prefix, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(prefix + std::to_string(100 + i));
  return names;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// One broker, monitor and client for each test. The client is made by the test itself through
// MakeClient, since id and password differ.
class MqttLinkBrokerTest : public ::testing::Test {
 protected:
  MqttLinkBrokerTest() {
    {
      // The log is global and would otherwise still hold lines of an earlier test, which
      // WaitForLogLine or SubscribeBatches could match.
      std::lock_guard<std::mutex> guard(g_logLock);
      g_log.clear();
    }
    SetLog(&CollectLog);
  }
  ~MqttLinkBrokerTest() override {
    // The client goes first, while the monitor, the subscription record and the log callback it
    // uses are still in place.
    client.reset();
    SetLog(nullptr);
  }
  // Checked here and not in the constructor, because a fatal assertion returns from its function
  // and cannot be used in a constructor.
  void SetUp() override { ASSERT_TRUE(broker.started()); }

  void MakeClient(const char* id, const char* password = TestBroker::kPassword) {
    client = std::make_unique<MqttLink>(id, true, 60, nullptr, nullptr, false, true);
    client->SetMonitor(&monitor);
    client->SetUserAndPassword(TestBroker::kUser, password);
  }
  bool AllSubscribed(const std::vector<std::string>& topics) {
    return std::all_of(topics.begin(), topics.end(), [&](const std::string& t) { return client->IsTopicSubscribed(t); });
  }
  // Subscribes one topic, has another client publish on it and waits for it.
  void RoundTrip(const std::string& topic, const std::string& payload) {
    client->SubscribeMessage(topic, 1, nullptr, subscribed.Callback());
    // Publishing waits for the acknowledgement, as the broker passes a message on to existing
    // subscriptions. For a topic reported earlier this returns at once; the list then keeps the
    // state the topic already had.
    ASSERT_TRUE(subscribed.WaitFor({topic}));
    ASSERT_TRUE(client->IsTopicSubscribed(topic));
    Publisher other(broker.port());
    ASSERT_TRUE(other.connected());
    // Taken before publishing, so that messages of earlier steps do not satisfy the wait.
    size_t before = monitor.MessageCount();
    ASSERT_TRUE(other.Publish(topic, payload));
    ASSERT_TRUE(monitor.WaitForMessages(before + 1));
    std::lock_guard<std::mutex> guard(monitor.lock);
    EXPECT_EQ(monitor.messages.back().topic, topic);
    EXPECT_EQ(monitor.messages.back().payload, payload);
  }

  TestBroker broker;
  RecordingMonitor monitor;
  SubscribedTopics subscribed;
  std::unique_ptr<MqttLink> client;
};

}  // namespace

TEST_F(MqttLinkBrokerTest, ConnectsWithIdUserAndPassword) {
  MakeClient("kd-link-1");
  EXPECT_FALSE(client->IsConnected());
  client->Connect("127.0.0.1", broker.port());
  ASSERT_TRUE(monitor.WaitForConnects(1));
  EXPECT_TRUE(client->IsConnected());
  // The broker's log lines may follow its CONNACK.
  EXPECT_TRUE(broker.WaitForLog("as kd-link-1")) << broker.Log();
  EXPECT_TRUE(broker.WaitForLog("u'alice'")) << broker.Log();
  EXPECT_TRUE(monitor.Failures().empty());
}

// A refused login is tried once more and then reported a single time. The broker's log shows both
// attempts, and the monitor shows one failure and no connection.
TEST_F(MqttLinkBrokerTest, WrongPasswordFailsWithTheRefusalCodeAfterOneRetry) {
  MakeClient("kd-link-bad", "not-the-password");
  client->Connect("127.0.0.1", broker.port());
  ASSERT_TRUE(monitor.WaitForFailure());
  EXPECT_EQ(monitor.Failures(), std::vector<int>{105});
  // The retry came with a fresh transport; neither transport tried again by
  // itself.
  EXPECT_TRUE(broker.WaitForLog("disconnected, not authorised", 2)) << broker.Log();
  EXPECT_TRUE(broker.WaitForLog("Sending CONNACK to", 2)) << broker.Log();
  EXPECT_FALSE(client->IsConnected());
  // Whole sessions of another client: time in which a later attempt would
  // have reached the broker.
  for (size_t nth : {1u, 2u}) {
    {
      Publisher other(broker.port());
      ASSERT_TRUE(other.connected());
      ASSERT_TRUE(other.Publish("kd/quiet", "after the failure"));
    }
    // The log keeps the first session's line, so the second round waits for two. Each round thus
    // ends after the broker has seen the whole session.
    ASSERT_TRUE(broker.WaitForLog("Received DISCONNECT from", nth)) << broker.Log();
  }
  // An exact count, taken after the two quiet sessions: a third attempt in that time would make it
  // 3.
  EXPECT_EQ(Count(broker.Log(), "disconnected, not authorised"), 2u) << broker.Log();
  EXPECT_EQ(monitor.Failures().size(), 1u);
  EXPECT_EQ(monitor.Connects(), 0u);
}

// With 25 topics the batches are w100 to w104 with a100 to a104, then a105 to a114, then a115 to
// a119. The same split must come again after the broker restarts, without the test subscribing
// anew.
TEST_F(MqttLinkBrokerTest, TopicsGoInBatchesOfTenWFirstAndAgainAfterTheBrokerRestarts) {
  MakeClient("kd-link-batch");
  std::vector<std::string> topics = Names("a", 20);
  std::vector<std::string> wTopics = Names("w", 5);
  topics.insert(topics.end(), wTopics.begin(), wTopics.end());
  // Subscribing before Connect lets the topics gather in the list, so full batches can form.
  for (const std::string& t : topics) EXPECT_TRUE(client->SubscribeMessage(t, 1, nullptr, subscribed.Callback()));
  client->Connect("127.0.0.1", broker.port());
  ASSERT_TRUE(subscribed.WaitFor(topics));
  ASSERT_TRUE(AllSubscribed(topics));

  // With paced, each batch must have left after the previous acknowledgement.
  // The first
  // round may not be: a SubscribeMessage still queued when the connection
  // comes up sends a batch of its own.
  auto check = [&](const std::vector<SentBatch>& batches, bool paced) {
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[0].topics.size(), 10u);
    EXPECT_EQ(batches[1].topics.size(), 10u);
    EXPECT_EQ(batches[2].topics.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(batches[0].topics.begin(), batches[0].topics.begin() + 5), wTopics);
    if (paced) {
      EXPECT_TRUE(batches[1].afterAck);
      EXPECT_TRUE(batches[2].afterAck);
    }
  };
  check(SubscribeBatches(LogSnapshot()), false);
  EXPECT_TRUE(broker.WaitForLog("Received SUBSCRIBE from kd-link-batch", 3));
  EXPECT_EQ(Count(broker.Log(), "Received SUBSCRIBE from kd-link-batch"), 3u);

  // Taken before the broker stops, so the second check sees the requests of the new connection and
  // not the first three again.
  const size_t mark = LogSnapshot().size();
  broker.Stop();
  ASSERT_TRUE(WaitForLogLine("MqttLink - disconnected("));  // logged once the state has left Connected
  EXPECT_FALSE(client->IsConnected());
  ASSERT_TRUE(broker.Start());
  // The count of 2 asks for a second report of each topic, as the first round already gave one.
  // The longer limit leaves room for the client's own retries.
  ASSERT_TRUE(subscribed.WaitFor(topics, 2, std::chrono::seconds(40)));
  EXPECT_EQ(monitor.Connects(), 2u);
  EXPECT_EQ(monitor.Losses(), std::vector<int>{7}) << "the loss told once, however often the client retried";
  EXPECT_TRUE(monitor.Failures().empty());
  EXPECT_TRUE(AllSubscribed(topics));
  check(SubscribeBatches(LogSnapshot(), mark), true);
  // WaitFor accepts more reports than asked for; this checks that no topic was reported a third
  // time.
  for (const std::string& t : topics) EXPECT_EQ(subscribed.Times(t), 2) << t;
}

// Mixes three QoS values with a filter that MQTT forbids, since '#' may stand only at the end. By
// list order, if all 15 topics are waiting, the batches are a/#/b with q100 to q108, then q-two
// alone, q-zero alone, and q109 to q111. The refused one leads the first batch, and the rest must
// still get through.
TEST_F(MqttLinkBrokerTest, TopicsOfOtherQosValuesAndARefusedTopicHoldUpNothing) {
  MakeClient("kd-link-qos");
  std::vector<std::string> valid = Names("q", 12);
  for (const std::string& t : valid) client->SubscribeMessage(t, 1, nullptr, subscribed.Callback());
  const std::vector<std::pair<std::string, int>> others = {{"q-zero", 0}, {"q-two", 2}};
  for (const auto& [t, qos] : others) {
    client->SubscribeMessage(t, qos, nullptr, subscribed.Callback());
    valid.push_back(t);
  }
  client->SubscribeMessage("a/#/b", 1, nullptr, subscribed.Callback());  // no broker takes it
  client->Connect("127.0.0.1", broker.port());
  ASSERT_TRUE(subscribed.WaitFor(valid)) << broker.Log();
  EXPECT_TRUE(AllSubscribed(valid));
  EXPECT_FALSE(client->IsTopicSubscribed("a/#/b"));
  EXPECT_TRUE(WaitForLogLine("subscribe of topic a/#/b (QoS 1) refused"));

  Publisher other(broker.port());
  ASSERT_TRUE(other.connected());
  for (const std::string& t : valid) ASSERT_TRUE(other.Publish(t, "to " + t));
  ASSERT_TRUE(monitor.WaitForMessages(valid.size()));
  std::set<std::string> arrived;
  {
    std::lock_guard<std::mutex> guard(monitor.lock);
    for (const auto& m : monitor.messages) arrived.insert(m.topic);
  }
  // Compared as sets: each valid topic must deliver, in whatever order the messages arrive.
  EXPECT_EQ(arrived, std::set<std::string>(valid.begin(), valid.end()));
  EXPECT_EQ(monitor.Connects(), 1u);
  EXPECT_TRUE(monitor.Failures().empty());
}

TEST_F(MqttLinkBrokerTest, MessagesFromAnotherClientArriveOnTheEventLoopThreadByteForByte) {
  MakeClient("kd-link-msg");
  std::mutex lock;
  std::condition_variable delivered;
  std::vector<std::string> topicPayloads;
  std::thread::id topicThread;
  client->SubscribeMessage("push/user/42", 1,
                           [&](const std::string& payload) {
                             std::lock_guard<std::mutex> guard(lock);
                             topicPayloads.push_back(payload);
                             topicThread = std::this_thread::get_id();
                             delivered.notify_all();
                           },
                           subscribed.Callback());
  client->Connect("127.0.0.1", broker.port());
  ASSERT_TRUE(subscribed.WaitFor({"push/user/42"}));

  std::string payload;
  // 7 and 256 share no factor, so each run of 256 bytes holds all byte values. The first byte is
  // 0, which would cut the payload to nothing if it were handled as a C string, and 70000 bytes do
  // not fit a 16-bit length.
  for (int i = 0; i < 70000; ++i) payload += static_cast<char>(i * 7 % 256);
  // The letter e after \x9f is written \x65: a plain e is a hex digit and would be read as part of
  // the escape before it.
  const std::string utf8 = "{\"name\":\"Gr\xc3\xbc\xc3\x9f\x65 \xe6\x96\x87\xe4\xbb\xb6\"}";
  Publisher other(broker.port());
  ASSERT_TRUE(other.Publish("push/user/42", payload));
  ASSERT_TRUE(other.Publish("push/user/42", utf8));
  // An empty payload must arrive as a message of its own and not be dropped.
  ASSERT_TRUE(other.Publish("push/user/42", ""));
  {
    // The topic's callback follows the monitor's.
    std::unique_lock<std::mutex> guard(lock);
    ASSERT_TRUE(delivered.wait_for(guard, std::chrono::seconds(20), [&] { return topicPayloads.size() >= 3; }));
  }

  std::lock_guard<std::mutex> guard(monitor.lock);
  EXPECT_EQ(monitor.messages[0].payload, payload);
  EXPECT_EQ(monitor.messages[1].payload, utf8);
  EXPECT_EQ(monitor.messages[2].payload, "");
  // The thread that reported the connection is the yardstick: monitor messages and the topic's
  // callback must come on it too.
  std::thread::id loop = monitor.connectedThreads.at(0);
  std::thread::id network;
  // The thread that logged the incoming PUBLISH is the one reading the network; callbacks must not
  // run there.
  for (const LogLine& line : LogSnapshot())
    if (line.text.find("received PUBLISH") != std::string::npos) network = line.thread;
  for (const auto& m : monitor.messages) {
    EXPECT_EQ(m.topic, "push/user/42");
    EXPECT_EQ(m.thread, loop);
  }
  EXPECT_NE(loop, std::this_thread::get_id());
  EXPECT_NE(loop, network);
  std::lock_guard<std::mutex> topicGuard(lock);
  EXPECT_EQ(topicPayloads, (std::vector<std::string>{payload, utf8, ""}));
  EXPECT_EQ(topicThread, loop);
}

// Disconnect unsubscribes the topics but does not forget them: a second Connect on the same client
// brings all twelve back with no new SubscribeMessage.
TEST_F(MqttLinkBrokerTest, DisconnectLeavesTheBrokerAndConnectComesBack) {
  MakeClient("kd-link-again");
  std::vector<std::string> topics = Names("t", 12);
  for (const std::string& t : topics) client->SubscribeMessage(t, 1, nullptr, subscribed.Callback());
  client->Connect("127.0.0.1", broker.port());
  ASSERT_TRUE(subscribed.WaitFor(topics));

  client->Disconnect();
  ASSERT_TRUE(broker.WaitForLog("Client kd-link-again disconnected."));
  // The client says nothing once it has let the transport go: polled.
  ASSERT_TRUE(WaitUntil([&] { return !client->IsConnected(); }));
  EXPECT_EQ(Count(broker.Log(), "Received UNSUBSCRIBE from kd-link-again"), 2u);  // 10 + 2
  EXPECT_FALSE(client->IsTopicSubscribed(topics[0]));

  client->Connect("127.0.0.1", broker.port());
  // Two reports for each topic: one from the first connection, one from the second.
  ASSERT_TRUE(subscribed.WaitFor(topics, 2));
  EXPECT_EQ(monitor.Connects(), 2u);
  RoundTrip("t100", "back");
}

TEST_F(MqttLinkBrokerTest, ConnectsThroughTheHttpProxy) {
  TestHttpProxy proxy(broker.port());
  ASSERT_TRUE(proxy.started());
  MakeClient("kd-link-http");
  // Port 0 is turned down with false. The valid settings follow, and the connection must then go
  // through them.
  EXPECT_FALSE(client->SetHttpProxy("127.0.0.1", 0, "", ""));
  EXPECT_TRUE(client->SetHttpProxy("127.0.0.1", proxy.port(), TestHttpProxy::kUser, TestHttpProxy::kPassword));
  client->Connect("127.0.0.1", broker.port());
  ASSERT_TRUE(monitor.WaitForConnects(1));
  EXPECT_TRUE(proxy.WaitForLog("Established connection")) << proxy.Log();
  // The length is given because the text holds a zero byte: 8 characters, the zero and 11 more
  // make 20. Without it the string would end after "through ".
  RoundTrip("via/http", std::string("through \0 the tunnel", 20));
}

TEST_F(MqttLinkBrokerTest, ConnectsThroughTheSocks5Proxy) {
  TestSocksProxy proxy;
  ASSERT_TRUE(proxy.started());
  MakeClient("kd-link-socks");
  // A null host is turned down with false, and valid settings are still accepted afterwards.
  EXPECT_FALSE(client->SetSockProxy(nullptr, proxy.port(), "", ""));
  EXPECT_TRUE(client->SetSockProxy("127.0.0.1", proxy.port(), TestSocksProxy::kUser, TestSocksProxy::kPassword));
  client->Connect("127.0.0.1", broker.port());
  ASSERT_TRUE(monitor.WaitForConnects(1));
  RoundTrip("via/socks", "socks5");
}

// The proxy gets a wrong password, so the failure must be reported from the proxy stage; no login
// of this client may show in the broker's log.
TEST_F(MqttLinkBrokerTest, RefusingHttpProxyEndsInConnectFailed) {
  TestHttpProxy proxy(broker.port());
  ASSERT_TRUE(proxy.started());
  MakeClient("kd-link-http-no");
  EXPECT_TRUE(client->SetHttpProxy("127.0.0.1", proxy.port(), TestHttpProxy::kUser, "wrong"));
  client->Connect("127.0.0.1", broker.port());
  ASSERT_TRUE(monitor.WaitForFailure());
  EXPECT_EQ(monitor.Failures(), std::vector<int>{16});
  EXPECT_EQ(Count(broker.Log(), "as kd-link-http-no"), 0u);
}

// Shuts the client down while messages stream in and subscriptions may still be under way, then
// checks that callbacks have stopped and that the broker saw an orderly goodbye.
TEST_F(MqttLinkBrokerTest, UnInitWithWorkInFlightEndsCleanly) {
  MakeClient("kd-link-flight");
  std::vector<std::string> topics = Names("a", 29);
  topics.push_back("w-flight");
  for (const std::string& t : topics) client->SubscribeMessage(t, 1, nullptr, subscribed.Callback());
  client->Connect("127.0.0.1", broker.port());
  // w-flight sorts first and goes out in the first batch of ten. Waiting for it alone can leave
  // the other twenty topics unfinished when UnInit comes.
  ASSERT_TRUE(subscribed.WaitFor({"w-flight"}));

  std::atomic<bool> stop{false};
  std::mutex publishedLock;
  std::condition_variable morePublished;
  int published = 0;
  std::thread publisher([&] {
    Publisher other(broker.port());
    for (int i = 0; i < 4000 && !stop; ++i) {
      // A failed publish is not counted, so `published` stands for messages the publisher reported
      // as sent.
      if (!other.Publish("w-flight", "message " + std::to_string(i))) continue;
      std::lock_guard<std::mutex> guard(publishedLock);
      ++published;
      morePublished.notify_all();
    }
  });
  // Twenty arrivals show that the stream is running before UnInit cuts into it.
  ASSERT_TRUE(monitor.WaitForMessages(20));
  client->UnInit();
  // Read right after UnInit returns. The later comparison holds if no callback is still running or
  // queued by then.
  const size_t messages = monitor.MessageCount();
  EXPECT_FALSE(client->IsConnected());

  // Twenty more messages reach the broker after UnInit: none reaches the monitor.
  {
    std::unique_lock<std::mutex> guard(publishedLock);
    const int before = published;
    // An expectation, not a fatal assertion, so that a timeout still goes on to stop and join the
    // publisher thread.
    EXPECT_TRUE(morePublished.wait_for(guard, std::chrono::seconds(20), [&] { return published >= before + 20; }));
  }
  stop = true;
  publisher.join();
  EXPECT_EQ(monitor.MessageCount(), messages) << "no monitor call after UnInit";
  ASSERT_TRUE(broker.WaitForLog("Client kd-link-flight disconnected.")) << broker.Log();
  std::string log = broker.Log();
  EXPECT_NE(log.find("Received UNSUBSCRIBE from kd-link-flight"), std::string::npos);
  // DISCONNECT is the orderly end of an MQTT session; the two checks below tell it from a
  // connection that merely closed.
  EXPECT_NE(log.find("Received DISCONNECT from kd-link-flight"), std::string::npos);
  EXPECT_NE(log.find("Client kd-link-flight disconnected."), std::string::npos);
  EXPECT_EQ(log.find("Client kd-link-flight closed its connection."), std::string::npos);
  // After UnInit the client refuses to reconnect, and a second UnInit followed by destruction must
  // do no harm.
  EXPECT_FALSE(client->Reconnect());
  client->UnInit();
  client.reset();
  EXPECT_TRUE(monitor.Failures().empty());
}

namespace {

// A broker with a TLS listener on the test CA.
class MqttLinkTlsTest : public ::testing::Test {
 protected:
  MqttLinkTlsTest() { SetLog(&CollectLog); }
  ~MqttLinkTlsTest() override {
    // As in the other fixture, the client goes while its monitor and the log callback still exist.
    client.reset();
    SetLog(nullptr);
  }
  void SetUp() override {
    ASSERT_TRUE(mqtt_test::TestTlsFiles::Get().ok());
    ASSERT_TRUE(broker.started()) << broker.Describe() << broker.Log();
  }
  void MakeClient(const char* id) {
    client = std::make_unique<MqttLink>(id, true, 60, nullptr, nullptr, false, true);
    client->SetMonitor(&monitor);
    client->SetUserAndPassword(TestBroker::kUser, TestBroker::kPassword);
    // Set before the test calls Connect, so the first connection already uses TLS.
    client->SetTls(true);
  }

  mqtt_test::TestTlsBroker broker;
  RecordingMonitor monitor;
  SubscribedTopics subscribed;
  std::unique_ptr<MqttLink> client;
};

enum class Route { Direct, HttpProxy, Socks5 };

}  // namespace

// Runs three routes with two host names each against one broker. A proxy must not weaken the name
// check: the matching name connects and carries a message, the other fails before any login is
// seen.
TEST_F(MqttLinkTlsTest, TheBrokersCertificateIsVerifiedForItsNameOnEveryRoute) {
  struct Case {
    Route route;
    const char* host;
    bool connects;
  } cases[] = {
      {Route::Direct, "push.kelmo.localhost", true},     {Route::Direct, "push.elsewhere.localhost", false},
      {Route::HttpProxy, "push.kelmo.localhost", true},  {Route::HttpProxy, "push.elsewhere.localhost", false},
      {Route::Socks5, "push.kelmo.localhost", true},     {Route::Socks5, "push.elsewhere.localhost", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " route " + std::to_string(static_cast<int>(c.route)));
    // A fresh id for each case keeps the cases apart in the broker's log, which they share. It
    // also names the topic below.
    const std::string id = "kd-tls-" + std::to_string(++n);
    // The lists still hold the previous case's results, which would satisfy the waits at once.
    // They are cleared without the monitor's lock, which relies on that case having reset its
    // client.
    monitor.failures.clear();
    monitor.connectedThreads.clear();
    MakeClient(id.c_str());
    // Declared outside the branches so that a proxy lives to the end of the case. Both ways out
    // reset the client first, while its proxy is still there.
    std::unique_ptr<TestHttpProxy> http;
    std::unique_ptr<TestSocksProxy> socks;
    if (c.route == Route::HttpProxy) {
      http = std::make_unique<TestHttpProxy>(broker.port());
      ASSERT_TRUE(http->started());
      ASSERT_TRUE(client->SetHttpProxy("127.0.0.1", http->port(), TestHttpProxy::kUser, TestHttpProxy::kPassword));
    } else if (c.route == Route::Socks5) {
      socks = std::make_unique<TestSocksProxy>();
      ASSERT_TRUE(socks->started());
      ASSERT_TRUE(client->SetSockProxy("127.0.0.1", socks->port(), TestSocksProxy::kUser, TestSocksProxy::kPassword));
    }
    client->Connect(c.host, broker.port());
    if (!c.connects) {
      // The text after the assertion is built only if it fails, so the whole log is gathered at
      // that moment and costs nothing otherwise.
      ASSERT_TRUE(monitor.WaitForFailure()) << [] {
        std::string all;
        for (const LogLine& l : LogSnapshot()) all += l.text + "\n";
        return all;
      }();
      EXPECT_EQ(monitor.Connects(), 0u);
      // The handshake failed before CONNECT: the password never left.
      EXPECT_EQ(Count(broker.Log(), "as " + id), 0u) << broker.Log();
      client.reset();
      continue;
    }
    ASSERT_TRUE(monitor.WaitForConnects(1)) << broker.Log() << [] {
      std::string all;
      for (const LogLine& l : LogSnapshot()) all += l.text + "\n";
      return all;
    }();
    // The subscription record is not cleared between cases. A repeated topic name would count as
    // reported before this client had subscribed.
    const std::string topic = "tls/" + id;
    client->SubscribeMessage(topic, 1, nullptr, subscribed.Callback());
    ASSERT_TRUE(subscribed.WaitFor({topic}));
    mqtt_test::Publisher other(broker.port(), true);
    ASSERT_TRUE(other.connected());
    ASSERT_TRUE(other.Publish(topic, "over TLS"));
    ASSERT_TRUE(monitor.WaitForMessages(1));
    {
      std::lock_guard<std::mutex> guard(monitor.lock);
      EXPECT_EQ(monitor.messages.back().payload, "over TLS");
      // Emptied so that the next case's wait for one message cannot be met by this one.
      monitor.messages.clear();
    }
    client.reset();
  }
}
