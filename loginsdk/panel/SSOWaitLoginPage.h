// Login page 2: a local page that asks the user to finish the login in the
// system browser; it can open the browser again or go back for another
// account.
#pragma once

#include <memory>
#include <string>

#include "loginsdk/panel/FramePage.h"

namespace WebViewAPI {
class WebViewCore;
}

namespace LoginSDK {

class SSOWebPageHandler;

class SSOWaitLoginPage : public FramePage {
 public:
  explicit SSOWaitLoginPage(LoginPanel* panel) : FramePage(panel) {}
  ~SSOWaitLoginPage() override;

  void Create() override;
  void Show(bool visible) override;
  void OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  void ReleaseWebView() override;
  void OnSize() override;

  void LoadWaitPage();
  void LoadEmptyPage();
  // The script's messages, from the handler.
  void OnWebMessage(const std::u16string& source, const std::u16string& message);
  WebViewAPI::WebViewCore* GetWebView() const { return m_webView.get(); }

 private:
  void EnsureWebView();

  std::shared_ptr<WebViewAPI::WebViewCore> m_webView;
  std::shared_ptr<SSOWebPageHandler> m_handler;
};

}  // namespace LoginSDK
