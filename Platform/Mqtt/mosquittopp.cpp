#include "Platform/Mqtt/mosquittopp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "Platform/Mqtt/HttpConnectTunnel.h"
#include "Platform/Net/NetCore.h"

namespace mosqpp {

namespace {

std::mutex g_libLock;

// How long a disconnect waits for the answers the broker still owes.
constexpr std::chrono::seconds kAnswerWait{10};
// How long a stop lets a queued DISCONNECT go out.
constexpr std::chrono::seconds kStopWait{3};
// The network thread's longest poll; keep-alive pings are due at whole seconds.
constexpr int kPollMs = 1000;
int g_libCount = 0;

// Results after which libmosquitto's own loop gives up instead of reconnecting.
bool EndsTheLoop(int rc) {
  switch (rc) {
    case MOSQ_ERR_NOMEM:
    case MOSQ_ERR_PROTOCOL:
    case MOSQ_ERR_INVAL:
    case MOSQ_ERR_NOT_FOUND:
    case MOSQ_ERR_TLS:
    case MOSQ_ERR_PAYLOAD_SIZE:
    case MOSQ_ERR_NOT_SUPPORTED:
    case MOSQ_ERR_AUTH:
    case MOSQ_ERR_ACL_DENIED:
    case MOSQ_ERR_UNKNOWN:
    case MOSQ_ERR_EAI:
    case MOSQ_ERR_PROXY:
      return true;
    case MOSQ_ERR_ERRNO:
      return errno == EPROTO;
    default:
      return false;
  }
}

// A client context that trusts the system's store and wants a certificate
// for `host` (a name, or an address literal); null when it cannot be made.
SSL_CTX* MakeVerifyingContext(const std::string& host) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return nullptr;
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
  in6_addr address;
  const bool literal = ::inet_pton(AF_INET, host.c_str(), &address) == 1 || ::inet_pton(AF_INET6, host.c_str(), &address) == 1;
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  const bool ok = SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 && SSL_CTX_set_default_verify_paths(ctx) == 1 &&
                  (literal ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) : X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0)) == 1;
  if (!ok) {
    SSL_CTX_free(ctx);
    return nullptr;
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  return ctx;
}

bool HasPendingTls(mosquitto* mosq) {
  SSL* ssl = static_cast<SSL*>(mosquitto_ssl_get(mosq));
  return ssl && SSL_pending(ssl) > 0;
}

std::vector<char*> TopicNames(const mosquitto_topic* topics) {
  std::vector<char*> names;
  for (const mosquitto_topic* node = topics; node; node = node->next) names.push_back(node->topic);
  return names;
}

// libmosquitto closes its socket right after writing DISCONNECT; a close
// with unread data resets the connection, and the broker may then drop the
// DISCONNECT it has not read yet. This copy of the socket ends the sending
// side only and reads what the broker still sends until it closes.
void CloseGracefully(int fd) {
  ::shutdown(fd, SHUT_WR);
  const auto end = std::chrono::steady_clock::now() + kStopWait;
  char buffer[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(left)) <= 0) break;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
  }
  ::close(fd);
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
    // Stopped from its own callback: the thread ends once that returns.
    if (m_loop.joinable()) m_loop.detach();
    mosquitto_destroy(m_mosq);
    m_mosq = nullptr;
  }
  for (int& fd : m_wake) {
    if (fd >= 0) ::close(fd);
    fd = -1;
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
  int rc = mosquitto_reconnect_delay_set(m_mosq, delay, delayMax, exponentialBackoff);
  if (rc != MOSQ_ERR_SUCCESS) return rc;
  std::lock_guard<std::mutex> guard(m_loopLock);
  m_reconnectDelay = delay;
  m_reconnectDelayMax = delayMax;
  m_exponentialBackoff = exponentialBackoff;
  return rc;
}

