/*
 * Lets the host drive one process-wide login panel through plain C calls. Settings are copied into
 * SdkConfiguration, which the panel's flows read, while actions are forwarded to the panel and do
 * nothing as long as there is none. The expected order is initNetInfo, initAppInfo, which creates
 * the panel, then initLastLoginInfo, which is ignored without a panel, and then
 * beginLoginInstance. After quitSDK a new initAppInfo is needed. A null structure pointer makes a
 * call return without effect, and null strings handled by Text become empty ones.
 */
#include "loginsdk/panel/LoginSdkApi.h"

#include <memory>
#include <string>

#include "Platform/Shell/Com.h"
#include "Platform/Window.h"
#include "loginsdk/HTTPConnection.h"
#include "loginsdk/LoginImageSet.h"
#include "loginsdk/LoginSDKManager.h"
#include "loginsdk/SDKOutput.h"
#include "loginsdk/SdkConfiguration.h"
#include "loginsdk/SdkMessageBox.h"
#include "loginsdk/WebViewRuntime.h"
#include "loginsdk/panel/LoginPanel.h"
#include "webview/WebViewCore.h"
#include "webview/helper/HelperEngine.h"

namespace {

using LoginSDK::LoginPanel;
using LoginSDK::SdkConfiguration;

// The process's panel: made by initAppInfo, ended by quitSDK.
std::unique_ptr<LoginPanel>& Panel() {
  // Made on first use and returned by reference, so that initAppInfo can fill the pointer and
  // quitSDK can empty it.
  static std::unique_ptr<LoginPanel> panel;
  return panel;
}

// Constructing a u16string from a null pointer is undefined, hence the test.
std::u16string Text(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }

void WebLog(WebViewAPI::LOG_LEVEL level, const char16_t* text) {
  // The callback is looked up for each line, so a table set later takes effect at once; without
  // one the line is dropped.
  if (auto write = Lumora::LoginSDKManager::GetInstance().GetWriteLog())
    write(static_cast<SUNVEY_LOG_LEVEL>(level), text);
}

constexpr char16_t kRuntimeDownload[] = u"https://developer.kelmo.example/webview/runtime";

// Neither message box stops the start: the window is created even when the runtime is absent or
// COM has the wrong mode.
void InitialisePanel(LoginPanel& panel, HWND parent) {
  if (!LoginSDK::IsWebViewRuntimeInstalled())
    LoginSDK::SdkMessageBox(u"WebView2 Runtime not OK\r\n Please upgrade your OS!\r\n" + std::u16string(kRuntimeDownload),
                            u"Error");
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  panel.SetComResult(com);
  // COM returns this when the thread already joined the multithreaded apartment; that mode cannot
  // be changed by a second call.
  if (com == RPC_E_CHANGED_MODE)
    LoginSDK::SdkMessageBox(
        u"WebView2 Can not running in DCOM Multi-thread\r\nPlease Call CoInitializeEx with (COINIT_APARTMENTTHREADED)",
        u"Error");
  panel.Create(parent);
}

}  // namespace

