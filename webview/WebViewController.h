// One browser hosted for one web view core: it creates the engine's
// environment, controller and web view, applies the browser settings and
// the session cookie, starts the first navigation, and reports its progress
// to the core's message window only.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/WebView/Engine.h"
#include "Platform/Window/Window.h"

namespace WebViewAPI {

// Messages to the core's message window.
constexpr UINT kMsgNativeWndCreated = WM_APP + 100;  // sent; wParam the native window
constexpr UINT kMsgInitFinished = WM_APP + 105;      // posted; wParam the native window
constexpr UINT kMsgCreateFailed = WM_APP + 108;      // posted; wParam the HRESULT, lParam 1 for the environment
constexpr UINT kMsgLog = WM_APP + 109;               // posted; wParam a WebViewLogRecord the receiver frees
constexpr UINT kMsgProcessFailed = WM_APP + 110;     // posted
constexpr UINT kMsgScriptDialog = WM_APP + 107;      // sent; lParam a ScriptDialogInfo

// WM_COPYDATA kinds sent to the core's window (wParam the native window).
constexpr ULONG_PTR kCopyCookieList = 4;    // UTF-16 text with its zero
constexpr ULONG_PTR kCopySetCookie = 6;     // UTF-16 text with its zero
constexpr ULONG_PTR kCopyLoadResult = 100;  // UTF-8 JSON without a zero

// An alert or confirmation; the receiver sets result to accept it.
struct ScriptDialogInfo {
  int32_t type = 0;  // 2 alert, 3 confirmation
  std::u16string uri;
  std::u16string message;
  bool result = false;
};

struct WebViewLogRecord {
  int32_t level = 0;
  std::u16string text;
};

// Posts a log record to the window; the record is freed when the post fails.
void PostLog(HWND window, int32_t level, const std::u16string& text);

using HeaderMap = std::map<std::u16string, std::u16string>;

class CoreWebView2Wrapper {
 public:
  // Keeps the view and applies the fixed browser settings.
  void SetWebView(std::shared_ptr<Platform::WebView::WebView> webView, std::shared_ptr<Platform::WebView::Environment> environment);
  std::shared_ptr<Platform::WebView::WebView> GetWebView() const { return m_webView; }
  std::shared_ptr<Platform::WebView::CookieManager> GetCookieManager() const { return m_cookieManager; }
  std::shared_ptr<Platform::WebView::Environment> GetEnvironment2() const { return m_environment; }
  bool Navigate(const std::u16string& url);
  bool NavigateWithRequest(const Platform::WebView::WebResourceRequest& request);
  void SetHeaderMap(const HeaderMap& map) { m_headerMap = map; }
  const HeaderMap& GetHeaderMap() const { return m_headerMap; }
  // Releases the settings, the cookie manager, the environment and the view.
  void Reset();

 private:
  std::shared_ptr<Platform::WebView::WebView> m_webView;
  std::shared_ptr<Platform::WebView::CookieManager> m_cookieManager;
  std::shared_ptr<Platform::WebView::Environment> m_environment;
  bool m_hasSettings = false;
  HeaderMap m_headerMap;
};

class WebViewController : public std::enable_shared_from_this<WebViewController> {
 public:
  WebViewController();
  virtual ~WebViewController();
  WebViewController(const WebViewController&) = delete;
  WebViewController& operator=(const WebViewController&) = delete;

  virtual void HandNativeMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  virtual void UpdateSize();
  virtual void CreateWebView(const std::u16string& url, const std::u16string& cookie, const std::u16string& header);
  virtual void ApplyPendingVisibility();
  virtual void Close();

  void SetUDFPath(const std::u16string& path) { m_strUDFPath = path; }
  void SetExternalNativeWnd(HWND window) { m_nativeWnd = window; }
  void SetUseExternalNativeWnd(bool use) { m_bUseExternalNativeWnd = use; }
  // The bounds, colour, drop and cache arguments change nothing in the browser.
  void Create(HWND msgWnd, const RECT* bounds, const std::u16string& url, uint32_t backgroundColor, bool acceptDrops,
              bool useCache, const std::u16string& cookie, const std::u16string& header);
  HWND GetNativeWnd() const { return m_nativeWnd; }
  HWND GetParentWnd() const { return nullptr; }
  bool IsCreating() const { return m_bCreating.load() == 1; }
  bool IsWebViewReady() const { return m_bWebViewReady; }
  void PutBounds(const RECT& bounds);
  void SetVisible(bool show);
  void SetZoomFactor(double zoom);
  void SetHeaderMap(const HeaderMap& map);
  void Release();
  void Reload() {}
  void SendRootJsonData(const std::u16string&) {}

