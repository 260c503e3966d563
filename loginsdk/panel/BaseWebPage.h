// A login page that shows the authentication server's own pages and watches
// where they go: a load on the page's origin whose path holds the success
// marker ends the login, the cookies of that origin are read and handed on.
#pragma once

#include <memory>
#include <string>

#include "loginsdk/panel/FramePage.h"

namespace LoginSDK {

class StatisticsLogSendThread;

class BaseWebPage : public FramePage {
 public:
  explicit BaseWebPage(LoginPanel* panel);
  ~BaseWebPage() override;

  void OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  // The web view follows the page rectangle, made if need be, shown or not.
  void OnSize() override;
  void ClearCookies() override;
  virtual void OnCookiesSet(const std::u16string&) {}
  virtual void OnLoadError(int32_t, const std::u16string&, const std::u16string&) {}
  virtual void OnScriptDialog(bool, const std::u16string&, bool*) {}
  virtual void ContinueLogin();

  void Load(const std::u16string& url, const std::u16string& headers);
  void LoginWithCookie(const std::u16string& cookie);
  void SetLoginIdListCookie(const std::u16string& url);
  void Logout(const std::u16string& logoutUrl, const std::u16string& cookie);
  void DeleteAllCookies();
  void StopStatistics();
  bool HasWebView() const { return m_webView != nullptr; }

  // From the handler.
  void StoreCookies(const std::u16string& cookie);
  void OnLoadEnd(const std::u16string& url, int32_t code);

  const std::u16string& GetCookieText() const { return m_cookie; }
  const std::u16string& GetOrigin() const { return m_origin; }
  bool GetLoginStatus() const { return m_loginStatus; }
  bool IsStatisticsRunning() const { return m_statistics != nullptr; }

 protected:
  std::shared_ptr<PageViewHandler> MakeHandler() override;
  void StartStatistics();
  // For WM_SETCURSOR and WM_LBUTTONUP: over spot (in the panel's client
  // area) the panel's cursor is the hand, and the arrow again once it
  // leaves; true for a left-button release on spot.
  bool ClickOnSpot(UINT message, const RECT& spot);

 private:
  bool m_handCursor = false;
  std::u16string m_cookie;
  std::shared_ptr<StatisticsLogSendThread> m_statistics;
  bool m_loginStatus = false;
  std::u16string m_origin;
};

}  // namespace LoginSDK
