#include "loginsdk/panel/FramePage.h"

#include "Platform/Gdi.h"
#include "Platform/Window.h"
#include "loginsdk/panel/LoginPanel.h"

namespace LoginSDK {

void FramePage::OnPaint(HDC dc) {
  if (!m_visible || !m_panel) return;
  RECT client{};
  m_panel->GetClientArea(client);
  HBRUSH brush = CreateSolidBrush(m_background);
  FillRect(dc, &client, brush);
  DeleteObject(brush);
}

void FramePage::Show(bool visible) {
  if (visible) CopyPanelRect();
  m_visible = visible;
}

void FramePage::CopyPanelRect() {
  if (m_panel) m_panel->GetClientArea(m_pageRect);
}

HWND FramePage::PanelWindow() const { return m_panel ? m_panel->GetHwnd() : nullptr; }

}  // namespace LoginSDK
