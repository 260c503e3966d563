/*
 * Forms the outer layer of the MQTT client, behind which the working code stays hidden. MqttLink
 * passes its calls and their results straight to the MqttLinkInternal it owns, adding no checks or
 * locks of its own. The rest gives the monitor base class and the connection settings their
 * out-of-line members.
 */
#include "mqttlink/MqttLink.h"

#include "mqttlink/MqttLinkInternal.h"

IMQTTMonitor::IMQTTMonitor() = default;
// Does nothing, so a monitor that has no interest in lost connections need not override it; the
// other callbacks are pure virtual.
void IMQTTMonitor::OnConnectionLost(int) {}
IMQTTMonitor::IMQTTMonitor(const IMQTTMonitor&) = default;
IMQTTMonitor::IMQTTMonitor(IMQTTMonitor&&) noexcept = default;
IMQTTMonitor& IMQTTMonitor::operator=(const IMQTTMonitor&) = default;
IMQTTMonitor& IMQTTMonitor::operator=(IMQTTMonitor&&) noexcept = default;

// The ports have no initializer in the struct and would be indeterminate without this; tls has its
// own.
MqttConnConfig::MqttConnConfig() : port(0), proxyPort(0) {}
MqttConnConfig::MqttConnConfig(const MqttConnConfig&) = default;
MqttConnConfig::MqttConnConfig(MqttConnConfig&&) noexcept = default;
MqttConnConfig& MqttConnConfig::operator=(const MqttConnConfig&) = default;
MqttConnConfig& MqttConnConfig::operator=(MqttConnConfig&&) noexcept = default;
MqttConnConfig::~MqttConnConfig() = default;

void MqttConnConfig::SetProxy(const std::string& type, const std::string& host, unsigned short port,
                              const std::string& user, const std::string& password) {
  proxyType = type;
  proxyHost = host;
  proxyPort = port;
  proxyUser = user;
  proxyPassword = password;
}

// Resets just the five fields that SetProxy sets; the broker's host, user and tls stay.
void MqttConnConfig::ClearProxy() {
  proxyType.clear();
  proxyHost.clear();
  proxyPort = 0;
  proxyUser.clear();
  proxyPassword.clear();
}

MqttLink::MqttLink(const char* clientId, bool cleanSession, int reserved, const char* user, const char* password,
                   bool transportFlag, bool /*lastFlag*/)
    : m_internal(new MqttLinkInternal(clientId, cleanSession, reserved, user, password, transportFlag)) {}

// MqttLink cannot be copied, so m_internal has one owner and is deleted once.
MqttLink::~MqttLink() { delete m_internal; }

void MqttLink::SetMonitor(IMQTTMonitor* monitor) { m_internal->SetMonitor(monitor); }

void MqttLink::SetUserAndPassword(const char* user, const char* password) {
  m_internal->SetUserAndPassword(user, password);
}

// Leaves m_internal allocated, so later calls still reach an object until the destructor runs.
void MqttLink::UnInit() { m_internal->UnInit(); }

bool MqttLink::SetHttpProxy(const char* host, int port, const char* user, const char* password) {
  return m_internal->SetHttpProxy(host, port, user, password);
}

bool MqttLink::SetSockProxy(const char* host, int port, const char* user, const char* password) {
  return m_internal->SetSockProxy(host, port, user, password);
}

void MqttLink::ClearProxyInfo() { m_internal->ClearProxyInfo(); }

void MqttLink::SetTls(bool on) { m_internal->SetTls(on); }

void MqttLink::Connect(const char* host, int port) { m_internal->Connect(host, port); }

bool MqttLink::IsConnected() { return m_internal->IsConnected(); }

bool MqttLink::Reconnect() { return m_internal->Reconnect(); }

void MqttLink::Disconnect() { m_internal->Disconnect(); }

bool MqttLink::SubscribeMessage(const std::string& topic, int qos, std::function<void(const std::string&)> onMessage,
                                std::function<void(const std::string&)> onSubscribed) {
  return m_internal->SubscribeMessage(topic, qos, std::move(onMessage), std::move(onSubscribed));
}

bool MqttLink::UnsubscribeMessage(const std::string& topic) { return m_internal->UnsubscribeMessage(topic); }

void MqttLink::SetPingStatus(char status) { m_internal->SetPingStatus(status); }

bool MqttLink::IsTopicSubscribed(const std::string& topic) const { return m_internal->IsTopicSubscribed(topic); }
