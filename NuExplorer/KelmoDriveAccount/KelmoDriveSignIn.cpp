// The end of a company-drive sign-in: from the cookie text the login
// component reports to the result the main window receives, through the
// accounts store, the cookie client, the server manager, the automatic
// sign-in and concurrent-login rules, the drive, the push session and the
// login event.
#include <map>
#include <memory>
#include <string>

#include "NuCommon/PlainName.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/AccountMessages.h"
#include "NuExplorer/Accounts/AccountSettingsMap.h"
#include "NuExplorer/Config/DevSwitches.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/KelmoDriveAccount/KelmoDriveAccount.h"
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"
#include "NuExplorer/KelmoDriveAccount/KelmoDriveLoginController.h"
#include "NuExplorer/KelmoDriveAccount/LoginTextParsing.h"
#include "NuExplorer/Accounts/MainWindowServices.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "NuExplorer/Settings/SettingsFacade.h"
#include "NuExplorer/KelmoDriveAccount/UserLoginManager.h"
#include "NuExplorer/Accounts/UserServiceInfo.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Window.h"

namespace {

constexpr std::uint32_t kAuthenticationRefused = 4023;

std::string Utf8(const CString& text) { return Platform::Utf16ToUtf8(text.View()); }

void SetAutoLoginSetting(const CString& loginId, int on) {
  // Does nothing when the account has no settings entry or its settings are not loaded.
  std::shared_ptr<SettingsFacade> settings = AccountSettingsMap::GetInstance().Find(loginId);
  if (settings && settings->manager && settings->manager->m_nLoaded) settings->manager->SetAutoLogin(on);
}

}  // namespace

// Checks the cookie text, keeps it and runs the rest of the sign-in. A text lacking a required
// cookie changes nothing in the account and posts no login result; the dialog is the sole answer.
void CKelmoDriveAccount::HandleLoginCookie(const CString& cookie) {
  const CookieCheckResult check = CheckRequiredCookies(cookie);
  if (!check.ok) {
    // Either button starts the sign-in again.
    m_pLoginController->DoModalMessageDlg(check.key, CString(), true, kMessageDialogNotice);
    return;
  }
  // Kept twice: the member feeds the client, the component and the server logout, while the copy
  // in the record goes to the accounts store with it.
  m_strCookie = cookie;
  m_AccountData.m_strCookie = cookie;
  // These cookies are fresh from the login, so the lifetime refresh is skipped.
  OnKelmoDriveGetCookieComplete(false);
}

bool CKelmoDriveAccount::ReadCookies(const CString& cookie, CString& region) {
  // The views point into the cookie argument, which outlives the map; the region is copied out.
  std::map<std::u16string_view, std::u16string_view> cookies;
  for (std::u16string_view piece : SplitText(cookie.View(), u";")) {
    const std::size_t equals = piece.find(u'=');
    if (piece.empty() || equals == std::u16string_view::npos) continue;
    // The first "=" separates, so a value may contain more of them. emplace keeps the first of two
    // pairs with the same name.
    cookies.emplace(piece.substr(0, equals), piece.substr(equals + 1));
  }
  // False means that not one name=value pair was found. A missing region is no failure and leaves
  // the output as it was.
  if (cookies.empty()) return false;
  if (auto it = cookies.find(u"KELMO_RE_LOC"); it != cookies.end()) region = CString(it->second);
  return true;
}

// Ends the sign-in with one posted result whichever way it goes. The result starts as a cookie
// failure and is replaced only when the cookies were readable and, if asked for, their lifetime
// was extended.
void CKelmoDriveAccount::OnKelmoDriveGetCookieComplete(bool extendLifetime) {
  const CString& mode = m_AccountData.m_strLoginMode;
  if (mode != u"ribboId" && mode != u"tavvoId") m_pLoginController->Component().setEmail(m_AccountData.m_strEmail);
  CString region;
  const bool read = ReadCookies(m_strCookie, region);
  ACCOUNT_LOGIN_RESULT result = LOGIN_RESULT_COOKIE_FAILED;
  bool completed = false;
  if (read) {
    bool extended = true;
    if (extendLifetime) {
      CKelmoDriveClient client;
      client.SetCookie(Utf8(m_strCookie));
      client.SetRegion(region);
      extended = false;
      for (int attempt = 0; attempt < kRefreshAttempts && !extended; ++attempt) {
        bool networkFailure = false;
        extended = client.RefreshCookie(&networkFailure);
        // Only a network failure is worth another attempt; a success or a refusal by the server
        // leaves the loop at once.
        if (!networkFailure) break;
      }
    }
    if (extended) {
      result = CompleteLogin();
      completed = true;
    }
    // Sent before the result is posted, so the window has handled the show request first. A
    // sign-in stopped because automatic login is disabled does not bring the window up.
    if (completed && result != LOGIN_RESULT_AUTO_LOGIN_DISABLED)
      SendMessageW(m_pLoginController->ListenWindow(), UM_LOGIN_CONTROLLER, kLoginShowWindow, 0);
  }
  m_pLoginController->PostLoginResult(result, this);
  // There may be no client, for example when the cookies were unreadable. The loaded shared
  // pointer keeps the object alive here even if the member is replaced meanwhile.
  if (std::shared_ptr<CKelmoDriveClient> client = m_pClient.load()) client->SetRegion(region);
  // Also runs after a login that succeeded by hand: the flag is cleared and stored, so the record
  // no longer asks for automatic sign-in.
  if (completed && !UserServiceInfo::GetInstance().FunctionF056()) {
    OrbLogger(u"KelmoDriveLogin").Warn("Auto-Login disabled by admin");
    m_AccountData.m_bAutoLogin = 0;
    // A record refused for its login id stays out of the store.
    if (NuUtility::IsPlainName(m_AccountData.m_strLoginId.View()))
      CAccountManager::GetInstance()->UpdateAccountData(m_AccountData);
  }
}

