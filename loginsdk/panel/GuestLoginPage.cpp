#include "loginsdk/panel/GuestLoginPage.h"

#include "Platform/Gdi.h"
#include "Platform/Window.h"
#include "Platform/Window/Input.h"
#include "loginsdk/DrawUtil.h"
#include "loginsdk/LoginImageSet.h"
#include "loginsdk/SdkConfiguration.h"
#include "loginsdk/panel/LoginPanel.h"
#include "webview/WebViewCore.h"

namespace LoginSDK {

GuestLoginPage::GuestLoginPage(LoginPanel* panel) : BaseWebPage(panel) { m_folder = u"GuestPage\\"; }

RECT GuestLoginPage::GetIconRect() const {
  RECT page{};
  if (m_panel) m_panel->GetClientArea(page);
  const int size = m_panel ? SdkConfiguration::GetInstance().Scale(m_panel->GetHwnd(), 24) : 24;
  return {page.left + 50, page.top + 10, page.left + 50 + size, page.top + 10 + size};
}

RECT GuestLoginPage::InsetRect() const {
  RECT page{};
  if (m_panel) m_panel->GetClientArea(page);
  return {page.left + 50, page.top + 50, page.right - 50, page.bottom - 60};
}

void GuestLoginPage::OnPaint(HDC dc) {
  FramePage::OnPaint(dc);
  if (!m_visible) return;
  const RECT icon = GetIconRect();
  if (HICON back = LoginImageSet::GetInstance().GetBackAction())
    DrawIconEx(dc, icon.left, icon.top, back, icon.right - icon.left, icon.bottom - icon.top, 0, nullptr, DI_NORMAL);
}

void GuestLoginPage::Show(bool visible) {
  if (visible) {
    m_pageRect = InsetRect();
    EnsureWebView();
    m_webView->PutBoundsWebView(m_pageRect);
    m_webView->SetVisiblePageView(true);
  } else if (m_webView) {
    m_webView->SetVisiblePageView(false);
  }
  m_visible = visible;
}

void GuestLoginPage::OnSize() {
  m_pageRect = InsetRect();
  EnsureWebView();
  m_webView->PutBoundsWebView(m_pageRect);
}

void GuestLoginPage::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SETCURSOR || message == WM_LBUTTONUP) {
    POINT point{};
    GetCursorPos(&point);
    ScreenToClient(PanelWindow(), &point);
    const RECT icon = GetIconRect();
    const bool inside = PtInRect(&icon, point) != FALSE;
    if (message == WM_SETCURSOR) {
      if (inside) {
        SetClassLongPtrW(PanelWindow(), GCLP_HCURSOR, reinterpret_cast<LONG_PTR>(LoadCursorW(nullptr, IDC_HAND)));
        m_handCursor = true;
      } else if (m_handCursor) {
        SetClassLongPtrW(PanelWindow(), GCLP_HCURSOR, reinterpret_cast<LONG_PTR>(LoadCursorW(nullptr, IDC_ARROW)));
        m_handCursor = false;
      }
    } else if (inside) {
      PostMessageW(PanelWindow(), WM_COMMAND, kGuestCloseCommand, 0);
    }
  }
  if (m_webView) m_webView->HandNativeMessage(message, wParam, lParam);
  BaseWebPage::OnMessage(message, wParam, lParam);
}

}  // namespace LoginSDK
