// The messages about the account's base settings, its other devices, the
// sync page, the access policy, the tray's menu, the network and the system
// proxy, and the base-setting requests behind them.
#include <nlohmann/json.hpp>

#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/MainWindowServices.h"
#include "NuExplorer/Accounts/UserServiceInfo.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/ServerManager/ServerManager.h"
#include "NuExplorer/Sync/FolderSyncManager.h"
#include "NuExplorer/ThreadPool/SharedThreadPool.h"
#include "NuExplorer/ThreadPool/ThreadPool.h"
#include "NuExplorer/UIInterfaces/BaseSettingHandler.h"
#include "NuExplorer/UIInterfaces/CAPSettingHandler.h"
#include "NuExplorer/UIInterfaces/ConnectSettingHandler.h"
#include "NuExplorer/UIManager/LogInList.h"
#include "NuExplorer/UIManager/UIManager.h"
#include "OrbCommon/LockObject.h"
#include "OrbNetwork/Proxy.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Text/CodePage.h"

namespace {

// Each message leaves here along the same path: state is read from a handler, the active account
// or the system, converted to UTF-8, wrapped by Envelope and passed to SendToUIProcess. Requests
// go the other way, from a method to the base-setting handler, and some answer with a message when
// the handler reports a result. A handler lookup can give null, and the work that depends on it is
// then skipped. Fetching the device list and signing out the other devices run on the shared
// thread pool, while the remaining work runs on the caller's thread.
std::string Utf8(const CString& text) { return Platform::Utf16ToUtf8(text.View()); }
std::string Utf8(const CStringA& text) { return std::string(text.GetString(), text.GetLength()); }

// The detail is taken by value and moved in, so callers can pass a braced list directly.
// nlohmann::json makes an object of a list whose elements are all pairs starting with a string:
// {{"reason", "x"}} becomes {"reason":"x"}. Passing nullptr gives a JSON null detail.
nlohmann::json Envelope(const char* action, nlohmann::json detail) {
  return nlohmann::json{{"action", action}, {"detail", std::move(detail)}};
}

// Null stands both for no account manager and for a manager without an active account, so callers
// need one test for the two cases.
CAccount* ActiveAccount() {
  CAccountManager* manager = CAccountManager::Existing();
  return manager ? manager->GetActiveAccount() : nullptr;
}

}  // namespace

void CUIManager::InitBaseConfig() {
  auto* base = GetHandler<CBaseSettingHandler>(kBaseSettingHandler);
  if (!base) return;
  // Only name and letter go into the message; freeLetters is here because GetDriveInfo takes three
  // arguments.
  CString name, letter, freeLetters;
  base->GetDriveInfo(name, letter, freeLetters);
  // The key names are what the receiver matches on, so they must keep their exact spelling:
  // IsUserVirtualDrive carries the value of IsUseVirtualDrive().
  SendToUIProcess(Envelope("initBaseConfig", {{"IsAutoLogin", base->IsAutoLogin()},
                                              {"IsAutoStartUp", base->IsAutoStartUp()},
                                              {"IsAutoLogout", base->IsAutoLogout()},
                                              {"IsUserVirtualDrive", base->IsUseVirtualDrive()},
                                              {"DriveName", Utf8(name)},
                                              {"DriveLetter", Utf8(letter)},
                                              {"ShowAutoLogin", base->ShowAutoLogin()}}));
}

// Returns before the list is fetched or sent. The job holds a plain this pointer, so the manager
// must still exist when the pool runs it.
void CUIManager::RequestLogInList() {
  // The handler asks the drive service: not on the caller's thread.
  GetSharedThreadPool().Submit([this] { SendLogInList(); });
}

// Testing for the handler first avoids queueing a job that would find nothing to do. SendLogInList
// tests again because RequestLogInList is also called directly.
void CUIManager::RefreshLogInList() {
  if (GetHandler<CBaseSettingHandler>(kBaseSettingHandler)) RequestLogInList();
}

