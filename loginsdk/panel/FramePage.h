// The base of the login pages: a rectangle of the login panel's window with
// a background and the page's web view, shown or hidden by the panel, told
// of the panel's messages.
#pragma once

#include <memory>
#include <string>

#include "Platform/Gdi/GdiTypes.h"
#include "Platform/Window/Messages.h"
#include "webview/IWebViewHandler.h"

namespace WebViewAPI {
class WebViewCore;
}

namespace LoginSDK {

class LoginPanel;

enum PageType { kFirstPage = 0, kLoginWebPage = 1, kSsoWaitPage = 2, kGuestPage = 3 };

// The web view's events for one page, passed on until the page lets go.
class PageViewHandler : public WebViewAPI::IWebViewHandler {
 public:
  virtual void Detach() = 0;
};

class FramePage {
 public:
  explicit FramePage(LoginPanel* panel) : m_panel(panel) {}
  virtual ~FramePage();
  FramePage(const FramePage&) = delete;
  FramePage& operator=(const FramePage&) = delete;

  // Creates the page's web view and loads its first page.
  virtual void Create() { EnsureWebView(); }
  // Fills the panel's client area with the background while visible.
  virtual void OnPaint(HDC dc);
  // Shown, the web view (made if need be) covers the page rectangle.
  virtual void Show(bool visible);
  // Every message the panel receives while this page is current.
  virtual void OnMessage(UINT, WPARAM, LPARAM) {}
  virtual void ReleaseWebView();
  // A visible page's web view follows the page rectangle.
  virtual void OnSize();
  virtual void AdjustClientRect(RECT&) {}
  virtual void Reset() {}
  virtual void ClearCookies() {}

  bool IsVisible() const { return m_visible; }
  LoginPanel* GetPanel() const { return m_panel; }
  const RECT& GetPageRect() const { return m_pageRect; }
  WebViewAPI::WebViewCore* GetWebView() const { return m_webView.get(); }
  void LoadEmptyPage();

 protected:
  // The page rectangle becomes the panel's client area; a page inset in the
  // panel places its own.
  virtual void UpdatePageRect();
  HWND PanelWindow() const;
  // Makes the web view where there is none or its handler was let go: in
  // the panel's window, in m_folder below the SDK web folder, its events
  // going to the page's handler.
  void EnsureWebView();
  // The handler of a fresh web view; none for a page without one.
  virtual std::shared_ptr<PageViewHandler> MakeHandler() { return nullptr; }
  // A fresh web view was made.
  virtual void OnWebViewMade() {}

  LoginPanel* m_panel;
  RECT m_pageRect{};
  COLORREF m_background = 0x00FFFFFF;
  bool m_visible = false;
  // The user-data folder below the SDK web folder, set before creation.
  std::u16string m_folder;
  std::shared_ptr<WebViewAPI::WebViewCore> m_webView;

 private:
  std::shared_ptr<PageViewHandler> m_handler;
};

}  // namespace LoginSDK
