/*
 * Drives an MQTT link as a small state machine on one event-loop thread. Public calls and
 * transport callbacks mostly store or copy what they were given and post an event, with connection
 * or topic priority; the loop thread then creates and drops transports, changes the state and
 * sends requests. Each transport has a serial, so that events left over from a dropped one can be
 * told apart and ignored. Subscriptions go out in batches, where the acknowledgement of one
 * triggers the next. Proxy, credentials and TLS are read when a transport is created, so they must
 * be set before Connect.
 */
#include "mqttlink/MqttLinkInternal.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <future>

#include "mqttlink/MqttLog.h"

namespace {

// A request list over the batch: one node per topic with a copy of its name.
class RequestList {
 public:
  // The vector gets its full size up front and never grows, because each node points at its
  // neighbour inside it. Three topics give node 0 -> node 1 -> node 2 -> null.
  explicit RequestList(const std::vector<MqttTopicPtr>& batch) : m_nodes(batch.size()) {
    for (size_t i = 0; i < batch.size(); ++i) {
      std::string name = batch[i]->GetTopic();
      char* copy = new char[name.size() + 1];
      std::memcpy(copy, name.c_str(), name.size() + 1);
      m_nodes[i] = {copy, batch[i]->GetQos(), i + 1 < batch.size() ? &m_nodes[i + 1] : nullptr};
    }
  }
  // The list owns the name copies, so it must live until the library call that reads them has
  // returned; both senders keep it as a local for that reason.
  ~RequestList() {
    for (mosquitto_topic& node : m_nodes) delete[] node.topic;
  }
  // A copy would free the same names twice and link into the nodes of the other list.
  RequestList(const RequestList&) = delete;
  RequestList& operator=(const RequestList&) = delete;

  mosquitto_topic* first() { return m_nodes.empty() ? nullptr : m_nodes.data(); }

 private:
  std::vector<mosquitto_topic> m_nodes;
};

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// Building a std::string from a null pointer is undefined, so null becomes an empty string here.
std::string Copy(const char* text) { return text ? std::string(text) : std::string(); }

}  // namespace

const char* MqttConnStateName(int state) {
  switch (state) {
    case 0: return "Disconnected";
    case 1: return "Connecting";
    case 2: return "Connected";
    default: return "Unknown";
  }
}

// Codes not listed, such as 0, 4, 7 and 14, keep the transport: OnDisConnect then goes to
// Connecting and the library reconnects by itself.
bool IsFatalDisconnectCode(int code) {
  switch (code) {
    case 1: case 2: case 3: case 5: case 6: case 8: case 9: case 10: case 11: case 12: case 13:
    case 15: case 16: case 17: case 18: case 19:
    case 101: case 102: case 103: case 104: case 105:
      return true;
    default:
      return false;
  }
}

// A null factory is replaced by MqttLinkImplFactory. The event loop starts last, when the settings
// its work reads are filled in.
MqttLinkInternal::MqttLinkInternal(const char* clientId, bool cleanSession, int reserved, const char* user,
                                   const char* password, bool transportFlag,
                                   std::shared_ptr<IClientImplFactory> factory)
    : m_reserved(reserved),
      m_cleanSession(cleanSession),
      m_transportFlag(transportFlag),
      m_factory(factory ? std::move(factory) : std::make_shared<MqttLinkImplFactory>()) {
  m_config.clientId = Copy(clientId);
  if (user) m_config.user = user;
  if (password) m_config.password = password;
  m_eventLoop.Start();
}

MqttLinkInternal::~MqttLinkInternal() {
  WriteMqttLog(MQTTLogLevel::Info, "MqttLink - %s - destruct", m_config.clientId.c_str());
  // The exchange keeps the loop from being stopped a second time after UnInit. It comes before the
  // transport is taken, since event work uses m_transport.
  if (!m_stopped.exchange(true)) m_eventLoop.Stop();
  std::unique_ptr<IMqttLinkImpl> transport = TakeTransport();
  // Detached first, so that a callback during the transport's destruction does not reach this
  // object while it is being destroyed.
  if (transport) transport->SetCallback(nullptr);
  transport.reset();
}

