/*
 * Checks the topic order, the topic list and the log writer on their own, then drives a whole
 * client over the fake transport. In the client tests, the test thread calls the client, lets its
 * event loop run dry with Settle, plays a network callback, settles again and then compares the
 * transport's record, the topic states, the monitor and the log. Settling before each look matters
 * because the client does much of its work on its event loop. Transport indexes count up through a
 * test, so index 1 is the one created after the first was given up.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "mqttlink/MqttLinkInternal.h"
#include "mqttlink/MqttLog.h"
#include "mqttlink/tests/internal/FakeTransport.h"

namespace {

// Log lines of the library, collected from any thread.
struct LogSink {
  // Static, so that Collect can be handed over without an instance. The lines therefore outlast a
  // test and have to be cleared before the next one counts.
  static std::mutex lock;
  static std::vector<std::pair<MQTTLogLevel, std::string>> lines;
  static void Collect(MQTTLogLevel level, const std::string& text) {
    std::lock_guard<std::mutex> guard(lock);
    lines.emplace_back(level, text);
  }
  // Matches the level and the whole text, so a changed word in a log line makes the count 0.
  static size_t Count(MQTTLogLevel level, const std::string& text) {
    std::lock_guard<std::mutex> guard(lock);
    return std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return l.first == level && l.second == text; });
  }
  static void Clear() {
    std::lock_guard<std::mutex> guard(lock);
    lines.clear();
  }
};
std::mutex LogSink::lock;
std::vector<std::pair<MQTTLogLevel, std::string>> LogSink::lines;

// Records what the client reports. The counter and the switch are atomic and the vectors are
// locked, since the client reports from its event loop while the test reads.
class Monitor : public IMQTTMonitor {
 public:
  void OnConnected() override { ++connected; }
  void OnConnectFailed(int code) override {
    std::lock_guard<std::mutex> guard(lock);
    failures.push_back(code);
  }
  void OnMessage(const std::string& topic, const std::string& payload) override {
    // Thrown before anything is stored, so a message that hits this does not add to MessageCount.
    if (throwOnMessage) throw std::runtime_error("boom");
    std::lock_guard<std::mutex> guard(lock);
    messages.emplace_back(topic, payload);
  }
  std::vector<int> Failures() {
    std::lock_guard<std::mutex> guard(lock);
    return failures;
  }
  size_t MessageCount() {
    std::lock_guard<std::mutex> guard(lock);
    return messages.size();
  }
  std::atomic<int> connected{0};
  std::atomic<bool> throwOnMessage{false};
  std::mutex lock;
  std::vector<int> failures;
  std::vector<std::pair<std::string, std::string>> messages;
};

class MqttLinkInternalTest : public ::testing::Test {
 protected:
  MqttLinkInternalTest() : net(std::make_shared<fake::Network>()) {
    // Cleared and installed before the client exists, so its first lines are caught and those of
    // earlier tests are not counted.
    LogSink::Clear();
    SetLog(&LogSink::Collect);
    client = std::make_unique<MqttLinkInternal>("kd-id", true, 60, nullptr, nullptr, false, net);
    client->SetMonitor(&monitor);
    client->SetUserAndPassword("user-1", "pass-1");
  }
  ~MqttLinkInternalTest() override {
    // The client goes first, while the monitor and the log callback it uses are still there; lines
    // written during its shutdown still reach the sink.
    client.reset();
    SetLog(nullptr);
  }

  // Connect through transport `index` and wait until the client is up.
  void ConnectVia(size_t index) {
    // The first Settle lets a posted connect or retry create the transport, without which the
    // index would not exist. The second lets the client act on the played callback.
    Settle();
    ASSERT_GT(net->Count(), index);
    net->Connected(index);
    Settle();
    ASSERT_TRUE(client->IsConnected());
  }
  // Subscribes and lets the batch events this posts run, so that none is
  // left to send a batch of its own once a connection comes up.
  void Subscribe(const std::vector<std::string>& names) {
    for (const std::string& name : names) client->SubscribeMessage(name, 1, nullptr, nullptr);
    client->Flush();
  }
  // Until the event running now and every event it posted have run: after
  // this, anything the client was about to do has been done (connection
  // events, and those they post, run ahead of the flush's own).
  void Settle() {
    client->Flush();
    client->Flush();
  }
  size_t Subscribes(size_t index) { return net->Get(index).subscribes.size(); }
  // Throws if request n was not sent, so tests assert the count first to get a readable failure.
  fake::Request SubscribeRequest(size_t index, size_t n) { return net->Get(index).subscribes.at(n); }
  bool AllSubscribed(const std::vector<std::string>& names) {
    return std::all_of(names.begin(), names.end(), [&](const std::string& n) { return client->IsTopicSubscribed(n); });
  }

  // Shared with the client; the test's own reference keeps the records readable after the client
  // is gone.
  std::shared_ptr<fake::Network> net;
  Monitor monitor;
  std::unique_ptr<MqttLinkInternal> client;
};

// Numbers start at 100 so that byte order equals numeric order: Names("t", 25) runs from t100 to
// t124, whereas t10 would sort before t2.
std::vector<std::string> Names(const std::string& prefix, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(prefix + std::to_string(100 + i));
  return names;
}

}  // namespace

TEST(MqttTopicOrderTest, NamesBeginningWithWComeFirstThenByteOrder) {
  struct Case {
    std::string a, b;
    bool aFirst;
  };
  // The less obvious rows: "w" goes ahead even of the empty name, a capital "W" gets no
  // preference, and "\xff" sorts after "z", so bytes compare as unsigned. Equal names give false,
  // as an ordered container requires.
  const Case cases[] = {
      {"w1", "a1", true},       {"a1", "w1", false},     {"wa", "wb", true},   {"a", "b", true},
      {"ab", "abc", true},      {"abc", "ab", false},    {"", "a", true},      {"", "w", false},
      {"z", "\xff", true},      {"W", "w", false},       {"x", "w", false},    {"same", "same", false},
  };
  MqttTopicOrder order;
  for (const Case& c : cases) EXPECT_EQ(order(c.a, c.b), c.aFirst) << "'" << c.a << "' vs '" << c.b << "'";
}

TEST(MqttTopicListTest, StatesFollowRequestsAcknowledgementsAndReconnects) {
  MqttTopicList list;
  auto add = [&](const std::string& name) { list.Subscribe(std::make_shared<MqttTopic>(name, 1, nullptr, nullptr)); };
  auto state = [&](const std::string& name) {
    // Unknown stands for a name that is not listed, so a removed topic can be compared like the
    // others.
    MqttTopicPtr t = list.Find(name);
    return t ? t->GetState() : MqttTopicState::Unknown;
  };
  for (const char* name : {"never-sent", "in-flight", "acked", "acked-then-dropped", "flight-then-dropped"}) add(name);

  list.UnSubscribe("never-sent");  // nothing went out: removed
  EXPECT_EQ(list.Find("never-sent"), nullptr);

  // Four of the five names are left, and taking them as a batch is what moves them from waiting to
  // Subscribing.
  EXPECT_EQ(list.TakeSubscribeBatch().size(), 4u);
  list.Subscribed("acked");
  list.Subscribed("acked-then-dropped");
  // The same request leads to two states: an acknowledged topic can leave at once, while one still
  // in flight has to wait for its answer first.
  list.UnSubscribe("acked-then-dropped");
  list.UnSubscribe("flight-then-dropped");
  EXPECT_EQ(state("in-flight"), MqttTopicState::Subscribing);
  EXPECT_EQ(state("acked"), MqttTopicState::Subscribed);
  EXPECT_EQ(state("acked-then-dropped"), MqttTopicState::WaitUnsubscribe);
  EXPECT_EQ(state("flight-then-dropped"), MqttTopicState::SubscribingWaitUnsubscribe);

  // Asked again while waiting to leave: back without a request.
  add("acked-then-dropped");
  EXPECT_EQ(state("acked-then-dropped"), MqttTopicState::Subscribed);
  add("acked-then-dropped");  // already subscribed: stays, with the warning
  EXPECT_EQ(state("acked-then-dropped"), MqttTopicState::Subscribed);

  list.Subscribed("flight-then-dropped");  // acknowledged after all: leaves next
  EXPECT_EQ(state("flight-then-dropped"), MqttTopicState::WaitUnsubscribe);
  // An acknowledgement for a name that is not listed must be ignored and must not add it.
  list.Subscribed("no-such-topic");
  list.Subscribed("acked");  // a second acknowledgement changes nothing
  EXPECT_EQ(state("acked"), MqttTopicState::Subscribed);

  // Of the topics left, one is in WaitUnsubscribe. Taking the batch also removes it from the list,
  // so the caller's pointers are what remains of it.
  std::vector<MqttTopicPtr> leaving = list.TakeUnsubscribeBatch();
  ASSERT_EQ(leaving.size(), 1u);
  EXPECT_EQ(leaving[0]->GetTopic(), "flight-then-dropped");
  EXPECT_EQ(list.Find("flight-then-dropped"), nullptr);

  // Waiting to leave when the connection is renewed: the topic is dropped from the list, while the
  // other two return to WaitSubscribe, whether they were Subscribing or Subscribed.
  list.UnSubscribe("acked");
  list.ResetAfterConnect();
  EXPECT_EQ(list.Names(), (std::vector<std::string>{"acked-then-dropped", "in-flight"}));
  EXPECT_EQ(state("in-flight"), MqttTopicState::WaitSubscribe);
  EXPECT_EQ(state("acked-then-dropped"), MqttTopicState::WaitSubscribe);
}

TEST(MqttTopicListTest, UnsubscribedTopicsCallbacksNoLongerRun) {
  MqttTopicList list;
  int messages = 0, subscribed = 0;
  list.Subscribe(std::make_shared<MqttTopic>("t", 1, [&](const std::string&) { ++messages; },
                                             [&](const std::string&) { ++subscribed; }));
  list.TakeSubscribeBatch();
  list.UnSubscribe("t");
  // The late answer moves the topic on to WaitUnsubscribe. It is still listed, so Find gives a
  // topic whose callbacks can be shown to be silent.
  list.Subscribed("t");
  EXPECT_EQ(subscribed, 0);
  EXPECT_FALSE(list.Find("t")->OnMessageArrived("x"));
  EXPECT_EQ(messages, 0);
}

TEST(MqttLogTest, NothingIsFormattedWithoutACallbackAndLongTextArrivesWhole) {
  SetLog(nullptr);
  // Longer than the 2047 characters that format without the heap, so the counter would move if the
  // text were formatted at all.
  const std::string big(4000, 'q');
  unsigned long before = MqttLogHeapFormats();
  WriteMqttLog(MQTTLogLevel::Info, "%s", big.c_str());
  EXPECT_EQ(MqttLogHeapFormats(), before);

  LogSink::Clear();
  SetLog(&LogSink::Collect);
  // The edge lies between 2047 and 2048 characters: the longer text takes the heap and the shorter
  // does not, which gives before + 1 over the three calls.
  const std::string exact(2048, 'x');
  WriteMqttLog(MQTTLogLevel::Warn, "%s", exact.c_str());
  WriteMqttLog(MQTTLogLevel::Debug, "%s", std::string(2047, 'y').c_str());
  // "%%" becomes one percent sign, and the specifiers inside the argument must come out as plain
  // text, not be formatted a second time.
  WriteMqttLog(MQTTLogLevel::Info, "%%s stays text: %s", "%s%n");
  SetLog(nullptr);
  EXPECT_EQ(MqttLogHeapFormats(), before + 1);
  EXPECT_EQ(LogSink::Count(MQTTLogLevel::Warn, exact), 1u);
  EXPECT_EQ(LogSink::Count(MQTTLogLevel::Debug, std::string(2047, 'y')), 1u);
  EXPECT_EQ(LogSink::Count(MQTTLogLevel::Info, "%s stays text: %s%n"), 1u);
}

TEST_F(MqttLinkInternalTest, ConnectBuildsATransportFromTheSettings) {
  // The port is cut to its low 16 bits: 0x13128 is 78120, less 65536 gives 12584, the number
  // expected in the SetProxy entry.
  EXPECT_TRUE(client->SetHttpProxy("proxy.local", 0x13128, "pu", "pp"));
  EXPECT_FALSE(client->SetHttpProxy("other", 0, "", ""));  // refused, the first stays
  EXPECT_FALSE(client->SetSockProxy(nullptr, 1080, "", ""));
  client->Connect("broker.local", 8883);
  Settle();
  ASSERT_EQ(net->Count(), 1u);
  fake::Record r = net->Get(0);
  // The proxy has to be set before Connect to have an effect on it. Port 8883 alone does not lead
  // to a UseTls call.
  EXPECT_EQ(r.calls, (std::vector<std::string>{"SetProxy http proxy.local:12584 pu pp", "Connect broker.local:8883"}));
  EXPECT_EQ(r.clientId, "kd-id");
  EXPECT_EQ(r.user, "user-1");
  EXPECT_EQ(r.password, "pass-1");
  EXPECT_TRUE(r.cleanSession);
  EXPECT_FALSE(r.transportFlag);
  EXPECT_TRUE(r.secondFlag);
  // The fake does not answer by itself, so the client stays in Connecting until a test plays
  // on_connect.
  EXPECT_EQ(client->GetState(), MqttConnState::Connecting);

  // A second connect while one is being made changes nothing.
  client->Reconnect();
  Settle();
  EXPECT_EQ(LogSink::Count(MQTTLogLevel::Warn, "MqttLink::_DoConnect current status is Connecting"), 1u);
  EXPECT_EQ(net->Count(), 1u);
}

TEST_F(MqttLinkInternalTest, FatalCodeIsRetriedOnceThenReported) {
  client->Connect("broker", 1883);
  Settle();
  ASSERT_EQ(net->Count(), 1u);
  // The first fatal code of a series: the old transport is stopped and deleted, a second one is
  // created, and the monitor hears nothing yet.
  net->Dropped(0, 105);
  Settle();
  ASSERT_EQ(net->Count(), 2u);  // a fresh transport
  EXPECT_TRUE(monitor.Failures().empty());
  EXPECT_EQ(net->Get(0).calls.back(), "delete");
  EXPECT_NE(std::find(net->Get(0).calls.begin(), net->Get(0).calls.end(), "LoopStop force"), net->Get(0).calls.end());

  // The second in a row, with no successful connect between: the code goes to the monitor, the
  // client ends Disconnected and no third transport appears.
  net->Dropped(1, 5);
  Settle();
  EXPECT_EQ(monitor.Failures(), std::vector<int>{5});
  EXPECT_EQ(client->GetState(), MqttConnState::Disconnected);
  EXPECT_EQ(net->Count(), 2u);

  // A successful connect gives the next failure series its retry again.
  client->Connect("broker", 1883);
  ConnectVia(2);
  net->Dropped(2, 2);
  Settle();
  // Index 2 came from the new Connect and index 3 from the retry, which makes four. Failures stays
  // at one because this series has used just its retry.
  EXPECT_EQ(net->Count(), 4u);
  EXPECT_EQ(monitor.Failures().size(), 1u);
}

TEST_F(MqttLinkInternalTest, LostConnectionIsLeftToTheTransportAndResubscribes) {
  const std::vector<std::string> topics{"a1", "a2"};
  int subscribedCalls = 0;
  client->SubscribeMessage("a1", 1, nullptr, [&](const std::string&) { ++subscribedCalls; });
  client->SubscribeMessage("a2", 1, nullptr, nullptr);
  // Lets the events posted by both calls run before the connection, so the two topics go out in
  // one request.
  client->Flush();
  client->Connect("broker", 1883);
  ConnectVia(0);
  ASSERT_EQ(Subscribes(0), 1u);
  net->Ack(0, SubscribeRequest(0, 0).mid);
  Settle();
  ASSERT_TRUE(AllSubscribed(topics));

  net->Dropped(0, 7);
  Settle();
  ASSERT_EQ(client->GetState(), MqttConnState::Connecting);
  // Code 7 is not treated as fatal: the transport is kept and is expected to reconnect by itself,
  // which the next Connected(0) plays.
  EXPECT_EQ(net->Count(), 1u);
  EXPECT_EQ(monitor.connected, 1);

  net->Connected(0);
  Settle();
  ASSERT_EQ(Subscribes(0), 2u);
  EXPECT_EQ(monitor.connected, 2);
  // The earlier acknowledgement does not count on the renewed connection; the topics are
  // subscribed again once the second request is answered.
  EXPECT_FALSE(client->IsTopicSubscribed("a1"));
  net->Ack(0, SubscribeRequest(0, 1).mid);
  Settle();
  ASSERT_TRUE(AllSubscribed(topics));
  // One call per acknowledgement, so the callback runs again after a reconnect.
  EXPECT_EQ(subscribedCalls, 2);
}

TEST_F(MqttLinkInternalTest, CallbacksOfADroppedTransportAreIgnored) {
  client->Connect("broker", 1883);
  ConnectVia(0);
  // Fetched while the transport is live, because Target gives null after the deletion and the late
  // callbacks could not be played.
  IMqttCallback* target = net->Target(0);
  client->Disconnect();
  Settle();
  ASSERT_EQ(client->GetState(), MqttConnState::Disconnected);
  // The library's late report of the disconnect.
  target->on_disconnect(0);
  target->on_connect(0);
  Settle();
  // Each late callback leaves its own debug line, which proves it arrived and was turned away, not
  // lost.
  EXPECT_EQ(LogSink::Count(MQTTLogLevel::Debug, "MqttLink::OnDisConnect Ignore because it's last connection"), 1u);
  EXPECT_EQ(LogSink::Count(MQTTLogLevel::Debug, "MqttLink::OnConnectMqtt Ignore because it's last connection"), 1u);
  EXPECT_EQ(client->GetState(), MqttConnState::Disconnected);
  EXPECT_EQ(monitor.connected, 1);
}

TEST_F(MqttLinkInternalTest, TopicsGoOutInBatchesOfTenEachAfterTheLastAcknowledgement) {
  // 20 names with "a" and 5 with "w" make 25, hence batches of 10, 10 and 5. The "w" names are
  // added last but must open the first batch.
  std::vector<std::string> topics = Names("a", 20);
  for (const std::string& w : Names("w", 5)) topics.push_back(w);
  Subscribe(topics);
  client->Connect("broker", 1883);
  ConnectVia(0);

  std::vector<size_t> sizes;
  for (size_t n = 0; n < 3; ++n) {
    Settle();
    // Checked before the acknowledgement is played: a batch sent too early would make the count
    // larger than n + 1.
    ASSERT_EQ(Subscribes(0), n + 1) << "the next batch waits for the acknowledgement";
    fake::Request request = SubscribeRequest(0, n);
    sizes.push_back(request.topics.size());
    if (n == 0) {
      EXPECT_EQ(std::vector<std::string>(request.topics.begin(), request.topics.begin() + 5), Names("w", 5));
    }
    for (int qos : request.qos) EXPECT_EQ(qos, 1);
    net->Ack(0, request.mid);
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{10, 10, 5}));
  Settle();
  EXPECT_TRUE(AllSubscribed(topics));
}

TEST_F(MqttLinkInternalTest, UnsubscribingInFlightLeavesRightAfterTheAcknowledgement) {
  bool subscribedCalled = false;
  client->Connect("broker", 1883);
  ConnectVia(0);
  client->SubscribeMessage("t", 1, nullptr, [&](const std::string&) { subscribedCalled = true; });
  Settle();
  ASSERT_EQ(Subscribes(0), 1u);
  client->UnsubscribeMessage("t");
  Settle();
  // An unsubscribe sent now could not be matched to a confirmed subscription, so it is held back
  // until the answer comes.
  EXPECT_TRUE(net->Get(0).unsubscribes.empty());
  net->Ack(0, SubscribeRequest(0, 0).mid);
  Settle();
  ASSERT_EQ(net->Get(0).unsubscribes.size(), 1u);
  EXPECT_EQ(net->Get(0).unsubscribes[0].topics, std::vector<std::string>{"t"});
  // The acknowledgement arrived after the topic was given up, so its subscribed callback must stay
  // silent.
  EXPECT_FALSE(subscribedCalled);
  EXPECT_EQ(client->Topics().Find("t"), nullptr);
  // Never listed: accepted, with the warning.
  EXPECT_TRUE(client->UnsubscribeMessage("never"));
}

TEST_F(MqttLinkInternalTest, DisconnectUnsubscribesInTensThenDisconnects) {
  std::vector<std::string> topics = Names("t", 25);
  Subscribe(topics);
  client->Connect("broker", 1883);
  ConnectVia(0);
  // 25 topics need three requests, and the next goes out after the one before is acknowledged, so
  // the loop answers them one by one.
  for (size_t n = 0; n < 3; ++n) {
    Settle();
    ASSERT_EQ(Subscribes(0), n + 1);
    net->Ack(0, SubscribeRequest(0, n).mid);
  }
  Settle();
  ASSERT_TRUE(AllSubscribed(topics));
  client->Disconnect();
  Settle();
  ASSERT_EQ(client->GetState(), MqttConnState::Disconnected);
  std::vector<std::string> calls = net->Get(0).calls;
  // The last six entries: three unsubscribes, which do not wait for answers, then the disconnect,
  // the loop stop and the deletion, in that order.
  std::vector<std::string> tail(calls.end() - 6, calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"Unsubscribe 10", "Unsubscribe 10", "Unsubscribe 5", "Disconnect",
                                            "LoopStop force", "delete"}));
  // Disconnecting does not forget the topics: all 25 stay listed in WaitSubscribe, ready for the
  // next connection.
  EXPECT_EQ(client->Topics().Names().size(), 25u);
  EXPECT_EQ(client->Topics().Find("t100")->GetState(), MqttTopicState::WaitSubscribe);

  // Disconnected: a second disconnect has nothing to do.
  client->Disconnect();
  Settle();
  EXPECT_EQ(net->Get(0).calls.size(), calls.size());
}

// Message ids start again at 1 with every transport; an acknowledgement on
// the new connection must not apply to requests of the old one.
TEST_F(MqttLinkInternalTest, PendingSubscribesOfADroppedConnectionDoNotMarkTopicsOnTheNextOne) {
  // Ten names fill one batch, which gets id 1 on the first connection. The "w" names added later
  // sort ahead and get id 1 on the second, so the same id stands for different topics.
  std::vector<std::string> late = Names("b", 10);
  Subscribe(late);
  client->Connect("broker", 1883);
  ConnectVia(0);
  ASSERT_EQ(Subscribes(0), 1u);
  EXPECT_EQ(SubscribeRequest(0, 0).mid, 1);

  // Dropped before the acknowledgement; the retry brings a new transport.
  net->Dropped(0, 2);
  Settle();
  ASSERT_EQ(net->Count(), 2u);
  std::vector<std::string> early = Names("w", 10);
  Subscribe(early);
  ConnectVia(1);
  client->SubscribeMessage("c", 1, nullptr, nullptr);  // sends the next batch at once
  Settle();
  // At least two, as "c" does not fit beside the ten "b" names and may follow in a request of its
  // own.
  ASSERT_GE(Subscribes(1), 2u);
  EXPECT_EQ(SubscribeRequest(1, 0).topics, early);
  EXPECT_EQ(SubscribeRequest(1, 0).mid, 1);
  EXPECT_EQ(SubscribeRequest(1, 1).topics, late);

  net->Ack(1, 1);  // answers only the "w" topics
  Settle();
  ASSERT_TRUE(AllSubscribed(early));
  EXPECT_FALSE(client->IsTopicSubscribed("b100"));
  // Had the old entry for id 1 been kept, this acknowledgement would have marked the "b" topics
  // although their new request, id 2, is unanswered.
  EXPECT_EQ(client->Topics().Find("b100")->GetState(), MqttTopicState::Subscribing);
  net->Ack(1, 2);
  Settle();
  EXPECT_TRUE(AllSubscribed(late));
}

TEST_F(MqttLinkInternalTest, SetPingStatusNeverReachesADroppedTransport) {
  std::atomic<bool> done{false};
  std::thread pinger([&] {
    char status = 0;
    while (!done) client->SetPingStatus(++status);
  });
  client->Connect("broker", 1883);
  // Even rounds end in a fatal drop whose retry creates the next transport; odd rounds disconnect
  // and connect again. Either way round i leaves transport i + 1 for the next: 0 is dropped, 1
  // comes from the retry, 2 from the new Connect.
  for (size_t i = 0; i < 40; ++i) {
    ConnectVia(i);
    if (i % 2) {
      client->Disconnect();
    } else {
      net->Dropped(i, 2);  // fatal: dropped on the event-loop thread
    }
    Settle();
    // The first half holds after a retry, the second after a disconnect, where the new Connect has
    // not been made yet.
    ASSERT_TRUE(net->Count() == i + 2 || client->GetState() == MqttConnState::Disconnected);
    if (i % 2) client->Connect("broker", 1883);
  }
  done = true;
  pinger.join();
  // The last round has started another connect, so the client may still be using the network while
  // the count is read.
  std::lock_guard<std::mutex> guard(net->lock);
  EXPECT_EQ(net->calledAfterDelete, 0);
}

TEST_F(MqttLinkInternalTest, PingStatusIsHandedToEveryNewConnection) {
  // Set while there is no transport, so the client has to remember the value and pass it on when
  // one is made.
  client->SetPingStatus(7);
  client->Connect("broker", 1883);
  ConnectVia(0);
  EXPECT_EQ(net->Get(0).ping, 7);
  client->SetPingStatus(9);
  // No Settle in between: the new value must reach the live transport within the call itself.
  EXPECT_EQ(net->Get(0).ping, 9);
}

TEST_F(MqttLinkInternalTest, MessagesReachTheMonitorAndTheTopicAndExceptionsAreContained) {
  std::vector<std::string> payloads;
  client->SubscribeMessage("m", 1, [&](const std::string& p) { payloads.push_back(p); }, nullptr);
  client->Connect("broker", 1883);
  ConnectVia(0);
  // The length is given because the text starts with a zero byte; without it the string would end
  // there and be empty.
  const std::string binary("\0\x01\xfe\xff", 4);
  net->Message(0, "m", binary);
  net->Message(0, "unlisted", "seen by the monitor only");
  Settle();
  ASSERT_EQ(monitor.MessageCount(), 2u);
  EXPECT_EQ(monitor.messages[0], std::make_pair(std::string("m"), binary));
  // The unlisted topic reaches the monitor but not this callback, so one payload is expected
  // against two messages.
  EXPECT_EQ(payloads, std::vector<std::string>{binary});

  monitor.throwOnMessage = true;
  net->Message(0, "m", "x");
  Settle();
  EXPECT_EQ(LogSink::Count(MQTTLogLevel::Warn, "exception(boom)"), 1u);
  monitor.throwOnMessage = false;
  net->Message(0, "m", "after");
  Settle();
  // Two messages before the exception and one after it; the one that threw was not stored. The
  // client keeps delivering afterwards.
  EXPECT_EQ(monitor.MessageCount(), 3u);
  EXPECT_EQ(payloads.back(), "after");
}

TEST_F(MqttLinkInternalTest, UnInitDisconnectsBeforeTheLoopStops) {
  std::vector<std::string> topics = Names("t", 3);
  Subscribe(topics);
  client->Connect("broker", 1883);
  ConnectVia(0);
  ASSERT_EQ(Subscribes(0), 1u);
  net->Ack(0, SubscribeRequest(0, 0).mid);
  Settle();
  ASSERT_TRUE(AllSubscribed(topics));
  // Work queued behind the disconnect.
  for (int i = 0; i < 50; ++i) net->Message(0, "t100", "payload");

  // No Settle follows: UnInit must have finished unsubscribing, disconnecting and deleting the
  // transport by the time it returns.
  client->UnInit();
  fake::Record r = net->Get(0);
  std::vector<std::string> tail(r.calls.end() - 4, r.calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"Unsubscribe 3", "Disconnect", "LoopStop force", "delete"}));
  EXPECT_FALSE(client->IsConnected());

  // Inert from now on.
  size_t messages = monitor.MessageCount();
  // After UnInit the calls still return, but with different results: Reconnect and
  // UnsubscribeMessage report false, while SubscribeMessage still reports true.
  EXPECT_FALSE(client->Reconnect());
  EXPECT_FALSE(client->UnsubscribeMessage("t100"));
  EXPECT_TRUE(client->SubscribeMessage("later", 1, nullptr, nullptr));
  client->Connect("broker", 1883);
  client->UnInit();  // the event loop has ended: nothing queued can run any more
  EXPECT_EQ(net->Count(), 1u);
  EXPECT_EQ(monitor.MessageCount(), messages);
  // The second UnInit and the later destruction must not stop the loop again, so the line stays at
  // one.
  EXPECT_EQ(LogSink::Count(MQTTLogLevel::Debug, "MQTTEventLoop::Stop enter"), 1u);
  client.reset();
  EXPECT_EQ(LogSink::Count(MQTTLogLevel::Debug, "MQTTEventLoop::Stop enter"), 1u);
}
