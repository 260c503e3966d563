/*
 * Keeps an MQTT session for one account and turns its events into notification records, toasts or
 * a kick-out. Connecting replaces the session and subscribes to the account's topics plus those
 * added since. A drop records its time and starts the login pulse, which reconnects through
 * PulseConnect; the connected callback then pauses the pulse and has the changed folders
 * refreshed. An event must pass ClassifyEvent before HandleEvent, which acts on the delivery kind
 * set there. m_connectLock puts connecting and disconnecting in sequence, while m_sessionLock and
 * m_topicLock are held for the session pointer and the topic set.
 */
#include "NuExplorer/Notify/NotifyManagerUsingMQTT.h"

#include "NuCommon/HostTable.h"
#include "NuCommon/MainWindow.h"
#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/AccountMessages.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "OrbCommon/CStringUtil.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Window/MessageQueue.h"

namespace {

template <class... Args>
void Legacy(const char16_t* tag, const char16_t* format, const Args&... args) {
  if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(CString(tag), CString(format), args...);
}

std::u16string Text(const CString& text) { return std::u16string(text.GetString(), text.GetLength()); }
CString ToCString(const std::u16string& text) { return CString(text.c_str(), static_cast<int>(text.size())); }

// Guards the hooks shared by all managers. Users copy what they need under it and call the copy
// unlocked, so a hook may itself call SetHooks.
std::mutex g_hooksLock;
NotifyManagerHooks& Hooks() {
  static NotifyManagerHooks hooks;
  return hooks;
}

// Without a lookup hook the key itself becomes the text.
CString Localized(const char* key) {
  std::function<CString(const char*)> lookup;
  {
    std::lock_guard guard(g_hooksLock);
    lookup = Hooks().localString;
  }
  return lookup ? lookup(key) : CString(Platform::Utf8ToUtf16(key).c_str());
}

// Null without an active account or drive, or when the drive's server manager is of another type.
// The kick-out calls turn that into code 4.
KelmoDriveServerManager* ActiveServerManager() {
  CAccount* account = CAccountManager::GetInstance()->GetActiveAccount();
  CDrive* drive = account ? account->GetDrive() : nullptr;
  return drive ? dynamic_cast<KelmoDriveServerManager*>(drive->m_pServerManager) : nullptr;
}

}  // namespace

NotifyManagerUsingMQTT::NotifyManagerUsingMQTT(CString accountKey, NotifyTimings timings)
    : NotifyInterface(std::move(accountKey), timings) {}

// Whatever can call this class's overrides ends here, because they are gone when the base
// destructor runs; a pulse tick, for instance, reaches PulseConnect and ConnectLocked. The pulse
// goes first, so that no tick reconnects after the disconnect.
NotifyManagerUsingMQTT::~NotifyManagerUsingMQTT() {
  StopLoginPulse();
  {
    std::lock_guard guard(m_connectLock);
    DisconnectLocked();
  }
  // Nothing of this object is used by the worker, the queue or the pulse after this.
  StopWorker();
  NotifyInterface::Stop();
}

void NotifyManagerUsingMQTT::SetHooks(NotifyManagerHooks hooks) {
  std::lock_guard guard(g_hooksLock);
  Hooks() = std::move(hooks);
}

// The returned reference keeps the session alive for the caller even if another thread replaces or
// disconnects it meanwhile.
std::shared_ptr<CMqttSession> NotifyManagerUsingMQTT::Session() {
  std::lock_guard guard(m_sessionLock);
  return m_pSession;
}

// The set removes duplicates, so equal domain and tenant ids give one topic. A domain id goes in
// twice, bare and prefixed. Topics subscribed earlier are included so that a new session gets them
// back.
std::set<std::u16string> NotifyManagerUsingMQTT::TopicSet() {
  std::set<std::u16string> topics = {m_userIdNo, m_domainId, m_tenantId};
  if (!m_domainId.empty()) topics.insert(std::u16string(u"zephane.win.did.") + m_domainId);
  std::lock_guard guard(m_topicLock);
  topics.insert(m_subscribedTopics.begin(), m_subscribedTopics.end());
  return topics;
}

int NotifyManagerUsingMQTT::Connect(const CAccountData& account) {
  std::lock_guard guard(m_connectLock);
  return ConnectLocked(account);
}

// Tries the lock instead of waiting, so the pulse thread is not held up behind a connection in
// progress. False tells LoginPulse not to count the tick as a failure, which could otherwise log
// the user out.
bool NotifyManagerUsingMQTT::PulseConnect(const CAccountData& account, int& result) {
  std::unique_lock guard(m_connectLock, std::try_to_lock);
  if (!guard.owns_lock()) {
    Legacy(u"NOTIFY", u"Login pulse skipped: a connection is under way");
    return false;
  }
  result = ConnectLocked(account);
  return true;
}

