// The base of the login pages: a rectangle of the login panel's window with
// a background, shown or hidden by the panel, told of the panel's messages.
#pragma once

#include "Platform/Gdi/GdiTypes.h"
#include "Platform/Window/Messages.h"

namespace LoginSDK {

class LoginPanel;

enum PageType { kFirstPage = 0, kLoginWebPage = 1, kSsoWaitPage = 2, kGuestPage = 3 };

class FramePage {
 public:
  explicit FramePage(LoginPanel* panel) : m_panel(panel) {}
  virtual ~FramePage() = default;
  FramePage(const FramePage&) = delete;
  FramePage& operator=(const FramePage&) = delete;

  // Creates the page's web view and loads its first page.
  virtual void Create() {}
  // Fills the panel's client area with the background while visible.
  virtual void OnPaint(HDC dc);
  virtual void Show(bool visible);
  // Every message the panel receives while this page is current.
  virtual void OnMessage(UINT, WPARAM, LPARAM) {}
  virtual void ReleaseWebView() {}
  virtual void OnSize() {}
  virtual void AdjustClientRect(RECT&) {}
  virtual void Reset() {}
  virtual void ClearCookies() {}

  bool IsVisible() const { return m_visible; }
  LoginPanel* GetPanel() const { return m_panel; }
  const RECT& GetPageRect() const { return m_pageRect; }

 protected:
  // The page rectangle becomes the panel's client area.
  void CopyPanelRect();
  HWND PanelWindow() const;

  LoginPanel* m_panel;
  RECT m_pageRect{};
  COLORREF m_background = 0x00FFFFFF;
  bool m_visible = false;
};

}  // namespace LoginSDK
