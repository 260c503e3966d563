// What a window that embeds a web view is told of it. Handlers are owned
// through a shared pointer of their concrete type, so the interface has no
// virtual destructor; every argument is the handler's own copy.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "Platform/Win32/Types.h"
#include "webview/WebViewExport.h"

namespace WebViewAPI {

class WEBVIEW_API IWebViewHandler {
 public:
  IWebViewHandler() = default;
  IWebViewHandler(const IWebViewHandler&) = default;
  IWebViewHandler(IWebViewHandler&&) = default;
  IWebViewHandler& operator=(const IWebViewHandler&) = default;
  IWebViewHandler& operator=(IWebViewHandler&&) = default;

  virtual void OnNativeWVWndCreated(HWND) {}
  virtual void OnRootWndCreated(HWND) {}
  virtual void OnRootShadowWndCreated(HWND) {}
  virtual void OnCookieGetCompleted(std::u16string) {}
  virtual void OnLoadStart(std::u16string) {}
  virtual void OnLoadEnd(std::u16string, int32_t) {}
  virtual void OnLoadError(int32_t, std::u16string, std::u16string) {}
  virtual void OnBeforeResourceLoad(std::u16string, std::map<std::u16string, std::u16string>) {}
  virtual void OnJSAlert(std::u16string, std::u16string, bool&) {}
  virtual void OnJSConfirm(std::u16string, std::u16string, bool&) {}
  virtual void OnPopupWindow(std::u16string) {}
  virtual void OnTitleChanged(std::u16string) {}
  virtual void OnJsExcuteOutput(std::u16string) {}
  virtual void OnWebMessageReceived(std::u16string, std::u16string) {}
  virtual void OnOnWebCookiesSet(std::u16string) {}

 protected:
  ~IWebViewHandler() = default;
};

}  // namespace WebViewAPI
