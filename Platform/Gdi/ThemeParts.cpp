/*
 * Answers the caption's fixed size and refuses a null theme or null size pointer.
 */
#include "Platform/Gdi/ThemeParts.h"

namespace {
constexpr int kCaptionHeight = 23;
}

HRESULT GetThemePartSize(HTHEME theme, HDC, int partId, int, LPCRECT, THEMESIZE, SIZE* size) {
  if (!theme || !size || partId != WP_CAPTION) return E_INVALIDARG;
  *size = {0, kCaptionHeight};
  return S_OK;
}
