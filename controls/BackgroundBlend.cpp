/*
 * Passes the colour and weight to BlendThemeColor with base colour 2.
 */
#include "controls/BackgroundBlend.h"

#include "controls/OrbTheme.h"

COLORREF BlendWithBackground(std::int32_t index, UINT alpha) { return BlendThemeColor(index, alpha, 2); }