  // "url;domain;name=value;..." : every name=value becomes a secure
  // cookie for "." + domain with path "/" and SameSite None.
  void SetCookie(const std::u16string& command);

  void DeleteCookies();
  // The cookies sent to the URL arrive as WM_COPYDATA kind 4.
  void VisitCookie(const std::u16string& url);
  // A header text of fewer than 5 characters gives a plain navigation.
  bool Navigate(const std::u16string& url, const std::u16string& header);
  // A POST navigation; the body is sent with its terminating zero byte.
  bool Post(const std::u16string& url, const std::string& body, const std::u16string& header);
  // The callback gets (true, result JSON) or (false, "ExecuteScript failed").
  void RunJavaScript(const std::u16string& script, std::function<void(bool, const std::u16string&)> callback);
  void PostWebMessageAsJson(const std::u16string& json);
  void PostWebMessageAsString(const std::u16string& text);
  void SetWebMessageCallback(std::function<void(const std::u16string&, const std::u16string&)> callback) {
    m_onWebMessage = std::move(callback);
  }

  std::shared_ptr<Platform::WebView::Controller> GetController() const { return m_controller; }
  std::shared_ptr<CoreWebView2Wrapper> GetWrapper() const { return m_wrapper; }

 protected:
  // The minimised window that parents the browser, unless the host gave
  // one; false (after a message box) when it cannot be made.
  bool CreateNativeWnd();
  // The browser arguments (the proxy switch) and the language.
  static Platform::WebView::EnvironmentOptions BrowserOptions();
  HRESULT CreateEnvironment(const std::u16string& url, const std::u16string& cookie, const std::u16string& header);
  void OnEnvironmentCreated(HRESULT hr, std::shared_ptr<Platform::WebView::Environment> environment,
                            const std::u16string& url, const std::u16string& cookie, const std::u16string& header);
  void OnControllerCreated(HRESULT hr, std::shared_ptr<Platform::WebView::Controller> controller,
                           const std::u16string& url, const std::u16string& header);
  void InitWebView(std::shared_ptr<Platform::WebView::Controller> controller);
  void ApplyControllerSettings();
  // Gives the proxy's user and password to a challenge of the configured
  // proxy (its host and port) only; every other challenge is cancelled.
  static void OnBasicAuthenticationRequested(Platform::WebView::BasicAuthenticationRequestedArgs& args);
  void RegisterEventHandlers();
  void UnregisterEventHandlers();
  void OnNavigationStarting(Platform::WebView::NavigationStartingArgs& args);
  void OnNavigationCompleted(const Platform::WebView::NavigationCompletedArgs& args);
  void OnProcessFailed(const Platform::WebView::ProcessFailedArgs& args);
  void OnWebResourceResponseReceived(const Platform::WebView::WebResourceResponseReceivedArgs& args);
  void OnWebMessageReceived(const Platform::WebView::WebMessageReceivedArgs& args);
  void OnScriptDialogOpening(Platform::WebView::ScriptDialogOpeningArgs& args);
  void OnAcceleratorKeyPressed(Platform::WebView::AcceleratorKeyPressedArgs& args);
  void OnGetCookiesCompleted(HRESULT hr, const std::vector<Platform::WebView::WebCookie>& cookies);
  void SendCopyData(ULONG_PTR kind, const std::u16string& text);
  void SendLoadResult(int message, const std::string& dataJson);
  void StartFirstNavigation(const std::u16string& url, const std::u16string& header);
  void Log(int32_t level, const std::u16string& text) const { PostLog(m_msgWnd, level, text); }

  std::shared_ptr<CoreWebView2Wrapper> m_wrapper;
  std::shared_ptr<Platform::WebView::Controller> m_controller;
  std::shared_ptr<Platform::WebView::Environment> m_environment;
  Platform::WebView::EventToken m_eventTokens[8] = {};
  HeaderMap m_headerMap;
  bool m_bWebViewReady = false;
  std::u16string m_strUrl;
  std::u16string m_strUDFPath;
  std::function<void(const std::u16string&, const std::u16string&)> m_onWebMessage;
  HWND m_nativeWnd = nullptr;
  HWND m_msgWnd = nullptr;
  std::u16string m_strNavigatingUri;
  bool m_bUseExternalNativeWnd = false;
  RECT m_rcBounds{};
  uint8_t m_nPendingVisible = 2;
  std::atomic<uint8_t> m_bCreating{0};
};

}  // namespace WebViewAPI
