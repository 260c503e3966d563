/*
 * Shows the local page displayed while the user logs in through the system browser, and listens to
 * its buttons. The script's messages pass from the web view through SSOWebPageHandler to
 * OnWebMessage, which checks their source and posts the matching request to the panel window.
 */
#include "loginsdk/panel/SSOWaitLoginPage.h"

#include <json/value.h>

#include "Platform/Window.h"
#include "webview/JsonText.h"
#include "loginsdk/LogMask.h"
#include "loginsdk/LoginAddresses.h"
#include "loginsdk/LoginSDKManager.h"
#include "loginsdk/PageOrigin.h"
#include "loginsdk/SdkConfiguration.h"
#include "loginsdk/TextUtil.h"
#include "loginsdk/panel/LoginPanel.h"
#include "webview/IWebViewHandler.h"
#include "webview/WebViewCore.h"

namespace LoginSDK {

class SSOWebPageHandler : public PageViewHandler {
 public:
  explicit SSOWebPageHandler(SSOWaitLoginPage* page) : m_page(page) {}
  // The handler is shared and may outlive the page, so its plain pointer is cleared and later
  // messages are dropped.
  void Detach() override { m_page = nullptr; }
  void OnWebMessageReceived(std::u16string url, std::u16string message) override {
    if (m_page) m_page->OnWebMessage(url, message);
  }

 private:
  SSOWaitLoginPage* m_page;
};

std::shared_ptr<PageViewHandler> SSOWaitLoginPage::MakeHandler() { return std::make_shared<SSOWebPageHandler>(this); }

void SSOWaitLoginPage::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (m_webView) m_webView->HandNativeMessage(message, wParam, lParam);
}

void SSOWaitLoginPage::LoadWaitPage() {
  // Must come first, as the web view is used without a null check.
  EnsureWebView();
  m_webView->LoadUrl(u"https://" + SdkConfiguration::GetInstance().GetLocalPageHost() + u"/" + GetSsoWaitPageUrl(),
                     u"");
}

void SSOWaitLoginPage::OnWebMessage(const std::u16string& source, const std::u16string& text) {
  // Only the component's own local page may trigger panel actions; the source is masked before it
  // is logged.
  if (!IsLocalPageSource(source)) {
    Lumora::SDKLog(SUNVEY_LOG_WARNING, u"SSO wait page message from another page dropped:" + MaskLogText(source));
    return;
  }
  Json::Value message;
  // The object test must precede the lookup, because JsonCpp does not allow a key lookup on an
  // array or a plain value.
  if (!ParseJson(Utf16ToUtf8(text), message) || !message.isObject() || !message["type"].isString()) return;
  const std::string type = message["type"].asString();
  // For example, {"type":"ssoClick"} asks the panel to open the browser again. Unknown types are
  // ignored.
  if (type == "ssoClick") PostMessageW(PanelWindow(), kOpenExternalLoginMessage, 0, 0);
  else if (type == "ssoOtherAccountClick") PostMessageW(PanelWindow(), WM_COMMAND, kSwitchAccountCommand, 0);
}

}  // namespace LoginSDK
