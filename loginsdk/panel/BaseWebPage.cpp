/*
 * Drives a login or logout through the web view by judging the address of each finished load. A
 * success page leads from OnLoadEnd to a cookie read, whose result comes back through the handler
 * to StoreCookies; a posted message then brings OnMessage to ContinueLogin. m_origin says which
 * server may end the process, and m_loginStatus lets one success page count for each Load.
 */
#include "loginsdk/panel/BaseWebPage.h"

#include "Platform/Gdi.h"
#include "Platform/Window.h"
#include "Platform/Window/Input.h"
#include "loginsdk/LogMask.h"
#include "loginsdk/LoginApiClient.h"
#include "loginsdk/LoginIdListCookie.h"
#include "loginsdk/LoginSDKManager.h"
#include "loginsdk/PageOrigin.h"
#include "loginsdk/SdkConfiguration.h"
#include "loginsdk/SdkSettings.h"
#include "loginsdk/SdkUrl.h"
#include "loginsdk/StatisticsLogSendThread.h"
#include "loginsdk/panel/LoginPanel.h"
#include "webview/IWebViewHandler.h"
#include "webview/WebViewCore.h"

namespace LoginSDK {

// Passes web view events to the page through a plain pointer. The handler is shared and does not
// own the page, so the page must call Detach before it goes; events that arrive later then do
// nothing.
class BaseWebViewHandler : public PageViewHandler {
 public:
  explicit BaseWebViewHandler(BaseWebPage* page) : m_page(page) {}
  void Detach() override { m_page = nullptr; }

  void OnCookieGetCompleted(std::u16string cookie) override {
    if (m_page) m_page->StoreCookies(cookie);
  }
  void OnLoadEnd(std::u16string url, int32_t code) override {
    if (m_page) m_page->OnLoadEnd(url, code);
  }
  void OnLoadError(int32_t code, std::u16string text, std::u16string url) override {
    if (m_page) m_page->OnLoadError(code, text, url);
  }
  // The first argument tells an alert (false) from a confirm (true). The base page's
  // OnScriptDialog is empty, so result keeps its incoming value unless a subclass sets it.
  void OnJSAlert(std::u16string, std::u16string message, bool& result) override {
    if (m_page) m_page->OnScriptDialog(false, message, &result);
  }
  void OnJSConfirm(std::u16string, std::u16string message, bool& result) override {
    if (m_page) m_page->OnScriptDialog(true, message, &result);
  }
  void OnOnWebCookiesSet(std::u16string text) override {
    if (m_page) m_page->OnCookiesSet(text);
  }

