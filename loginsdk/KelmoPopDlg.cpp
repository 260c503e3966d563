/*
 * Gives the base dialog its look by overriding its fonts, button positions and painting. The
 * base's layout and paint calls arrive here; the OK button is placed from the client area's bottom
 * right corner and the cancel button from the OK button. Button fonts live for one paint, while
 * the body font is handed to the caller.
 */
#include "loginsdk/KelmoPopDlg.h"

#include <algorithm>

#include "Platform/Gdi.h"
#include "Platform/Window.h"
#include "loginsdk/DrawUtil.h"
#include "loginsdk/LoginImageSet.h"
#include "loginsdk/SdkConfiguration.h"

namespace LoginSDK {
namespace {

constexpr int kCorner = 14;

RECT ClientOf(HWND window) {
  RECT rect{};
  GetClientRect(window, &rect);
  return rect;
}

// Hot, hot and pressed, or plain.
COLORREF ByState(UINT itemState, COLORREF plain, COLORREF hot, COLORREF pressed) {
  // Pressed counts only together with hot; a selected button that is not hot looks plain.
  if (!(itemState & CDIS_HOT)) return plain;
  return (itemState & CDIS_SELECTED) ? pressed : hot;
}

}  // namespace

HFONT KelmoPopDlg::CreateBodyFont() {
  const SdkConfiguration& configuration = SdkConfiguration::GetInstance();
  LOGFONTW log = IconTitleFont(4, 800);
  // A negative height asks for the character height, not the cell height.
  log.lfHeight = -S(23);
  log.lfCharSet = static_cast<BYTE>(configuration.GetFontCharset());
  const std::u16string face = configuration.GetFontFace();
  std::fill(std::begin(log.lfFaceName), std::end(log.lfFaceName), u'\0');
  // At most 31 characters go into the zero-filled array, so the name stays terminated.
  std::copy_n(face.begin(), std::min<std::size_t>(face.size(), LF_FACESIZE - 1), log.lfFaceName);
  return CreateFontIndirectW(&log);
}

UINT KelmoPopDlg::TextFormat() const { return DT_LEFT | DT_WORDBREAK | DT_WORD_ELLIPSIS; }

void KelmoPopDlg::DrawIcon(const RECT& client, HDC dc) {
  const int size = S(36);
  if (HICON icon = LoginImageSet::GetInstance().GetLayer())
    DrawIconEx(dc, client.left + S(20), client.top + S(25), icon, size, size, 0, nullptr, DI_NORMAL);
}

void KelmoPopDlg::LayoutOneButton(RECT& ok) {
  const RECT client = ClientOf(GetHwnd());
  // Unscaled, a 400 by 200 client puts OK at 304 to 380 across and 140 to 180 down; cancel then
  // spans 218 to 294.
  ok = {client.right - S(20) - S(76), client.bottom - S(20) - S(40), client.right - S(20), client.bottom - S(20)};
}

void KelmoPopDlg::LayoutTwoButtons(RECT& ok, RECT& cancel) {
  LayoutOneButton(ok);
  cancel = {ok.left - S(10) - S(76), ok.top, ok.left - S(10), ok.bottom};
}

void KelmoPopDlg::DrawOkButton(HWND button, UINT itemState, HDC dc) {
  const RECT rect = ClientOf(button);
  const COLORREF colour = ByState(itemState, 0x00FF8D11, 0x00E0640C, 0x00D5600C);
  // Fill and border share one colour, so no outline shows; the cancel button keeps a fixed border
  // in all states.
  FillCurvedRect(dc, rect, colour, colour, kCorner);
  LOGFONTW log = IconTitleFont(4, 800);
  HFONT font = CreateFontIndirectW(&log);
  DrawButtonText(button, dc, rect, GetOkText(), font, 0x00FFFFFF);
  if (font) DeleteObject(font);
}

void KelmoPopDlg::DrawCancelButton(HWND button, UINT itemState, HDC dc) {
  const RECT rect = ClientOf(button);
  FillCurvedRect(dc, rect, ByState(itemState, 0x00FEFEFE, 0x00F4F4F4, 0x00E9E9E9), 0x00EBE8E6, kCorner);
  LOGFONTW log = IconTitleFont(4, 500);
  log.lfHeight = -S(18);
  HFONT font = CreateFontIndirectW(&log);
  DrawButtonText(button, dc, rect, GetCancelText(), font, 0x00242120);
  if (font) DeleteObject(font);
}

}  // namespace LoginSDK
