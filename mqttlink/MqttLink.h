// The MQTT client library: one client class that keeps a connection to a
// broker on its own event-loop thread, with batched subscriptions, proxies,
// reconnects and a monitor that hears of connects, final failures and
// messages.
#pragma once

#include <functional>
#include <string>

#define MQTTLINK_API __attribute__((visibility("default")))

enum class MQTTLogLevel { Debug = 1, Info = 2, Warn = 3 };

// The process-wide log callback; null (the start value) logs nothing.
using MqttLogCallback = void (*)(MQTTLogLevel level, const std::string& text);
MQTTLINK_API void SetLog(MqttLogCallback callback);

// Implemented by the program; called on the client's event-loop thread.
// Never owned or deleted by the library.
class MQTTLINK_API IMQTTMonitor {
 public:
  IMQTTMonitor();
  IMQTTMonitor(const IMQTTMonitor& other);
  IMQTTMonitor(IMQTTMonitor&& other) noexcept;
  IMQTTMonitor& operator=(const IMQTTMonitor& other);
  IMQTTMonitor& operator=(IMQTTMonitor&& other) noexcept;

  // The connection is up (also after an automatic reconnect).
  virtual void OnConnected() = 0;
  // Connecting failed for good: two fatal codes without a connect between.
  virtual void OnConnectFailed(int code) = 0;
  // A message arrived; the payload is the raw body.
  virtual void OnMessage(const std::string& topic, const std::string& payload) = 0;
  // An established connection went away (the code of the disconnect, not a
  // fatal one); the client reconnects by itself and reports OnConnected when
  // it is back. Messages published meanwhile never arrive.
  virtual void OnConnectionLost(int code);
};

struct MQTTLINK_API MqttConnConfig {
  std::string clientId;
  std::string user;
  std::string password;
  std::string host;
  unsigned short port;
  std::string proxyType;  // "http", "socks5" or empty
  std::string proxyHost;
  unsigned short proxyPort;
  std::string proxyUser;
  std::string proxyPassword;
  bool tls = false;  // TLS, the broker's certificate verified for host

  MqttConnConfig();
  MqttConnConfig(const MqttConnConfig& other);
  MqttConnConfig(MqttConnConfig&& other) noexcept;
  MqttConnConfig& operator=(const MqttConnConfig& other);
  MqttConnConfig& operator=(MqttConnConfig&& other) noexcept;
  ~MqttConnConfig();

  void SetProxy(const std::string& type, const std::string& host, unsigned short port, const std::string& user,
                const std::string& password);
  void ClearProxy();
};

class MqttLinkInternal;

class MQTTLINK_API MqttLink {
 public:
  // cleanSession and transportFlag go to the transport at every connect;
  // reserved is handed to the transport factory; lastFlag is not read.
  MqttLink(const char* clientId, bool cleanSession, int reserved, const char* user, const char* password,
           bool transportFlag, bool lastFlag);
  virtual ~MqttLink();

  MqttLink(const MqttLink&) = delete;
  MqttLink& operator=(const MqttLink&) = delete;

  // The settings setters and SetMonitor are called while no connect is
  // pending.
  void SetMonitor(IMQTTMonitor* monitor);
  void SetUserAndPassword(const char* user, const char* password);
  // Disconnects and stops the event loop; the client is inert afterwards.
  // Never called from a monitor or topic callback.
  void UnInit();
  bool SetHttpProxy(const char* host, int port, const char* user, const char* password);
  bool SetSockProxy(const char* host, int port, const char* user, const char* password);
  void ClearProxyInfo();
  // Speak TLS to the broker from the next connect: its certificate must
  // chain to the system's trust store and name the host given to Connect.
  void SetTls(bool on);
  void Connect(const char* host, int port);
  bool IsConnected();
  bool Reconnect();
  void Disconnect();
  bool SubscribeMessage(const std::string& topic, int qos, std::function<void(const std::string&)> onMessage,
                        std::function<void(const std::string&)> onSubscribed);
  bool UnsubscribeMessage(const std::string& topic);
  void SetPingStatus(char status);
  bool IsTopicSubscribed(const std::string& topic) const;

 private:
  MqttLinkInternal* m_internal;
};
