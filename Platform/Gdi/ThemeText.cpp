/*
 * Draws text for a theme handle that is only a heap object with no drawing data. Drawing borrows
 * the DC's text colour and background mode for one DrawTextExW call and then puts both back.
 */
#include "Platform/Gdi/ThemeText.h"

#include <string>

#include "Platform/Gdi/Dc.h"
#include "Platform/Gdi/Text.h"

namespace {
struct Theme {
  int unused = 0;
};
}  // namespace

HTHEME OpenThemeData(HWND, LPCWSTR classList) { return classList ? new Theme : nullptr; }

HRESULT CloseThemeData(HTHEME theme) {
  delete static_cast<Theme*>(theme);
  return S_OK;
}

HRESULT DrawThemeTextEx(HTHEME theme, HDC dc, int, int, LPCWSTR text, int length, DWORD flags, LPRECT rect,
                        const DTTOPTS* options) {
  if (!theme || !dc || !rect || !text) return E_INVALIDARG;
  // DrawTextExW takes a writable buffer, so it gets a copy.
  std::u16string copy = length < 0 ? std::u16string(text) : std::u16string(text, static_cast<std::size_t>(length));
  const bool coloured = options && (options->dwFlags & DTT_TEXTCOLOR);
  const COLORREF before = coloured ? SetTextColor(dc, options->crText) : 0;
  const int mode = SetBkMode(dc, TRANSPARENT);
  const UINT format = flags | ((options && (options->dwFlags & DTT_CALCRECT)) ? DT_CALCRECT : 0u);
  const int height = DrawTextExW(dc, copy.data(), static_cast<int>(copy.size()), rect, format, nullptr);
  SetBkMode(dc, mode);
  if (coloured) SetTextColor(dc, before);
  // A height of 0 counts as failure, except for empty text.
  return height > 0 || copy.empty() ? S_OK : E_FAIL;
}
