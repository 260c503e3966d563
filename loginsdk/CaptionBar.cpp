/*
 * Works out the caption band from the window theme and hands out button slots from its right edge.
 */
#include "loginsdk/CaptionBar.h"

#include "Platform/Gdi/ThemeParts.h"
#include "Platform/Window/WindowPos.h"
#include "loginsdk/CustomWindow.h"
#include "loginsdk/SdkConfiguration.h"

namespace LoginSDK {

RECT CaptionBar::GetCaptionRect() const {
  HWND window = m_window->GetHwnd();
  RECT rect{};
  GetClientRect(window, &rect);
  SIZE caption{};
  // Without a theme the caption height stays 0 and the band is 2 high.
  if (HTHEME theme = OpenThemeData(window, u"WINDOW")) {
    GetThemePartSize(theme, nullptr, WP_CAPTION, CS_ACTIVE, nullptr, TS_TRUE, &caption);
    CloseThemeData(theme);
  }
  rect.bottom = rect.top + SdkConfiguration::GetInstance().Scale(window, caption.cy) + 2;
  return rect;
}

void CaptionBar::GetButtonRects(const RECT& caption, RECT& close, RECT& maximize, RECT& minimize) const {
  const int w = SdkConfiguration::GetInstance().Scale(m_window->GetHwnd(), 26);
  int slot = 0;
  // With w = 26 and a right edge of 300, slot 1 spans 274 to 300 and slot 2 spans 248 to 274.
  auto next = [&](RECT& rect) {
    ++slot;
    rect = {caption.right - slot * w, caption.top + 2, caption.right - (slot - 1) * w, caption.bottom};
  };
  if (m_closeShown) next(close);
  if (m_maximizeShown) next(maximize);
  // Minimise also takes a slot when no button is flagged as shown.
  if (m_minimizeShown || (!m_closeShown && !m_maximizeShown)) next(minimize);
}

}  // namespace LoginSDK
