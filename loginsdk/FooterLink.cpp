/*
 * Paints the footer's text and arrow and tracks whether the pointer is over the text. The two
 * halves share state: painting stores the measured text rectangle, whose size the hover test uses,
 * and the hover flag decides the underline at the next paint. Before the first paint the size is
 * zero and nothing hovers.
 */
#include "loginsdk/FooterLink.h"

#include <string>

#include "Platform/Gdi.h"
#include "Platform/Window/Desktop.h"
#include "Platform/Window/WindowPos.h"
#include "loginsdk/CustomWindow.h"
#include "loginsdk/DrawUtil.h"
#include "loginsdk/LoginImageSet.h"
#include "loginsdk/SdkConfiguration.h"

namespace LoginSDK {

namespace {
constexpr UINT kFooterFormat = DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_WORD_ELLIPSIS;
}

RECT FooterLink::GetFooterRect() const {
  HWND window = m_window->GetHwnd();
  RECT rect{};
  GetClientRect(window, &rect);
  rect.top = rect.bottom - SdkConfiguration::GetInstance().Scale(window, 57);
  return rect;
}

void FooterLink::Paint(HDC dc) {
  HWND window = m_window->GetHwnd();
  const SdkConfiguration& configuration = SdkConfiguration::GetInstance();
  const RECT footer = GetFooterRect();
  HBRUSH background = CreateSolidBrush(kFooterBackground);
  FillRect(dc, &footer, background);
  DeleteObject(background);

  HTHEME theme = OpenThemeData(window, u"WINDOW");
  HFONT font = nullptr;
  HGDIOBJ before = nullptr;
  LOGFONTW log{};
  // Asking for a DPI 4 above the window's, 100 instead of 96, gives a slightly larger font. If the
  // call fails, the text uses whatever font the DC holds.
  if (SystemParametersInfoForDpi(SPI_GETICONTITLELOGFONT, sizeof log, &log, 0, configuration.GetDpi(window) + 4)) {
    log.lfWeight = 800;
    log.lfUnderline = m_hovered ? TRUE : FALSE;
    font = CreateFontIndirectW(&log);
    if (font) before = SelectObject(dc, font);
  }

  const std::u16string text = m_window->GetFooterText();
  RECT measured = footer;
  DTTOPTS options{};
  options.dwSize = sizeof options;
  // With this flag the call only measures, writing the result to the rectangle.
  options.dwFlags = DTT_CALCRECT;
  DrawThemeTextEx(theme, dc, 0, 0, text.c_str(), -1, kFooterFormat, &measured, &options);
  m_textRect = text.empty() ? RECT{} : measured;

  RECT drawn = footer;
  // Moving only the left edge shifts the centred text right by half that amount.
  drawn.left += configuration.Scale(window, 20);
  options.dwFlags = DTT_TEXTCOLOR;
  options.crText = kFooterTextColour;
  DrawThemeTextEx(theme, dc, 0, 0, text.c_str(), -1, kFooterFormat, &drawn, &options);

  if (font) {
    // A font must not be deleted while it is selected into a DC.
    if (before) SelectObject(dc, before);
    DeleteObject(font);
  }
  if (theme) CloseThemeData(theme);

  const int measuredWidth = m_textRect.right - m_textRect.left;
  RECT icon = footer;
  // This is the text's left edge minus 26. Unscaled, with the drawn area from 20 to 400 and text
  // 100 wide, the text starts at 160 and the icon spans 134 to 150.
  icon.left = (drawn.right - drawn.left) / 2 - measuredWidth / 2 + drawn.left - configuration.Scale(window, 26);
  icon.right = icon.left + configuration.Scale(window, 16);
  DrawBitmapCentered(dc, icon, LoginImageSet::GetInstance().GetBackArrow());
}

bool FooterLink::UpdateHover(POINT client) {
  const RECT footer = GetFooterRect();
  const int width = m_textRect.right - m_textRect.left;
  const int height = m_textRect.bottom - m_textRect.top;
  RECT text{};
  text.left = (footer.left + footer.right) / 2 - width / 2;
  text.top = (footer.top + footer.bottom) / 2 - height / 2;
  text.right = text.left + width;
  text.bottom = text.top + height;
  // PtInRect leaves out the right and bottom edges, so an empty rectangle contains no point.
  const bool hovered = PtInRect(&text, client) != FALSE;
  // The caller learns of a change only, so it can repaint just then.
  const bool changed = hovered != m_hovered;
  m_hovered = hovered;
  return changed;
}

}  // namespace LoginSDK
