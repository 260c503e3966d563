/*
 * Keeps one consumer-storage account's shared client, refreshes its session cookie and logs the
 * account out. Callers take a copy of the client pointer under a short lock and work without it,
 * so a release does not pull the client from under a running request. A refresh goes from the
 * service to the identifier cookie, then to the account record, and last to the listeners. Letting
 * the client go tells the same listeners and empties their list.
 */
#include "NuExplorer/QUILLET/QuilletAccount.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "NuExplorer/Accounts/AccountClasses.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/MainWindowServices.h"
#include "NuExplorer/QUILLET/QuilletServerManager.h"
#include "NuExplorer/ServerManager/ServerManagerIdRegistry.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbLog/OrbLog.h"

namespace {

constexpr auto kNotReady = static_cast<ACCOUNT_LOGIN_RESULT>(7);
constexpr auto kRefreshed = static_cast<ACCOUNT_LOGIN_RESULT>(0);
constexpr auto kRefused = static_cast<ACCOUNT_LOGIN_RESULT>(3);
constexpr auto kRefreshFailed = static_cast<ACCOUNT_LOGIN_RESULT>(5);

// Indexed by AccountStatus, so the order must match the enum: entry 13 is CapacityExceed in both.
constexpr const char* kStatusNames[] = {
    "Ok",           "NetworkError",   "StatusCodeError",    "JsonParsingError", "NotifySessionMaxUser",
    "NotifySessionServerBlock",       "NotifySessionError", "Unregistered",     "Unidentified",
    "LoginFailed",  "AgreeNeeded",    "RegisterFailed",     "TermsAgreeRequired", "CapacityExceed",
    "AlreadyRegistered",              "ForbiddenUser",      "Unknown",
};

// Serialises the logouts of every consumer-storage account; the account
// callback runs under it.
std::recursive_mutex& LogoutLock() {
  // Recursive because the account callback runs under it and may log out again on the same thread.
  // It is allocated and never deleted, so it stays usable while statics are destroyed at exit.
  static std::recursive_mutex* lock = new std::recursive_mutex();
  return *lock;
}

}  // namespace

const char* CQuilletAccount::StatusName(int status) {
  // 16 gives "Unknown"; 17 and -1 both give "-".
  return status >= 0 && status < static_cast<int>(std::size(kStatusNames)) ? kStatusNames[status] : "-";
}

// The record's own type is overwritten, whatever it held.
CQuilletAccount::CQuilletAccount(CAccountData data) : CAccount(std::move(data)) { m_AccountData.m_nType = CT_QUILLET; }

CQuilletAccount::~CQuilletAccount() { ReleaseClient(); }

void CQuilletAccount::Initialize(ACCOUNT_CALLBACK callback, void* context) {
  CAccount::Initialize(callback, context);
  // A client that is already set survives a repeated call. With an empty cookie no client is made,
  // and RefreshToken answers 7.
  if (!m_AccountData.m_strCookie.IsEmpty() && !GetClient())
    SetClient(std::make_shared<CQuilletClient>(m_AccountData.m_strCookie));
}

ACCOUNT_LOGIN_RESULT CQuilletAccount::Login(CString) { return kNotReady; }

bool CQuilletAccount::HasClient() { return GetClient() != nullptr; }

std::shared_ptr<CQuilletClient> CQuilletAccount::GetClient() const {
  std::lock_guard lock(m_clientLock);
  return m_pClient;
}

void CQuilletAccount::SetClient(std::shared_ptr<CQuilletClient> client) {
  std::lock_guard lock(m_clientLock);
  m_pClient = std::move(client);
}

// Pads with zeros and does not truncate: 255 becomes "0000000000FF", and an id above 48 bits gets
// more than 12 digits.
std::string CQuilletAccount::ManagerKey(std::uint64_t id) { return fmt::format("{:012X}", id); }

CServerManager* CQuilletAccount::CreateServerManager() {
  const std::uint64_t id = ServerManagerIdRegistry::GetInstance().IssueId().second;
  // The constructor leaves no listener behind when it fails.
  return new CQuilletServerManager(this, ManagerKey(id), ServiceTypeMount);
}

