// Text fitting: the longest leading part of a text that fits a width, with
// the "<b>" markup of the labels taking no room, and shortening with an
// ellipsis before a suffix.
#pragma once

#include "Platform/MFC/CString.h"

class CDC;
class CFont;

// Grows the part character by character, measured as one line in the DC's
// font; the first "<b>" and the first "</b>" of the text are not charged
// against the width. Ends after a line feed (kept) or at the text's end;
// empty when not even the first character fits.
CString FitTextPrefix(CDC* dc, const CString& text, int width);
// The same in a fresh memory DC with the font selected.
CString FitTextPrefixWithFont(CFont* font, const CString& text, int width);
// text + suffix when both fit maxWidth; else the fitting part of the text,
// dotCount dots ("..." for 3, none for 0) and the suffix. A null font
// measures every width as 0.
CString ElideTextWithSuffix(CFont* font, const CString& text, const CString& suffix, int maxWidth, int dotCount);