// The steps go from cheap to binding: duplicate check, store, client, server manager, sign-in
// rules, and last the drive. Each early return names its own result, and those after the server
// manager exists delete it first, since no drive owns it yet.
ACCOUNT_LOGIN_RESULT CKelmoDriveAccount::CompleteLogin() {
  CAccountManager* manager = CAccountManager::GetInstance();
  {
    // Held for the comparison alone, so the server calls below do not block other users of the
    // account manager.
    auto lock = manager->Lock();
    CAccount* active = manager->GetActiveAccount();
    if (active && active->m_AccountData.m_strUniqueKey == m_AccountData.m_strUniqueKey)
      return LOGIN_RESULT_ALREADY_ACTIVE;
  }
  if (!_UpdateKelmoDriveAccountDB()) return LOGIN_RESULT_INTERNAL_ERROR;
  m_pClient.store(std::make_shared<CKelmoDriveClient>());
  m_pClient.load()->SetCookie(Utf8(m_strCookie));
  m_pLoginController->Component().runRefreshCookie(m_strCookie.GetString());

  CServerManager* created = CreateServerManager();
  // A null server manager is explained by the last server error: a refused authentication has its
  // own result, and any other cause is reported as a general failure.
  if (!created)
    return GetServerLastError() == kAuthenticationRefused ? LOGIN_RESULT_AUTH_FAILED
                                                          : LOGIN_RESULT_SERVER_MANAGER_FAILED;
  auto* serverManager = static_cast<KelmoDriveServerManager*>(created);
  // Concerns automatic sign-ins only; with the flag off, the login goes on although the
  // administrator has disabled the automatic kind.
  if (m_AccountData.m_bAutoLogin && !UserServiceInfo::GetInstance().FunctionF056()) {
    // The setting is switched off as well as the sign-in refused, so the two do not disagree.
    SetAutoLoginSetting(m_AccountData.m_strLoginId, 0);
    delete serverManager;
    return LOGIN_RESULT_AUTO_LOGIN_DISABLED;
  }
  if (!UserLoginManager::CheckConcurrentUserLogin(serverManager, this)) {
    delete serverManager;
    return LOGIN_RESULT_CONCURRENT_LIMIT;
  }
  // From here on the drive owns the server manager.
  auto* drive = new CDrive(serverManager);
  drive->m_pAccount = this;
  drive->m_dwDriveKind = GetCloudDriveKind(m_AccountData.m_nType);
  drive->InitializeRootNode();
  {
    // The drive is published once its account, kind and root node are set, so a thread taking this
    // lock does not find a half-built one.
    OrbCommon::CLockGuard guard(&m_DriveLock);
    m_pDrive = drive;
  }
  if (DevSwitches.notice && m_pNotify) m_pNotify->Connect(m_AccountData);
  // Raised after m_pDrive is set, so a handler of the login event can already use the drive.
  if (m_pfnCallback) m_pfnCallback(ACCOUNT_LOGIN, 0, 0, m_pCallbackData);
  if (MainWindowServices* services = MainWindow::Services()) services->StartUpdateNoticeWork();
  return LOGIN_RESULT_SUCCESS;
}

bool CKelmoDriveAccount::_UpdateKelmoDriveAccountDB() {
  // The login id names the account's folder: anything but a plain name
  // would name another folder.
  if (!NuUtility::IsPlainName(m_AccountData.m_strLoginId.View())) {
    OrbLogger(u"KelmoDriveLogin").Error("Login Failed - User id is no plain name");
    return false;
  }
  CAccountManager* manager = CAccountManager::GetInstance();
  // The account was stored under another user: with "U100" stored and "U200" signing in, the data
  // of U100 is deleted before U200 is written, so one account object does not leave two records.
  if (!m_strStoredLoginId.IsEmpty() && m_strStoredLoginId != m_AccountData.m_strLoginId) {
    const int deleted = manager->DeleteAccountData(m_strStoredLoginId);
    m_strStoredLoginId = m_AccountData.m_strLoginId;
    if (!deleted) {
      OrbLogger(u"KelmoDriveLogin").Error("Login Failed - Delete account from DB failed");
      return false;
    }
  }
  bool existed = false;
  if (manager->UpdateAccountData(m_AccountData, &existed)) return true;
  OrbLogger(u"KelmoDriveLogin").Error("Login Failed - Update account into DB failed");
  return false;
}