ACCOUNT_LOGIN_RESULT CQuilletAccount::RefreshToken() {
  const std::shared_ptr<CQuilletClient> client = GetClient();
  if (!m_bInitialized || !client) {
    if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(u"UI", u"Can't RefreshToken before Initialized!");
    return kNotReady;
  }
  // The request runs without a lock; a release meanwhile leaves this copy
  // alive until the refresh ends.
  const int refreshed = client->RefreshSession();
  if (refreshed == CQuilletClient::kRefreshRefused) return kRefused;
  if (refreshed != CQuilletClient::kRefreshed) return kRefreshFailed;
  // Comes before the cookie is handed out, because it may put the browser identifier in front of
  // the client's header cookie; the listeners below get the cookie read after that.
  if (!UpdateQvbCookie(client->GetCookie())) {
    OrbLogger(u"Login").Error("UpdateQvbCookie returned false.");
    return kRefreshFailed;
  }
  // Held to the end of the function, through the store write and the listener calls, so
  // ReleaseClient cannot drop the account's client in between.
  std::lock_guard refresh(m_refreshLock);
  const CString text = client->GetCookieText();
  // An unchanged cookie spares the store write, but the listeners are still told.
  if (text != m_AccountData.m_strCookie) {
    m_AccountData.m_strCookie = text;
    if (WriteAccountData() != 1) {
      if (OrbCommon::g_logOutputFlags)
        OrbCommon::WriteLog(u"Error", u"(%s) Login Failed - DB Update Failed", u"CQuilletAccount::RefreshToken");
      return kNotReady;
    }
  }
  std::lock_guard lock(m_listenerLock);
  // Runs under m_refreshLock and m_listenerLock, neither of them recursive: a listener must not
  // add or remove listeners or release the client from inside this call.
  for (CQuilletRefreshTokenListener* listener : m_listeners) listener->OnRefreshToken(client->GetCookie());
  return kRefreshed;
}

int CQuilletAccount::Logout(int deleteLoginId, int disconnectedLogout, LogoutParameter*) {
  std::lock_guard guard(LogoutLock());
  CAccountManager* manager = CAccountManager::GetInstance();
  // Copied to locals because the callback may delete the account, after which its members must not
  // be read.
  const ACCOUNT_CALLBACK callback = m_pfnCallback;
  void* const context = m_pCallbackData;
  if (!manager->GetActiveAccount()) {
    // With no active account only the value 1 deletes; a 2 merely logs, whereas further down any
    // non-zero value deletes. The answer is 1 either way.
    if (deleteLoginId == 1) {
      manager->DeleteAccountData(m_AccountData.m_strUniqueKey);
      // The account may be deleted by the event: nothing of it is used after.
      if (callback) callback(ACCOUNT_LOGOUT_AND_DELETE, 0, 0, context);
    } else if (OrbCommon::g_logOutputFlags) {
      OrbCommon::WriteLog(u"UI", u"Already Logout!");
    }
    return 1;
  }
  if (!m_bInitialized) {
    if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(u"UI", u"Can't Logout before Initialized!");
    return 0;
  }
  if (deleteLoginId != 0) {
    manager->DeleteAccountData(m_AccountData.m_strUniqueKey);
    if (callback) callback(ACCOUNT_LOGOUT_AND_DELETE, 0, 0, context);
  } else {
    // The account is still used after this callback, so a handler of these two events must not
    // delete it. The delete branch above touches no member after its callback.
    if (callback) callback(disconnectedLogout ? ACCOUNT_DISCONNECTED_LOGOUT : ACCOUNT_LOGOUT, 0, 0, context);
    ReleaseClient();
  }
  if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(u"UI", u"%s: logouted", u"CQuilletAccount::Logout");
  return 1;
}

void CQuilletAccount::ReleaseClient() {
  if (GetClient()) {
    // No queued job of the main window still uses the client.
    if (MainWindowServices* services = MainWindow::Services()) services->WaitMainJobQueueIdle();
    // Declared outside the locked block, so if this was the last reference the client is destroyed
    // after both locks are released.
    std::shared_ptr<CQuilletClient> gone;
    {
      std::lock_guard refresh(m_refreshLock);
      std::lock_guard lock(m_clientLock);
      gone.swap(m_pClient);
    }
  }
  // Reached without a client too. Clearing the list means a second release, such as the
  // destructor's after a logout, does not tell the same listeners again.
  std::lock_guard lock(m_listenerLock);
  for (CQuilletRefreshTokenListener* listener : m_listeners) listener->OnAccountReleased();
  m_listeners.clear();
}

void CQuilletAccount::AddRefreshTokenListener(CQuilletRefreshTokenListener* listener) {
  std::lock_guard lock(m_listenerLock);
  if (m_listeners.size() >= m_listeners.max_size()) throw std::length_error("list too long");
  m_listeners.push_back(listener);
}

void CQuilletAccount::RemoveRefreshTokenListener(CQuilletRefreshTokenListener* listener) {
  std::lock_guard lock(m_listenerLock);
  std::erase(m_listeners, listener);
}

std::size_t CQuilletAccount::ListenerCount() const {
  std::lock_guard lock(m_listenerLock);
  return m_listeners.size();
}

int CQuilletAccount::WriteAccountData() {
  CAccountManager* manager = CAccountManager::GetInstance();
  // Without a manager the result is 0, which RefreshToken treats as a failed write like any other
  // value but 1.
  return manager ? manager->UpdateAccountData(m_AccountData) : 0;
}

void RegisterQuilletAccountClass() {
  AccountClasses::Register(CT_QUILLET, [](CAccountData data) -> CAccount* {
    return new CQuilletAccount(std::move(data));
  });
}
