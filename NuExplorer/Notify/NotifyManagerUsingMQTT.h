// The notification manager of a company-drive account: its push session and
// topics, the events of its messages turned into records for the drive,
// kick-outs, a lost and found session, and the account's devices.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "NuExplorer/Notify/MqttMessageHanlder.h"
#include "NuExplorer/Notify/NotifyInterface.h"

class CAccount;

// Reached through narrow hooks until their owners land: the localized text of
// a key (the key itself by default), the kick-out message (by default a
// message-dialog request posted to the main window) and the forgetting of the
// account's session cookie (by default emptied in the record, which is saved).
struct NotifyManagerHooks {
  std::function<CString(const char* key)> localString;
  std::function<void(const CString& text, bool dialogFlag)> showKickoutMessage;
  std::function<void(CAccount& account)> clearSessionCookie;
};

// The private message that tells the main window of a push session found
// again: wParam the active account, lParam 0.
inline constexpr UINT kNotifyReconnectedMessage = 3166;
inline constexpr WPARAM kLogoutKickout = 3;

class NotifyManagerUsingMQTT : public NotifyInterface, public CMqttMessageHanlder {
 public:
  explicit NotifyManagerUsingMQTT(CString accountKey, NotifyTimings timings = NotifyTimings());
  ~NotifyManagerUsingMQTT() override;

  int Connect(const CAccountData& account) override;
  int Disconnect() override;
  void Suspend() override;
  void Resume() override;
  int KickoutExceptMe() override;
  int Kickout(const NotifyLoginData& login) override;
  NotifyLoginListResult GetLoginList() override;
  bool IsSessionOf(const NotifyLoginData& login) override;

  void ClassifyEvent(NotiEvent& event) override;
  void OnSessionConnected() override;
  void HandleEvent(NotiEvent& event) override;
  void OnSessionDropped(const int& code) override;
  void Unused() override {}

  bool SubscribeTopic(const std::u16string& topic);
  void HandleKickoutEvent(const NotiEvent& event);
  // The topics of a connection, in order.
  std::set<std::u16string> TopicSet();
  std::shared_ptr<CMqttSession> Session();

  static void SetHooks(NotifyManagerHooks hooks);

  std::u16string m_domainId;
  std::u16string m_tenantId;
  std::u16string m_cookie;

 protected:
  bool PulseConnect(const CAccountData& account, int& result) override;

 private:
  int ConnectLocked(const CAccountData& account);
  int DisconnectLocked();
  bool SubscribeTopics(CMqttSession& session);
  bool UnsubscribeAll(CMqttSession& session);

  std::mutex m_topicLock;
  std::set<std::u16string> m_subscribedTopics;
  // Connect, Disconnect, Suspend, Resume and the pulse's reconnection run one
  // at a time; never held by the MQTT callbacks.
  std::mutex m_connectLock;
  // Guards the pointer only: readers take a reference and let go.
  std::mutex m_sessionLock;
  std::shared_ptr<CMqttSession> m_pSession;
};