int mosquittopp::connect_async(const char* host, int port, int keepalive) {
  if (!m_mosq || !host || !*host || port < 1 || port > 65535) return MOSQ_ERR_INVAL;
  // Loopback names are never asked of the system's resolver (nor of a proxy).
  const char* address = Platform::NetCore::IsLocalhostName(host) ? "127.0.0.1" : host;
  if (m_tls) {
    // The context checks the certificate against host itself: libmosquitto
    // would check it against the address it connects to, which is the
    // tunnel's or the loopback address.
    SSL_CTX* ctx = MakeVerifyingContext(host);
    if (!ctx) return MOSQ_ERR_TLS;
    int rc = mosquitto_int_option(m_mosq, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_void_option(m_mosq, MOSQ_OPT_SSL_CTX, ctx);
    SSL_CTX_free(ctx);  // libmosquitto holds a reference of its own
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_insecure_set(m_mosq, true);
    if (rc != MOSQ_ERR_SUCCESS) return rc;
  }
  int rc;
  if (m_tunnel) {
    int local = m_tunnel->Start(address, port);
    if (local == 0) return MOSQ_ERR_ERRNO;
    rc = mosquitto_connect_async(m_mosq, "127.0.0.1", local, keepalive);
  } else {
    rc = mosquitto_connect_async(m_mosq, address, port, keepalive);
  }
  // A failed TLS handshake ends the attempt here, without a disconnect
  // callback; the owner hears of it as of any other lost attempt.
  if (rc != MOSQ_ERR_SUCCESS && EndsTheLoop(rc)) Dispatch([&] { on_disconnect(disconnect_code(rc, 0)); });
  std::lock_guard<std::mutex> guard(m_loopLock);
  m_disconnecting = false;
  m_loopChanged.notify_all();
  Wake();
  return rc;
}

int mosquittopp::disconnect() {
  if (!m_mosq) return MOSQ_ERR_INVAL;
  {
    std::unique_lock<std::mutex> lock(m_disconnectLock);
    // Answered requests let the broker's state settle before the client leaves.
    if (mosquitto_socket(m_mosq) >= 0)
      m_disconnectDone.wait_for(lock, kAnswerWait, [this] { return m_unanswered.empty(); });
    m_unanswered.clear();
  }
  std::unique_lock<std::mutex> lock(m_loopLock);
  // libmosquitto leaves the active state at once, and takes any PUBLISH,
  // SUBACK or UNSUBACK it reads after that for a protocol error: it then
  // closes the socket without sending DISCONNECT (so the broker publishes the
  // will). The network thread makes the call between two reads and reads no
  // more, so DISCONNECT goes out after what was queued before it.
  if (!m_loop.joinable() || m_loopEnded || m_loop.get_id() == std::this_thread::get_id()) {
    m_disconnecting = true;
    return mosquitto_disconnect(m_mosq);
  }
  m_disconnectAsked = true;
  Wake();
  m_loopChanged.wait(lock, [this] { return !m_disconnectAsked || m_loopEnded; });
  if (m_disconnectAsked) {
    m_disconnectAsked = false;
    m_disconnecting = true;
    return mosquitto_disconnect(m_mosq);
  }
  return m_disconnectResult;
}

int mosquittopp::loop_start() {
  if (!m_mosq) return MOSQ_ERR_INVAL;
  {
    std::lock_guard<std::mutex> guard(m_callbackLock);
    m_stopping = false;
  }
  std::lock_guard<std::mutex> guard(m_loopLock);
  if (m_loop.joinable()) return MOSQ_ERR_INVAL;
  if (m_wake[0] < 0 && ::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) return MOSQ_ERR_ERRNO;
  // Packets queued by any thread wait for the network thread.
  mosquitto_threaded_set(m_mosq, true);
  m_stopLoop = false;
  m_loopEnded = false;
  m_reconnects = 0;
  m_loop = std::thread([this] { Run(); });
  return MOSQ_ERR_SUCCESS;
}

int mosquittopp::loop_stop(bool /*force*/) {
  if (!m_mosq) return MOSQ_ERR_INVAL;
  std::thread loop;
  {
    std::lock_guard<std::mutex> guard(m_loopLock);
    if (!m_loop.joinable()) return MOSQ_ERR_INVAL;
    m_stopLoop = true;
    m_stopDeadline = std::chrono::steady_clock::now() + kStopWait;
    Wake();
    m_loopChanged.notify_all();
    // From a callback the thread cannot be joined; it ends once that returns.
    if (m_loop.get_id() == std::this_thread::get_id()) return MOSQ_ERR_SUCCESS;
  }
  {
    // Waits for a running callback to return.
    std::lock_guard<std::mutex> guard(m_callbackLock);
    m_stopping = true;
  }
  {
    std::lock_guard<std::mutex> guard(m_loopLock);
    loop = std::move(m_loop);
  }
  loop.join();
  mosquitto_threaded_set(m_mosq, false);
  return MOSQ_ERR_SUCCESS;
}

void mosquittopp::Wake() {
  char byte = 0;
  if (m_wake[1] >= 0 && ::write(m_wake[1], &byte, 1) < 0) {
    // A full pipe already wakes the thread.
  }
}

std::chrono::seconds mosquittopp::NextReconnectDelay() {
  // libmosquitto's own schedule, counted from the last accepted connection.
  unsigned delay = m_reconnectDelay;
  if (m_reconnectDelayMax > m_reconnectDelay) {
    unsigned n = m_reconnects + 1;
    delay = m_exponentialBackoff ? m_reconnectDelay * n * n : m_reconnectDelay * n;
  }
  if (delay > m_reconnectDelayMax) {
    delay = m_reconnectDelayMax;
  } else {
    ++m_reconnects;
  }
  return std::chrono::seconds(delay);
}

void mosquittopp::Run() {
  bool givenUp = false;  // after a result that ends libmosquitto's own loop
  int lingering = -1;    // a copy of the socket that DISCONNECT goes out on
  for (;;) {
    std::unique_lock<std::mutex> lock(m_loopLock);
    if (m_disconnectAsked) {
      m_disconnectResult = mosquitto_disconnect(m_mosq);
      m_disconnectAsked = false;
      m_disconnecting = true;
      m_loopChanged.notify_all();
    }
    const int fd = mosquitto_socket(m_mosq);
    const bool disconnecting = m_disconnecting;
    if (m_stopLoop && (fd < 0 || !disconnecting || std::chrono::steady_clock::now() >= m_stopDeadline)) break;
    // Woken too when the owner connects again itself.
    auto asked = [this] { return m_stopLoop || m_disconnectAsked || mosquitto_socket(m_mosq) >= 0; };
    if (fd < 0) {
      if (disconnecting || givenUp) {
        m_loopChanged.wait(lock, asked);
        givenUp = givenUp && mosquitto_socket(m_mosq) < 0;
        continue;
      }
      if (m_loopChanged.wait_for(lock, NextReconnectDelay(), asked)) continue;
      lock.unlock();
      // Not blocking, so that a stop never waits for a connect; an attempt
      // the broker never answered is no disconnect to the owner, as with
      // libmosquitto's blocking reconnect.
      m_reconnecting = true;
      int rc = mosquitto_reconnect_async(m_mosq);
      if (rc != MOSQ_ERR_SUCCESS) {
        m_reconnecting = false;
        if (EndsTheLoop(rc)) givenUp = true;
      }
      continue;
    }
    lock.unlock();

    // Taken before DISCONNECT can be written.
    if (disconnecting && lingering < 0) lingering = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    const bool writing = mosquitto_want_write(m_mosq);
    pollfd fds[2] = {{fd, static_cast<short>((disconnecting ? 0 : POLLIN) | (writing ? POLLOUT : 0)), 0},
                     {m_wake[0], POLLIN, 0}};
    int ready = ::poll(fds, 2, kPollMs);
    if (ready > 0 && (fds[1].revents & POLLIN)) {
      char buffer[64];
      while (::read(m_wake[0], buffer, sizeof buffer) > 0) {
      }
    }
    int rc = MOSQ_ERR_SUCCESS;
    m_disconnectSeen = false;
    // After DISCONNECT is asked for, only a hung-up peer is read (to close).
    const short readable = disconnecting ? (POLLHUP | POLLERR) : (POLLIN | POLLHUP | POLLERR);
    if (ready > 0 && (fds[0].revents & readable)) {
      rc = mosquitto_loop_read(m_mosq, 1);
      // Records TLS has already taken off the socket wake no poll.
      while (rc == MOSQ_ERR_SUCCESS && !disconnecting && HasPendingTls(m_mosq)) rc = mosquitto_loop_read(m_mosq, 1);
    }
    if (rc == MOSQ_ERR_SUCCESS && mosquitto_socket(m_mosq) >= 0 && mosquitto_want_write(m_mosq))
      rc = mosquitto_loop_write(m_mosq, 1);
    if (rc == MOSQ_ERR_SUCCESS && mosquitto_socket(m_mosq) >= 0) rc = mosquitto_loop_misc(m_mosq);
    if (rc != MOSQ_ERR_SUCCESS && EndsTheLoop(rc)) givenUp = true;
    // A failed TLS handshake closes the socket without a disconnect callback.
    if (rc != MOSQ_ERR_SUCCESS && !m_disconnectSeen && mosquitto_socket(m_mosq) < 0) DisconnectThunk(m_mosq, this, rc);
    if (lingering >= 0 && mosquitto_socket(m_mosq) < 0) {
      CloseGracefully(lingering);
      lingering = -1;
    }
  }
  if (lingering >= 0) ::close(lingering);
  std::lock_guard<std::mutex> guard(m_loopLock);
  m_loopEnded = true;
  m_loopChanged.notify_all();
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
  Wake();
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
  Wake();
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
  client->m_reconnecting = false;
  if (rc == 0) client->m_reconnects = 0;
  {
    // Requests of an earlier connection are never answered on this one.
    std::lock_guard<std::mutex> guard(client->m_disconnectLock);
    client->m_unanswered.clear();
  }
  client->Dispatch([&] { client->on_connect(rc); });
}

void mosquittopp::DisconnectThunk(mosquitto*, void* self, int rc) {
  auto* client = static_cast<mosquittopp*>(self);
  client->m_disconnectSeen = true;
  {
    std::lock_guard<std::mutex> guard(client->m_disconnectLock);
    client->m_unanswered.clear();
  }
  client->m_disconnectDone.notify_all();
  if (client->m_reconnecting) {
    client->m_reconnecting = false;
    if (rc != MOSQ_ERR_SUCCESS) return;
  }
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
