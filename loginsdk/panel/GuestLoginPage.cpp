/*
 * Insets the server's page in the panel, draws the back icon in the strip above it, and answers a
 * click on that icon by posting kGuestCloseCommand to the panel window, where
 * LoginPanel::OnCommand passes it to the SDK manager.
 */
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

// In a client area of 500 by 700 the web view gets 50, 50 to 450, 640, which leaves the top strip
// to the icon.
void GuestLoginPage::UpdatePageRect() {
  RECT page{};
  if (m_panel) m_panel->GetClientArea(page);
  m_pageRect = {page.left + 50, page.top + 50, page.right - 50, page.bottom - 60};
}

void GuestLoginPage::OnPaint(HDC dc) {
  FramePage::OnPaint(dc);
  if (!m_visible) return;
  const RECT icon = GetIconRect();
  if (HICON back = LoginImageSet::GetInstance().GetBackAction())
    DrawIconEx(dc, icon.left, icon.top, back, icon.right - icon.left, icon.bottom - icon.top, 0, nullptr, DI_NORMAL);
}

// The command is posted, not sent, so this message runs to its end, web view included, before the
// panel acts on the close.
void GuestLoginPage::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if ((message == WM_SETCURSOR || message == WM_LBUTTONUP) && ClickOnSpot(message, GetIconRect()))
    PostMessageW(PanelWindow(), WM_COMMAND, kGuestCloseCommand, 0);
  if (m_webView) m_webView->HandNativeMessage(message, wParam, lParam);
  BaseWebPage::OnMessage(message, wParam, lParam);
}

}  // namespace LoginSDK