void MqttLinkInternal::Post(std::function<void()> work, int priority) {
  m_eventLoop.Post(new MqttEvent(std::move(work), priority));
}

void MqttLinkInternal::SetState(MqttConnState state) {
  WriteMqttLog(MQTTLogLevel::Debug, "MQTT state %s", MqttConnStateName(static_cast<int>(m_state.load())));
  m_state = state;
  WriteMqttLog(MQTTLogLevel::Debug, "MQTT state %s", MqttConnStateName(static_cast<int>(state)));
}

uint64_t MqttLinkInternal::CurrentTransport() const {
  std::lock_guard<std::mutex> guard(m_transportLock);
  return m_transport ? m_transportSerial : 0;
}

// Pointer and serial change under one lock, so no reader sees a serial without its transport. The
// caller gets ownership and must stop or destroy the result outside the lock: the stop can wait
// for the network thread, whose callbacks take the same lock.
std::unique_ptr<IMqttLinkImpl> MqttLinkInternal::TakeTransport() {
  std::lock_guard<std::mutex> guard(m_transportLock);
  m_transportSerial = 0;
  return std::move(m_transport);
}

void MqttLinkInternal::SetMonitor(IMQTTMonitor* monitor) { m_monitor = monitor; }

// Takes effect with the next transport; a running connection keeps the credentials it was created
// with.
void MqttLinkInternal::SetUserAndPassword(const char* user, const char* password) {
  m_config.user = Copy(user);
  m_config.password = Copy(password);
}

void MqttLinkInternal::UnInit() {
  if (m_stopped) return;
  // Stop only once the disconnect has run: the loop's stop event would
  // otherwise overtake it and the broker would never see the client leave.
  // The promise breaks (and the wait ends) if the event is dropped unrun.
  auto handled = std::make_shared<std::promise<void>>();
  std::future<void> done = handled->get_future();
  Post(
      [this, handled] {
        _DoDisconnect();
        handled->set_value();
      },
      kMqttConnectionPriority);
  m_stopped = true;
  // Must not be reached on the event-loop thread, for example from a monitor callback: the wait
  // would block the very thread that has to run the event.
  done.wait();
  m_eventLoop.Stop();
}

void MqttLinkInternal::Flush() {
  // Shared because std::function needs a copyable callable, while a promise can only be moved.
  auto ran = std::make_shared<std::promise<void>>();
  std::future<void> done = ran->get_future();
  Post([ran] { ran->set_value(); }, kMqttTopicPriority);
  // As in UnInit, waiting on the event-loop thread itself would never end.
  done.wait();
}

// Only stores the settings for the next transport. Refused arguments leave the earlier proxy as it
// was. The type string must match the ones that _DoConnect and the transport's SetProxy compare
// with.
bool MqttLinkInternal::SetHttpProxy(const char* host, int port, const char* user, const char* password) {
  if (!host || port == 0) return false;
  m_config.SetProxy("http", host, static_cast<unsigned short>(port & 0xFFFF), Copy(user), Copy(password));
  return true;
}

bool MqttLinkInternal::SetSockProxy(const char* host, int port, const char* user, const char* password) {
  if (!host || port == 0) return false;
  m_config.SetProxy("socks5", host, static_cast<unsigned short>(port & 0xFFFF), Copy(user), Copy(password));
  return true;
}

void MqttLinkInternal::ClearProxyInfo() { m_config.ClearProxy(); }

void MqttLinkInternal::Connect(const char* host, int port) {
  WriteMqttLog(MQTTLogLevel::Debug, "connect to mqtt server %s : %d", host ? host : "", port);
  if (m_stopped) return;
  m_config.host = Copy(host);
  // Keeps the low 16 bits: 1883 stays 1883, while 65536 becomes 0, which the transport's Connect
  // turns away.
  m_config.port = static_cast<unsigned short>(port & 0xFFFF);
  Post([this] { _DoConnect(); }, kMqttConnectionPriority);
}

bool MqttLinkInternal::IsConnected() const { return m_state == MqttConnState::Connected; }

