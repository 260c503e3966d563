// The working half of MqttLink: the connection settings, the event-loop
// thread that makes every change of state, the topic list and the current
// transport.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mqttlink/MQTTEventLoop.h"
#include "mqttlink/MqttLink.h"
#include "mqttlink/MqttLinkImpl.h"
#include "mqttlink/MqttTopic.h"

enum class MqttConnState { Disconnected = 0, Connecting = 1, Connected = 2 };

const char* MqttConnStateName(int state);

// The disconnect codes after which the transport is dropped: the library
// gave up, or the broker refused the connection (101 to 105).
bool IsFatalDisconnectCode(int code);

class MqttLinkInternal : public IMqttCallback {
 public:
  MqttLinkInternal(const char* clientId, bool cleanSession, int reserved, const char* user, const char* password,
                   bool transportFlag, std::shared_ptr<IClientImplFactory> factory = nullptr);
  ~MqttLinkInternal() override;

  MqttLinkInternal(const MqttLinkInternal&) = delete;
  MqttLinkInternal& operator=(const MqttLinkInternal&) = delete;

  void SetMonitor(IMQTTMonitor* monitor);
  void SetUserAndPassword(const char* user, const char* password);
  void UnInit();
  bool SetHttpProxy(const char* host, int port, const char* user, const char* password);
  bool SetSockProxy(const char* host, int port, const char* user, const char* password);
  void ClearProxyInfo();
  void SetTls(bool on) { m_config.tls = on; }
  void Connect(const char* host, int port);
  bool IsConnected() const;
  bool Reconnect();
  void Disconnect();
  bool SubscribeMessage(const std::string& topic, int qos, MqttPayloadCallback onMessage,
                        MqttPayloadCallback onSubscribed);
  bool UnsubscribeMessage(const std::string& topic);
  void SetPingStatus(char status);
  bool IsTopicSubscribed(const std::string& topic) const;

  // Waits until every topic event posted before has run (for tests).
  void Flush();

  MqttConnState GetState() const { return m_state; }
  const MqttConnConfig& GetConfig() const { return m_config; }
  MqttTopicList& Topics() { return m_topics; }

  // IMqttCallback: called by the transport, as a rule on its network thread.
  void on_connect(int code) override;
  void on_disconnect(int code) override;
  void on_publish(int messageId) override;
  void on_message(const mosquitto_message* message) override;
  void on_subscribe(int messageId, int grantedCount, const int* grantedQos) override;
  void on_unsubscribe(int messageId) override;
  void on_log(int level, const char* text) override;

 private:
  void Post(std::function<void()> work, int priority);
  void SetState(MqttConnState state);
  // The serial of the current transport, 0 when there is none.
  uint64_t CurrentTransport() const;
  std::unique_ptr<IMqttLinkImpl> TakeTransport();

  // Event work, on the event-loop thread.
  void _DoConnect();
  void _DoDisconnect();
  void OnConnectMqtt(int code);
  void OnDisConnect(int code);
  void DeliverMessage(const std::string& topic, const std::string& payload);
  void SubscribeBatch();
  // Sends one subscribe request; false when the transport refused it (a
  // single topic refused is then forgotten).
  bool SendSubscribe(const std::vector<MqttTopicPtr>& batch);
  bool UnsubscribeBatch();
  void SendUnsubscribe(const std::vector<MqttTopicPtr>& batch);
  void OnSubscribeAck(uint64_t connection, int messageId);

  const int m_reserved;
  const bool m_cleanSession;
  bool m_retried = false;
  const bool m_transportFlag;
  std::atomic<bool> m_stopped{false};
  std::atomic<MqttConnState> m_state{MqttConnState::Disconnected};
  MqttConnConfig m_config;
  IMQTTMonitor* m_monitor = nullptr;
  MQTTEventLoop m_eventLoop;
  MqttTopicList m_topics;
  // Message id of a sent subscribe request -> each topic in it. Only for
  // the current connection: cleared when a new one comes up, since message
  // ids start again with every library instance.
  std::multimap<int, std::string> m_pendingSubscribes;
  // Counts connections that came up; an acknowledgement carries the count
  // seen when it arrived, so one from an earlier connection is not applied.
  std::atomic<uint64_t> m_connection{0};

  // The transport is replaced and dropped on the event-loop thread, read
  // by SetPingStatus and the callbacks on other threads: the lock keeps it
  // alive while they use it.
  mutable std::mutex m_transportLock;
  std::unique_ptr<IMqttLinkImpl> m_transport;
  uint64_t m_transportSerial = 0;
  uint64_t m_lastSerial = 0;

  std::atomic<char> m_pingStatus{0};
  std::atomic<int64_t> m_connectTime{0};
  std::atomic<int64_t> m_connAckTime{0};
  std::shared_ptr<IClientImplFactory> m_factory;
};