// Fetches and sends on the calling thread, so go through RequestLogInList unless already on a pool
// thread.
void CUIManager::SendLogInList() {
  auto* base = GetHandler<CBaseSettingHandler>(kBaseSettingHandler);
  if (!base) return;
  const std::vector<LoginInformation> records = base->GetLoginUserList();
  SendToUIProcess(Envelope("getLogInList", LogInListDetail(records, GetLocalIPAddressList())));
}

// Signs out the one device named by clientKey, with the handler's second argument false. The list
// is requested again only when the handler reports success, so a failed attempt sends nothing.
void CUIManager::KickOutOther(const CString& clientKey) {
  auto* base = GetHandler<CBaseSettingHandler>(kBaseSettingHandler);
  if (base && base->KickOutOther(clientKey, false)) RequestLogInList();
}

void CUIManager::SetAutoLogin(bool on) {
  if (auto* base = GetHandler<CBaseSettingHandler>(kBaseSettingHandler)) base->SetAutoLogin(on);
}

void CUIManager::SetAutoStartUp(bool on) {
  auto* base = GetHandler<CBaseSettingHandler>(kBaseSettingHandler);
  if (!base) return;
  // The setting is read back afterwards to learn whether the change took hold. Only a failed
  // switch-on is reported; switching off sends no message whatever the result.
  base->SetAutoStartUp(on);
  // The system refused the start-up entry: the page turns its switch back.
  if (on && !base->IsAutoStartUp())
    SendToUIProcess(Envelope("setSettings", {{"SettingType", "autoStartUp"}, {"Value", false}}));
}

void CUIManager::SetAutoLogout(bool on) {
  auto* base = GetHandler<CBaseSettingHandler>(kBaseSettingHandler);
  if (!base) return;
  base->SetAutoLogout(on);
  // The setting is stored before the job is queued. Switching the option off only stores it and
  // signs nobody out.
  if (on) GetSharedThreadPool().Submit([this] { KickoutExceptMeJob(); });
}

// Uses the handler's other form, an empty key with true, where KickOutOther passes one key with
// false. On success it sends getLogInList with a null detail instead of fetching the records
// again.
void CUIManager::KickoutExceptMeJob() {
  auto* base = GetHandler<CBaseSettingHandler>(kBaseSettingHandler);
  if (base && base->KickOutOther(CString(), true)) SendToUIProcess(Envelope("getLogInList", nullptr));
}

void CUIManager::SetUseVirtualDrive(bool on) {
  if (auto* base = GetHandler<CBaseSettingHandler>(kBaseSettingHandler)) base->SetUseVirtualDrive(on);
}

// Without a handler the answer is false, the same as for a drive that is switched off.
bool CUIManager::IsUseVirtualDrive() {
  auto* base = GetHandler<CBaseSettingHandler>(kBaseSettingHandler);
  return base && base->IsUseVirtualDrive();
}

void CUIManager::UpdateVirtualDrive(const CString& driveName, const CString& driveLetter) {
  auto* base = GetHandler<CBaseSettingHandler>(kBaseSettingHandler);
  if (!base) return;
  // Held for the whole handler call, so a second update arriving on another thread waits until the
  // first has finished.
  OrbCommon::CLockGuard guard(&m_driveUpdateLock);
  base->UpdateVirtualDrive(driveName, driveLetter);
}

// There are two outcomes. With the virtual drive in use the handler opens it and no message is
// sent; otherwise the user-interface program receives the drive letter and has to act on it.
void CUIManager::GoToDriveExplorer() {
  auto* base = GetHandler<CBaseSettingHandler>(kBaseSettingHandler);
  if (!base) return;
  if (base->IsUseVirtualDrive()) {
    base->ExploreDrive();
    return;
  }
  CString name, letter, freeLetters;
  base->GetDriveInfo(name, letter, freeLetters);
  SendToUIProcess(Envelope("goToDriveExplorer", {{"DriveLetter", Utf8(letter)}}));
}

void CUIManager::RefreshSync11Setting(const CStringA& reason) {
  SendToUIProcess(Envelope("refreshSync11Setting", {{"reason", Utf8(reason)}}));
}

