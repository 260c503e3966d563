/*
 * Keeps one set of proxy, web, cookie and log settings for the whole process and turns the proxy
 * part into a browser command-line switch. Storing replaces a whole struct and notifies nobody, so
 * a value counts only for readers that ask afterwards. There is no locking, which is why all use
 * has to stay on one thread.
 */
#include "webview/WebViewGlobalSettings.h"


#include "Platform/Debug/Debug.h"
#include "Platform/Win32/Module.h"

namespace WebViewAPI {

namespace {

std::u16string LoweredAscii(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return text;
}

bool StartsWith(const std::u16string& text, std::u16string_view prefix) {
  // substr shortens the count for a text shorter than the prefix, so such a text simply compares
  // unequal.
  return std::u16string_view(text).substr(0, prefix.size()) == prefix;
}

}  // namespace

WebViewGlobalSettings& WebViewGlobalSettings::GetInstance() {
  static WebViewGlobalSettings settings;
  return settings;
}

void WebViewGlobalSettings::StoreProxy(const WebProxyInfo& proxy) { m_proxy = proxy; }

void WebViewGlobalSettings::StoreWebSetting(const WebSettingInfo& setting) { m_setting = setting; }

void WebViewGlobalSettings::Log(int32_t level, const std::u16string& text) const {
  const std::u16string line = u"[webview2]" + text;
  OutputDebugStringW((line + u"\r\n").c_str());
  if (m_log) m_log(static_cast<LOG_LEVEL>(level), line.c_str());
}

void WebViewGlobalSettings::SetCookieList(const std::u16string& list) {
  if (&list != &m_cookieList) m_cookieList = list;
}

std::u16string WebViewGlobalSettings::GetProxyArguments() const {
  const std::u16string lowered = LoweredAscii(m_proxy.strAddress);
  const std::u16string& a = m_proxy.strAddress;
  const std::u16string& p = m_proxy.strPort;
  if (m_proxy.bUseHttp) {
    if (StartsWith(lowered, u"http://") || StartsWith(lowered, u"https://")) return u"--proxy-server=" + a + u":" + p;
    return u"--proxy-server=http://" + a + u":" + p + u";https://" + a + u":" + p;
  }
  if (m_proxy.bUseSocks) {
    for (std::u16string_view scheme : {u"socks://", u"socks5://", u"socks4://", u"socks4a://"})
      if (StartsWith(lowered, scheme)) return u"--proxy-server=" + a + u":" + p;
    return u"--proxy-server=socks5://" + a + u":" + p;
  }
  return u"--no-proxy-server";
}

void WebViewGlobalSettings::GetProxyCredentials(std::u16string& address, std::u16string& userName,
                                                std::u16string& password) const {
  address = m_proxy.strAddress;
  userName = m_proxy.strUserName;
  password = m_proxy.strPassword;
}

void WebViewGlobalSettings::GetScaleSettings(bool& detectScaleChanges, float& rasterizationScale) const {
  detectScaleChanges = m_setting.bDetectScaleChanges;
  rasterizationScale = m_setting.fRasterizationScale;
}

std::u16string WebViewGlobalSettings::GetProgramFolder() {
  char16_t path[260] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, 260);
  // A failed call returns length 0, which gives an empty path, no backslash and so an empty
  // folder.
  const std::u16string file(path, length);
  const std::size_t slash = file.rfind(u'\\');
  return slash == std::u16string::npos ? std::u16string() : file.substr(0, slash + 1);
}

}  // namespace WebViewAPI
