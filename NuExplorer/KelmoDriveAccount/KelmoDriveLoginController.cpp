/*
 * Feeds the login component its network, application, callback and last-login data, and links it
 * to the window and account of the current sign-in. The single instance makes the first three
 * calls and begins the login instance when it is created; callbacks and last-login data are given
 * again at each login. Component calls go through a replaceable table of functions. The listen
 * window and the account are shared between threads under one lock, while results and dialogs
 * travel to the listen window as posted messages.
 */
#include "NuExplorer/KelmoDriveAccount/KelmoDriveLoginController.h"

#include <atomic>
#include <string>

#include "NuCommon/KelmoDriveServerMode.h"
#include "NuCommon/ProductFolders.h"
#include "NuExplorer/Accounts/AccountMessages.h"
#include "NuExplorer/Accounts/AccountSettingsMap.h"
#include "NuExplorer/Accounts/ConditionalAccessPolicy.h"
#include "NuExplorer/KelmoDrive/KelmoDriveDataProvider.h"
#include "NuExplorer/KelmoDriveAccount/KelmoDriveAccount.h"
#include "NuExplorer/KelmoDriveAccount/KelmoDriveLoginCallback.h"
#include "NuCommon/LocalizedRootNames.h"
#include "NuExplorer/Settings/SettingsFacade.h"
#include "NuExplorer/Accounts/UIProgramBridge.h"
#include "OrbCommon/DeviceIdentity.h"
#include "OrbCommon/JsonUtil.h"
#include "OrbLog/OrbLog.h"
#include "Platform/MFC/Wnd.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Window.h"
#include "loginsdk/panel/LoginSdkApi.h"

namespace {

// Filled by position, so the order here must match the members of LoginComponentCalls.
const LoginComponentCalls kComponent{&initNetInfo,        &initAppInfo,       &initEventCallbackBase,
                                     &initLastLoginInfo,  &beginLoginInstance, &runRefreshCookie,
                                     &setEmail,           &releaseWebControl, &getLoginPannelHwnd};

std::atomic<const LoginComponentCalls*> g_component{&kComponent};

CString FromUtf8(const std::string& text) { return CString(Platform::Utf8ToUtf16(text).c_str()); }

}  // namespace

namespace KelmoDriveLoginControllerDetails {
// Null brings back the real component. Only the pointer is kept, so a table passed in must live as
// long as it is in use.
void SetComponent(const LoginComponentCalls* calls) { g_component.store(calls ? calls : &kComponent); }
}  // namespace KelmoDriveLoginControllerDetails

KelmoDriveLoginController& KelmoDriveLoginController::GetInstance() {
  // Allocated once and not deleted, so the controller stays usable for threads that still run
  // while the process ends.
  static KelmoDriveLoginController* controller = new KelmoDriveLoginController();
  return *controller;
}

// Runs while GetInstance is still initialising its static, so nothing called from here may call
// GetInstance. The callback table is fine, as it only takes addresses of functions.
KelmoDriveLoginController::KelmoDriveLoginController() {
  // The network record must reach the component before the application record.
  InitNetInfo();
  InitAppInfo();
  InitEventCallback();
  Component().beginLoginInstance(1);
}

const LoginComponentCalls& KelmoDriveLoginController::Component() const { return *g_component.load(); }

// The codes do not follow the order of the ids: 1041 gives 4 and 2052 gives 2. An id not listed
// gives 0.
int32_t KelmoDriveLoginController::LanguageCode(int languageId) {
  switch (languageId) {
    case 1042: return 1;
    case 1041: return 4;
    case 2052: return 2;
    case 1028: return 3;
    default: return 0;
  }
}

// Family 0 gives 1 and family 1 gives 2, but 2 is not listed and gives 0, like any unknown value.
int32_t KelmoDriveLoginController::ServiceCode(int serviceFamily) {
  switch (serviceFamily) {
    case 1: return 2;
    case 0: return 1;
    case 3: return 4;
    default: return 0;
  }
}

// A mode not listed gives 2, not 0, so a newly added test mode needs its own case here.
int32_t KelmoDriveLoginController::EnvironmentCode(int serverMode) {
  switch (serverMode) {
    case NuUtility::Stage: return 1;
    case NuUtility::Alpha:
    case NuUtility::Dev: return 0;
    default: return 2;
  }
}

