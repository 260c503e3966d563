// The transport: one mosquittopp instance per connection attempt, behind an
// interface, so that the client never touches the MQTT library itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "Platform/Mqtt/mosquittopp.h"

// What the transport reports to the client.
class IMqttCallback {
 public:
  virtual ~IMqttCallback() = default;
  // The client takes 0 as a connection that is up and any other code as a failed attempt.
  virtual void on_connect(int code) = 0;
  // The code decides whether the client drops the transport or leaves it to reconnect by itself;
  // see IsFatalDisconnectCode.
  virtual void on_disconnect(int code) = 0;
  virtual void on_publish(int messageId) = 0;
  // The library releases the message after the callback returns, so a receiver that needs it later
  // must copy topic and payload.
  virtual void on_message(const mosquitto_message* message) = 0;
  virtual void on_subscribe(int messageId, int grantedCount, const int* grantedQos) = 0;
  virtual void on_unsubscribe(int messageId) = 0;
  virtual void on_log(int level, const char* text) = 0;
};

// What the client may ask of a transport. The order is SetProxy and UseTls, then SetCallback, then
// Connect; subscribe requests make sense only once on_connect has reported 0.
class IMqttLinkImpl {
 public:
  virtual ~IMqttLinkImpl() = default;
  // Returns no result: success or failure is reported through the callback target.
  virtual void Connect(const char* host, unsigned short port) = 0;
  virtual int Disconnect() = 0;
  // False for a null type or host, for a type other than "http" or "socks5", or when the library
  // refuses the settings.
  virtual bool SetProxy(const char* type, const char* host, int port, const char* user, const char* password) = 0;
  // Takes the head of a linked list of topics. The id written to messageId comes back in
  // on_subscribe, which is how an answer is matched to its request.
  virtual int Subscribe(int* messageId, mosquitto_topic* topics) = 0;
  virtual int Unsubscribe(int* messageId, mosquitto_topic* topics) = 0;
  virtual int LoopStop(bool force) = 0;
  virtual void SetPingStatus(char status) = 0;
  // TLS to the broker, verified for the host given to Connect.
  virtual void UseTls() = 0;

  // The target of the callbacks; null detaches the transport.
  void SetCallback(IMqttCallback* callback) { m_callback = callback; }
  IMqttCallback* GetCallback() const { return m_callback; }

 private:
  // Atomic because the client sets it on its own thread while the network thread reads it. The
  // target is not owned.
  std::atomic<IMqttCallback*> m_callback{nullptr};
};

// Lets MqttLinkInternal work with another transport: it builds each one through this interface and
// falls back to MqttLinkImplFactory when given none.
class IClientImplFactory {
 public:
  virtual ~IClientImplFactory() = default;
  // The caller owns the result.
  virtual IMqttLinkImpl* Create(const char* clientId, bool cleanSession, int reserved, const char* user,
                                const char* password, bool transportFlag, bool secondFlag) = 0;
};

class MqttLinkImplFactory : public IClientImplFactory {
 public:
  IMqttLinkImpl* Create(const char* clientId, bool cleanSession, int reserved, const char* user, const char* password,
                        bool transportFlag, bool secondFlag) override;
};

// Sits between two sets of virtuals: the on_ methods override the library's callbacks, while the
// rest implement the interface used by the client.
class MqttLinkImpl : public mosqpp::mosquittopp, public IMqttLinkImpl {
 public:
  MqttLinkImpl(const char* clientId, bool cleanSession, const char* user, const char* password, bool transportFlag,
               bool secondFlag);
  ~MqttLinkImpl() override;

  void Connect(const char* host, unsigned short port) override;
  int Disconnect() override;
  bool SetProxy(const char* type, const char* host, int port, const char* user, const char* password) override;
  int Subscribe(int* messageId, mosquitto_topic* topics) override;
  int Unsubscribe(int* messageId, mosquitto_topic* topics) override;
  int LoopStop(bool force) override;
  void SetPingStatus(char status) override;
  void UseTls() override;

  void on_connect(int rc) override;
  void on_disconnect(int rc) override;
  void on_publish(int mid) override;
  void on_message(const mosquitto_message* message) override;
  void on_subscribe(int mid, int qosCount, const int* grantedQos) override;
  void on_unsubscribe(int mid) override;
  void on_log(int level, const char* text) override;
  void on_error() override;

 private:
  std::string m_host;
  uint16_t m_port = 0;
  std::string m_proxyType;
  std::string m_proxyHost;
  uint16_t m_proxyPort = 0;
  std::string m_proxyUser;
  std::string m_proxyPassword;
};
