// One line of GDI+ text fitted to a rectangle: cut from the end and marked
// with "...", optionally with a suffix kept visible behind the mark.
#pragma once

#include <optional>
#include <string>

#include "Platform/GdiPlus.h"

// What the two drawing functions draw: the text when it fits; else the
// longest prefix + "..." (+ suffix) that fits; nothing when not even the
// empty prefix does. The measuring failures stay on the graphics object.
std::optional<std::u16string> EllipsisText(Gdiplus::Graphics* graphics, const Gdiplus::Font* font,
                                           const Gdiplus::RectF& layout, const std::u16string& text,
                                           const std::u16string* suffix);

void DrawStringWithEllipsis(Gdiplus::Graphics* graphics, const Gdiplus::Font* font, const Gdiplus::Brush* brush,
                            const Gdiplus::RectF& layout, const std::u16string& text);
// A text that fits is drawn without the suffix.
void DrawStringWithEllipsisAndSuffix(Gdiplus::Graphics* graphics, const Gdiplus::Font* font,
                                     const Gdiplus::Brush* brush, const Gdiplus::RectF& layout,
                                     const std::u16string& text, const std::u16string& suffix);