void KelmoDriveLoginController::InitNetInfo() {
  SettingsFacade& settings = OrbSettingsMgr::GetGlobalSettings();
  OrbSettingsMgr::KelmoDriveSettingManager* manager = settings.manager.get();
  // The component is told about a proxy only when the settings are loaded and one of the two proxy
  // switches is on; otherwise initNetInfo is not called at all.
  if (!manager || !manager->m_nLoaded || (!manager->m_nUseSystemProxy && !manager->m_nUseProxy)) return;
  const NetworkProxy proxy = manager->GetProxyInfo().ToNetworkProxy();
  if (proxy.host.IsEmpty() || proxy.port.IsEmpty()) return;
  // These copies own the characters that the record's raw pointers refer to, so they must outlive
  // the initNetInfo call.
  const CString host(proxy.host), port(proxy.port), user(proxy.userName), password(proxy.password);
  NetInfo info{};
  // Kind 0 sets the HTTP flag and kind 1 the SOCKS5 flag; another kind leaves both false although
  // host and port are still passed.
  info.bUseHttpProxy = proxy.kind == 0;
  info.bUseSocks5Proxy = proxy.kind == 1;
  info.strHost = host.GetString();
  info.strPort = port.GetString();
  info.strUserName = user.GetString();
  info.strPassword = password.GetString();
  info.iNetTimeOut = 6;
  info.iNetConnectTimeOut = 5;
  Component().initNetInfo(&info);
}

void KelmoDriveLoginController::InitAppInfo() {
  const NuUtility::KelmoDriveServerMode& mode = NuUtility::KelmoDriveServerMode::GetInstance();
  // Each text is kept in a local until initAppInfo returns, because the record below holds only
  // pointers. Taking a pointer straight from a temporary would leave it dangling.
  const CString deviceId = OrbCommon::GetPCUniqueID(false);
  const CString mac = FromUtf8(KelmoDriveDataProvider::GetActiveMACAddress());
  const CString version = NuUtility::GetInstalledVersion();
  const CString userAgent = FromUtf8(GetEditionUserAgent());
  const CString timeZone = FromUtf8(KelmoDriveDataProvider::GetIANATimezoneID());
  const std::u16string icon = GetAppIconPath();
  const std::u16string userData = GetLoginUserDataFolder();
  const CString appName = UIProgram::LocalString("IDS_APP_NAME");

  InitBaseInfo info{};
  info.language = LanguageCode(GetUILanguageId());
  info.ServiceName = ServiceCode(mode.service.serviceId);
  info.ServiceMode = EnvironmentCode(mode.modePrefixes.mode);
  info.ServiceCode = u"drive_client";
  info.DeviceId = deviceId.GetString();
  info.MacAddress = mac.GetString();
  info.AppVersion = version.GetString();
  info.UserAgent = userAgent.GetString();
  info.timeZone = timeZone.GetString();
  info.ChildWindow = false;
  info.hParentWnd = nullptr;
  info.ShowDevTools = false;
  info.IconPath = icon.c_str();
  info.UserDataFolder = userData.c_str();
  info.WriteLogSelf = false;
  info.UseSysDpi = false;
  info.InPrivate = false;
  info.DpiScale = OrbCommon::GetDpiScale(1.0f);
  info.uButtonColor = 812256;
  info.bShowTitle = true;
  info.WindowTitle = appName.GetString();
  info.IsLayerStyle = false;
  info.ShowKeepLogin = true;
  info.ShowTerms = true;
  info.PopupStyle = 0;
  Component().initAppInfo(&info);
}

void KelmoDriveLoginController::InitEventCallback() {
  const EventCallbackBase table = KelmoDriveLoginCallback::Table();
  Component().initEventCallbackBase(&table);
}

// Without an account, or with a record that has no login mode, the component gets empty texts and
// no auto login, which also replaces what an earlier account had set.
void KelmoDriveLoginController::InitLastLoginInfo() {
  CString email, phone, country, mode, cookie, url, loginId, domainId;
  bool autoLogin = false;
  if (CKelmoDriveAccount* account = GetAccount()) {
    CAccountData& record = account->m_AccountData;
    if (!record.m_strLoginMode.IsEmpty()) {
      mode = record.m_strLoginMode;
      // Only the field that fits the mode is filled in: "phone" gives number and country, the two
      // e-mail modes the address. Any other mode leaves these empty but still passes the login id
      // and domain.
      if (mode == u"phone") {
        phone = record.m_strPhoneNumber;
        country = record.m_strCountryCode;
      } else if (mode == u"email" || mode == u"email_sso") {
        email = record.m_strEmail;
      }
      loginId = record.m_strLoginId;
      domainId = record.m_strDomainId;
      std::shared_ptr<SettingsFacade> settings = AccountSettingsMap::GetInstance().Find(record.m_strLoginId);
      const bool autoLoginOn = settings && settings->manager && settings->manager->m_nLoaded &&
                               settings->manager->m_nAutoLogin;
      // All three must hold: the loaded setting is on, a cookie is stored and access is allowed.
      // With the setting on but an empty cookie, the user has to sign in by hand.
      autoLogin = autoLoginOn && !record.m_strCookie.IsEmpty() && CConditionalAccessPolicy::IsAccessible();
      record.m_bAutoLogin = autoLogin ? 1 : 0;
      // The cookie and its address are handed over only for an auto login; otherwise both stay
      // empty.
      if (autoLogin) {
        cookie = record.m_strCookie;
        url = record.m_strSuccessLoginUrl;
      }
    }
  }
  const CString empty;
  LastSuccessInfo info{};
  info.LastLoginEmail = email.GetString();
  info.LastLoginPhoneNumber = phone.GetString();
  info.LastLoginCountryNumber = country.GetString();
  info.LastLoginMode = mode.GetString();
  info.KelmoLoginIDList = empty.GetString();
  info.IsAutoLogin = autoLogin;
  info.Reserved = false;
  info.SuccessLoginUrl = url.GetString();
  info.Cookie = cookie.GetString();
  info.userIdNo = loginId.GetString();
  info.domainID = domainId.GetString();
  Component().initLastLoginInfo(&info);
}

