// Takes the parsed push messages off the MQTT event-loop thread and turns
// them, on a worker thread of its own, into one notification event per
// affected resource for its owner to classify and handle.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "NuExplorer/Notify/NotifyData.h"
#include "NuExplorer/Notify/NotifyMqttSession.h"
#include "OrbCommon/LockObject.h"
#include "Platform/Win32/Types.h"

class OrbMqttMessage;

// The toast notifier the notices go to; unset, no notice is shown.
struct NotifyToastHooks {
  std::function<bool()> toastsSupported;
  // text, notice kind, item key, folder, show once per kind
  std::function<void(const CString&, int, const CString&, const CString&, bool)> showToast;
};
void SetNotifyToastHooks(NotifyToastHooks hooks);

class CMqttMessageHanlder : public CMqttSessionObserver {
 public:
  CMqttMessageHanlder();
  CMqttMessageHanlder(const CMqttMessageHanlder&) = delete;
  CMqttMessageHanlder& operator=(const CMqttMessageHanlder&) = delete;

  void OnMqttConnected() override;
  // Queues drive messages; update notices are ignored.
  void OnMqttMessage(const std::shared_ptr<OrbMqttBaseMsg>& message) override;
  void OnMqttConnectFailed(int code) override;
  // A lost connection counts as a dropped session: the changes it missed are
  // listed again once it is back, and the login pulse runs meanwhile.
  void OnMqttConnectionLost(int code) override;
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
  // The notice of a record of delivery kind 3, when the active account's
  // settings ask for it: a change in a shared folder (kind 4), an unlocked
  // file (kind 3, once per folder within 10 s) or a folder shared with the
  // user (kind 2). Called on the worker.
  void ShowNotifyToast(const NotifyData& record);

  static std::int32_t ActionCode(const std::u16string& action);
  static std::int32_t DetailCode(const std::u16string& actionName);

 protected:
  OrbCommon::CLockObject m_lock{CString()};
  std::deque<std::shared_ptr<OrbMqttMessage>> m_queue;
  HANDLE m_hMessageEvent = nullptr;
  HANDLE m_hStopEvent = nullptr;
  ULONGLONG m_lastUnlockTime;  // GetTickCount64 of the last unlock notice, construction at start
  CString m_lastUnlockFolder;
  std::u16string m_userIdNo;  // written before messages come

 private:
  void _HandleMqttMessageThread();
  void HandleMessage(const std::shared_ptr<OrbMqttMessage>& message);

  std::thread m_thread;
};
