// One embedded browser of a window: the window configures the core, registers
// its handler and drives the browser through it; the browser's controller
// reports back only through the core's hidden message window, whose handle
// names the core everywhere. Every call runs on the thread that created the
// core, which pumps its messages.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "Platform/Window/Messages.h"
#include "webview/IWebViewHandler.h"
#include "webview/WebViewExport.h"
#include "webview/WebViewTypes.h"

namespace Json {
class Value;
}
namespace SDKJson = Json;

namespace LoginSDK {
class MessageWnd;
}

namespace WebViewAPI {

class CopyMessages;
class WebViewControllerManager;

class WEBVIEW_API WebViewCore {
 public:
  using CopyMessageCallback = std::function<void(const SDKJson::Value&)>;
  using HeaderMap = std::map<std::u16string, std::u16string>;

  WebViewCore();
  ~WebViewCore();
  // A copy would share the message window and the controllers.
  WebViewCore(const WebViewCore&) = delete;
  WebViewCore& operator=(const WebViewCore&) = delete;

  // For web views created afterwards.
  static void SetWebProxy(WebProxyInfo& proxy);
  static void SetWebSetting(WebSettingInfo& setting);

  // Kept as a weak reference, replacing the previous one.
  void RegisterHandler(std::shared_ptr<IWebViewHandler> handler);
  // Replaces the entry of the type, a built-in translation included.
  void RegisterCopyMessage(WebMessageType type, CopyMessageCallback callback);

  void SetHwndParent(HWND parent) { m_parentWnd = parent; }
  void SetExternalNativeWnd(HWND window) { m_externalNativeWnd = window; }
  void SetUDFPath(const std::u16string& path) { m_strUDFPath = path; }
  void SetSkinFilePath(std::u16string path) { m_strSkinFilePath = std::move(path); }
  void SetUseRootWindow(bool use) { m_bUseRootWindow = use; }
  void SetUseCacheLoad(bool use) { m_bUseCacheLoad = use; }
  bool GetUseCacheLoad() const { return m_bUseCacheLoad; }
  HWND GetRootWnd() const { return m_rootWnd; }
  HWND GetShadowHwnd() const { return m_shadowWnd; }
  HWND GetWebViewNativeWnd() const { return m_nativeWnd; }

  // Navigates, creating the browser on first use.
  void LoadUrl(std::u16string url, std::u16string headers);
  void PostUrl(std::u16string url, HeaderMap headers, std::u16string body);
  // URL, tab, the last post's headers as name=value joined by ";", tab, its body.
  std::u16string GetRequestUrl() const;
  void LoadEmptyPageForClear();
  // Hands the browser to the manager (closed at once, or once it has
  // finished starting) and forgets it; the next load creates a new one.
  void ReleaseWebViewForClear(bool close);
  void Reload();
  void SendRootJsonData(std::u16string json);
  void RunJavaScript(std::u16string script, std::function<void(bool, std::u16string)> callback);
  void PostWebMessageAsJSon(std::u16string json);
  void PostWebMessageAsString(std::u16string text);
  // "name=value;..." for the domain; remembered for every core when asked.
  void SetCookie(std::u16string cookies, std::u16string url, std::u16string domain, bool remember) const;
  void VisitCookie(std::u16string url, int32_t unused);
  void DeleteCookie();
  void SetHeaderMap(HeaderMap& headers);
  void PutBoundsWebView(RECT bounds);
  void UpdateSize();
  void SetVisiblePageView(bool visible);
  void SetZoomFactor(float zoom);
  // Mouse and DPI messages for a windowless browser; always 0.
  LRESULT HandNativeMessage(UINT msg, WPARAM wParam, LPARAM lParam);

  bool IsReady() const { return m_bReady; }
  HWND GetMessageWnd() const;
  WebViewControllerManager& GetControllerManager() { return *m_manager; }

  // Never written; exported as the interface has it.
  static std::u16string m_strCookie;
  // The cookie list of the last SetCookie, spaces removed.
  static std::u16string m_strOriginCookie;

 private:
  // The operations bound to the message window's messages.
  void OnNativeWVWndCreated(WPARAM wParam, LPARAM lParam);
  void OnRootWndCreated(WPARAM wParam, LPARAM lParam);
  void OnRootShadowWndCreated(WPARAM wParam, LPARAM lParam);
  void OnRootWebView2InitFinish(WPARAM wParam, LPARAM lParam);
  void OnMsgPopUpRecevie(WPARAM wParam, LPARAM lParam);
  void OnCopyData(WPARAM wParam, LPARAM lParam);
  void OnCoreWebViewCreateFailed(WPARAM wParam, LPARAM lParam);
  void OnAysnLogReceive(WPARAM wParam, LPARAM lParam);
  void OnProcessFailed(WPARAM wParam, LPARAM lParam);
  void OnCoreWebViewDestroyed();

  std::shared_ptr<IWebViewHandler> LockHandler() const { return m_handler.lock(); }
  // Re-applies the remembered cookie list to the URL.
  void ApplyRememberedCookie(const std::u16string& url) const;
  // "url;domain;list" with the list's spaces removed.
  static std::u16string CookieCommand(const std::u16string& url, const std::u16string& domain,
                                      std::u16string list);
  void ApplyPendingZoom();

  std::unique_ptr<LoginSDK::MessageWnd> m_msgWnd;
  std::weak_ptr<IWebViewHandler> m_handler;
  std::unique_ptr<CopyMessages> m_copyMessages;
  bool m_bReady = false;
  std::u16string m_strUrl;
  std::u16string m_strSkinFilePath;
  std::u16string m_strUDFPath;
  bool m_bUseRootWindow = false;
  bool m_bUseCacheLoad = false;
  HWND m_rootWnd = nullptr;
  HWND m_nativeWnd = nullptr;
  HWND m_parentWnd = nullptr;
  HWND m_shadowWnd = nullptr;
  HWND m_externalNativeWnd = nullptr;
  HeaderMap m_postHeaders;
  std::u16string m_strPostBody;
  std::unique_ptr<WebViewControllerManager> m_manager;
  float m_fPendingZoom = 1.0f;

  // The domain of the last SetCookie.
  static std::u16string m_strCookieDomain;
};

// A new core; the pages make their cores only here.
WEBVIEW_API std::shared_ptr<WebViewCore> CreateWebViewCore();
// The log callback of every later web view log text; null for none.
WEBVIEW_API void InitLogInterface(LogCallback callback);

}  // namespace WebViewAPI
