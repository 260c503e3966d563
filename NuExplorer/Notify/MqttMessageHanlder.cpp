/*
 * Carries push messages from the session's callbacks to a worker thread through a queue guarded by
 * m_lock. The worker takes one message at a time, splits it into events, drops those with unusable
 * paths, and passes the rest to ClassifyEvent and then HandleEvent, which the derived class
 * supplies. One event object wakes the worker and another stops it. The user id must be set before
 * messages arrive, since the worker reads it without the lock.
 */
#include "NuExplorer/Notify/MqttMessageHanlder.h"

#include <unordered_map>

#include "NuExplorer/Notify/OrbMqttMessage.h"
#include "OrbCommon/LegacyLog.h"
#include "Platform/Sync/Event.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/Handle.h"
#include "Platform/Win32/Tick.h"

namespace {

template <class... Args>
void Log(const char16_t* format, const Args&... args) {
  if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(_T("NOTIFY"), CString(format), args...);
}

constexpr char16_t kWorkerName[] = u"CMqttMessageHanlder::_HandleMqttMessageThread";

}  // namespace

// Both events are auto-reset and start unsignalled. The thread starts in the body, once the
// handles it waits on exist.
CMqttMessageHanlder::CMqttMessageHanlder()
    : m_hMessageEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_hStopEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_lastUnlockTime(GetTickCount64()) {
  m_thread = std::thread([this] { _HandleMqttMessageThread(); });
}

CMqttMessageHanlder::~CMqttMessageHanlder() {
  // Joined, not given a time: the worker uses the members freed below.
  CMqttMessageHanlder::StopWorker();
  CloseHandle(m_hMessageEvent);
  CloseHandle(m_hStopEvent);
  ClearQueue();
}

