// Login page 1: the authentication server's login pages, with the footer
// link that offers another account. A finished login is checked for the
// service permission before the host hears of it.
#pragma once

#include "loginsdk/panel/BaseWebPage.h"

namespace LoginSDK {

class LoginWebPage : public BaseWebPage {
 public:
  explicit LoginWebPage(LoginPanel* panel) : BaseWebPage(panel) {}

  void OnPaint(HDC dc) override;
  void OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  void AdjustClientRect(RECT& rect) override;
  void Show(bool visible) override;
  void OnCookiesSet(const std::u16string& setCookie) override;
  void OnLoadError(int32_t errorClass, const std::u16string& errorText, const std::u16string& url) override;
  void OnScriptDialog(bool confirm, const std::u16string& message, bool* result) override;
  void ContinueLogin() override;

 private:
  // The footer link's rectangle, empty without one.
  RECT FooterRect() const;
};

}  // namespace LoginSDK
