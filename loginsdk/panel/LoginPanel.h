// The login window and the controller of every login flow: it owns the four
// login pages and switches between them, runs the normal, automatic, guest
// and external-browser logins, takes the results of the pages, the REST
// client and the workers as window messages, hands a finished login to the
// host, logs out and owns the session-cookie refresh worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "loginsdk/CustomWindow.h"
#include "loginsdk/panel/FramePage.h"

namespace LoginSDK {

class CustomDialog;
class RefreashCookiesThread;
class LoginFirstPage;
class LoginWebPage;
class SSOWaitLoginPage;
class GuestLoginPage;

// The panel's private messages.
inline constexpr UINT kCookiesInMessage = WM_USER + 1;          // 1025
inline constexpr UINT kStateReportMessage = WM_USER + 2;        // 1026
inline constexpr UINT kStateReportMessage2 = WM_USER + 3;       // 1027
inline constexpr UINT kOpenExternalLoginMessage = WM_USER + 5;  // 1029
inline constexpr UINT kGrowWindowMessage = WM_USER + 9;         // 1033
inline constexpr UINT kShowPanelMessage = WM_USER + 10;         // 1034
inline constexpr UINT kReleaseWebViewsMessage = WM_USER + 11;   // 1035
inline constexpr UINT kLogoutFinishedMessage = WM_USER + 12;    // 1036
inline constexpr UINT kSessionDeletedMessage = WM_USER + 13;    // 1037
// WM_COMMAND identifiers: back to the first page, and the guest page's close.
inline constexpr WPARAM kSwitchAccountCommand = 102;
inline constexpr WPARAM kGuestCloseCommand = 103;
// Posted by a child login window to its parent when the stored session is gone.
inline constexpr UINT kChildSessionDeletedMessage = 3324;

class LoginPanel : public CustomWindow {
 public:
  explicit LoginPanel(HWND parent);
  ~LoginPanel() override;

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnCreate() override;
  void GetClientArea(RECT& rect) override;
  void OnSize(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnCloseButton(UINT message) override;
  void OnPaintContent(PAINTSTRUCT& paint) override;

  void BeginNormalLogin();
  void BeginGuestLogin();
  void ShowPanel();
  void HidePanel(bool post);
  void SwitchPage(int32_t type, const std::u16string& errText);
  void SetEmail(const std::u16string& text);
  void ExternalWebLogin(const std::u16string& redirect);
  void LoadEmail(int32_t kind);
  void OpenExternalLogin();
  void OpenExternalLoginAndWait();
  void ShowNoPermission();
  void RecordLoginMode(const std::u16string& url);
  void SetLoginId(const std::u16string& text) { m_loginId = text; }
  void LoginSucceeded(const std::u16string& cookie);
  void SessionDeleted();
  bool ShowModalMessage(const std::u16string& text, bool twoButtons = false);
  void Logout(const std::u16string& cookie);
  void StartRefresh(const std::u16string& cookie);
  void StopRefresh();
  void ReleaseWebViews();
  void ResetPages();
  void Center();
  void MoveTo(int32_t left, int32_t top, int32_t right, int32_t bottom, bool repaint);
  // state 0 a failure shown on the first page, 2 a warning, others information.
  void ReportState(int32_t state, int32_t type, const std::u16string& text);
  // Ends the panel: web views released, pages and texts cleared, refresh
  // stopped, the window hidden and destroyed.
  void Quit();

  void SetSsoFlag(bool sso) { m_sso = sso; }
  // The result of the COM initialisation of the panel's thread; S_OK is ended by Quit.
  void SetComResult(int32_t result) { m_comResult = result; }
  bool IsAlive() const { return m_alive.load(); }
  int32_t GetCurrentPageType() const { return m_currentPage; }
  FramePage* GetPage(int32_t type) const;
  LoginFirstPage* GetFirstPage() const;
  LoginWebPage* GetLoginWebPage() const;
  SSOWaitLoginPage* GetSsoWaitPage() const;
  GuestLoginPage* GetGuestPage() const;
  CustomDialog* GetMessageDialog() const { return m_dialog.get(); }
  const std::u16string& GetLoginMode() const { return m_loginMode; }
  const std::u16string& GetLoginIdText() const { return m_loginId; }
  int32_t GetLoginType() const { return m_loginType; }
  int32_t GetLoginKind() const { return m_loginKind; }
  bool IsSso() const { return m_sso; }

 private:
  void CreatePages();
  void ShowOnly(int32_t type);
  void OnCommand(WPARAM wParam);
  void OnRefreshError(const char16_t* text);
  void OnDepartmentResult(WPARAM wParam, LPARAM lParam);
  void GrowWindow();
  void RestoreWindowSize();
  void SessionDeletedPath();

  std::map<int32_t, std::shared_ptr<FramePage>> m_pages;
  int32_t m_currentPage = 0;
  int32_t m_loginKind = 0;
  std::u16string m_loginMode;
  bool m_sso = false;
  std::u16string m_loginId;
  std::u16string m_countryCode;
  std::u16string m_successUrl;
  int32_t m_loginType = 1;
  int32_t m_comResult = -1;
  std::atomic<bool> m_alive{false};
  std::shared_ptr<RefreashCookiesThread> m_refresh;
  std::unique_ptr<CustomDialog> m_dialog;
};

}  // namespace LoginSDK