// A derived class must call this before its own part is destroyed, because the worker calls its
// virtual methods. The event is set before the join, or an idle worker would never wake. Called on
// the worker itself it only signals, as a thread cannot join itself; a repeated call finds nothing
// to join.
void CMqttMessageHanlder::StopWorker() {
  SetEvent(m_hStopEvent);
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

void CMqttMessageHanlder::SetUserIdNo(const std::u16string& userIdNo) { m_userIdNo = userIdNo; }

void CMqttMessageHanlder::OnMqttConnected() { OnSessionConnected(); }

void CMqttMessageHanlder::OnMqttConnectFailed(int code) { OnSessionDropped(code); }
void CMqttMessageHanlder::OnMqttConnectionLost(int code) { OnSessionDropped(code); }

void CMqttMessageHanlder::OnMqttMessage(const std::shared_ptr<OrbMqttBaseMsg>& message) {
  // Null for any other message type, which is then ignored.
  auto drive = std::dynamic_pointer_cast<OrbMqttMessage>(message);
  if (!drive) return;
  OrbCommon::CLockGuard guard(&m_lock);
  m_queue.push_back(std::move(drive));
  // Several messages may merge into one signal. None is lost, because the worker empties the queue
  // before it waits again.
  SetEvent(m_hMessageEvent);
}

void CMqttMessageHanlder::ClearQueue() {
  // Declared before the guard, so it is destroyed after the lock is released and the messages are
  // freed without holding up OnMqttMessage.
  std::deque<std::shared_ptr<OrbMqttMessage>> dropped;
  OrbCommon::CLockGuard guard(&m_lock);
  dropped.swap(m_queue);
}

std::int32_t CMqttMessageHanlder::ActionCode(const std::u16string& action) {
  static const std::unordered_map<std::u16string, std::int32_t> codes = {
      {u"ADDON_NOTI_update_sync", 0},  {u"ADDON_NOTI_update_share_folder", 1},
      {u"ADDON_NOTI_resource_sync", 3}, {u"ADDON_NOTI_group_update", 4},
      {u"ADDON_NOTI_public_group_update", 5}, {u"ADDON_NOTI_update_quota", 6},
      {u"ADDON_NOTI_kickout", 7},       {u"ADDON_NOTI_unknown", 8},
      {u"ADDON_NOTI_update_config", 9}, {u"ADDON_NOTI_lct", 10},
  };
  auto it = codes.find(action);
  if (it != codes.end()) return it->second;
  Log(u"action %s does not exist", action.c_str());
  // An unlisted action gets the same code as ADDON_NOTI_unknown.
  return 8;
}

std::int32_t CMqttMessageHanlder::DetailCode(const std::u16string& actionName) {
  static const std::unordered_map<std::u16string, std::int32_t> codes = {
      {u"fileLock", 1}, {u"fileUnLock", 2}, {u"sharedFolder", 3}, {u"cancelShared", 4},
      {u"changeAuth", 5}, {u"rename", 7},   {u"move", 8},         {u"sharedRootRename", 9},
  };
  auto it = codes.find(actionName);
  if (it != codes.end()) return it->second;
  Log(u"detailAction %s does not exist", actionName.c_str());
  // Zero matches no case in ActionOf, so the record's action then comes from the event code
  // instead.
  return 0;
}

bool CMqttMessageHanlder::TranslateMsgToNotiEvent(const std::shared_ptr<OrbMqttMessage>& message,
                                                  std::vector<NotiEvent>& events) {
  if (!message) return false;
  // An empty list addresses everyone; otherwise this user's id must be in it.
  if (!message->targetIds.empty()) {
    bool addressed = false;
    for (const std::u16string& id : message->targetIds) addressed = addressed || id == m_userIdNo;
    if (!addressed) {
      Log(u"Client don't need translate this mqtt noti");
      return false;
    }
  }
  // Cleared only once the message is accepted, so a false return leaves the caller's list as it
  // was.
  events.clear();
  auto common = [&](NotiEvent& event) {
    event.code = ActionCode(message->action);
    event.topic = message->topic;
    event.clientKey = message->clientKey;
    event.ownerId = message->ownerId;
    event.resourceLocation = message->resourceLocation;
    event.userIdNo = m_userIdNo;
  };
  if (!message->targets.empty() || !message->targetPaths.empty()) {
    auto takeFront = [](std::vector<std::u16string>& list) {
      if (list.empty()) return std::u16string();
      std::u16string front = std::move(list.front());
      list.erase(list.begin());
      return front;
    };
    // Pairs the lists by position until both are empty, so the longer one sets the number of
    // events. Targets {A, B} with paths {/x} give (A, /x) and (B, empty). As the lists are used
    // up, translating the same message again would take the other branch and give a single event.
    while (!message->targets.empty() || !message->targetPaths.empty()) {
      NotiEvent event;
      common(event);
      event.target = takeFront(message->targets);
      event.targetPath = takeFront(message->targetPaths);
      if (const auto& detail = message->detail) {
        event.detailCode = DetailCode(detail->actionName);
        event.userName = detail->userName;
        event.resourceName = detail->resourceName;
        event.targetSrc = detail->targetSrc;
        event.targetDst = detail->targetDst;
        event.autoLogin = detail->autoLogin;
      }
      events.push_back(std::move(event));
    }
  } else {
    // Without targets the message becomes one event, and only here are data and kickoutReason
    // copied. The detail's action name is not translated in this branch.
    NotiEvent event;
    common(event);
    event.data = message->data;
    if (const auto& detail = message->detail) {
      event.userName = detail->userName;
      event.kickoutReason = detail->kickoutReason;
      event.autoLogin = detail->autoLogin;
    }
    events.push_back(std::move(event));
  }
  return true;
}

void CMqttMessageHanlder::HandleMessage(const std::shared_ptr<OrbMqttMessage>& message) {
  std::vector<NotiEvent> events;
  if (!TranslateMsgToNotiEvent(message, events)) {
    // Also logged for a message addressed to other users, so this line alone does not mean a
    // malformed message.
    Log(u"TranslateMsgToNotiEvent failed");
    return;
  }
  for (NotiEvent& event : events) {
    // A server path that could step out of its folder never reaches the drive.
    if (!IsPlainServerPath(event.targetPath) || !IsPlainServerPath(event.targetSrc) ||
        !IsPlainServerPath(event.targetDst)) {
      Log(u"Event with an unusable path dropped: (%s) (%s) (%s)", event.targetPath.c_str(), event.targetSrc.c_str(),
          event.targetDst.c_str());
      continue;
    }
    // Must come before the test below: translation does not set deliveryKind. An event left at 0
    // goes no further, except code 10 (ADDON_NOTI_lct), which is handled whatever its delivery
    // kind.
    ClassifyEvent(event);
    if (event.deliveryKind != 0 || event.code == 10) HandleEvent(event);
  }
}

void CMqttMessageHanlder::_HandleMqttMessageThread() {
  const CStringA file(__FILE__);
  for (;;) {
    // Tested before each message, so a stop takes effect between messages even when the queue is
    // long. What is left stays queued until ClearQueue.
    const DWORD test = WaitForSingleObject(m_hStopEvent, 0);
    if (test == WAIT_OBJECT_0) {
      Log(u"Stop handle mqtt message");
      return;
    }
    if (test == WAIT_ABANDONED) {
      Log(u"WaitForSingleObject return WAIT_ABANDONED, in %s %S %d", kWorkerName, file.GetString(), __LINE__);
      return;
    }
    if (test == WAIT_FAILED) {
      Log(u"WaitForSingleObject return WAIT_FAILED, error: %d in %s %S %d", static_cast<int>(GetLastError()),
          kWorkerName, file.GetString(), __LINE__);
      return;
    }
    std::shared_ptr<OrbMqttMessage> message;
    {
      // Held only while taking the message, so new ones can be queued while HandleMessage runs.
      OrbCommon::CLockGuard guard(&m_lock);
      if (!m_queue.empty()) {
        message = std::move(m_queue.front());
        m_queue.pop_front();
      }
    }
    if (message) {
      HandleMessage(message);
      continue;
    }
    // The stop event comes first because the wait reports the lowest signalled index, so stopping
    // wins when both are set.
    const HANDLE events[2] = {m_hStopEvent, m_hMessageEvent};
    const DWORD result = WaitForMultipleObjects(2, events, FALSE, INFINITE);
    if (result == WAIT_OBJECT_0) {
      Log(u"Stop handle mqtt message while waiting for new message");
      return;
    }
    // The wait has reset the event. The queue may already be empty if the message was taken on an
    // earlier pass; the loop then simply waits again.
    if (result == WAIT_OBJECT_0 + 1) continue;
    if (result == WAIT_FAILED) {
      Log(u"WaitForMultipleObjects return WAIT_FAILED, error: in %s %S %d", kWorkerName, file.GetString(), __LINE__);
    } else {
      Log(u"WaitForMultipleObjects return %d, in %s %S %d", static_cast<int>(result), kWorkerName, file.GetString(),
          __LINE__);
    }
    return;
  }
}