extern "C" {

int32_t SDKLastError() { return 0; }

// Mode 1 starts the normal login and every other value the guest login. The window is shown only
// after the flow has chosen its page.
void beginLoginInstance(int32_t mode) {
  LoginPanel* panel = Panel().get();
  if (!panel) return;
  if (mode == 1) panel->BeginNormalLogin();
  else panel->BeginGuestLogin();
  panel->ShowPanel();
}

void centerLoginWindow() {
  if (LoginPanel* panel = Panel().get()) panel->Center();
}

void externalWebLogin(const SSOLoginInfo* info) {
  LoginPanel* panel = Panel().get();
  if (!panel || !info) return;
  panel->ExternalWebLogin(Text(info->strRedirecturl));
  LoginSDK::SDKOutput::OutputSSOLoginInfo(*info);
}

HWND getLoginPannelHwnd() {
  LoginPanel* panel = Panel().get();
  return panel ? panel->GetHwnd() : nullptr;
}

// Stores the host's settings, passes the web part on and creates the login window. A repeated call
// keeps the same LoginPanel object: Quit ends its window, then InitialisePanel creates another
// under the new parent.
void initAppInfo(const InitBaseInfo* info) {
  if (!info) return;
  SdkConfiguration& configuration = SdkConfiguration::GetInstance();
  // Must come first, as the snapshot, language tag and local page host below are read back from
  // this configuration.
  configuration.SetAppInfo(*info);
  LoginSDK::LoginImageSet::GetInstance().SetDefaultFolder();
  const LoginSDK::LoginParameters p = configuration.Snapshot();
  WebViewAPI::WebSettingInfo setting;
  setting.bDevTools = p.ShowDevTools;
  setting.strUserAgent = p.UserAgent;
  setting.strLanguage = configuration.GetLanguageTag();
  setting.bDetectScaleChanges = p.UseSysDpi;
  setting.bInPrivate = p.InPrivate;
  setting.fRasterizationScale = p.DpiScale;
  setting.strVirtualHost = configuration.GetLocalPageHost();
  // Set before the panel's window is created, so that the settings are in place for the web views
  // it goes on to use.
  WebViewAPI::WebViewCore::SetWebSetting(setting);
  // The web views run in the helper program installed beside this one.
  WebViewHelper::UseHelperEngineIfInstalled();
  std::unique_ptr<LoginPanel>& panel = Panel();
  if (panel) {
    panel->Quit();
  } else {
    panel = std::make_unique<LoginPanel>(info->hParentWnd);
  }
  InitialisePanel(*panel, info->hParentWnd);
  LoginSDK::SDKOutput::OutputAppInfo(*info);
}

void initEventCallbackBase(const EventCallbackBase* table) {
  if (!table) return;
  Lumora::LoginSDKManager::GetInstance().SetEventCallbacks(*table);
  // Passing null when the table has no WriteLog switches the web view log off, which is how a host
  // can detach its logger.
  WebViewAPI::InitLogInterface(table->WriteLog ? &WebLog : nullptr);
}

void initLastLoginInfo(const LastSuccessInfo* info) {
  if (!Panel() || !info) return;
  SdkConfiguration::GetInstance().SetLastLoginInfo(*info);
  LoginSDK::SDKOutput::OutputLastLoginInfo(*info);
}

void initNetInfo(const NetInfo* info) {
  if (!info) return;
  // Only a warning: the proxy is still applied to the configuration, the REST client and the web
  // views.
  if (Panel()) LoginSDK::SdkMessageBox(u"initNetInfo must called before initAppInfo", u"Init Warning");
  SdkConfiguration::GetInstance().SetNetInfo(*info);
  HTTPClient::SetGlobalProxy(*info);
  WebViewAPI::WebProxyInfo proxy;
  proxy.bUseSocks = info->bUseSocks5Proxy;
  proxy.bUseHttp = info->bUseHttpProxy;
  proxy.strAddress = Text(info->strHost);
  proxy.strPort = Text(info->strPort);
  proxy.strUserName = Text(info->strUserName);
  proxy.strPassword = Text(info->strPassword);
  WebViewAPI::WebViewCore::SetWebProxy(proxy);
  LoginSDK::SDKOutput::OutputNetInfo(*info);
}

// Needs no panel, unlike initLastLoginInfo, so it may come before initAppInfo.
void initParametersForGuestLogin(const GuestLoginInfo* info) {
  if (!info) return;
  SdkConfiguration::GetInstance().SetGuestInfo(*info);
  LoginSDK::SDKOutput::OutputGuestLoginInfo(*info);
}

void loginPageSwitch(int32_t pageType, const char16_t* errText) {
  if (LoginPanel* panel = Panel().get()) panel->SwitchPage(pageType, Text(errText));
}

void logoutAuthServer(const char16_t* cookie) {
  if (LoginPanel* panel = Panel().get()) panel->Logout(Text(cookie));
}

void quitSDK() {
  std::unique_ptr<LoginPanel>& panel = Panel();
  if (!panel) return;
  // Quit takes down the window and its web views while the object still exists; only then is it
  // destroyed. A second call finds no panel and returns.
  panel->Quit();
  panel.reset();
}

void releaseWebControl() {
  // Posted, so the web views are still there when this returns and go once the message loop
  // reaches the message.
  if (LoginPanel* panel = Panel().get()) PostMessageW(panel->GetHwnd(), LoginSDK::kReleaseWebViewsMessage, 0, 0);
}

void runRefreshCookie(const char16_t* cookie) {
  if (LoginPanel* panel = Panel().get()) panel->StartRefresh(Text(cookie));
}

void setEmail(const char16_t* email) {
  if (LoginPanel* panel = Panel().get()) panel->SetEmail(Text(email));
}

void setLoginWindowPos(int32_t left, int32_t top, int32_t right, int32_t bottom, bool repaint) {
  if (LoginPanel* panel = Panel().get()) panel->MoveTo(left, top, right, bottom, repaint);
}

void showErrorMsgPopup(int32_t) {}

// The post flag matters only when hiding; it is ignored when the window is shown.
void showLoginWindow(bool show, bool post) {
  LoginPanel* panel = Panel().get();
  if (!panel) return;
  if (show) panel->ShowPanel();
  else panel->HidePanel(post);
}

void stopRefreshCookie() {
  if (LoginPanel* panel = Panel().get()) panel->StopRefresh();
}

}  // extern "C"
