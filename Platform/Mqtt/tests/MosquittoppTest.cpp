/*
 * Runs clients against a local broker, directly or through an HTTP or SOCKS5 proxy, and checks the
 * code mappings, argument refusals and library count without one. A Recorder copies what its
 * network thread reports into vectors under one mutex and signals a condition variable; the test
 * thread sleeps in Wait until the records satisfy a condition, then takes the mutex again to read
 * them. A proxy must be set before Start, which ends in connect_async and loop_start, and the
 * tests that subscribe wait for the connection first. Fixtures bring the servers up before the
 * test body and keep them until its local clients are gone. Several tests also compare the
 * callbacks with the broker's log.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <sstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Mqtt/HttpConnectTunnel.h"
#include "Platform/Mqtt/mosquittopp.h"
#include "Platform/Mqtt/tests/support/TestServers.h"

using mqtt_test::Publisher;
using mqtt_test::TestBroker;
using mqtt_test::TestHttpProxy;
using mqtt_test::TestSocksProxy;

namespace {

// Records every callback of one client.
class Recorder : public mosqpp::mosquittopp {
 public:
  struct Log {
    int level;
    std::string text;
  };
  struct Ack {
    int mid;
    int count;
  };

  explicit Recorder(const char* id, bool transportFlag = false, bool secondFlag = true)
      : mosquittopp(id, true, transportFlag, secondFlag) {}
  // The network thread must be joined here, not in the base destructor: by then the vectors and
  // the mutex would be destroyed and the virtual calls would no longer reach this class.
  ~Recorder() override { loop_stop(true); }

  void on_connect(int rc) override { Add(connects, rc); }
  void on_disconnect(int rc) override { Add(disconnects, rc); }
  void on_message(const mosquitto_message* m) override {
    std::lock_guard<std::mutex> guard(lock);
    // Copied by length, so zero bytes in the payload survive, and copied at all because
    // libmosquitto frees the message after the callback.
    messages.emplace_back(m->topic, std::string(static_cast<const char*>(m->payload), m->payloadlen));
    changed.notify_all();
  }
  // Keeps the number of grants, not their values: a SUBACK carries one grant per topic, so the
  // count tells how many topics the request held.
  void on_subscribe(int mid, int count, const int*) override {
    std::lock_guard<std::mutex> guard(lock);
    subacks.push_back({mid, count});
    changed.notify_all();
  }
  void on_unsubscribe(int mid) override { Add(unsubacks, mid); }
  void on_log(int level, const char* text) override {
    std::lock_guard<std::mutex> guard(lock);
    logs.push_back({level, text});
    changed.notify_all();
  }

  // Credentials go in first because the CONNECT packet carries them. With a base delay of 0 the
  // header's rule gives 0 seconds for later attempts too (0 times the attempt number), so a
  // refused client soon tries again and adds more records. A failing ASSERT leaves this function
  // but not the calling test.
  void Start(int port, const char* user = TestBroker::kUser, const char* password = TestBroker::kPassword) {
    username_pw_set(user, password);
    reconnect_delay_set(0, 12, false);
    ASSERT_EQ(connect_async("127.0.0.1", port, 60), MOSQ_ERR_SUCCESS);
    ASSERT_EQ(loop_start(), MOSQ_ERR_SUCCESS);
  }

  // Until `condition` holds of what was recorded (asked under the lock).
  template <typename F>
  bool Wait(F condition, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> guard(lock);
    // The condition is tested before the first sleep, so an event recorded before the call still
    // counts. On timeout the result is the condition's last value. The mutex is released on
    // return, hence the fresh guard wherever a test reads the vectors afterwards.
    return changed.wait_for(guard, timeout, condition);
  }
  // Looks at the latest answer: a refusal followed by a success counts as connected, a success
  // followed by a refusal does not.
  bool WaitConnected() {
    return Wait([&] { return !connects.empty() && connects.back() == 0; });
  }

  // Guards all the vectors below, which the network thread fills and the test thread reads. It is
  // not recursive, so a condition given to Wait must not lock it.
  std::mutex lock;
  std::condition_variable changed;
  // `connects` gets an entry when on_connect runs, with 0 for success, so attempts that fail
  // before a CONNACK show up in `disconnects` alone.
  std::vector<int> connects, disconnects, unsubacks;
  std::vector<std::pair<std::string, std::string>> messages;
  std::vector<Ack> subacks;
  std::vector<Log> logs;

 private:
  // Takes the lock itself, so the caller must not hold it.
  void Add(std::vector<int>& list, int value) {
    std::lock_guard<std::mutex> guard(lock);
    list.push_back(value);
    changed.notify_all();
  }
};

// A topic list that owns its nodes.
class TopicList {
 public:
  // Both vectors reach their final size before an address is taken, since growth would move the
  // strings and nodes and leave the pointers dangling. Three topics give node 0 -> node 1 -> node
  // 2 -> nullptr. The nodes point into this object, so a copy would still refer to the original's
  // names.
  TopicList(const std::vector<std::pair<std::string, int>>& topics) {
    for (const auto& [name, qos] : topics) m_names.push_back(name);
    m_nodes.resize(topics.size());
    for (size_t i = 0; i < topics.size(); ++i) {
      m_nodes[i] = {m_names[i].data(), topics[i].second, i + 1 < topics.size() ? &m_nodes[i + 1] : nullptr};
    }
  }
  // An empty list becomes a null pointer, the form in which the list tests pass "no topics".
  mosquitto_topic* get() { return m_nodes.empty() ? nullptr : m_nodes.data(); }

 private:
  std::vector<std::string> m_names;
  std::vector<mosquitto_topic> m_nodes;
};

// The broker's log lines about one client, without its message traffic.
std::string LinesAbout(const std::string& log, const std::string& client) {
  std::istringstream in(log);
  std::string line, about;
  // "PUB" matches PUBLISH as well as PUBACK, so a stream of messages does not bury the few lines
  // that explain a failed disconnect.
  while (std::getline(in, line))
    if (line.find(client) != std::string::npos && line.find("PUB") == std::string::npos) about += line + "\n";
  return about;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search resumes one character after a match, not after its end, so overlapping matches
  // count: "aa" occurs twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(MosquittoppCodes, DisconnectCodesKeepTheirMeaning) {
  struct Case {
    int rc;
    int connack;
    int expected;
  };
  // Expected values are plain numbers, not library constants, so a renumbering in libmosquitto
  // shows up as a failure. Refusals 1 to 5 are added to the base, as in 100 + 4 = 104; a refusal
  // with code 0 or one outside that range, such as 0x87, stays 5. The unknown result -1 passes
  // through unchanged.
  const Case cases[] = {
      {MOSQ_ERR_SUCCESS, 0, 0},
      {MOSQ_ERR_CONN_LOST, 0, 7},
      {MOSQ_ERR_NO_CONN, 0, 4},
      {MOSQ_ERR_ERRNO, 0, 14},
      {MOSQ_ERR_PROTOCOL, 0, 2},
      {MOSQ_ERR_PROXY, 0, 16},
      {MOSQ_ERR_EAI, 0, 15},
      {MOSQ_ERR_TLS, 0, 8},
      // The broker's refusals, by CONNACK return code.
      {MOSQ_ERR_CONN_REFUSED, 1, 101},
      {MOSQ_ERR_CONN_REFUSED, 2, 102},
      {MOSQ_ERR_CONN_REFUSED, 3, 103},
      {MOSQ_ERR_CONN_REFUSED, 4, 104},
      {MOSQ_ERR_CONN_REFUSED, 5, 105},
      {MOSQ_ERR_CONN_REFUSED, 0, 5},
      {MOSQ_ERR_CONN_REFUSED, 0x87, 5},
      // libmosquitto 2 codes renumbered to the ones of the same meaning.
      {MOSQ_ERR_KEEPALIVE, 0, 7},
      {MOSQ_ERR_MALFORMED_UTF8, 0, 2},
      {MOSQ_ERR_LOOKUP, 0, 15},
      {MOSQ_ERR_MALFORMED_PACKET, 0, 2},
      {MOSQ_ERR_TLS_HANDSHAKE, 0, 8},
      {MOSQ_ERR_OVERSIZE_PACKET, 0, 9},
      {MOSQ_ERR_TIMEOUT, 0, 18},
      {-1, 0, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mosqpp::disconnect_code(c.rc, c.connack), c.expected) << "rc " << c.rc << " connack " << c.connack;
  }
}

TEST(MosquittoppCodes, LogLevelMarksTheHandshakeLines) {
  struct Case {
    int level;
    const char* text;
    int expected;
  };
  // The mark is added to the level, not put in its place: debug 0x10 becomes 0x110 for CONNECT and
  // 0x1010 for CONNACK. The near misses fix the limits: longer words such as CONNECTION, another
  // packet type, a level other than debug and a null text stay unmarked, while an id with spaces
  // is still recognised.
  const Case cases[] = {
      {MOSQ_LOG_DEBUG, "Client id-1 sending CONNECT", MOSQ_LOG_DEBUG | mosqpp::LOG_CONNECT_SENT},
      {MOSQ_LOG_DEBUG, "Client id-1 received CONNACK (0)", MOSQ_LOG_DEBUG | mosqpp::LOG_CONNACK_RECEIVED},
      {MOSQ_LOG_DEBUG, "Client id-1 received CONNACK (5)", MOSQ_LOG_DEBUG | mosqpp::LOG_CONNACK_RECEIVED},
      {MOSQ_LOG_DEBUG, "Client a b sending CONNECT", MOSQ_LOG_DEBUG | mosqpp::LOG_CONNECT_SENT},
      {MOSQ_LOG_DEBUG, "Client id-1 sending DISCONNECT", MOSQ_LOG_DEBUG},
      {MOSQ_LOG_DEBUG, "Client id-1 sending CONNECTION", MOSQ_LOG_DEBUG},
      {MOSQ_LOG_DEBUG, "Client id-1 received CONNACKX", MOSQ_LOG_DEBUG},
      {MOSQ_LOG_DEBUG, "Client id-1 received SUBACK", MOSQ_LOG_DEBUG},
      {MOSQ_LOG_ERR, "Error: sending CONNECT", MOSQ_LOG_ERR},
      {MOSQ_LOG_DEBUG, nullptr, MOSQ_LOG_DEBUG},
  };
  for (const Case& c : cases) {
    // A null char pointer must not be streamed, so that row is named "(null)" in the failure
    // message.
    EXPECT_EQ(mosqpp::log_level(c.level, c.text), c.expected) << (c.text ? c.text : "(null)");
  }
}

TEST(MosquittoppLists, ListsMixingQosAndEmptyListsAreRefused) {
  Recorder client("lists");
  int mid = -1;
  // The odd QoS sits in the last node, so comparing the first two would not find it. The client
  // never connects, which shows that the refusal needs no connection.
  TopicList mixed({{"a", 1}, {"b", 1}, {"c", 0}});
  EXPECT_EQ(client.subscribe_ex(&mid, mixed.get()), MOSQ_ERR_INVAL);
  EXPECT_EQ(client.subscribe_ex(&mid, nullptr), MOSQ_ERR_INVAL);
  EXPECT_EQ(client.unsubscribe_ex(&mid, nullptr), MOSQ_ERR_INVAL);
  // A refused call leaves the caller's id untouched.
  EXPECT_EQ(mid, -1);
}

TEST(MosquittoppLib, InitIsCountedPerProcess) {
  // Counts are compared with the value found at the start, since other users in the process may
  // already hold the library.
  const int base = mosqpp::lib_init_count();
  {
    Recorder a("count-a");
    EXPECT_EQ(mosqpp::lib_init_count(), base + 1);
    {
      Recorder b("count-b");
      EXPECT_EQ(mosqpp::lib_init_count(), base + 2);
    }
    EXPECT_EQ(mosqpp::lib_init_count(), base + 1);
  }
  EXPECT_EQ(mosqpp::lib_init_count(), base);
  // With a count above zero this extra cleanup would take away a reference that belongs to someone
  // else.
  if (base == 0) {
    // A cleanup without an init does not go below zero.
    EXPECT_EQ(mosqpp::lib_cleanup(), MOSQ_ERR_SUCCESS);
    EXPECT_EQ(mosqpp::lib_init_count(), 0);
  }
}

TEST(MosquittoppProxy, ProxySettersRefuseBadArgumentsAndASecondProxy) {
  Recorder client("proxy-args");
  EXPECT_EQ(client.http_proxy_set(nullptr, 3128, "", ""), MOSQ_ERR_INVAL);
  EXPECT_EQ(client.http_proxy_set("127.0.0.1", 0, "", ""), MOSQ_ERR_INVAL);
  EXPECT_EQ(client.http_proxy_set("127.0.0.1", 65536, "", ""), MOSQ_ERR_INVAL);
  // Success here also shows that the three refused calls before it did not use up the single proxy
  // slot. After it, a second proxy is refused whether HTTP or SOCKS5.
  EXPECT_EQ(client.http_proxy_set("127.0.0.1", 3128, "", ""), MOSQ_ERR_SUCCESS);
  EXPECT_EQ(client.http_proxy_set("127.0.0.1", 3129, "", ""), MOSQ_ERR_INVAL);
  EXPECT_EQ(client.socks5_set("127.0.0.1", 1080, nullptr, nullptr), MOSQ_ERR_INVAL);
}

TEST(MosquittoppTunnel, LoopbackPeerOfThisUserIsRecognised) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so the kernel picks a free one at bind and getsockname reads it back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  int listenPort = ntohs(addr.sin_port);
  int client = ::socket(AF_INET, SOCK_STREAM, 0);
  // The connection completes in the listen backlog, so no accept is needed.
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  sockaddr_in local{};
  // getsockname overwrites the length, so it is set again before the second call.
  len = sizeof local;
  ASSERT_EQ(::getsockname(client, reinterpret_cast<sockaddr*>(&local), &len), 0);
  int clientPort = ntohs(local.sin_port);

  // The first argument is the connecting end, the second the listening end. The negative check
  // below uses a neighbouring port, say 40001 for 40000, and port 1 after 65535, because 65536 is
  // not a port.
  EXPECT_TRUE(mosqpp::LoopbackPeerIsSameUser(clientPort, listenPort));
  // A connection that does not exist is never taken for ours.
  EXPECT_FALSE(mosqpp::LoopbackPeerIsSameUser(clientPort, listenPort == 65535 ? 1 : listenPort + 1));
  ::close(client);
  ::close(listener);
}

// Each test gets its own broker. As a fixture member it outlives the clients declared in the test
// body, and a failed ASSERT in SetUp keeps the body from running.
class MosquittoppBrokerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(broker.started()); }
  TestBroker broker;
};

TEST_F(MosquittoppBrokerTest, ConnectsWithIdUserAndPasswordAndMarksTheHandshake) {
  Recorder client("kd-client-1", true, false);
  EXPECT_TRUE(client.clean_session());
  EXPECT_TRUE(client.transport_flag());
  EXPECT_FALSE(client.second_flag());
  client.set_ping_status(3);
  EXPECT_EQ(client.ping_status(), 3);
  client.Start(broker.port());
  ASSERT_TRUE(client.WaitConnected());

  // Declared after the client, so it is released before the client's destructor joins the network
  // thread; that thread may be waiting for this mutex in a callback. libmosquitto logs both
  // handshake lines before it calls on_connect, so they are recorded by now.
  std::lock_guard<std::mutex> guard(client.lock);
  int connectSent = 0, connackReceived = 0;
  for (const auto& line : client.logs) {
    if (line.level & mosqpp::LOG_CONNECT_SENT) {
      ++connectSent;
      EXPECT_TRUE(line.level & MOSQ_LOG_DEBUG);
      EXPECT_NE(line.text.find("sending CONNECT"), std::string::npos);
    }
    if (line.level & mosqpp::LOG_CONNACK_RECEIVED) ++connackReceived;
  }
  // Exactly one of each: a second would mean another connection attempt or a line marked twice.
  EXPECT_EQ(connectSent, 1);
  EXPECT_EQ(connackReceived, 1);
  // The broker's line may reach its log after the client has its CONNACK.
  EXPECT_TRUE(broker.WaitForLog("as kd-client-1")) << broker.Log();
  EXPECT_TRUE(broker.WaitForLog("u'alice'")) << broker.Log();
}

TEST_F(MosquittoppBrokerTest, WrongPasswordIsReportedAsTheBrokersRefusal) {
  Recorder client("kd-wrong");
  client.Start(broker.port(), TestBroker::kUser, "not-the-password");
  ASSERT_TRUE(client.Wait([&] { return !client.disconnects.empty(); }));
  std::lock_guard<std::mutex> guard(client.lock);
  // Stops the test before front() would be called on an empty vector.
  ASSERT_FALSE(client.connects.empty());
  EXPECT_EQ(client.connects.front(), 5);  // CONNACK: not authorised
  // The refusal code 5 on top of the base 100. The first entry is taken because the client goes on
  // retrying and later attempts append theirs.
  EXPECT_EQ(client.disconnects.front(), 105);
}

TEST_F(MosquittoppBrokerTest, SubscribeExSendsOneRequestPerList) {
  Recorder client("kd-sub");
  client.Start(broker.port());
  ASSERT_TRUE(client.WaitConnected());

  TopicList first({{"t/a", 1}, {"t/b", 1}, {"t/c", 1}});
  TopicList second({{"t/d", 0}});
  int mid1 = 0, mid2 = 0;
  ASSERT_EQ(client.subscribe_ex(&mid1, first.get()), MOSQ_ERR_SUCCESS);
  // Sent without waiting for the first answer, so two requests are open at once and their ids must
  // differ.
  ASSERT_EQ(client.subscribe_ex(&mid2, second.get()), MOSQ_ERR_SUCCESS);
  EXPECT_GT(mid1, 0);
  EXPECT_NE(mid1, mid2);
  ASSERT_TRUE(client.Wait([&] { return client.subacks.size() == 2; }));
  {
    std::lock_guard<std::mutex> guard(client.lock);
    EXPECT_EQ(client.subacks[0].mid, mid1);
    // Three grants under one id: the whole list went out as one packet.
    EXPECT_EQ(client.subacks[0].count, 3);
    EXPECT_EQ(client.subacks[1].mid, mid2);
    EXPECT_EQ(client.subacks[1].count, 1);
  }
  // The broker's log line may follow its answer.
  EXPECT_TRUE(broker.WaitForLog("Received SUBSCRIBE from kd-sub", 2));
  // Four topics in two lists must give two requests; sending topic by topic would give four.
  EXPECT_EQ(Count(broker.Log(), "Received SUBSCRIBE from kd-sub"), 2u);

  Publisher other(broker.port());
  ASSERT_TRUE(other.connected());
  // The explicit length keeps the zero byte in the middle, where a C string would end. The literal
  // has nine bytes, so a length of 10 takes in its closing zero as well.
  const std::string payload("bin\0ary\xff\x01", 10);
  ASSERT_TRUE(other.Publish("t/b", payload));
  ASSERT_TRUE(client.Wait([&] { return !client.messages.empty(); }));
  std::lock_guard<std::mutex> guard(client.lock);
  EXPECT_EQ(client.messages[0].first, "t/b");
  EXPECT_EQ(client.messages[0].second, payload);
}

TEST_F(MosquittoppBrokerTest, UnsubscribeExSendsOneRequestPerList) {
  Recorder client("kd-unsub");
  client.Start(broker.port());
  ASSERT_TRUE(client.WaitConnected());
  TopicList topics({{"u/a", 1}, {"u/b", 1}, {"u/keep", 1}});
  int mid = 0;
  ASSERT_EQ(client.subscribe_ex(&mid, topics.get()), MOSQ_ERR_SUCCESS);
  ASSERT_TRUE(client.Wait([&] { return client.subacks.size() == 1; }));

  // An UNSUBSCRIBE packet carries no QoS, so the 0 here need not match the 1 used to subscribe.
  TopicList gone({{"u/a", 0}, {"u/b", 0}});
  int unsubMid = 0;
  ASSERT_EQ(client.unsubscribe_ex(&unsubMid, gone.get()), MOSQ_ERR_SUCCESS);
  ASSERT_TRUE(client.Wait([&] { return !client.unsubacks.empty(); }));
  {
    std::lock_guard<std::mutex> guard(client.lock);
    // Comparing the whole vector also rules out a second UNSUBACK for the other topic.
    EXPECT_EQ(client.unsubacks, std::vector<int>{unsubMid});
  }
  EXPECT_TRUE(broker.WaitForLog("Received UNSUBSCRIBE from kd-unsub"));
  EXPECT_EQ(Count(broker.Log(), "Received UNSUBSCRIBE from kd-unsub"), 1u);

  // Messages from one publisher arrive in order: once "u/keep" is in, the
  // earlier ones would have been too.
  Publisher other(broker.port());
  ASSERT_TRUE(other.Publish("u/a", "1"));
  ASSERT_TRUE(other.Publish("u/b", "2"));
  ASSERT_TRUE(other.Publish("u/keep", "3"));
  ASSERT_TRUE(client.Wait([&] { return !client.messages.empty(); }));
  std::lock_guard<std::mutex> guard(client.lock);
  ASSERT_EQ(client.messages.size(), 1u);
  EXPECT_EQ(client.messages[0].first, "u/keep");
}

TEST_F(MosquittoppBrokerTest, ForcedLoopStopEndsAllCallbacks) {
  Recorder client("kd-stop");
  Recorder witness("kd-witness");
  client.Start(broker.port());
  witness.Start(broker.port());
  ASSERT_TRUE(client.WaitConnected());
  ASSERT_TRUE(witness.WaitConnected());
  // Once this returns the thread is joined, so the log count taken next is final and any later
  // growth would be a late callback.
  EXPECT_EQ(client.loop_stop(true), MOSQ_ERR_SUCCESS);
  size_t logsAfterStop;
  {
    std::lock_guard<std::mutex> guard(client.lock);
    logsAfterStop = client.logs.size();
  }
  broker.Stop();
  // A client still running sees the broker go; the stopped one sees nothing.
  ASSERT_TRUE(witness.Wait([&] { return !witness.disconnects.empty(); }));
  std::lock_guard<std::mutex> guard(client.lock);
  EXPECT_TRUE(client.disconnects.empty());
  EXPECT_EQ(client.logs.size(), logsAfterStop);
}

TEST_F(MosquittoppBrokerTest, DisconnectRightBeforeAForcedStopStillReachesTheBroker) {
  Recorder client("kd-bye");
  client.Start(broker.port());
  ASSERT_TRUE(client.WaitConnected());
  TopicList topics({{"bye/a", 1}, {"bye/b", 1}});
  int mid = 0;
  ASSERT_EQ(client.unsubscribe_ex(&mid, topics.get()), MOSQ_ERR_SUCCESS);
  // Called without waiting for the UNSUBACK: disconnect itself has to hold DISCONNECT back until
  // the answer comes or its ten seconds run out.
  ASSERT_EQ(client.disconnect(), MOSQ_ERR_SUCCESS);
  ASSERT_EQ(client.loop_stop(true), MOSQ_ERR_SUCCESS);
  ASSERT_TRUE(broker.WaitForLog("Client kd-bye disconnected."));
  std::string log = broker.Log();
  EXPECT_NE(log.find("Received UNSUBSCRIBE from kd-bye"), std::string::npos);
  EXPECT_NE(log.find("Received DISCONNECT from kd-bye"), std::string::npos);
  // Meaningful only with the two checks before it: a missing DISCONNECT gives npos, the largest
  // value, and the comparison would still pass.
  EXPECT_LT(log.find("Received UNSUBSCRIBE from kd-bye"), log.find("Received DISCONNECT from kd-bye"));
}

// With messages streaming in there is nearly always one to read: libmosquitto
// takes a PUBLISH it reads after its disconnect call for a protocol error and
// closes the connection without DISCONNECT, and a socket closed with unread
// data resets the connection before the broker has read DISCONNECT.
TEST_F(MosquittoppBrokerTest, DisconnectWhileMessagesStreamInStillReachesTheBroker) {
  struct Flood {
    explicit Flood(int port)
        : thread([this, port] {
            Publisher other(port);
            for (int i = 0; !stop; ++i) other.Publish("flood/x", "message " + std::to_string(i));
          }) {}
    // The flag must be set before the join, or the publishing loop would never end.
    ~Flood() {
      stop = true;
      thread.join();
    }
    // Declared before the thread: members are initialised in this order, and the new thread reads
    // the flag at once.
    std::atomic<bool> stop{false};
    std::thread thread;
  } flood(broker.port());
  // Whether a message is waiting at the moment of the disconnect is a matter of timing, so it is
  // tried five times, with a new id each time to keep the rounds apart in the log.
  for (int round = 0; round < 5; ++round) {
    const std::string id = "kd-flood-" + std::to_string(round);
    Recorder client(id.c_str());
    client.Start(broker.port());
    ASSERT_TRUE(client.WaitConnected());
    TopicList topics({{"flood/#", 1}});
    int mid = 0;
    ASSERT_EQ(client.subscribe_ex(&mid, topics.get()), MOSQ_ERR_SUCCESS);
    // Twenty messages show that the stream is running before the disconnect is asked for.
    ASSERT_TRUE(client.Wait([&] { return client.messages.size() >= 20; }));
    ASSERT_EQ(client.disconnect(), MOSQ_ERR_SUCCESS);
    ASSERT_EQ(client.loop_stop(true), MOSQ_ERR_SUCCESS);
    // "disconnected." after DISCONNECT, "disconnected: <error>" after a reset,
    // "closed its connection." after a close without DISCONNECT.
    const std::string gone = "Client " + id + " disconnected";
    const std::string dropped = "Client " + id + " closed its connection.";
    // Waits for either ending, so a dropped connection is reported by the checks below with its
    // log lines instead of by a timeout.
    EXPECT_TRUE(broker.WaitForLog([&](const std::string& log) {
      return log.find(gone) != std::string::npos || log.find(dropped) != std::string::npos;
    }));
    std::string log = broker.Log();
    EXPECT_NE(log.find("Received DISCONNECT from " + id), std::string::npos) << LinesAbout(log, id);
    // The full stop matters: "disconnected: <error>" also starts with `gone` but ends the wait as
    // a failure.
    EXPECT_NE(log.find(gone + "."), std::string::npos) << LinesAbout(log, id);
  }
}

TEST_F(MosquittoppBrokerTest, OneInstanceEndingLeavesTheLibraryToTheOthers) {
  Recorder stays("kd-stays");
  stays.Start(broker.port());
  ASSERT_TRUE(stays.WaitConnected());
  {
    Recorder leaves("kd-leaves");
    leaves.Start(broker.port());
    ASSERT_TRUE(leaves.WaitConnected());
  }
  // By now the other instance is destroyed and has given back its share of the library. A
  // subscribe and a message round trip show that the shared state is still up.
  TopicList topics({{"lib/x", 1}});
  int mid = 0;
  ASSERT_EQ(stays.subscribe_ex(&mid, topics.get()), MOSQ_ERR_SUCCESS);
  ASSERT_TRUE(stays.Wait([&] { return !stays.subacks.empty(); }));
  Publisher other(broker.port());
  ASSERT_TRUE(other.Publish("lib/x", "still here"));
  ASSERT_TRUE(stays.Wait([&] { return !stays.messages.empty(); }));
}

TEST_F(MosquittoppBrokerTest, ReconnectsByItselfAfterTheBrokerRestarts) {
  Recorder client("kd-again");
  client.Start(broker.port());
  ASSERT_TRUE(client.WaitConnected());
  broker.Stop();
  ASSERT_TRUE(client.Wait([&] { return !client.disconnects.empty(); }));
  {
    std::lock_guard<std::mutex> guard(client.lock);
    // The first entry is the loss itself; attempts made while the broker is down may add others
    // behind it.
    EXPECT_EQ(client.disconnects.front(), MOSQ_ERR_CONN_LOST);
  }
  // The client knows just the port given to Start, so the broker has to come back on that one.
  ASSERT_TRUE(broker.Start());
  // Failed attempts in between get no CONNACK and add nothing to `connects`, so the second entry
  // is the new connection.
  ASSERT_TRUE(client.Wait([&] { return client.connects.size() == 2 && client.connects.back() == 0; }));
}

class MosquittoppHttpProxyTest : public MosquittoppBrokerTest {
 protected:
  void SetUp() override {
    // The broker comes first because the proxy is built with its port, which is also why the proxy
    // is held by pointer.
    MosquittoppBrokerTest::SetUp();
    proxy = std::make_unique<TestHttpProxy>(broker.port());
    ASSERT_TRUE(proxy->started());
  }
  std::unique_ptr<TestHttpProxy> proxy;
};

TEST_F(MosquittoppHttpProxyTest, ConnectsAndReceivesThroughTheHttpProxy) {
  Recorder client("kd-http");
  ASSERT_EQ(client.http_proxy_set("127.0.0.1", proxy->port(), TestHttpProxy::kUser, TestHttpProxy::kPassword),
            MOSQ_ERR_SUCCESS);
  client.Start(broker.port());
  ASSERT_TRUE(client.WaitConnected());
  EXPECT_TRUE(proxy->WaitForLog("Established connection")) << proxy->Log();

  TopicList topics({{"http/t", 1}});
  int mid = 0;
  ASSERT_EQ(client.subscribe_ex(&mid, topics.get()), MOSQ_ERR_SUCCESS);
  ASSERT_TRUE(client.Wait([&] { return !client.subacks.empty(); }));
  Publisher other(broker.port());
  const std::string payload(70000, '\x7f');  // larger than one relay buffer
  ASSERT_TRUE(other.Publish("http/t", payload));
  ASSERT_TRUE(client.Wait([&] { return !client.messages.empty(); }));
  std::lock_guard<std::mutex> guard(client.lock);
  EXPECT_EQ(client.messages[0].second, payload);
}

TEST_F(MosquittoppHttpProxyTest, RefusalByTheProxyIsAProxyError) {
  Recorder client("kd-http-refused");
  // The setter accepts the wrong password, since it is first put to the proxy when a connection is
  // made.
  ASSERT_EQ(client.http_proxy_set("127.0.0.1", proxy->port(), TestHttpProxy::kUser, "wrong"), MOSQ_ERR_SUCCESS);
  client.Start(broker.port());
  ASSERT_TRUE(client.Wait([&] { return !client.disconnects.empty(); }));
  std::lock_guard<std::mutex> guard(client.lock);
  EXPECT_EQ(client.disconnects.front(), MOSQ_ERR_PROXY);
  // The broker was never reached, so no CONNACK came and on_connect did not run.
  EXPECT_TRUE(client.connects.empty());
}

TEST_F(MosquittoppHttpProxyTest, ReconnectsThroughTheProxyAfterTheBrokerRestarts) {
  Recorder client("kd-http-again");
  ASSERT_EQ(client.http_proxy_set("127.0.0.1", proxy->port(), TestHttpProxy::kUser, TestHttpProxy::kPassword),
            MOSQ_ERR_SUCCESS);
  client.Start(broker.port());
  ASSERT_TRUE(client.WaitConnected());
  broker.Stop();
  ASSERT_TRUE(client.Wait([&] { return !client.disconnects.empty(); }));
  ASSERT_TRUE(broker.Start());
  // Accepts more than two connections and waits twice the usual twenty seconds, leaving room for a
  // recovery that takes several attempts through the proxy.
  ASSERT_TRUE(client.Wait([&] { return client.connects.size() >= 2 && client.connects.back() == 0; },
                          std::chrono::seconds(40)));
}

class MosquittoppSocksTest : public MosquittoppBrokerTest {
 protected:
  void SetUp() override {
    MosquittoppBrokerTest::SetUp();
    ASSERT_TRUE(socks.started());
  }
  // Built without the broker's port: in SOCKS5 the client names the destination in its request.
  TestSocksProxy socks;
};

TEST_F(MosquittoppSocksTest, ConnectsAndReceivesThroughTheSocks5Proxy) {
  Recorder client("kd-socks");
  ASSERT_EQ(client.socks5_set("127.0.0.1", socks.port(), TestSocksProxy::kUser, TestSocksProxy::kPassword),
            MOSQ_ERR_SUCCESS);
  client.Start(broker.port());
  ASSERT_TRUE(client.WaitConnected());
  TopicList topics({{"socks/t", 1}});
  int mid = 0;
  ASSERT_EQ(client.subscribe_ex(&mid, topics.get()), MOSQ_ERR_SUCCESS);
  ASSERT_TRUE(client.Wait([&] { return !client.subacks.empty(); }));
  Publisher other(broker.port());
  ASSERT_TRUE(other.Publish("socks/t", "via socks"));
  ASSERT_TRUE(client.Wait([&] { return !client.messages.empty(); }));
}

TEST_F(MosquittoppSocksTest, WrongSocksPasswordFailsTheConnection) {
  Recorder client("kd-socks-refused");
  ASSERT_EQ(client.socks5_set("127.0.0.1", socks.port(), TestSocksProxy::kUser, "wrong"), MOSQ_ERR_SUCCESS);
  client.Start(broker.port());
  ASSERT_TRUE(client.Wait([&] { return !client.disconnects.empty(); }));
  std::lock_guard<std::mutex> guard(client.lock);
  EXPECT_TRUE(client.connects.empty());
  // Only a nonzero code is asked for, unlike the HTTP case with its fixed MOSQ_ERR_PROXY; 0 would
  // mean a disconnect the client had requested.
  EXPECT_NE(client.disconnects.front(), 0);
}
