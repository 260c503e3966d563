/*
 * Runs the exchange between the first page's script and the program. Script messages come through
 * the web view handler into OnWebMessage, which picks a method by their type; a login click stores
 * the typed input in the page's fields, and StartLogin hands these to a worker. Results come back
 * through the panel's window procedure, the account check to OnMessage and the department list to
 * OnDepartmentListResult. State for the script is posted as JSON, and much of it is also kept in
 * m_init, because a page that has just loaded asks for it with initLogin.
 */
#include "loginsdk/panel/LoginFirstPage.h"

#include <fmt/format.h>
#include <json/value.h>

#include "Platform/Window.h"
#include "loginsdk/FirstPageInput.h"
#include "webview/JsonText.h"
#include "loginsdk/LanguageResource.h"
#include "loginsdk/LogMask.h"
#include "loginsdk/LoginAddresses.h"
#include "loginsdk/LoginReplies.h"
#include "loginsdk/LoginSDKManager.h"
#include "loginsdk/LoginWorker.h"
#include "loginsdk/PageMessages.h"
#include "loginsdk/PageOrigin.h"
#include "loginsdk/SdkConfiguration.h"
#include "loginsdk/TextUtil.h"
#include "loginsdk/panel/LoginPanel.h"
#include "webview/IWebViewHandler.h"
#include "webview/WebViewCore.h"

namespace LoginSDK {

// The page pointer is not owned. Detach clears it, and from then on script messages are dropped,
// while load events are still logged because they need no page.
class LoginFirstPageHandler : public PageViewHandler {
 public:
  explicit LoginFirstPageHandler(LoginFirstPage* page) : m_page(page) {}
  void Detach() override { m_page = nullptr; }

  void OnLoadEnd(std::u16string url, int32_t code) override {
    Lumora::SDKLog(SUNVEY_LOG_WARNING, Utf8ToUtf16(fmt::format("First Page load end({}),", code)) + MaskLogText(url));
  }
  void OnLoadError(int32_t code, std::u16string text, std::u16string url) override {
    Lumora::SDKLog(SUNVEY_LOG_WARNING, Utf8ToUtf16(fmt::format("-Error-First Page load error({})--", code)) + text +
                                           u"," + MaskLogText(url));
  }
  void OnWebMessageReceived(std::u16string url, std::u16string message) override {
    if (m_page) m_page->OnWebMessage(url, message);
  }