// The failure value is not forwarded as it is: the handler turns it into the description that is
// sent.
void CUIManager::SetConditionalAccessPolicy(const CString& failure) {
  auto* policy = GetHandler<CCAPSettingHandler>(kCAPSettingHandler);
  if (!policy) return;
  SendToUIProcess(
      Envelope("setConditionalAccessPolicy", {{"Description", Utf8(policy->GetDescription(failure))}}));
}

void CUIManager::RefreshTraySettingContextMenuResponse() {
  MainWindowServices* services = MainWindow::Services();
  const bool paused = services && services->IsSyncPaused();
  CAccount* account = ActiveAccount();
  const std::string accountId = account ? Utf8(account->m_AccountData.m_strUniqueKey) : std::string();
  // Loaded once into a local, so the null test and the call below use the same pointer even if
  // SetSyncEngine stores another one in between.
  FolderSyncManager* engine = m_syncEngine.load();
  // The tests run left to right, so the engine is asked only when it exists and there is an
  // account id. With no active account the id is empty and HaveActiveSyncFolder is false.
  const bool active = engine && !accountId.empty() && engine->HasEnabledSyncFolder(accountId);
  SendToUIProcess(Envelope("refreshTraySettingContextMenuResponse",
                           {{"HaveActiveSyncFolder", active}, {"IsSyncStop", paused}}));
}

void CUIManager::NotifyNetworkChanged(bool available) {
  SendToUIProcess(Envelope("notifyNetworkChanged", {{"NetworkStatus", available}}));
}

void CUIManager::OnProxyAuthenticateFail() {
  NetworkProxy system;
  OrbNetwork::GetSystemProxy(system.host, system.port);
  // Credentials are looked up only when a system proxy is set. With a blank proxy the notice still
  // goes out, with IsProxyBlank true and the user name and password left as NetworkProxy
  // initialises them.
  if (!system.IsBlank()) {
    if (auto* connect = GetHandler<ConnectSettingHandler>(kConnectSettingHandler)) {
      auto [user, password] = connect->GetSystemProxyAuthInfo();
      system.userName = user;
      system.password = password;
    }
  }
  NotifyProxyAuthenticateFail(system.userName, system.password, system.IsBlank());
}

void CUIManager::NotifyProxyAuthenticateFail(const CStringA& userId, const CStringA& password, bool blank) {
  const nlohmann::json message = Envelope(
      "notifyProxyAuthenticateFail",
      {{"IsProxyBlank", blank}, {"SystemProxyPassword", Utf8(password)}, {"SystemProxyUserId", Utf8(userId)}});
  // Stops at the first successful send. Each failure is followed by a sleep, the last one too, so
  // with 3 attempts and a 500 ms wait an unreachable user-interface program holds the caller for
  // at least 1500 ms. With an attempt count of zero nothing is sent.
  for (int attempt = 0; attempt < m_proxyNoticeAttempts; ++attempt) {
    if (SendToUIProcess(message)) return;
    Sleep(m_proxyNoticeRetryMs);
  }
}

// Sent once, without the retries of NotifyProxyAuthenticateFail, so the caller is not held up by
// sleeps.
void CUIManager::NotifySystemProxySettingChanged(const NetworkProxy& proxy) {
  SendToUIProcess(Envelope("notifySystemProxySettingChanged", {{"IsProxyBlank", proxy.IsBlank()},
                                                               {"SystemProxyPassword", Utf8(proxy.password)},
                                                               {"SystemProxyUserId", Utf8(proxy.userName)}}));
}

void CUIManager::ShowTrayDialog() {
  // These zeros are what the dialog receives when there is no active account, no drive or no
  // server manager; the message is sent in those cases too.
  INT64 freeBytes = 0, totalBytes = 0;
  if (CAccount* account = ActiveAccount()) {
    // The hold lasts only for the size query and ends with this block, before the message is sent.
    CDriveHold drive(account);
    if (drive && drive->m_pServerManager) drive->m_pServerManager->GetVolumeSize(freeBytes, totalBytes, nullptr);
  }
  SendToUIProcess(Envelope("showTrayDialog", {{"FreeBytes", freeBytes},
                                              {"TotalBytes", totalBytes},
                                              {"UsePersonal", UserServiceInfo::GetInstance().UsePrivateFolder()}}));
}
