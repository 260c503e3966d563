// The main program's session to the push broker: one MQTT client with this
// installation's client id, the account's credentials and the system proxy,
// speaking TLS; it subscribes topic sets and passes every message on a
// subscribed topic, parsed, to an observer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Win32/Types.h"
#include "mqttlink/MqttLink.h"

class OrbMqttBaseMsg;

// Hears of the session; called on the MQTT client's event-loop thread.
class CMqttSessionObserver {
 public:
  virtual ~CMqttSessionObserver() = default;
  virtual void OnMqttConnected() = 0;
  virtual void OnMqttMessage(const std::shared_ptr<OrbMqttBaseMsg>& message) = 0;
  virtual void OnMqttConnectFailed(int code) = 0;
  // The connection went away; the client tries to get it back by itself.
  virtual void OnMqttConnectionLost(int) {}
};

class CMqttSession : public IMQTTMonitor {
 public:
  static constexpr std::uint16_t kDefaultPort = 443;
  static constexpr DWORD kConnectWaitMs = 10000;
  static constexpr DWORD kDisconnectWaitMs = 3000;

  CMqttSession();
  virtual ~CMqttSession();
  CMqttSession(const CMqttSession&) = delete;
  CMqttSession& operator=(const CMqttSession&) = delete;

  // Makes the client for the broker host ("name" or "name:port"), behind the
  // server mode's host prefix.
  void Init(const std::u16string& host);
  // Connects as the account with the session and relocation cookies of the
  // cookie text; false at once when either is missing.
  bool Connect(const std::u16string& accountId, const std::u16string& cookies);
  bool Subscribe(const std::u16string& topic);
  bool SubscribeEx(const std::vector<std::u16string>& topics);
  bool UnsubscribeEx(const std::vector<std::u16string>& topics);
  bool Disconnect();
  std::u16string GetErrorReason();

  void OnConnected() override;
  void OnConnectFailed(int code) override;
  void OnConnectionLost(int code) override;
  void OnMessage(const std::string& topic, const std::string& payload) override;

  std::uint16_t m_nPort = 0;
  std::string m_strHost;
  std::string m_strClientKey;
  std::string m_strClientId;
  std::atomic<int> m_nLastError{0};
  std::string m_strErrorReason;
  std::atomic<bool> m_bConnected{false};
  CMqttSessionObserver* m_pObserver = nullptr;  // not owned
  std::unique_ptr<MqttLink> m_pClient;

 private:
  bool ConnectA(const std::string& id, const std::string& password, const std::string& relocation);
  void CreateClient(const std::string& host);
  void InitProxy();

  std::u16string m_initHost;  // as Init got it, for a ConnectA without a client
  HANDLE m_hConnectEvent = nullptr;
};

namespace NotifyMqttSessionDetails {
// The values of the session cookie and of "KELMO_RE_LOC" in a cookie text
// (pairs split at runs of ";" and " ", the first of a name counting); false
// unless both are there.
bool TakeSessionCookies(const std::u16string& cookies, std::u16string& session, std::u16string& relocation);
// A dotted IPv4 address, a name of three or more labels ending in a label of
// 2 or 3 letters (and maybe one of 2), or a loopback name.
bool IsBrokerHostAccepted(const std::string& host);
// The reason text of a failure code.
const char* ErrorReason(int code);
}  // namespace NotifyMqttSessionDetails