 private:
  LoginFirstPage* m_page;
};

namespace {

std::u16string Number(int64_t value) { return Utf8ToUtf16(std::to_string(value)); }

}  // namespace

LoginFirstPage::LoginFirstPage(LoginPanel* panel) : FramePage(panel) { m_folder = u"LocalInputPage\\"; }

// The workers' threads can outlive the page, so dropping the pointers is not enough: without
// Cancel a running worker would still post its result to the panel window.
LoginFirstPage::~LoginFirstPage() {
  if (m_loginWorker) m_loginWorker->Cancel();
  if (m_departmentWorker) m_departmentWorker->Cancel();
}

void LoginFirstPage::Report(int32_t state, int32_t type, const std::u16string& text) {
  if (m_panel) m_panel->ReportState(state, type, text);
}

std::shared_ptr<PageViewHandler> LoginFirstPage::MakeHandler() { return std::make_shared<LoginFirstPageHandler>(this); }

// Clears m_pageLoaded before the load starts; it stays false until the new page's script sends
// initLogin. Cookies go first so that the first request carries none.
void LoginFirstPage::OnWebViewMade() {
  const std::u16string url = u"https://" + SdkConfiguration::GetInstance().GetLocalPageHost() + u"/" + GetFirstPageUrl();
  m_webView->DeleteCookie();
  m_pageLoaded = false;
  m_webView->LoadUrl(url, u"");
}

// For service 4 the department request starts before the web view exists, so its answer may come
// before the page has loaded. OnDepartmentListResult allows for that through m_pageLoaded.
void LoginFirstPage::Create() {
  if (SdkConfiguration::GetInstance().Snapshot().ServiceName == 4) StartDepartmentList();
  EnsureWebView();
  UpdatePageRect();
}

// Makes the web view again if it was released, so callers need not check for one. A fresh page may
// not be listening yet, which is why the setters also store their value in m_init.
void LoginFirstPage::PostJson(const std::u16string& json) {
  EnsureWebView();
  m_webView->PostWebMessageAsJSon(json);
}

void LoginFirstPage::SendAck() {
  EnsureWebView();
  m_webView->PostWebMessageAsString(BuildLoginClickAck());
}

// Works on the fields alone and sends nothing to the script. The country number is carried over
// the reset of m_init, while m_account and m_loginType are left as they are.
void LoginFirstPage::Reset() {
  m_countryCode.clear();
  m_keepLogin = false;
  m_tabMode = 1;
  const std::u16string countryNumber = m_init.countryNumber;
  m_init = FirstPageInitData{};
  m_init.countryNumber = countryNumber;
}

void LoginFirstPage::EnableLoginButton(int32_t enable) { PostJson(BuildEnableLoginButtonMessage(enable != 0)); }

std::u16string LoginFirstPage::GetAccount() const { return TrimWhiteSpace(m_account); }

bool LoginFirstPage::IsDepartmentTab() const {
  return SdkConfiguration::GetInstance().Snapshot().ServiceName == 4 && m_tabMode == 1;
}

void LoginFirstPage::SetAccount(const std::u16string& text, bool send) {
  m_account = text;
  m_init.editText = text;
  if (send) PostJson(BuildEditTextMessage(text));
}

void LoginFirstPage::SetPhoneAccount(const std::u16string& account, const std::u16string& countryCode, bool send) {
  m_account = account;
  m_countryCode = countryCode;
  m_init.editText = account;
  m_init.countryNumber = countryCode;
  if (send) PostJson(BuildPhoneInputMessage(account, countryCode));
}

// An empty text clears the stored error, so a later initLogin does not bring it back, but posts no
// message to the page.
void LoginFirstPage::SetErrorText(const std::u16string& text) {
  m_init.errorText = text;
  if (!text.empty()) PostJson(BuildErrorTextMessage(text));
}

void LoginFirstPage::SetKeepLogin(bool keep) {
  m_keepLogin = keep;
  PostJson(BuildKeepLoginMessage(keep));
}

void LoginFirstPage::ClearInputTexts() {
  m_init.editText.clear();
  m_init.errorText.clear();
  PostJson(BuildClearInputMessage());
}

void LoginFirstPage::ShowNoPermissionAlert() { PostJson(BuildNoPermissionAlertMessage(true)); }

// Kinds other than these two are ignored and leave the stored icon unchanged.
void LoginFirstPage::ShowSocialIdTip(const std::u16string& kind) {
  if (kind != u"tavvoId" && kind != u"ribboId") return;
  m_init.idTipIcon = kind;
  PostJson(BuildIdTipIconMessage(kind));
}

void LoginFirstPage::LoginWithStoredEmail() {
  SetAccount(SdkConfiguration::GetInstance().Snapshot().LastLoginEmail, true);
  m_loginType = 0;
  StartLogin();
}

// Checks m_account on a worker; the caller must have set account, country code and login type
// before. For an empty account no worker runs. Report with state 0 first makes the first page
// current, so that the posted result with wParam 0 is routed here, where OnCheckResult only
// acknowledges the click.
void LoginFirstPage::StartLogin() {
  if (m_account.empty()) {
    Report(0, 2, u"");
    PostMessageW(PanelWindow(), kCheckInputResultMessage, 0, 0);
    return;
  }
  // A cancelled worker posts nothing more; its thread keeps it alive.
  if (m_loginWorker) m_loginWorker->Cancel();
  m_loginWorker.reset();
  // The old error goes before the new check begins. The button stays disabled against a second
  // click until the panel's SwitchPage comes back to this page and enables it.
  SetErrorText(u"");
  EnableLoginButton(0);
  m_loginWorker = std::make_shared<LoginWorker>(PanelWindow());
  m_loginWorker->SetInput(m_account, m_countryCode, m_loginType);
  m_loginWorker->Start();
}

// Cancels a request still under way, so a repeated call leaves one answer to wait for.
void LoginFirstPage::StartDepartmentList() {
  Report(1, 0, u"Begain thread->get department list");
  if (m_departmentWorker) m_departmentWorker->Cancel();
  m_departmentWorker = std::make_shared<DepartmentWorker>(PanelWindow());
  m_departmentWorker->Start();
}

// The code is stored even if the page is not loaded, since SetDepartmentInfoToUI reads it later. A
// good list that arrives early is not lost either: OnInitLogin shows it. On failure codes up to
// 100 count as connection trouble, so 0 gives the network text and 500 the unknown error; 200 with
// a list that cannot be parsed also gives the unknown error.
void LoginFirstPage::OnDepartmentListResult(int32_t code, const std::u16string& text) {
  Report(1, 0, Utf8ToUtf16(fmt::format("Get department response:[{}]", code)) + text);
  SdkConfiguration::GetInstance().SetDepartmentResult(code);
  if (code == 200 && ParseConnectionServices(text)) {
    if (m_pageLoaded) SetDepartmentInfoToUI();
    else Report(1, 0, u"Get from server init department list meet page do not load");
    return;
  }
  if (!m_pageLoaded) return;
  LanguageResource& language = LanguageResource::GetInstance();
  SetErrorText(language.GetString(code > 100 ? "login_error_unknown" : "com_network_fail_check_connection"));
}

// Prefers the list from the server and falls back to the local one. In the fallback the stored
// result is read and then set to 200, so one failure is shown once: a stored 0 gives the network
// text now, and the next call finds 200 and adds no error.
void LoginFirstPage::SetDepartmentInfoToUI() {
  std::u16string message;
  if (BuildDepartmentMessage(message)) {
    PostJson(message);
    Report(1, 0, u"SetDepartmentInfoToUI:" + message);
    return;
  }
  if (BuildLocalDepartmentMessage(message)) PostJson(message);
  Report(1, 0, u"[local cache]SetDepartmentInfoToUI:" + message);
  SdkConfiguration& configuration = SdkConfiguration::GetInstance();
  const int32_t code = configuration.GetDepartmentResult();
  configuration.SetDepartmentResult(200);
  LanguageResource& language = LanguageResource::GetInstance();
  if (code <= 100) SetErrorText(language.GetString("com_network_fail_check_connection"));
  else if (code != 200) SetErrorText(language.GetString("login_error_unknown"));
}

// Messages count only if their source is the local page. The object and string tests come before
// the JSON accessors that depend on them, so a malformed message is dropped without an effect, as
// is an unknown type.
void LoginFirstPage::OnWebMessage(const std::u16string& source, const std::u16string& text) {
  if (!IsLocalPageSource(source)) {
    Lumora::SDKLog(SUNVEY_LOG_WARNING, u"First Page message from another page dropped:" + MaskLogText(source));
    return;
  }
  Json::Value message;
  if (!ParseJson(Utf16ToUtf8(text), message) || !message.isObject()) return;
  const Json::Value& type = message["type"];
  if (!type.isString()) return;
  const std::string kind = type.asString();
  if (kind == "initLogin") OnInitLogin();
  else if (kind == "loginClick") OnLoginClick(message, text);
  else if (kind == "termsClick") OpenTermsPage();
  else if (kind == "privacyClick") OpenPrivacyPage();
  else if (kind == "findIdClick") OpenFindIdPage();
  else if (kind == "departmentOpenClick") {
    // Opening the department box asks the server again only while there is no list, which gives a
    // failed first request another try.
    if (SdkConfiguration::GetInstance().Snapshot().ServiceName == 4 &&
        SdkConfiguration::GetInstance().IsGovDepartmentListEmpty())
      StartDepartmentList();
  } else if (kind == "socialIdLoginClick") {
    OnSocialIdLoginClick(message, text);
  }
}

// The script is ready for input. Options come from the configuration, while edit text, tips, error
// and icon are whatever the setters stored before, so values set ahead of the load appear now.
// Departments follow the init message because they fill a page that is already set up.
void LoginFirstPage::OnInitLogin() {
  const LoginParameters p = SdkConfiguration::GetInstance().Snapshot();
  m_init.showCaption = p.bShowTitle;
  m_init.showKeepLogin = p.ShowKeepLogin;
  m_init.showTerms = p.ShowTerms;
  m_init.tabSelectMode = p.InitialTab;
  m_tabMode = p.InitialTab;
  // One builder serves both the message and its log line, so the two differ only in the hashed
  // values.
  auto build = [&](const std::u16string& edit, const std::u16string& country) {
    return BuildInitLoginMessage(edit, m_init.tipsText, m_init.errorText, m_init.idTipIcon, m_init.showCaption,
                                 m_init.showKeepLogin, m_init.showTerms, m_init.tabSelectMode, country);
  };
  PostJson(build(m_init.editText, m_init.countryNumber));
  // The last e-mail or phone number and its country go to the log as hashes.
  auto hashed = [](const std::u16string& value) { return value.empty() ? value : HashText8(value); };
  Lumora::SDKLog(SUNVEY_LOG_DEBUG,
                 u"Fist Page->Init data\n" + build(hashed(m_init.editText), hashed(m_init.countryNumber)));
  m_pageLoaded = true;
  if (p.ServiceName == 4) SetDepartmentInfoToUI();
}

// Without a department the click ends in an alert and the fields keep their old values. Keep-login
// and tab are optional in the message, and a missing one leaves the earlier choice. The fields
// must be stored before StartLogin, which reads them.
void LoginFirstPage::OnLoginClick(const Json::Value& message, const std::u16string& text) {
  if (!message.isMember("data")) return;
  const LoginClickInput input = ReadLoginClick(message["data"], SdkConfiguration::GetInstance().Snapshot().ServiceName);
  if (input.departmentMissing) {
    DepartmentAlert();
    return;
  }
  if (input.keepLogin) m_keepLogin = *input.keepLogin;
  if (input.tabMode) m_tabMode = *input.tabMode;
  m_account = input.account;
  m_countryCode = input.countryCode;
  m_loginType = input.loginType;
  StartLogin();
  Lumora::SDKLog(SUNVEY_LOG_DEBUG, u"Login button Click return Msg" + MaskLogText(text));
}

// A social login needs no typed account and skips the worker: the panel opens the login page at
// once with type 2 or 3. Other data changes only the keep-login choice.
void LoginFirstPage::OnSocialIdLoginClick(const Json::Value& message, const std::u16string& text) {
  const Json::Value& keep = message["keepLogin"];
  if (keep.isBool()) m_keepLogin = keep.asBool();
  const Json::Value& data = message["data"];
  if (data.isString() && data.asString() == "ribboId") {
    m_loginType = 2;
    if (m_panel) m_panel->LoadEmail(2);
  } else if (data.isString() && data.asString() == "tavvoId") {
    m_loginType = 3;
    if (m_panel) m_panel->LoadEmail(3);
  }
  Lumora::SDKLog(SUNVEY_LOG_DEBUG, u"socialIdLoginClick Click return Msg" + text);
}

void LoginFirstPage::DepartmentAlert() {
  const std::u16string alert = LanguageResource::GetInstance().GetString("alert_department_noselect");
  SendAck();
  SetErrorText(alert);
}

void LoginFirstPage::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kCheckInputResultMessage) OnCheckResult(wParam, lParam);
  if (m_webView) m_webView->HandNativeMessage(message, wParam, lParam);
}

// The script gets its acknowledgement whatever the result. A wParam of 0 is StartLogin's notice of
// an empty account and carries no record.
void LoginFirstPage::OnCheckResult(WPARAM wParam, LPARAM lParam) {
  SendAck();
  if (!wParam) return;
  std::u16string reply;
  {
    // Takes ownership of the record. The text is copied by its length, and the block frees the
    // record before the reports and page changes below, which can run much other code.
    std::unique_ptr<LoginResultRecord> record(reinterpret_cast<LoginResultRecord*>(lParam));
    if (record && record->text) reply.assign(record->text.get(), static_cast<size_t>(record->length));
  }
  const DomainCheckDecision decision = DecideDomainCheck(reply);
  for (const PageReport& report : decision.reports) Report(report.state, report.type, report.text);
  if (!m_panel) return;
  // The login type chosen at the click goes on to the login page here; OnLoginClick, a social
  // click or SetLoginType set it earlier.
  if (decision.next == DomainCheckDecision::Next::ExternalBrowser) m_panel->OpenExternalLoginAndWait();
  else if (decision.next == DomainCheckDecision::Next::LoginPage) m_panel->LoadEmail(m_loginType);
}

}  // namespace LoginSDK
