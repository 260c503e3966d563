#include "Platform/Mqtt/mosquittopp.h"

#include <chrono>
#include <cstring>
#include <vector>

#include "Platform/Mqtt/HttpConnectTunnel.h"

namespace mosqpp {

namespace {

std::mutex g_libLock;

// How long a disconnect waits for the answers the broker still owes.
constexpr std::chrono::seconds kAnswerWait{10};
int g_libCount = 0;

std::vector<char*> TopicNames(const mosquitto_topic* topics) {
  std::vector<char*> names;
  for (const mosquitto_topic* node = topics; node; node = node->next) names.push_back(node->topic);
  return names;
}

}  // namespace

int lib_init() {
  std::lock_guard<std::mutex> guard(g_libLock);
  if (g_libCount++ == 0) return mosquitto_lib_init();
  return MOSQ_ERR_SUCCESS;
}

int lib_cleanup() {
  std::lock_guard<std::mutex> guard(g_libLock);
  if (g_libCount == 0) return MOSQ_ERR_SUCCESS;
  if (--g_libCount == 0) return mosquitto_lib_cleanup();
  return MOSQ_ERR_SUCCESS;
}

int lib_init_count() {
  std::lock_guard<std::mutex> guard(g_libLock);
  return g_libCount;
}

int disconnect_code(int rc, int connackCode) {
  switch (rc) {
    case MOSQ_ERR_CONN_REFUSED:
      // MQTT 3.1.1 refusals: 1 protocol version, 2 identifier, 3 server
      // unavailable, 4 user name or password, 5 not authorised.
      if (connackCode >= 1 && connackCode <= 5) return DISCONNECT_REFUSED_BASE + connackCode;
      return MOSQ_ERR_CONN_REFUSED;
    // libmosquitto 2 numbers some results past 17 differently from the codes
    // our callers know; map each to the code of the same meaning.
    case MOSQ_ERR_MALFORMED_UTF8: return MOSQ_ERR_PROTOCOL;
    case MOSQ_ERR_KEEPALIVE: return MOSQ_ERR_CONN_LOST;
    case MOSQ_ERR_LOOKUP: return MOSQ_ERR_EAI;
    case MOSQ_ERR_MALFORMED_PACKET: return MOSQ_ERR_PROTOCOL;
    case MOSQ_ERR_DUPLICATE_PROPERTY: return MOSQ_ERR_PROTOCOL;
    case MOSQ_ERR_TLS_HANDSHAKE: return MOSQ_ERR_TLS;
    case MOSQ_ERR_QOS_NOT_SUPPORTED: return MOSQ_ERR_PROTOCOL;
    case MOSQ_ERR_OVERSIZE_PACKET: return MOSQ_ERR_PAYLOAD_SIZE;
    case MOSQ_ERR_OCSP: return MOSQ_ERR_TLS;
    case MOSQ_ERR_TIMEOUT: return 18;  // connect timeout
    default: return rc;
  }
}

int log_level(int level, const char* text) {
  if (!text) return level;
  // libmosquitto's debug lines "Client <id> sending CONNECT" and
  // "Client <id> received CONNACK (<rc>)".
  const char* client = std::strncmp(text, "Client ", 7) == 0 ? text + 7 : nullptr;
  if (!client) return level;
  const char* sending = std::strstr(client, " sending CONNECT");
  if (sending && sending[16] == '\0') return level | LOG_CONNECT_SENT;
  const char* received = std::strstr(client, " received CONNACK");
  if (received && (received[17] == '\0' || received[17] == ' ')) return level | LOG_CONNACK_RECEIVED;
  return level;
}

mosquittopp::mosquittopp(const char* id, bool cleanSession, bool transportFlag, bool secondFlag)
    : m_cleanSession(cleanSession), m_transportFlag(transportFlag), m_secondFlag(secondFlag) {
  lib_init();
  m_mosq = mosquitto_new(id, cleanSession, this);
  if (!m_mosq) return;
  mosquitto_connect_callback_set(m_mosq, ConnectThunk);
  mosquitto_disconnect_callback_set(m_mosq, DisconnectThunk);
  mosquitto_publish_callback_set(m_mosq, PublishThunk);
  mosquitto_message_callback_set(m_mosq, MessageThunk);
  mosquitto_subscribe_callback_set(m_mosq, SubscribeThunk);
  mosquitto_unsubscribe_callback_set(m_mosq, UnsubscribeThunk);
  mosquitto_log_callback_set(m_mosq, LogThunk);
}

mosquittopp::~mosquittopp() {
  if (m_mosq) {
    loop_stop(true);
    mosquitto_destroy(m_mosq);
    m_mosq = nullptr;
  }
  // After the client's socket is closed, so that the relay cannot block on it.
  m_tunnel.reset();
  lib_cleanup();
}

int mosquittopp::username_pw_set(const char* user, const char* password) {
  if (!m_mosq) return MOSQ_ERR_INVAL;
  return mosquitto_username_pw_set(m_mosq, user, password);
}

int mosquittopp::reconnect_delay_set(unsigned int delay, unsigned int delayMax, bool exponentialBackoff) {
  if (!m_mosq) return MOSQ_ERR_INVAL;
  return mosquitto_reconnect_delay_set(m_mosq, delay, delayMax, exponentialBackoff);
}

int mosquittopp::connect_async(const char* host, int port, int keepalive) {
  if (!m_mosq || !host || !*host || port < 1 || port > 65535) return MOSQ_ERR_INVAL;
  if (m_tunnel) {
    int local = m_tunnel->Start(host, port);
    if (local == 0) return MOSQ_ERR_ERRNO;
    return mosquitto_connect_async(m_mosq, "127.0.0.1", local, keepalive);
  }
  return mosquitto_connect_async(m_mosq, host, port, keepalive);
}

int mosquittopp::disconnect() {
  if (!m_mosq) return MOSQ_ERR_INVAL;
  std::unique_lock<std::mutex> lock(m_disconnectLock);
  // libmosquitto leaves the active state at once, and then takes any
  // PUBLISH, SUBACK or UNSUBACK it still reads for a protocol error and
  // closes the socket without sending DISCONNECT (so the broker publishes the
  // will). Every answer owed is awaited first: after the last UNSUBACK the
  // broker sends nothing more for those topics. Packets queued earlier still
  // go out before DISCONNECT.
  if (mosquitto_socket(m_mosq) >= 0)
    m_disconnectDone.wait_for(lock, kAnswerWait, [this] { return m_unanswered.empty(); });
  m_unanswered.clear();
  int rc = mosquitto_disconnect(m_mosq);
  if (rc == MOSQ_ERR_SUCCESS) m_disconnectPending = true;
  return rc;
}

int mosquittopp::loop_start() {
  if (!m_mosq) return MOSQ_ERR_INVAL;
  {
    std::lock_guard<std::mutex> guard(m_callbackLock);
    m_stopping = false;
  }
  return mosquitto_loop_start(m_mosq);
}

int mosquittopp::loop_stop(bool force) {
  if (!m_mosq) return MOSQ_ERR_INVAL;
  if (force) {
    // In threaded mode the network thread writes the queued packets; let it
    // send DISCONNECT (and what was queued before) before it is cancelled.
    {
      std::unique_lock<std::mutex> lock(m_disconnectLock);
      m_disconnectDone.wait_for(lock, std::chrono::seconds(3), [this] { return !m_disconnectPending; });
      m_disconnectPending = false;
    }
    // Wait for a running callback to return; the thread is then cancelled
    // only inside libmosquitto, never inside an owner's callback.
    std::lock_guard<std::mutex> guard(m_callbackLock);
    m_stopping = true;
  }
  return mosquitto_loop_stop(m_mosq, force);
}

int mosquittopp::http_proxy_set(const char* host, int port, const char* user, const char* password) {
  if (!m_mosq || !host || !*host || port < 1 || port > 65535 || m_tunnel || m_socks5) return MOSQ_ERR_INVAL;
  m_tunnel = std::make_unique<HttpConnectTunnel>(host, port, user ? user : "", password ? password : "");
  return MOSQ_ERR_SUCCESS;
}

int mosquittopp::socks5_set(const char* host, int port, const char* user, const char* password) {
  if (!m_mosq || m_tunnel || m_socks5) return MOSQ_ERR_INVAL;
  // libmosquitto offers no user-name/password method for an empty user name.
  if (user && !*user) user = nullptr;
  if (!user) password = nullptr;
  int rc = mosquitto_socks5_set(m_mosq, host, port, user, password);
  if (rc == MOSQ_ERR_SUCCESS) m_socks5 = true;
  return rc;
}

int mosquittopp::subscribe_ex(int* mid, const mosquitto_topic* topics) {
  if (!m_mosq || !topics) return MOSQ_ERR_INVAL;
  for (const mosquitto_topic* node = topics->next; node; node = node->next) {
    if (node->qos != topics->qos) return MOSQ_ERR_INVAL;
  }
  std::vector<char*> names = TopicNames(topics);
  // Held across the call, so that the answer cannot be counted before the request.
  std::lock_guard<std::mutex> guard(m_disconnectLock);
  int id = 0;
  int rc = mosquitto_subscribe_multiple(m_mosq, &id, static_cast<int>(names.size()), names.data(), topics->qos, 0,
                                        nullptr);
  if (rc == MOSQ_ERR_SUCCESS) m_unanswered.insert(id);
  if (mid) *mid = id;
  return rc;
}

int mosquittopp::unsubscribe_ex(int* mid, const mosquitto_topic* topics) {
  if (!m_mosq || !topics) return MOSQ_ERR_INVAL;
  std::vector<char*> names = TopicNames(topics);
  std::lock_guard<std::mutex> guard(m_disconnectLock);
  int id = 0;
  int rc = mosquitto_unsubscribe_multiple(m_mosq, &id, static_cast<int>(names.size()), names.data(), nullptr);
  if (rc == MOSQ_ERR_SUCCESS) m_unanswered.insert(id);
  if (mid) *mid = id;
  return rc;
}

void mosquittopp::set_ping_status(char status) { m_pingStatus = status; }

char mosquittopp::ping_status() const { return m_pingStatus; }

template <typename F>
void mosquittopp::Dispatch(F&& callback) {
  std::lock_guard<std::mutex> guard(m_callbackLock);
  if (!m_stopping) callback();
}

void mosquittopp::ConnectThunk(mosquitto*, void* self, int rc) {
  auto* client = static_cast<mosquittopp*>(self);
  client->m_refusal = rc;
  {
    // Requests of an earlier connection are never answered on this one.
    std::lock_guard<std::mutex> guard(client->m_disconnectLock);
    client->m_unanswered.clear();
  }
  client->Dispatch([&] { client->on_connect(rc); });
}

void mosquittopp::DisconnectThunk(mosquitto*, void* self, int rc) {
  auto* client = static_cast<mosquittopp*>(self);
  {
    std::lock_guard<std::mutex> guard(client->m_disconnectLock);
    client->m_disconnectPending = false;
    client->m_unanswered.clear();
  }
  client->m_disconnectDone.notify_all();
  int code = disconnect_code(rc, client->m_refusal.exchange(0));
  // The tunnel closes the connection when the proxy refuses it; libmosquitto
  // sees only a lost connection.
  if (rc != MOSQ_ERR_SUCCESS && client->m_tunnel && client->m_tunnel->TakeFailure()) code = MOSQ_ERR_PROXY;
  client->Dispatch([&] { client->on_disconnect(code); });
}

void mosquittopp::PublishThunk(mosquitto*, void* self, int mid) {
  auto* client = static_cast<mosquittopp*>(self);
  client->Dispatch([&] { client->on_publish(mid); });
}

void mosquittopp::MessageThunk(mosquitto*, void* self, const mosquitto_message* message) {
  auto* client = static_cast<mosquittopp*>(self);
  client->Dispatch([&] { client->on_message(message); });
}

void mosquittopp::Answered(int mid) {
  {
    std::lock_guard<std::mutex> guard(m_disconnectLock);
    m_unanswered.erase(mid);
  }
  m_disconnectDone.notify_all();
}

void mosquittopp::SubscribeThunk(mosquitto*, void* self, int mid, int qosCount, const int* grantedQos) {
  auto* client = static_cast<mosquittopp*>(self);
  client->Answered(mid);
  client->Dispatch([&] { client->on_subscribe(mid, qosCount, grantedQos); });
}

void mosquittopp::UnsubscribeThunk(mosquitto*, void* self, int mid) {
  auto* client = static_cast<mosquittopp*>(self);
  client->Answered(mid);
  client->Dispatch([&] { client->on_unsubscribe(mid); });
}

void mosquittopp::LogThunk(mosquitto*, void* self, int level, const char* text) {
  auto* client = static_cast<mosquittopp*>(self);
  client->Dispatch([&] { client->on_log(log_level(level, text), text); });
}

}  // namespace mosqpp
