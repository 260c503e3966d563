/*
 * Fits one line of text to a layout's width and draws it with GDI+. Both drawing functions let
 * EllipsisText choose the string and pass its optional result to Draw, which leaves the surface
 * untouched when there is none. Measuring and drawing take the same string format, so the widths
 * compared belong to the settings used on screen.
 */
#include "controls/TextEllipsis.h"

namespace {

constexpr char16_t kEllipsis[] = u"...";

Gdiplus::REAL MeasuredWidth(Gdiplus::Graphics* graphics, const Gdiplus::Font* font,
                            const Gdiplus::StringFormat& format, const std::u16string& text) {
  Gdiplus::RectF bounds;
  // A layout of zero width and height sets no limit in GDI+, so this is the unwrapped, untrimmed
  // width.
  graphics->MeasureString(text.c_str(), static_cast<INT>(text.size()), font, Gdiplus::RectF(0, 0, 0, 0), &format,
                          &bounds);
  return bounds.Width;
}

Gdiplus::StringFormat EllipsisFormat() {
  Gdiplus::StringFormat format(0, 0);
  format.SetTrimming(Gdiplus::StringTrimmingEllipsisCharacter);
  return format;
}

void Draw(Gdiplus::Graphics* graphics, const Gdiplus::Font* font, const Gdiplus::Brush* brush,
          const Gdiplus::RectF& layout, const std::optional<std::u16string>& text) {
  if (!text) return;
  const Gdiplus::StringFormat format = EllipsisFormat();
  graphics->DrawString(text->c_str(), static_cast<INT>(text->size()), font, layout, &format, brush);
}

}  // namespace

std::optional<std::u16string> EllipsisText(Gdiplus::Graphics* graphics, const Gdiplus::Font* font,
                                           const Gdiplus::RectF& layout, const std::u16string& text,
                                           const std::u16string* suffix) {
  const Gdiplus::StringFormat format = EllipsisFormat();
  if (MeasuredWidth(graphics, font, format, text) <= layout.Width) return text;
  // The tail is the same behind each prefix, so it is measured once, before the loop.
  Gdiplus::REAL tail = MeasuredWidth(graphics, font, format, kEllipsis);
  if (suffix) tail += MeasuredWidth(graphics, font, format, *suffix);
  std::u16string copy = text;
  while (!copy.empty()) {
    // The first prefix to pass is the longest, because the loop shortens from the end. With a
    // layout 100 wide and a tail of 12, a prefix measuring 88 passes and one of 89 loses another
    // character.
    if (MeasuredWidth(graphics, font, format, copy) + tail <= layout.Width)
      return copy + kEllipsis + (suffix ? *suffix : std::u16string());
    copy.pop_back();
  }
  return std::nullopt;
}

void DrawStringWithEllipsis(Gdiplus::Graphics* graphics, const Gdiplus::Font* font, const Gdiplus::Brush* brush,
                            const Gdiplus::RectF& layout, const std::u16string& text) {
  Draw(graphics, font, brush, layout, EllipsisText(graphics, font, layout, text, nullptr));
}

void DrawStringWithEllipsisAndSuffix(Gdiplus::Graphics* graphics, const Gdiplus::Font* font,
                                     const Gdiplus::Brush* brush, const Gdiplus::RectF& layout,
                                     const std::u16string& text, const std::u16string& suffix) {
  Draw(graphics, font, brush, layout, EllipsisText(graphics, font, layout, text, &suffix));
}