 private:
  BaseWebPage* m_page;
};

namespace {

bool Has(const std::u16string& text, const char16_t* part) { return text.find(part) != std::u16string::npos; }

}  // namespace

BaseWebPage::BaseWebPage(LoginPanel* panel) : FramePage(panel) { m_folder = u"WebInputPage\\"; }

BaseWebPage::~BaseWebPage() { StopStatistics(); }

// Gives a handler each time, which EnsureWebView needs to make a view; the methods here use
// m_webView after that call without a test, so an override must not return null.
std::shared_ptr<PageViewHandler> BaseWebPage::MakeHandler() { return std::make_shared<BaseWebViewHandler>(this); }

void BaseWebPage::OnSize() {
  UpdatePageRect();
  EnsureWebView();
  m_webView->PutBoundsWebView(m_pageRect);
}

bool BaseWebPage::ClickOnSpot(UINT message, const RECT& spot) {
  POINT point{};
  // WM_SETCURSOR carries no position, so both messages are judged by where the cursor is now.
  GetCursorPos(&point);
  ScreenToClient(PanelWindow(), &point);
  const bool inside = PtInRect(&spot, point) != FALSE;
  if (message == WM_LBUTTONUP) return inside;
  if (inside) {
    SetClassLongPtrW(PanelWindow(), GCLP_HCURSOR, reinterpret_cast<LONG_PTR>(LoadCursorW(nullptr, IDC_HAND)));
    // Remembers that the hand was set here, so leaving the spot restores the arrow once and not on
    // each later move outside.
    m_handCursor = true;
  } else if (m_handCursor) {
    SetClassLongPtrW(PanelWindow(), GCLP_HCURSOR, reinterpret_cast<LONG_PTR>(LoadCursorW(nullptr, IDC_ARROW)));
    m_handCursor = false;
  }
  return false;
}

void BaseWebPage::ClearCookies() {
  // Makes no web view just to clear it, unlike DeleteAllCookies.
  if (m_webView) m_webView->DeleteCookie();
  m_origin.clear();
}

void BaseWebPage::Load(const std::u16string& url, const std::u16string& headers) {
  // The origin and the status are set before the load starts, because OnLoadEnd judges the new
  // page by them.
  m_origin = OriginOf(url);
  m_loginStatus = false;
  EnsureWebView();
  m_webView->LoadUrl(url, headers);
}

void BaseWebPage::LoginWithCookie(const std::u16string& cookie) {
  if (LoginApiClient::GetInstance().CheckCookieValid(cookie)) {
    if (m_panel) m_panel->SwitchPage(kLoginWebPage, u"");
    StoreCookies(cookie);
  } else if (m_panel) {
    m_panel->SessionDeleted();
  }
}

void BaseWebPage::SetLoginIdListCookie(const std::u16string& url) {
  const auto cookie = LoginIdListCookieText(SdkConfiguration::GetInstance().Snapshot().KelmoLoginIDList);
  // Without a cookie text the web view's present cookies stay as well.
  if (!cookie) return;
  EnsureWebView();
  // Deleting comes first; the other way round it would remove the new cookie too.
  m_webView->DeleteCookie();
  m_webView->SetCookie(*cookie, url, SdkConfiguration::GetInstance().GetServiceDomain(), true);
}

void BaseWebPage::Logout(const std::u16string& logoutUrl, const std::u16string& cookie) {
  EnsureWebView();
  // Set before the load so that the logout request can carry the cookie.
  m_webView->SetCookie(cookie, u"/logout/mLogout", SdkConfiguration::GetInstance().GetServiceDomain(), true);
  // The logout page's own end counts only on its origin.
  m_origin = OriginOf(logoutUrl);
  m_webView->LoadUrl(logoutUrl, u"");
}

void BaseWebPage::DeleteAllCookies() {
  EnsureWebView();
  m_webView->DeleteCookie();
  m_origin.clear();
}

void BaseWebPage::StopStatistics() {
  if (!m_statistics) return;
  // The running thread holds a reference to its own object, so dropping m_statistics alone would
  // not end it.
  m_statistics->Stop();
  m_statistics.reset();
}

void BaseWebPage::StartStatistics() {
  StopStatistics();
  m_statistics = std::make_shared<StatisticsLogSendThread>(PanelWindow());
  // Must come before Start, since the thread copies the cookie once at its beginning.
  m_statistics->SetCookie(m_cookie);
  m_statistics->Start();
}

void BaseWebPage::StoreCookies(const std::u16string& cookie) {
  if (!m_panel) return;
  m_cookie = cookie;
  // The message carries no data, so the cookie is stored first. Posting lets the web view's
  // callback return before ContinueLogin clears that view's cookies.
  PostMessageW(PanelWindow(), kCookiesInMessage, 0, 0);
}

void BaseWebPage::ContinueLogin() {
  // Clears the web view's cookies and the origin; m_cookie stays and is what the panel receives.
  ClearCookies();
  if (m_panel) m_panel->LoginSucceeded(m_cookie);
}

void BaseWebPage::OnLoadEnd(const std::u16string& url, int32_t) {
  if (!m_panel) return;
  m_panel->ReportState(1, 0, u"[CBrowserClient::OnLoadEnd]url: L" + MaskLogText(url));
  SdkUrl parts = SdkUrl::Parse(url);
  const SdkSettings settings(SdkConfiguration::GetInstance().GetUserDataFolder());
  const std::u16string authorize = settings.Get(u"Pages", u"SocialAuthorizePage");
  const std::u16string socialLogin = settings.Get(u"Pages", u"SocialLoginPage");
  // An unset page name is skipped because an empty text is found in any address. This test stands
  // ahead of the origin check, so a social login page on another server still grows the window.
  if ((!authorize.empty() && Has(url, authorize.c_str())) || (!socialLogin.empty() && Has(url, socialLogin.c_str())))
    PostMessageW(PanelWindow(), kGrowWindowMessage, 1, 0);
  // Only the server the page was loaded from may end a login or a logout.
  if (!IsOnOrigin(url, m_origin)) return;
  const std::u16string& path = parts.path;
  // Tested before m_loginStatus, which is still true after a login on this page and would
  // otherwise hide the end of the logout.
  if (Has(path, u"logout/mSuccess") || Has(path, u"logout/mFail")) {
    PostMessageW(PanelWindow(), kLogoutFinishedMessage, 0, 0);
    return;
  }
  if (Has(path, u"ssotest/login")) m_panel->SetSsoFlag(true);
  // The exchange sets the colour and returns the old one, so the caption is repainted only on a
  // change. The tests before it leave the colour alone for other services and for a panel that is
  // not top level.
  if (Has(path, u"login/device/application") && SdkConfiguration::GetInstance().Snapshot().ServiceName == 0 &&
      m_panel->IsTopLevel() && CustomWindow::s_captionBackground.exchange(0x00F8F5F5) != 0x00F8F5F5 &&
      m_panel->GetCaptionBar()) {
    const RECT caption = m_panel->GetCaptionBar()->GetCaptionRect();
    InvalidateRect(PanelWindow(), &caption, FALSE);
  }
  // Later loads are only reported until Load resets the status.
  if (m_loginStatus) {
    m_panel->ReportState(1, 0, u"Login status is True when load URL:" + url);
    return;
  }
  if (Has(path, u"data:text/html,chromewebdata") || Has(path, u"mFail")) {
    m_panel->ReportState(2, 0, u"[CBrowserClient::OnLoadEnd] mFail or chromewebdata");
    return;
  }
  // A path that holds both mLogin and mSuccess does not count as a success.
  if (Has(path, u"mLogin")) return;
  if (!Has(path, u"mSuccess")) return;
  m_loginStatus = true;
  parts.ParseQuery();
  SdkConfiguration& configuration = SdkConfiguration::GetInstance();
  // An empty or absent parameter leaves the earlier value in place.
  if (const std::u16string email = parts.GetParam(u"email"); !email.empty()) m_panel->SetLoginId(email);
  if (const std::u16string domainId = parts.GetParam(u"domainId"); !domainId.empty())
    configuration.SetDomainId(domainId);
  if (const std::u16string userIdNo = parts.GetParam(u"userIdNo"); !userIdNo.empty())
    configuration.SetUserIdNo(userIdNo);
  m_panel->RecordLoginMode(url);
  // Asked for last, once the login id and the configuration are filled in, because the arriving
  // cookies go on to end the login.
  m_webView->VisitCookie(m_origin, 1);
}

void BaseWebPage::OnMessage(UINT message, WPARAM, LPARAM) {
  if (message == kCookiesInMessage) {
    ContinueLogin();
  } else if (message == kLogoutFinishedMessage) {
    Lumora::LoginSDKManager::GetInstance().OnLogout();
    ClearCookies();
  }
}

}  // namespace LoginSDK
