/*
 * Hosts the server's login pages and turns what the web view reports into calls on the panel.
 * Clicks on the footer link become a switch-account command, received cookies update the stored
 * login id list, and load errors become state reports. ContinueLogin is the last step of a login:
 * it asks the server for the service permission and only then lets the panel report success.
 */
#include "loginsdk/panel/LoginWebPage.h"

#include <fmt/format.h>

#include "Platform/Debug/Debug.h"
#include "Platform/Gdi.h"
#include "Platform/Window.h"
#include "Platform/Window/Input.h"
#include "loginsdk/FooterLink.h"
#include "loginsdk/LoginApiClient.h"
#include "loginsdk/LoginIdListCookie.h"
#include "loginsdk/SdkConfiguration.h"
#include "loginsdk/TextUtil.h"
#include "loginsdk/panel/LoginPanel.h"
#include "webview/WebViewCore.h"

namespace LoginSDK {

RECT LoginWebPage::FooterRect() const {
  return m_panel && m_panel->GetFooter() ? m_panel->GetFooter()->GetFooterRect() : RECT{};
}

void LoginWebPage::OnPaint(HDC dc) {
  BaseWebPage::OnPaint(dc);
  if (m_panel && m_panel->GetFooter()) m_panel->GetFooter()->Paint(dc);
}

void LoginWebPage::AdjustClientRect(RECT& rect) {
  // Keeps a strip of 57 units, scaled for the panel's window, free at the bottom so that the web
  // view does not cover the footer.
  if (m_panel) rect.bottom -= SdkConfiguration::GetInstance().Scale(m_panel->GetHwnd(), 57);
}

void LoginWebPage::Show(bool visible) {
  BaseWebPage::Show(visible);
  if (visible && m_panel && m_panel->GetFooter()) m_panel->GetFooter()->ClearHover();
}

void LoginWebPage::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  // Posted rather than sent, so the page switch happens after this handler has finished with the
  // message. The message still goes on to the web view and the base class.
  if ((message == WM_SETCURSOR || message == WM_LBUTTONUP) && ClickOnSpot(message, FooterRect()))
    PostMessageW(PanelWindow(), WM_COMMAND, kSwitchAccountCommand, 0);
  if (m_webView) m_webView->HandNativeMessage(message, wParam, lParam);
  BaseWebPage::OnMessage(message, wParam, lParam);
}

void LoginWebPage::OnCookiesSet(const std::u16string& setCookie) {
  if (const auto list = ReadLoginIdList(setCookie)) SdkConfiguration::GetInstance().SetLoginIdList(*list);
}

void LoginWebPage::OnLoadError(int32_t errorClass, const std::u16string& errorText, const std::u16string& url) {
  // Only failures of these four login addresses reach the panel; others just go to the debug
  // output.
  const bool loginPath = url.find(u"/login/device/application") != std::u16string::npos ||
                         url.find(u"/login/snslogin/ribbo") != std::u16string::npos ||
                         url.find(u"/login/snslogin/tavvo") != std::u16string::npos ||
                         url.find(u"/v2/unauthorized-guest") != std::u16string::npos;
  const std::string tail =
      fmt::format("NotifyCode[{}],WebErrorStatuse Code{},URL={}", errorClass, Utf16ToUtf8(errorText), Utf16ToUtf8(url));
  if (!loginPath) {
    OutputDebugStringW(Utf8ToUtf16("Second Web Page Load Error[No process]," + tail).c_str());
    return;
  }
  const std::u16string text = Utf8ToUtf16("[VLoad Error]Second Web Page Load Error," + tail);
  if (!m_panel) return;
  // Classes 2 and 3 count as failures shown on the first page, with types 5 and 15; other classes
  // are a warning of type 5.
  if (errorClass == 2) m_panel->ReportState(0, 5, text);
  else if (errorClass == 3) m_panel->ReportState(0, 15, text);
  else m_panel->ReportState(2, 5, text);
}

void LoginWebPage::OnScriptDialog(bool confirm, const std::u16string& message, bool* result) {
  // Without a panel the answer is false, as if the user had declined.
  const bool ok = m_panel && m_panel->ShowModalMessage(message, confirm);
  if (result) *result = ok;
}

void LoginWebPage::ContinueLogin() {
  bool noPermission = false;
  // Three outcomes: granted finishes the login, refused shows the alert on the first page, and a
  // failed check with noPermission still false does nothing here.
  if (LoginApiClient::GetInstance().CheckServicePermisson(noPermission)) {
    StartStatistics();
    ClearCookies();
    if (m_panel) m_panel->LoginSucceeded(GetCookieText());
  } else if (noPermission && m_panel) {
    m_panel->ShowNoPermission();
  }
}

}  // namespace LoginSDK
