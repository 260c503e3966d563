/*
 * Connects the client's transport interface to one mosquitto library instance. Calls from the
 * client go down to the library, and the library's callbacks go up to whatever target is set at
 * that moment. Proxy, TLS and callback target belong before Connect, because Connect starts the
 * network thread that uses them.
 */
#include "mqttlink/MqttLinkImpl.h"

#include <cstring>

namespace {
constexpr unsigned kReconnectDelayMax = 12;  // seconds, no exponential growth
constexpr int kKeepAlive = 60;               // seconds
}  // namespace

IMqttLinkImpl* MqttLinkImplFactory::Create(const char* clientId, bool cleanSession, int /*reserved*/,
                                           const char* user, const char* password, bool transportFlag,
                                           bool secondFlag) {
  return new MqttLinkImpl(clientId, cleanSession, user, password, transportFlag, secondFlag);
}

MqttLinkImpl::MqttLinkImpl(const char* clientId, bool cleanSession, const char* user, const char* password,
                           bool transportFlag, bool secondFlag)
    : mosquittopp(clientId, cleanSession, transportFlag, secondFlag) {
  mosqpp::lib_init();
  // Only null skips the credentials; empty strings are still handed to the library.
  if (user && password) username_pw_set(user, password);
}

MqttLinkImpl::~MqttLinkImpl() {
  // The network thread has to end before the members and the library state it works with go away.
  loop_stop(true);
  mosqpp::lib_cleanup();
}

void MqttLinkImpl::Connect(const char* host, unsigned short port) {
  // A null host or port 0 starts no network thread, so no callback follows from this call.
  if (!host || port == 0) return;
  m_host = host;
  m_port = port;
  reconnect_delay_set(0, kReconnectDelayMax, false);
  // The asynchronous connect leaves the work to the loop thread started next; the outcome arrives
  // through on_connect or on_disconnect.
  connect_async(host, port, kKeepAlive);
  loop_start();
}

int MqttLinkImpl::Disconnect() { return disconnect(); }

bool MqttLinkImpl::SetProxy(const char* type, const char* host, int port, const char* user, const char* password) {
  if (!type || !host) return false;
  m_proxyHost = host;
  m_proxyPort = static_cast<uint16_t>(port);
  m_proxyUser = user ? user : "";
  m_proxyPassword = password ? password : "";
  m_proxyType = type;
  // The match is exact and case-sensitive. Another type ends in false, although the fields above
  // have been stored by then.
  if (std::strcmp(type, "http") == 0) return http_proxy_set(host, port, user, password) == MOSQ_ERR_SUCCESS;
  if (std::strcmp(type, "socks5") == 0) return socks5_set(host, port, user, password) == MOSQ_ERR_SUCCESS;
  return false;
}

int MqttLinkImpl::Subscribe(int* messageId, mosquitto_topic* topics) { return subscribe_ex(messageId, topics); }

int MqttLinkImpl::Unsubscribe(int* messageId, mosquitto_topic* topics) { return unsubscribe_ex(messageId, topics); }

int MqttLinkImpl::LoopStop(bool force) { return loop_stop(force); }

void MqttLinkImpl::SetPingStatus(char status) { set_ping_status(status); }

void MqttLinkImpl::UseTls() { tls_verified_set(true); }

void MqttLinkImpl::on_connect(int rc) {
  // The target is read once into a local, so a detach between the test and the call cannot turn it
  // into null. The other forwarding callbacks do the same.
  if (IMqttCallback* target = GetCallback()) target->on_connect(rc);
}

void MqttLinkImpl::on_disconnect(int rc) {
  if (IMqttCallback* target = GetCallback()) target->on_disconnect(rc);
}

void MqttLinkImpl::on_publish(int mid) {
  if (IMqttCallback* target = GetCallback()) target->on_publish(mid);
}

void MqttLinkImpl::on_message(const mosquitto_message* message) {
  if (IMqttCallback* target = GetCallback()) target->on_message(message);
}

void MqttLinkImpl::on_subscribe(int mid, int qosCount, const int* grantedQos) {
  if (IMqttCallback* target = GetCallback()) target->on_subscribe(mid, qosCount, grantedQos);
}

void MqttLinkImpl::on_unsubscribe(int mid) {
  if (IMqttCallback* target = GetCallback()) target->on_unsubscribe(mid);
}

void MqttLinkImpl::on_log(int level, const char* text) {
  if (IMqttCallback* target = GetCallback()) target->on_log(level, text);
}

// IMqttCallback has no error notice, so there is nothing to forward.
void MqttLinkImpl::on_error() {}