// The caller holds m_connectLock. Returns 0 when connected and subscribed, 2 when the connection
// fails and 6 when the subscription fails.
int NotifyManagerUsingMQTT::ConnectLocked(const CAccountData& account) {
  // The worker reads the id: written only when it changes (a new account).
  if (m_userIdNo != Text(account.m_strLoginId)) SetUserIdNo(Text(account.m_strLoginId));
  m_domainId = Text(account.m_strDomainId);
  m_tenantId = Text(account.m_strTenantId);
  m_cookie = Text(account.m_strCookie);
  auto session = std::make_shared<CMqttSession>();
  std::shared_ptr<CMqttSession> previous;
  {
    std::lock_guard guard(m_sessionLock);
    previous = std::exchange(m_pSession, session);
  }
  // Released outside m_sessionLock, since this may be the last reference and the session's
  // teardown shouldn't block callers of Session(). It also comes before the new session connects.
  previous.reset();
  session->Init(Text(NuUtility::GetHost(NuUtility::HostKeys::kPushBroker)));
  // Set before Connect, so that events raised while connecting already find their observer.
  session->m_pObserver = this;
  if (!session->Connect(m_userIdNo, m_cookie)) {
    Legacy(u"NOTIFY", u"MqttSession Connect failed");
    return 2;
  }
  // After a 6 the session may still be connected. Callers treat it as a failure all the same, and
  // the next attempt replaces the session.
  return SubscribeTopics(*session) ? 0 : 6;
}

// The topics are copied first and recorded only after success, so m_topicLock isn't held during
// the subscription.
bool NotifyManagerUsingMQTT::SubscribeTopics(CMqttSession& session) {
  const std::set<std::u16string> topics = TopicSet();
  if (!session.SubscribeEx(std::vector<std::u16string>(topics.begin(), topics.end()))) {
    Legacy(u"NOTIFY", u"MqttSession Subscribe failed");
    return false;
  }
  std::lock_guard guard(m_topicLock);
  m_subscribedTopics.insert(topics.begin(), topics.end());
  return true;
}

// A topic is remembered only once the session has accepted it. From then on TopicSet carries it
// over to each new session until a disconnect clears the list.
bool NotifyManagerUsingMQTT::SubscribeTopic(const std::u16string& topic) {
  std::shared_ptr<CMqttSession> session = Session();
  if (!session || !session->Subscribe(topic)) {
    Legacy(u"NOTIFY", u"MqttSession Subscribe failed");
    return false;
  }
  std::lock_guard guard(m_topicLock);
  m_subscribedTopics.insert(topic);
  return true;
}

// Holds m_topicLock throughout, so that no topic is added between the request and the clearing. On
// failure the list is kept.
bool NotifyManagerUsingMQTT::UnsubscribeAll(CMqttSession& session) {
  std::lock_guard guard(m_topicLock);
  if (!session.UnsubscribeEx(std::vector<std::u16string>(m_subscribedTopics.begin(), m_subscribedTopics.end()))) {
    Legacy(u"NOTIFY", u"MqttSession Unsubscribe failed");
    return false;
  }
  m_subscribedTopics.clear();
  return true;
}

int NotifyManagerUsingMQTT::Disconnect() {
  // Comes before m_connectLock: a tick that is already reconnecting finishes first, and the
  // session it made is then taken down below.
  StopLoginPulse();
  std::lock_guard guard(m_connectLock);
  return DisconnectLocked();
}

// The caller holds m_connectLock. The pulse is paused again, because a drop reported after
// StopLoginPulse may have restarted it.
int NotifyManagerUsingMQTT::DisconnectLocked() {
  PauseLoginPulse();
  // Cleared so that the next connection counts as a first one and neither posts the reconnected
  // message nor refreshes folders.
  m_sessionDropped = false;
  std::shared_ptr<CMqttSession> session;
  {
    std::lock_guard guard(m_sessionLock);
    // Once moved out, Session() returns null to other threads, while those already holding a
    // reference can finish with it.
    session = std::move(m_pSession);
  }
  if (session) {
    if (session->m_bConnected) {
      UnsubscribeAll(*session);
      session->Disconnect();
    }
    session.reset();
  }
  ClearQueue();
  std::lock_guard guard(m_topicLock);
  // Also covers a session that wasn't connected or whose unsubscription failed; a later connection
  // then starts from the account's own topics.
  m_subscribedTopics.clear();
  return 0;
}

