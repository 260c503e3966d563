// Takes the parsed push messages off the MQTT event-loop thread and turns
// them, on a worker thread of its own, into one notification event per
// affected resource for its owner to classify and handle.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "NuExplorer/Notify/NotifyData.h"
#include "NuExplorer/Notify/NotifyMqttSession.h"
#include "OrbCommon/LockObject.h"
#include "Platform/Win32/Types.h"

class OrbMqttMessage;

class CMqttMessageHanlder : public CMqttSessionObserver {
 public:
  CMqttMessageHanlder();
  CMqttMessageHanlder(const CMqttMessageHanlder&) = delete;
  CMqttMessageHanlder& operator=(const CMqttMessageHanlder&) = delete;

  void OnMqttConnected() override;
  // Queues drive messages; update notices are ignored.
  void OnMqttMessage(const std::shared_ptr<OrbMqttBaseMsg>& message) override;
  void OnMqttConnectFailed(int code) override;
  // Stops and joins the worker. The owner calls it before its own members go.
  ~CMqttMessageHanlder() override;
  virtual void StopWorker();
  virtual void SetUserIdNo(const std::u16string& userIdNo);
  virtual void ClassifyEvent(NotiEvent& event) = 0;
  virtual void OnSessionConnected() = 0;
  virtual void HandleEvent(NotiEvent& event) = 0;
  virtual void OnSessionDropped(const int& code) = 0;
  virtual void Unused() = 0;

  // Releases every queued message.
  void ClearQueue();
  // The events of one message; false when it is not for this client. The
  // message's lists are consumed.
  bool TranslateMsgToNotiEvent(const std::shared_ptr<OrbMqttMessage>& message, std::vector<NotiEvent>& events);

  static std::int32_t ActionCode(const std::u16string& action);
  static std::int32_t DetailCode(const std::u16string& actionName);

 protected:
  OrbCommon::CLockObject m_lock{CString()};
  std::deque<std::shared_ptr<OrbMqttMessage>> m_queue;
  HANDLE m_hMessageEvent = nullptr;
  HANDLE m_hStopEvent = nullptr;
  std::chrono::steady_clock::time_point m_lastUnlockTime = std::chrono::steady_clock::now();
  CString m_lastUnlockFolder;
  std::u16string m_userIdNo;  // written before messages come

 private:
  void _HandleMqttMessageThread();
  void HandleMessage(const std::shared_ptr<OrbMqttMessage>& message);

  std::thread m_thread;
};