// True means that the attempt was posted, not that it succeeded. _DoConnect ignores it unless the
// state is Disconnected by then.
bool MqttLinkInternal::Reconnect() {
  if (m_stopped) return false;
  WriteMqttLog(MQTTLogLevel::Debug, "reconnect to mqtt server");
  Post([this] { _DoConnect(); }, kMqttConnectionPriority);
  return true;
}

void MqttLinkInternal::Disconnect() {
  WriteMqttLog(MQTTLogLevel::Debug, "Disconnect to mqtt server.");
  Post([this] { _DoDisconnect(); }, kMqttConnectionPriority);
}

bool MqttLinkInternal::SubscribeMessage(const std::string& topic, int qos, MqttPayloadCallback onMessage,
                                        MqttPayloadCallback onSubscribed) {
  auto entry = std::make_shared<MqttTopic>(topic, qos, std::move(onMessage), std::move(onSubscribed));
  WriteMqttLog(MQTTLogLevel::Debug, "Subscribe topic %s", topic.c_str());
  // The entry goes into the list before the event is posted, so the batch can find it. While
  // offline the event does nothing, and the topic waits for the batch that OnConnectMqtt posts.
  m_topics.Subscribe(std::move(entry));
  Post([this] { SubscribeBatch(); }, kMqttTopicPriority);
  return true;
}

bool MqttLinkInternal::UnsubscribeMessage(const std::string& topic) {
  WriteMqttLog(MQTTLogLevel::Debug, "unscribe topic %s", topic.c_str());
  if (m_stopped) return false;
  m_topics.UnSubscribe(topic);
  Post([this] { UnsubscribeBatch(); }, kMqttTopicPriority);
  return true;
}

void MqttLinkInternal::SetPingStatus(char status) {
  // Stored before the state is tested, while OnConnectMqtt sets the state before it reads the
  // status. Whichever way the two threads interleave, at least one of them passes the new value
  // on.
  m_pingStatus = status;
  if (m_state != MqttConnState::Connected) return;
  std::lock_guard<std::mutex> guard(m_transportLock);
  if (m_transport) m_transport->SetPingStatus(status);
}

bool MqttLinkInternal::IsTopicSubscribed(const std::string& topic) const { return m_topics.IsTopicSubscribed(topic); }

void MqttLinkInternal::_DoConnect() {
  MqttConnState state = m_state;
  // Only a disconnected link may connect. A repeated Connect or Reconnect ends here, so a live
  // transport is not replaced; a host given meanwhile is used by a later attempt.
  if (state != MqttConnState::Disconnected) {
    WriteMqttLog(MQTTLogLevel::Warn, "MqttLink::_DoConnect current status is %s",
                 MqttConnStateName(static_cast<int>(state)));
    return;
  }
  m_state = MqttConnState::Connecting;
  std::unique_ptr<IMqttLinkImpl> transport(m_factory->Create(m_config.clientId.c_str(), m_cleanSession, m_reserved,
                                                             m_config.user.c_str(), m_config.password.c_str(),
                                                             m_transportFlag, true));
  if (m_config.proxyType == "http" || m_config.proxyType == "socks5") {
    transport->SetProxy(m_config.proxyType.c_str(), m_config.proxyHost.c_str(), m_config.proxyPort,
                        m_config.proxyUser.c_str(), m_config.proxyPassword.c_str());
  }
  if (m_config.tls) transport->UseTls();
  // Set before Connect, since callbacks can arrive as soon as the network thread runs.
  transport->SetCallback(this);
  IMqttLinkImpl* current = transport.get();
  {
    std::lock_guard<std::mutex> guard(m_transportLock);
    m_transport = std::move(transport);
    // The transport is published with its serial before Connect: an early on_connect would
    // otherwise note 0 and its event would be ignored. m_lastSerial only counts up, so a serial is
    // not used again after a drop.
    m_transportSerial = ++m_lastSerial;
  }
  // Called without the lock, which the callbacks need. An empty host is passed as null, which the
  // transport turns away.
  current->Connect(m_config.host.empty() ? nullptr : m_config.host.c_str(), m_config.port);
  WriteMqttLog(MQTTLogLevel::Info, "MqttLink - server is reachable, mqtt_loop started and wait for connect notification");
}