// Keeps the session object and the topic list, unlike Disconnect. The flag makes the next
// connection count as a reconnection.
void NotifyManagerUsingMQTT::Suspend() {
  std::lock_guard guard(m_connectLock);
  m_sessionDropped = true;
  PauseLoginPulse();
  if (std::shared_ptr<CMqttSession> session = Session(); session && session->m_bConnected) session->Disconnect();
}

void NotifyManagerUsingMQTT::Resume() {
  std::lock_guard guard(m_connectLock);
  CAccount* account = CAccountManager::GetInstance()->GetActiveAccount();
  // Any code other than 0 hands over to the pulse, as does a missing account, for which the pulse
  // looks again at each tick.
  if (!account || ConnectLocked(account->m_AccountData) != 0) StartLoginPulse();
}

void NotifyManagerUsingMQTT::OnSessionConnected() {
  Legacy(u"NOTIFY", u"MQTT session connected, retry: %d", m_sessionDropped ? 1 : 0);
  PauseLoginPulse();  // on the event loop, which the pulse may be waiting for
  // The exchange reads and clears the flag in one step, so one loss leads to one reconnection
  // message and one refresh even if two connected events meet.
  if (m_sessionDropped.exchange(false)) {
    if (HWND window = NuUtility::GetMainWindow())
      PostMessageW(window, kNotifyReconnectedMessage,
                   reinterpret_cast<WPARAM>(CAccountManager::GetInstance()->GetActiveAccount()), 0);
    RefreshFoldersChangedWhileDropped();
  }
}

// Code 0 is ignored and starts no reconnection. For other codes the flag and the time are set
// before the pulse starts, so that a tick that reconnects finds both.
void NotifyManagerUsingMQTT::OnSessionDropped(const int& code) {
  if (code == 0) return;
  m_sessionDropped = true;
  SetSessionDropTime();
  Legacy(u"Error", u"Session is dropped (%d), try login with pulse", code);
  StartLoginPulse();
}

// Codes 0, 1, 3, 4 and 5 give a toast and a queued record; the others, such as 2 or the unknown 8,
// are queued only. Codes 6 and 7 also get 1, but HandleEvent returns before using it.
void NotifyManagerUsingMQTT::ClassifyEvent(NotiEvent& event) {
  switch (event.code) {
    case 0: case 1: case 3: case 4: case 5: event.deliveryKind = 3; break;
    default: event.deliveryKind = 1; break;
  }
}

// The detail codes are set first because the record is built from the event. An event that was
// never classified still has kind 0 and is neither shown nor queued.
void NotifyManagerUsingMQTT::HandleEvent(NotiEvent& event) {
  if (event.code == 4) event.detailCode = 11;
  if (event.code == 5) event.detailCode = 10;
  if (event.code == 7) {
    HandleKickoutEvent(event);
    return;
  }
  if (event.code == 6) {
    // A quota update is no kick-out: nobody is logged out for it.
    Legacy(u"NOTIFY", u"Quota update notification received");
    return;
  }
  NotifyData record = NotifyDataFromEvent(event);
  // Done before the toast and the queue, so that both see the final path and type.
  PrepareNotifyData(record);
  if (event.deliveryKind == 3) ShowNotifyToast(record);
  // Comes after the toast because it moves the record's contents away. EnqueueNotifyMessage takes
  // ownership of the new record.
  if (event.deliveryKind == 1 || event.deliveryKind == 3) EnqueueNotifyMessage(new NotifyData(std::move(record)));
}

