// Test helper: the process's web view settings put back as a program starts
// with them: no proxy, the default web setting, no cookie list or domain.
#pragma once

#include "webview/WebViewGlobalSettings.h"

namespace WebViewAPI::testing {

inline void UseDefaultSettings() {
  auto& settings = WebViewGlobalSettings::GetInstance();
  settings.StoreProxy(WebProxyInfo{});
  settings.StoreWebSetting(WebSettingInfo{});
  settings.SetCookieList(u"");
  settings.SetCookieDomain(u"");
}

}  // namespace WebViewAPI::testing