void MqttLinkInternal::_DoDisconnect() {
  MqttConnState state = m_state;
  IMqttLinkImpl* transport = m_transport.get();  // written only on this thread
  if (state == MqttConnState::Connected && transport) {
    // Unsubscribe requests must go out before the disconnect, while the connection can still carry
    // them. They are cut into slices: were kBatchSize 8, 20 topics would go as 8, 8 and 4.
    std::vector<MqttTopicPtr> all = m_topics.UnsubscribeAll();
    for (size_t at = 0; at < all.size(); at += MqttTopicList::kBatchSize) {
      size_t end = std::min(all.size(), at + MqttTopicList::kBatchSize);
      SendUnsubscribe(std::vector<MqttTopicPtr>(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(end)));
    }
    transport->Disconnect();
  } else if (state == MqttConnState::Connecting && transport) {
    // No connection is up to carry unsubscribe requests, so only the attempt is ended.
    transport->Disconnect();
  }
  // Taking the transport resets the serial to 0, so the on_disconnect event caused by the calls
  // above is ignored when its turn comes. Otherwise code 0 would move the state on to Connecting.
  if (std::unique_ptr<IMqttLinkImpl> dropped = TakeTransport()) {
    dropped->LoopStop(true);
    dropped.reset();
  }
  m_state = MqttConnState::Disconnected;
}

void MqttLinkInternal::on_connect(int code) {
  WriteMqttLog(MQTTLogLevel::Debug, "connect to mqtt server(%d)", code);
  uint64_t noted = CurrentTransport();
  Post(
      [this, noted, code] {
        // The transport may have been replaced between callback and event: noted 1 with 2 now
        // current is ignored. Zero needs its own test, because with no transport at either moment
        // 0 would equal 0.
        if (noted == 0 || noted != CurrentTransport()) {
          WriteMqttLog(MQTTLogLevel::Debug, "MqttLink::OnConnectMqtt Ignore because it's last connection");
          return;
        }
        OnConnectMqtt(code);
      },
      kMqttConnectionPriority);
}

void MqttLinkInternal::on_disconnect(int code) {
  WriteMqttLog(MQTTLogLevel::Debug, "on disconnect to mqtt server(%d)", code);
  if (m_monitor && IsFatalDisconnectCode(code)) {
    // The link answers a fatal end itself (a fresh transport, or the
    // failure): the transport makes no attempt of its own meanwhile. On the
    // transport's own thread the stop does not wait for it.
    std::lock_guard<std::mutex> guard(m_transportLock);
    if (m_transport) m_transport->LoopStop(false);
  }
  // The guard above must be out of scope here: CurrentTransport takes the same mutex, which is not
  // recursive.
  uint64_t noted = CurrentTransport();
  Post(
      [this, noted, code] {
        if (noted == 0 || noted != CurrentTransport()) {
          WriteMqttLog(MQTTLogLevel::Debug, "MqttLink::OnDisConnect Ignore because it's last connection");
          return;
        }
        OnDisConnect(code);
      },
      kMqttConnectionPriority);
}

void MqttLinkInternal::on_publish(int) {}

void MqttLinkInternal::on_message(const mosquitto_message* message) {
  if (m_stopped || !message) return;
  // Topic and payload are copied because the library frees the message once the callback returns,
  // long before the event may run.
  std::string topic = Copy(message->topic);
  std::string payload;
  // Copied by length, since a payload may contain zero bytes; a message without payload is
  // delivered as an empty string.
  if (message->payload && message->payloadlen > 0)
    payload.assign(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadlen));
  Post([this, topic = std::move(topic), payload = std::move(payload)] { DeliverMessage(topic, payload); },
       kMqttTopicPriority);
}

void MqttLinkInternal::on_subscribe(int messageId, int, const int*) {
  // Noted on arrival rather than when the event runs, so that OnSubscribeAck can tell if a new
  // connection came up in between.
  uint64_t connection = m_connection;
  Post([this, connection, messageId] { OnSubscribeAck(connection, messageId); }, kMqttTopicPriority);
}