// Logs the user out if the event is meant for this session, and shows the reason. Without a
// session it is ignored; an unknown reason gets the default error text.
void NotifyManagerUsingMQTT::HandleKickoutEvent(const NotiEvent& event) {
  std::shared_ptr<CMqttSession> session = Session();
  if (!session) return;
  const CStringA key = OrbCommon::WideToAnsi(ToCString(event.clientKey));
  // An empty key addresses every session. Any other must equal this session's own key, so the
  // kick-out of another device stops here.
  if (!key.IsEmpty() && std::string(key.GetString(), key.GetLength()) != session->m_strClientKey) return;
  const char* textKey = "alert_default_error";
  bool dialogFlag = false;
  if (event.kickoutReason == u"KICKOUT_BY_USER") {
    textKey = "alert_kickout_by_user";
    dialogFlag = true;
  } else if (event.kickoutReason == u"CHANGE_ACCOUNT") {
    textKey = "alert_kickout_change_account";
  } else if (event.kickoutReason == u"CHANGE_PERMISSION") {
    textKey = "alert_kickout_change_permission";
  } else if (event.kickoutReason == u"CHANGE_PASSWORD") {
    textKey = "alert_CHANGE_PASSWORD";
    dialogFlag = true;
  }
  CString text = Localized(textKey);
  // The application's name goes into the text's "%s"; the text is no format.
  if (event.kickoutReason == u"KICKOUT_BY_USER") text = OrbCommon::ReplaceFirst(text, _T("%s"), Localized("IDS_APP_NAME"), true);
  NotifyManagerHooks hooks;
  {
    std::lock_guard guard(g_hooksLock);
    hooks = Hooks();
  }
  if (CAccount* account = CAccountManager::GetInstance()->GetActiveAccount()) {
    OrbLogger(u"Logout").Warn("Logout because user has received kickout notification, reason: {}",
                              Platform::Utf16ToUtf8(event.kickoutReason));
    // The hook replaces the default clearing of the cookie. Either way this precedes the logout
    // message, so the main window handles that message afterwards.
    if (hooks.clearSessionCookie) {
      hooks.clearSessionCookie(*account);
    } else {
      account->m_AccountData.m_strCookie.Empty();
      CAccountManager::GetInstance()->UpdateAccountData(account->m_AccountData);
    }
    if (HWND window = NuUtility::GetMainWindow()) PostMessageW(window, NuUtility::kLogoutMessage, kLogoutKickout, 0);
  }
  // Shown by the main window's thread, not on this worker.
  if (hooks.showKickoutMessage) {
    hooks.showKickoutMessage(text, dialogFlag);
  } else if (HWND window = NuUtility::GetMainWindow()) {
    auto* request = new MessageDlgRequest;
    request->content = text;
    // A posted request belongs to the window's thread. If posting fails nobody receives it, so it
    // is deleted here.
    if (!PostMessageW(window, UM_MESSAGE_DIALOG, reinterpret_cast<WPARAM>(request), 0)) delete request;
  }
}

// Passes no target and this session's own key as the one to spare, the reverse of Kickout. Returns
// 2 without a session and 4 when there is no server manager or its call fails.
int NotifyManagerUsingMQTT::KickoutExceptMe() {
  Legacy(u"NOTIFY", u"NotifyManagerUsingMQTT::KickoutExceptMe");
  std::shared_ptr<CMqttSession> session = Session();
  if (!session) {
    OrbLogger(u"Notify").Error("MQTT session is empty");
    return 2;
  }
  KelmoDriveServerManager* manager = ActiveServerManager();
  return manager && manager->DoKickOutUser(CString(), CString(Platform::Utf8ToUtf16(session->m_strClientKey).c_str()))
             ? 0
             : 4;
}

int NotifyManagerUsingMQTT::Kickout(const NotifyLoginData& login) {
  Legacy(u"NOTIFY", u"NotifyManagerUsingMQTT::Kickout");
  // An empty key would leave both arguments of DoKickOutUser empty and name no login, so it is
  // refused with 3 before the server is asked.
  if (login.clientKey.empty()) {
    OrbLogger(u"Notify").Warn("MQTT kickout with empty client ID");
    return 3;
  }
  KelmoDriveServerManager* manager = ActiveServerManager();
  return manager && manager->DoKickOutUser(CString(Platform::Utf8ToUtf16(login.clientKey).c_str()), CString()) ? 0 : 4;
}

// The two login numbers keep their default 0, as they aren't filled from the server's entries.
// Without a server manager the list is empty and the code stays 0.
NotifyLoginListResult NotifyManagerUsingMQTT::GetLoginList() {
  Legacy(u"NOTIFY", u"NotifyManagerUsingMQTT::GetLoginList");
  NotifyLoginListResult result;
  if (KelmoDriveServerManager* manager = ActiveServerManager()) {
    for (const LoginInformation& info : manager->GetLoginUserList()) {
      NotifyLoginData data;
      data.clientIp = Platform::Utf16ToUtf8(Text(info.clientIp));
      data.loggedInTime = Platform::Utf16ToUtf8(Text(info.loggedInTime));
      data.clientKey = Platform::Utf16ToUtf8(Text(info.clientKey));
      result.loginList.push_back(std::move(data));
    }
  }
  return result;
}

// A login without a key counts as this session as long as one exists; without a session the answer
// is false for any login.
bool NotifyManagerUsingMQTT::IsSessionOf(const NotifyLoginData& login) {
  std::shared_ptr<CMqttSession> session = Session();
  return session && (login.clientKey.empty() || login.clientKey == session->m_strClientKey);
}
