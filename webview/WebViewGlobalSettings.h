// What every embedded web view of the process shares: the proxy and web
// settings, the cookie list and domain of the signed-in session, and the
// host's log callback. Used on the thread that hosts the web views only.
#pragma once

#include <string>

#include "webview/WebViewTypes.h"

namespace WebViewAPI {

class WebViewGlobalSettings {
 public:
  static WebViewGlobalSettings& GetInstance();
  WebViewGlobalSettings(const WebViewGlobalSettings&) = delete;
  WebViewGlobalSettings& operator=(const WebViewGlobalSettings&) = delete;

  void StoreProxy(const WebProxyInfo& proxy);
  void StoreWebSetting(const WebSettingInfo& setting);
  void SetLogCallback(LogCallback callback) { m_log = callback; }
  // "[webview2]" + text to the debugger (with a line end) and to the callback.
  void Log(int32_t level, const std::u16string& text) const;

  std::u16string GetCookieList() const { return m_cookieList; }
  void SetCookieList(const std::u16string& list);
  std::u16string GetCookieDomain() const { return m_cookieDomain; }
  void SetCookieDomain(const std::u16string& domain) { m_cookieDomain = domain; }

  // The proxy switch of the browser arguments.
  std::u16string GetProxyArguments() const;
  void GetProxyCredentials(std::u16string& address, std::u16string& userName, std::u16string& password) const;
  std::u16string GetProxyPort() const { return m_proxy.strPort; }

  std::u16string GetUserAgent() const { return m_setting.strUserAgent; }
  std::u16string GetLanguage() const { return m_setting.strLanguage; }
  std::u16string GetVirtualHost() const { return m_setting.strVirtualHost; }
  bool IsDevToolsEnabled() const { return m_setting.bDevTools; }
  bool IsInPrivate() const { return m_setting.bInPrivate; }
  void GetScaleSettings(bool& detectScaleChanges, float& rasterizationScale) const;
  // The program file's folder with its trailing "\"; "" without one.
  static std::u16string GetProgramFolder();

 private:
  WebViewGlobalSettings() = default;

  WebProxyInfo m_proxy;
  WebSettingInfo m_setting;
  LogCallback m_log = nullptr;
  std::u16string m_cookieList;
  std::u16string m_cookieDomain;
};

}  // namespace WebViewAPI