void MqttLinkInternal::on_unsubscribe(int) {}

void MqttLinkInternal::on_log(int level, const char* text) {
  if (level & mosqpp::LOG_CONNECT_SENT) m_connectTime = Now();
  if (level & mosqpp::LOG_CONNACK_RECEIVED) {
    int64_t connAck = Now();
    m_connAckTime = connAck;
    int64_t connect = m_connectTime;
    // Only a slow handshake is worth a line: sent at 100 and answered at 103 stays quiet, answered
    // at 104 is logged with 4 seconds.
    if (connAck - connect > 3) {
      WriteMqttLog(MQTTLogLevel::Info, "MQTT Conn ts = %lld, MQTT ConnAck ts = %lld,Cost %lld seconds",
                   static_cast<long long>(connect), static_cast<long long>(connAck),
                   static_cast<long long>(connAck - connect));
    }
  }
  // The text is passed as an argument, not as the format, because a percent sign in it would be
  // read as a conversion.
  WriteMqttLog((level & MOSQ_LOG_DEBUG) ? MQTTLogLevel::Debug : MQTTLogLevel::Info, "%s", text ? text : "");
}

void MqttLinkInternal::OnConnectMqtt(int code) {
  WriteMqttLog(MQTTLogLevel::Info, "MqttLink - on connected(rc = %d)", code);
  // State and transport stay as they are; dropping and retrying belong to OnDisConnect.
  if (code != 0) {
    WriteMqttLog(MQTTLogLevel::Debug, ">> MqttLink - Impossible to connect with server(%d)", code);
    return;
  }
  // A connection that came up restores the single retry that OnDisConnect grants after a fatal
  // code.
  m_retried = false;
  SetState(MqttConnState::Connected);
  // Subscribe requests of an earlier connection will never be answered on
  // this one, and their message ids may come again.
  m_pendingSubscribes.clear();
  // From here on, acknowledgements noted under the previous count no longer match.
  ++m_connection;
  if (m_monitor && !m_stopped) m_monitor->OnConnected();
  {
    std::lock_guard<std::mutex> guard(m_transportLock);
    if (m_transport) m_transport->SetPingStatus(m_pingStatus);
  }
  // Comes after the state is Connected, which SubscribeBatch requires, and before the batch is
  // posted, so that topics of the earlier connection can be sent again.
  m_topics.ResetAfterConnect();
  Post([this] { SubscribeBatch(); }, kMqttTopicPriority);
}

void MqttLinkInternal::OnDisConnect(int code) {
  if (m_stopped) return;
  const int err = errno;
  if (IsFatalDisconnectCode(code)) {
    if (m_monitor) {
      if (std::unique_ptr<IMqttLinkImpl> dropped = TakeTransport()) {
        // Detached before the stop, so that the dying transport posts no further events.
        dropped->SetCallback(nullptr);
        dropped->LoopStop(true);
        dropped.reset();
      }
      // Has to precede Reconnect, whose _DoConnect accepts only the Disconnected state.
      SetState(MqttConnState::Disconnected);
      // One silent retry per failure. A first fatal code 5 sets the flag and tries a fresh
      // transport; a second one without a successful connection in between reports
      // OnConnectFailed(5) and clears the flag, so a later Connect has its own retry.
      if (m_retried) {
        m_retried = false;
        m_monitor->OnConnectFailed(code);
      } else {
        m_retried = true;
        Reconnect();
      }
    }
  } else {
    // Read before SetState overwrites it. A loss with code 7 is reported once; further failures
    // find the state already Connecting.
    const bool wasConnected = m_state == MqttConnState::Connected;
    SetState(MqttConnState::Connecting);
    // Once per loss: the reconnect attempts that follow report nothing.
    if (wasConnected && code != 0 && m_monitor) m_monitor->OnConnectionLost(code);
  }
  char buffer[256];
  // Relies on the GNU form, which returns the text and may leave the buffer unused, so the
  // returned pointer is what counts.
  const char* reason = strerror_r(err, buffer, sizeof buffer);
  WriteMqttLog(MQTTLogLevel::Warn, "MqttLink - disconnected(rc = %d-%s)", code, reason);
}