bool KelmoDriveLoginController::PostLoginResult(int result, CKelmoDriveAccount* account) {
  // The record is on the heap because the message is handled after this method returns. Once
  // posted it belongs to the receiver; if posting fails it is deleted here and the caller gets
  // false.
  auto* record = new LoginResultRecord{result, account};
  if (!PostMessageW(ListenWindow(), UM_LOGIN_CONTROLLER, kLoginResult, reinterpret_cast<LPARAM>(record))) {
    delete record;
    return false;
  }
  return true;
}

// Everything is posted, so the method returns before the dialog is shown and can be called from
// the component's threads. Posted messages keep their order: the page switch and the window come
// before the dialog.
void KelmoDriveLoginController::DoModalMessageDlg(const CString& title, const CString& content, bool restartLogin,
                                                  MessageDialogType type) {
  const HWND listen = ListenWindow();
  if (!listen) {
    OrbLogger(u"Login").Warn("Listen window is unavailable");
    return;
  }
  const HWND login = Component().getLoginPannelHwnd();
  // A missing login window is only logged; the dialog is then requested with a null owner.
  if (!login) OrbLogger(u"Login").Warn("Login window is unavailable");
  PostMessageW(listen, UM_LOGIN_CONTROLLER, kLoginPageSwitch, 0);
  PostMessageW(listen, UM_LOGIN_CONTROLLER, kLoginShowWindow, 1);
  auto* request = new MessageDlgRequest;
  if (restartLogin) {
    // The handle is captured by value, since the buttons are pressed after this method has ended.
    // OK and Cancel both start the sign-in again.
    auto restart = [listen] { PostMessageW(listen, UM_START_SIGN_IN, 0, 0); };
    request->onOk = restart;
    request->onCancel = restart;
  } else {
    PostMessageW(listen, UM_LOGIN_CONTROLLER, kLoginClearEmail, 0);
  }
  request->type = type;
  request->style = 2;
  request->modal = true;
  request->owner = login;
  request->title = title;
  request->content = content;
  // The request passes to the receiver with the message and is deleted here only when posting
  // fails.
  if (!PostMessageW(listen, UM_MESSAGE_DIALOG, reinterpret_cast<WPARAM>(request), 0)) delete request;
}

void KelmoDriveLoginController::SetListenWindow(CWnd* window) {
  std::lock_guard lock(m_lock);
  m_pListenWnd = window;
}

HWND KelmoDriveLoginController::ListenWindow() {
  std::lock_guard lock(m_lock);
  // The handle is read under the lock, so once SetListenWindow(nullptr) returns, no thread is
  // still reading the old window object through this method.
  return m_pListenWnd ? m_pListenWnd->GetSafeHwnd() : nullptr;
}

void KelmoDriveLoginController::SetAccount(CKelmoDriveAccount* account) {
  std::lock_guard lock(m_lock);
  m_pAccount = account;
}

// The lock ends with the return. Callers keep the pointer in a local and test that for null rather
// than asking twice.
CKelmoDriveAccount* KelmoDriveLoginController::GetAccount() {
  std::lock_guard lock(m_lock);
  return m_pAccount;
}

void KelmoDriveLoginController::ForgetAccount(CKelmoDriveAccount* account) {
  std::lock_guard lock(m_lock);
  // Compared first, so that an older account being destroyed does not clear a newer one that has
  // since been set.
  if (m_pAccount == account) m_pAccount = nullptr;
}
