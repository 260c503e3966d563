// The login panel's flows: normal, automatic, guest, e-mail and external
// logins, the success, the session-deleted path and the logout.
#include "Platform/Window.h"
#include "loginsdk/LanguageResource.h"
#include "loginsdk/LocalFiles.h"
#include "loginsdk/LogMask.h"
#include "loginsdk/LoginAddresses.h"
#include "loginsdk/LoginSDKManager.h"
#include "loginsdk/SdkConfiguration.h"
#include "loginsdk/SdkMessageBox.h"
#include "loginsdk/SsoRedirect.h"
#include "loginsdk/panel/GuestLoginPage.h"
#include "loginsdk/panel/LoginFirstPage.h"
#include "loginsdk/panel/LoginPanel.h"
#include "loginsdk/panel/LoginWebPage.h"
#include "loginsdk/panel/SSOWaitLoginPage.h"

namespace LoginSDK {
namespace {

void Debug(const std::u16string& text) { Lumora::SDKLog(SUNVEY_LOG_DEBUG, text); }

}  // namespace

// Clears what one login leaves behind, so the next one cannot report its mode, id or address to
// the host. m_loginType, the page being shown and the page objects themselves stay; the begin
// methods set the type on their own.
void LoginPanel::ResetPages() {
  m_loginKind = 0;
  m_loginMode.clear();
  m_loginId.clear();
  m_countryCode.clear();
  m_successUrl.clear();
  m_sso = false;
  for (auto& [type, page] : m_pages) page->Reset();
}

// Picks one of three ways from the stored last login. If automatic login is allowed, the stored
// cookie is sent at once; if the last login was by e-mail, the first page goes straight on with
// the stored address; otherwise the first page is only prefilled and waits for the user. The order
// counts, because the first match returns.
void LoginPanel::BeginNormalLogin() {
  Debug(u"Normal Login Begin===========>");
  ResetPages();
  m_loginType = 1;
  LoginFirstPage* first = GetFirstPage();
  LoginWebPage* web = GetLoginWebPage();
  if (!first || !web) {
    SdkMessageBox(u"create panel fail", u"waring");
    return;
  }
  const SdkConfiguration& configuration = SdkConfiguration::GetInstance();
  const LoginParameters p = configuration.Snapshot();
  const std::u16string recentPhone = LanguageResource::GetInstance().GetString("com_login_recent_phone");
  if (CanAutoLogin()) {
    Debug(u"Normal->Auto Login");
    SwitchPage(kFirstPage, u"");
    // This path does not go through LoadEmail, and ResetPages has just emptied these fields. They
    // are refilled from the stored login because LoginSucceeded hands them to the host.
    m_loginMode = p.LastLoginMode;
    m_loginId = p.LastLoginEmail;
    m_countryCode.clear();
    if (m_loginMode == u"phone") {
      m_loginId = p.LastLoginPhoneNumber;
      m_countryCode = p.LastLoginCountryNumber;
      first->SetTipsText(recentPhone);
      first->SetPhoneAccount(p.LastLoginPhoneNumber, p.LastLoginCountryNumber, false);
    } else if (p.LastLoginEmail.size() > 3) {
      // A stored address needs more than three characters to be used: "a@b" has three and is
      // passed over, "a@bc" has four and is shown.
      first->SetAccount(p.LastLoginEmail, false);
    }
    m_successUrl = p.SuccessLoginUrl;
    first->SetKeepLogin(true);
    first->SetLoginType(LoginSDK::GetLoginKind(p.LastLoginMode));
    first->SetTabMode(p.InitialTab);
    // Started last, so the fields and the first page are already filled when the login brings back
    // a result.
    web->LoginWithCookie(p.Cookie);
    return;
  }
  if (IsLastEmailLogin()) {
    Debug(u"Normal->last email login,jump to second page");
    // ResetPages leaves the current page as it was, so after an earlier login another page may
    // still be in front.
    if (m_currentPage != kFirstPage) SwitchPage(kFirstPage, u"");
    first->LoginWithStoredEmail();
    first->SetTabMode(p.InitialTab);
    return;
  }
  SwitchPage(kFirstPage, u"");
  const std::u16string& mode = p.LastLoginMode;
  if (mode == u"phone") {
    Debug(u"Normal->last phone login");
    first->SetTipsText(recentPhone);
    first->SetPhoneAccount(p.LastLoginPhoneNumber, p.LastLoginCountryNumber, true);
  } else if (mode == u"ribboId" || mode == u"tavvoId") {
    // An e-mail address takes precedence; the phone number is a fallback for when no usable
    // address is stored.
    if (p.LastLoginEmail.size() > 3)
      first->SetAccount(p.LastLoginEmail, true);
    else if (p.LastLoginPhoneNumber.size() > 3 && p.LastLoginCountryNumber.size() > 3)
      first->SetPhoneAccount(p.LastLoginPhoneNumber, p.LastLoginCountryNumber, true);
    Debug(u"Normal->last tavvoid/ribboid login");
    first->ShowSocialIdTip(mode);
  } else if (mode == u"email_sso") {
    if (p.LastLoginEmail.size() > 3) first->SetAccount(p.LastLoginEmail, true);
    Debug(u"Normal->last email sso login");
  } else if (mode == u"email_admin_gov") {
    Debug(u"Normal->admin gov Email ");
  }
}

// Loads the guest page before bringing it to the front. Without a guest page it returns early,
// with the earlier login's texts already cleared but m_loginType unchanged.
void LoginPanel::BeginGuestLogin() {
  Debug(u"Guest Login Begin------->");
  ResetPages();
  GuestLoginPage* guest = GetGuestPage();
  if (!guest) return;
  // Type 0 is what makes RecordLoginMode note the login as "Guest" whatever the login kind.
  m_loginType = 0;
  guest->Load(GetGuestLoginUrl(), u"");
  SwitchPage(kGuestPage, u"");
}

// Moves from the first page to the server's login page. The kind chooses the address and is kept
// for RecordLoginMode, which turns 0 into an e-mail mode, 1 into "phone", 2 into "ribboId" and 3
// into "tavvoId".
void LoginPanel::LoadEmail(int32_t kind) {
  LoginFirstPage* first = GetFirstPage();
  LoginWebPage* web = GetLoginWebPage();
  if (!first || !web) return;
  m_loginKind = kind;
  // Without this, a login that follows an abandoned external one would be recorded as "email_sso".
  m_sso = false;
  // Both values must be read before ClearInputTexts below empties the inputs, since the address is
  // built from them.
  m_loginId = first->GetAccount();
  m_countryCode = first->GetCountryCode();
  const std::u16string url = GetLoginUrl(kind, m_loginId, m_countryCode);
  ReportState(1, 0, u"[LoginPanel.loadEmail Success]::loginurl: " + url);
  first->ClearInputTexts();
  // Cookies go first: deleting them after the next step would take the new id list cookie with
  // them. That cookie is set only for kinds 0 and 1, and before the load, so that the first
  // request can carry it.
  web->DeleteAllCookies();
  if (kind == 0 || kind == 1) web->SetLoginIdListCookie(GetLoginPagePath(kind));
  web->Load(url, u"");
  SwitchPage(kLoginWebPage, u"");
}

// Signs the address the host passed and opens it in the login web page. A Refused outcome is
// reported and ends the call; an outcome that is neither Signed nor Refused is reported as well,
// but its address is still loaded. Both log lines mask the key in the address.
void LoginPanel::ExternalWebLogin(const std::u16string& redirect) {
  Debug(u"SSO Login Begin===========>" + MaskSsoKey(redirect));
  const SsoRedirect signed_ = SignSsoRedirect(redirect);
  if (signed_.outcome != SsoRedirect::Outcome::Signed) ReportState(0, 4, u"SSO Parameter Parse Error");
  if (signed_.outcome == SsoRedirect::Outcome::Refused) return;
  Debug(u"SSO Login URL:" + MaskSsoKey(signed_.address));
  if (LoginWebPage* web = GetLoginWebPage()) {
    // Together with login kind 0 this makes RecordLoginMode choose "email_sso" when the department
    // tab is not selected.
    m_sso = true;
    web->Load(signed_.address, u"");
    SwitchPage(kLoginWebPage, u"");
  }
  if (SSOWaitLoginPage* wait = GetSsoWaitPage()) wait->LoadEmptyPage();
}

void LoginPanel::OpenExternalLogin() {
  LoginFirstPage* first = GetFirstPage();
  OpenInBrowser(BuildExternalBrowserLoginUrl(u"/login/device/application", first ? first->GetAccount() : u""));
}

// The browser is opened first, then the local wait page is loaded and shown. That page can ask for
// the browser again through kOpenExternalLoginMessage.
void LoginPanel::OpenExternalLoginAndWait() {
  OpenExternalLogin();
  if (SSOWaitLoginPage* wait = GetSsoWaitPage()) wait->LoadWaitPage();
  SwitchPage(kSsoWaitPage, u"");
}

void LoginPanel::ShowNoPermission() {
  SwitchPage(kFirstPage, u"");
  if (LoginFirstPage* first = GetFirstPage()) first->ShowNoPermissionAlert();
}

// Fixes the mode, id and country code that LoginSucceeded later passes on, so it has to run before
// it. For example, type 1 with kind 0, m_sso set and no department tab gives "email_sso" and an
// empty country code. A kind outside 0 to 3 keeps the earlier mode and stores only the address;
// without a first page nothing is stored.
void LoginPanel::RecordLoginMode(const std::u16string& url) {
  LoginFirstPage* first = GetFirstPage();
  if (!first) return;
  if (m_loginType == 1) {
    switch (m_loginKind) {
      case 0:
        if (first->IsDepartmentTab()) {
          m_loginMode = u"email_admin_gov";
          m_countryCode = first->GetCountryCode();
        } else {
          m_loginMode = m_sso ? u"email_sso" : u"email";
          m_countryCode.clear();
        }
        break;
      case 1:
        m_loginMode = u"phone";
        m_loginId = first->GetAccount();
        m_countryCode = first->GetCountryCode();
        break;
      case 2:
        m_loginMode = u"ribboId";
        m_countryCode.clear();
        break;
      case 3:
        m_loginMode = u"tavvoId";
        m_countryCode.clear();
        break;
      default: break;
    }
  } else if (m_loginType == 0) {
    // Kind 4 lies outside the kinds handled above and marks a guest. No id or country code is set
    // here.
    m_loginKind = 4;
    m_loginMode = u"Guest";
  }
  m_successUrl = url;
}

// Reads the user's keep-login choice, then clears it on the page so that it counts for this login
// only. Without a first page the host is told false.
void LoginPanel::LoginSucceeded(const std::u16string& cookie) {
  bool keepLogin = false;
  if (LoginFirstPage* first = GetFirstPage()) {
    keepLogin = first->GetKeepLogin();
    first->SetKeepLogin(false);
  }
  // Done before the host is told. In the other order, last-login details that the host stores
  // while handling the success would be forgotten again.
  SdkConfiguration::GetInstance().ForgetLastLogin();
  Lumora::LoginSDKManager::GetInstance().OnLoginSuccess(m_successUrl, cookie, m_loginMode, m_loginId, m_countryCode,
                                                        keepLogin);
  m_sso = false;
}

// Only posts messages, so the caller returns before any page changes. A child window informs its
// parent first, then itself.
void LoginPanel::SessionDeleted() {
  if (!m_topLevel && m_parent) PostMessageW(m_parent, kChildSessionDeletedMessage, 0, 0);
  PostMessageW(m_hWnd, kSessionDeletedMessage, 0, 0);
}

// Brings the user back to a login form after the stored session has ended. An e-mail login reopens
// the server page for the account on the first page; other modes prefill the first page. Here a
// usable phone number goes before an e-mail address, unlike the order in BeginNormalLogin.
void LoginPanel::SessionDeletedPath() {
  LoginFirstPage* first = GetFirstPage();
  if (!first || !GetLoginWebPage()) return;
  SdkConfiguration& configuration = SdkConfiguration::GetInstance();
  // Comes before anything is shown, so that a later normal login does not try the ended session
  // again.
  configuration.ClearAutoLogin();
  const std::u16string text = LanguageResource::GetInstance().GetString("alert_session_delete");
  const LoginParameters p = configuration.Snapshot();
  if (IsLastEmailLogin()) {
    if (m_currentPage != kFirstPage) SwitchPage(kFirstPage, u"");
    LoadEmail(0);
    ShowModalMessage(text);
    return;
  }
  first->ShowSocialIdTip(p.LastLoginMode);
  if (p.LastLoginMode == u"phone") {
    Debug(u"Normal->last phone login");
    first->SetTipsText(LanguageResource::GetInstance().GetString("com_login_recent_phone"));
  }
  if (p.LastLoginPhoneNumber.size() > 3 && !p.LastLoginCountryNumber.empty())
    first->SetPhoneAccount(p.LastLoginPhoneNumber, p.LastLoginCountryNumber, true);
  else if (p.LastLoginEmail.size() > 3)
    first->SetAccount(p.LastLoginEmail, true);
  first->ShowSocialIdTip(p.LastLoginMode);
  ShowModalMessage(text);
  first->SetKeepLogin(true);
  SwitchPage(kFirstPage, u"");
}

// Ends the session on the server through the web page and forgets the account locally. Without a
// web page no request is made, but the fields are still cleared and the cookie refresh still
// stops. StopStatistics is the counterpart of the start in LoginWebPage::ContinueLogin.
void LoginPanel::Logout(const std::u16string& cookie) {
  const std::u16string url = SdkConfiguration::GetInstance().GetAuthHost() + u"/logout/mLogout";
  if (LoginWebPage* web = GetLoginWebPage()) {
    web->StopStatistics();
    web->Logout(url, cookie);
  }
  m_loginId.clear();
  m_countryCode.clear();
  m_successUrl.clear();
  m_loginType = 1;
  StopRefresh();
}

}  // namespace LoginSDK
