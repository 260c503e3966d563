// Login page 0: the local page where the user types an e-mail address or a
// phone number, picks a department or a social login. Its script talks to
// the program through web messages; the typed account is checked on a
// worker thread, whose domain check decides where the login goes on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "loginsdk/panel/FramePage.h"

namespace Json {
class Value;
}

namespace LoginSDK {

class LoginWorker;
class DepartmentWorker;

struct FirstPageInitData {
  std::u16string countryNumber;
  std::u16string editText;
  std::u16string tipsText;
  std::u16string errorText;
  std::u16string idTipIcon;
  bool showCaption = false;
  bool showKeepLogin = false;
  bool showTerms = false;
  int32_t tabSelectMode = 1;
};

class LoginFirstPage : public FramePage {
 public:
  explicit LoginFirstPage(LoginPanel* panel);
  ~LoginFirstPage() override;

  void Create() override;
  void OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  void Reset() override;
  virtual std::u16string GetCountryCode() const { return m_countryCode; }
  virtual void Unused(const std::u16string&) {}
  virtual void EnableLoginButton(int32_t enable);

  void StartLogin();
  void LoginWithStoredEmail();
  void StartDepartmentList();
  void SetDepartmentInfoToUI();
  void OnDepartmentListResult(int32_t code, const std::u16string& text);
  std::u16string GetAccount() const;
  bool GetKeepLogin() const { return m_keepLogin; }
  bool IsDepartmentTab() const;
  int32_t GetLoginType() const { return m_loginType; }
  void SetLoginType(int32_t type) { m_loginType = type; }
  void SetTabMode(int32_t mode) { m_tabMode = mode; }
  int32_t GetTabMode() const { return m_tabMode; }
  void SetAccount(const std::u16string& text, bool send);
  void SetPhoneAccount(const std::u16string& account, const std::u16string& countryCode, bool send);
  void SetErrorText(const std::u16string& text);
  void SetKeepLogin(bool keep);
  void SetTipsText(const std::u16string& text) { m_init.tipsText = text; }
  void ClearInputTexts();
  void ShowNoPermissionAlert();
  void ShowSocialIdTip(const std::u16string& kind);
  const FirstPageInitData& GetInitData() const { return m_init; }
  bool IsPageLoaded() const { return m_pageLoaded; }

  // The script's messages, from the handler.
  void OnWebMessage(const std::u16string& source, const std::u16string& message);

 protected:
  std::shared_ptr<PageViewHandler> MakeHandler() override;
  // A fresh web view starts without cookies on the first page.
  void OnWebViewMade() override;

 private:
  void PostJson(const std::u16string& json);
  void OnInitLogin();
  void OnLoginClick(const Json::Value& message, const std::u16string& text);
  void OnSocialIdLoginClick(const Json::Value& message, const std::u16string& text);
  void OnCheckResult(WPARAM wParam, LPARAM lParam);
  void DepartmentAlert();
  void SendAck();
  void Report(int32_t state, int32_t type, const std::u16string& text);

  std::shared_ptr<LoginWorker> m_loginWorker;
  std::shared_ptr<DepartmentWorker> m_departmentWorker;
  int32_t m_loginType = 0;
  std::u16string m_countryCode;
  bool m_keepLogin = false;
  std::u16string m_account;
  int32_t m_tabMode = 1;
  bool m_pageLoaded = false;
  FirstPageInitData m_init;
};

}  // namespace LoginSDK
