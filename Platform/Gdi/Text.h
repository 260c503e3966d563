// Text on a DC: drawn and measured with the DC's font, text colour and
// background mode. A line is the font's cell height (tmHeight) tall.
#pragma once

#include "Platform/Gdi/GdiTypes.h"

// The format flags: DT_LEFT, DT_CENTER, DT_RIGHT; DT_TOP, DT_VCENTER and
// DT_BOTTOM (single lines); DT_SINGLELINE; DT_WORDBREAK (at spaces, a word
// longer than the line is kept whole); DT_END_ELLIPSIS and DT_WORD_ELLIPSIS
// (the same: an ellipsis at the end, within the width);
// DT_NOPREFIX ("&" marks nothing); DT_NOCLIP; DT_CALCRECT (measures only:
// the rectangle's right and bottom edges are set). Answers the height of
// the text, 0 on failure. A length of -1 reads up to the terminating 0.
int DrawTextExW(HDC dc, LPWSTR text, int length, LPRECT rect, UINT format, LPDRAWTEXTPARAMS params);
int DrawTextW(HDC dc, LPCWSTR text, int length, LPRECT rect, UINT format);
// At (x, y) by the text alignment (TA_LEFT, TA_CENTER, TA_RIGHT with TA_TOP,
// TA_BASELINE or TA_BOTTOM).
BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int length);
// ETO_OPAQUE fills the rectangle with the background colour, ETO_CLIPPED
// keeps the text inside it; text may be null. Character spacings are not
// taken (dx must be null).
BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT length, const INT* dx);
BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int length, LPSIZE size);
BOOL GetTextMetricsW(HDC dc, LPTEXTMETRICW metrics);