// The monitor hears of each message delivered here, the topic's own callback only if the topic is
// still in the list. Messages still queued when the link is stopped are dropped.
void MqttLinkInternal::DeliverMessage(const std::string& topic, const std::string& payload) {
  if (m_stopped) return;
  if (m_monitor) m_monitor->OnMessage(topic, payload);
  if (MqttTopicPtr entry = m_topics.Find(topic)) entry->OnMessageArrived(payload);
}

void MqttLinkInternal::SubscribeBatch() {
  if (m_state != MqttConnState::Connected) return;
  std::vector<MqttTopicPtr> batch = m_topics.TakeSubscribeBatch();
  if (batch.empty()) return;
  // The next batch waits for the answer to this one: OnSubscribeAck posts this method again, until
  // no topics are left to take.
  if (SendSubscribe(batch)) return;
  // A refused request is never answered: its topics go again one by one, a
  // topic refused alone is left out, and the batches behind go on at once.
  if (batch.size() > 1) {
    WriteMqttLog(MQTTLogLevel::Warn, "subscribe request of %zu topics refused, sent topic by topic", batch.size());
    for (const MqttTopicPtr& topic : batch) SendSubscribe({topic});
  }
  Post([this] { SubscribeBatch(); }, kMqttTopicPriority);
}

bool MqttLinkInternal::SendSubscribe(const std::vector<MqttTopicPtr>& batch) {
  RequestList request(batch);
  int messageId = 0;
  const int rc = m_transport ? m_transport->Subscribe(&messageId, request.first()) : MOSQ_ERR_NO_CONN;
  // Without a connection the topics wait for the next one, which sends them again.
  if (rc == MOSQ_ERR_SUCCESS || rc == MOSQ_ERR_NO_CONN) {
    // All topics of a request share its message id, hence the multimap: with a and b sent under id
    // 7, the one answer for 7 confirms both.
    for (const MqttTopicPtr& topic : batch) m_pendingSubscribes.emplace(messageId, topic->GetTopic());
    return true;
  }
  // A refused request of several topics forgets none of them, as SubscribeBatch still has to try
  // each alone. Only a topic refused by itself is given up.
  if (batch.size() == 1) {
    WriteMqttLog(MQTTLogLevel::Warn, "subscribe of topic %s (QoS %d) refused (rc = %d), left out",
                 batch.front()->GetTopic().c_str(), batch.front()->GetQos(), rc);
    m_topics.Refused(batch.front()->GetTopic());
  }
  return false;
}

bool MqttLinkInternal::UnsubscribeBatch() {
  if (m_state != MqttConnState::Connected) return false;
  std::vector<MqttTopicPtr> batch = m_topics.TakeUnsubscribeBatch();
  if (batch.empty()) return false;
  SendUnsubscribe(batch);
  return true;
}

// No record of the message id is kept, as on_unsubscribe looks nothing up.
void MqttLinkInternal::SendUnsubscribe(const std::vector<MqttTopicPtr>& batch) {
  RequestList request(batch);
  int messageId = 0;
  if (m_transport) m_transport->Unsubscribe(&messageId, request.first());
}

void MqttLinkInternal::OnSubscribeAck(uint64_t connection, int messageId) {
  // An answer noted under count 3 is not applied once the count is 4, since its id may by now
  // belong to a different request.
  if (connection == m_connection) {
    auto range = m_pendingSubscribes.equal_range(messageId);
    for (auto it = range.first; it != range.second;) {
      m_topics.Subscribed(it->second);
      // erase returns the next entry; advancing the erased iterator would be undefined.
      it = m_pendingSubscribes.erase(it);
    }
  }
  // Posted even when the answer matched nothing, so that waiting batches keep moving.
  Post([this] { SubscribeBatch(); }, kMqttTopicPriority);
  Post([this] { UnsubscribeBatch(); }, kMqttTopicPriority);
}
