/*
 * Measures and draws text with Pango on the cairo context of a DC. The calls check their
 * arguments, find the DC's font and lay the text out in a Layout; DrawTextW goes through
 * DrawTextExW, while TextOutW and ExtTextOutW share DrawLine. Widths come from Pango, but line
 * heights are ascent plus descent from MetricsOf, so measuring and drawing agree on the line
 * spacing. Clips are set between cairo_save and cairo_restore so that they do not outlast the
 * call.
 */
#include <pango/pangocairo.h>

#include <algorithm>
#include <string>

#include "Platform/Gdi/GdiDetail.h"
#include "Platform/Gdi/Text.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"

using namespace Platform::GdiDetail;

namespace {

// A negative length means the text ends at its terminator; null gives an empty view. The view
// borrows the caller's buffer.
std::u16string_view TextOf(LPCWSTR text, int length) {
  if (!text) return {};
  if (length < 0) return std::u16string_view(text);
  return {text, static_cast<std::size_t>(length)};
}

// "&&" stands for "&"; a lone "&" marks the next character and is dropped.
std::u16string WithoutPrefixes(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'&') {
      out.push_back(text[i]);
    } else if (i + 1 < text.size()) {
      // Takes the character after the mark without examining it, so "A&&B" becomes "A&B" and
      // "&File" becomes "File". A mark at the very end has nothing to keep and is dropped.
      out.push_back(text[++i]);
    }
  }
  return out;
}

// Falls back on the stock font when the DC's font handle finds no font, so callers always get a
// reference. The stock font cannot be deleted.
Font& FontOf(Dc& dc) {
  Font* font = LookupFont(dc.state.font);
  return font ? *font : *LookupFont(StockFont());
}

// Owns one PangoLayout holding a text in a font. It cannot be copied, since two owners would each
// release the same reference.
class Layout {
 public:
  Layout(Font& font, std::u16string_view text) : m_layout(pango_layout_new(ThreadPangoContext())) {
    pango_layout_set_font_description(m_layout, DescriptionOf(font));
    if (font.log.lfUnderline || font.log.lfStrikeOut) {
      PangoAttrList* attrs = pango_attr_list_new();
      // A new attribute covers the whole text unless given a range. The list takes over the
      // attribute.
      if (font.log.lfUnderline) pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
      if (font.log.lfStrikeOut) pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
      pango_layout_set_attributes(m_layout, attrs);
      // The layout holds its own reference to the list, so ours is released here.
      pango_attr_list_unref(attrs);
    }
    const std::string utf8 = Platform::Utf16ToUtf8(text);
    // Pango wants the length in UTF-8 bytes, which can differ from the UTF-16 count: "é" is one
    // unit but two bytes.
    pango_layout_set_text(m_layout, utf8.data(), static_cast<int>(utf8.size()));
  }
  ~Layout() { g_object_unref(m_layout); }
  Layout(const Layout&) = delete;
  Layout& operator=(const Layout&) = delete;
  PangoLayout* get() const { return m_layout; }

  // Uses the logical extents, which follow the advance of the characters and not their ink, so
  // spaces count towards the width.
  int Width() const {
    PangoRectangle logical;
    pango_layout_get_pixel_extents(m_layout, nullptr, &logical);
    return logical.width;
  }

 private:
  PangoLayout* m_layout;
};

int LineWidth(PangoLayoutLine* line) {
  PangoRectangle logical;
  pango_layout_line_get_pixel_extents(line, nullptr, &logical);
  return logical.width;
}

// Pango places the left end of the baseline at the current point, so callers pass the top of the
// line plus the ascent.
void ShowLine(cairo_t* cr, PangoLayoutLine* line, double x, double baseline, COLORREF color) {
  SetSource(cr, color);
  cairo_move_to(cr, x, baseline);
  pango_cairo_show_layout_line(cr, line);
}

}  // namespace

// Returns the text height in pixels, or 0 for bad arguments. Null text is accepted only with a
// length of 0.
int DrawTextExW(HDC handle, LPWSTR text, int length, LPRECT rect, UINT format, LPDRAWTEXTPARAMS params) {
  Dc* dc = LookupDc(handle);
  if (!dc || !rect || (!text && length != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string_view raw = TextOf(text, length);
  const std::u16string content = (format & DT_NOPREFIX) ? std::u16string(raw) : WithoutPrefixes(raw);
  Font& font = FontOf(*dc);
  const FontMetrics& metrics = MetricsOf(font);
  const int lineHeight = metrics.ascent + metrics.descent;

  // Margins narrow this copy; the caller's rectangle changes only under DT_CALCRECT.
  RECT box = *rect;
  if (params) {
    box.left += params->iLeftMargin;
    box.right -= params->iRightMargin;
    params->uiLengthDrawn = static_cast<UINT>(raw.size());
  }
  const int boxWidth = std::max<int>(0, box.right - box.left);
  const bool single = format & DT_SINGLELINE;
  Layout layout(font, content);
  PangoLayout* pl = layout.get();
  if (single) pango_layout_set_single_paragraph_mode(pl, TRUE);
  if ((format & DT_WORDBREAK) && !single) {
    // Pango measures in 1/PANGO_SCALE of a pixel, 1024 units each, so a 200 pixel box is 204800.
    pango_layout_set_width(pl, boxWidth * PANGO_SCALE);
    pango_layout_set_wrap(pl, PANGO_WRAP_WORD);
  }
  // Skipped when measuring, so that DT_CALCRECT reports the width of the full text and not of a
  // shortened one.
  if ((format & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS)) && !(format & DT_CALCRECT)) {
    pango_layout_set_width(pl, boxWidth * PANGO_SCALE);
    pango_layout_set_ellipsize(pl, PANGO_ELLIPSIZE_END);
    // Wrapped text gets its ellipsis where the height runs out; the minimum of lineHeight keeps
    // the limit positive for a flat box.
    if ((format & DT_WORDBREAK) && !single)
      pango_layout_set_height(pl, std::max<int>(lineHeight, box.bottom - box.top) * PANGO_SCALE);
  }

  const int lines = std::max(1, pango_layout_get_line_count(pl));
  int widest = 0;
  for (int i = 0; i < lines; ++i)
    if (PangoLayoutLine* line = pango_layout_get_line_readonly(pl, i)) widest = std::max(widest, LineWidth(line));
  const int height = lines * lineHeight;

  if (format & DT_CALCRECT) {
    // Adds back the margins taken off above: left 10, a widest line of 80 and margins of 5 and 5
    // give a right edge of 100.
    rect->right = rect->left + widest + (params ? params->iLeftMargin + params->iRightMargin : 0);
    rect->bottom = rect->top + height;
    return height;
  }

  cairo_t* cr = Prepare(*dc);
  // Without a context nothing is drawn, yet the height is still returned.
  if (!cr) return height;
  cairo_save(cr);
  if (!(format & DT_NOCLIP)) {
    cairo_rectangle(cr, box.left, box.top, boxWidth, std::max<int>(0, box.bottom - box.top));
    cairo_clip(cr);
  }
  int top = box.top;
  if (single) {
    // A box 30 high with a line of 16 starts the text 7 pixels down. Vertical alignment applies to
    // DT_SINGLELINE only; other text starts at the top.
    if (format & DT_VCENTER) top = box.top + (box.bottom - box.top - lineHeight) / 2;
    else if (format & DT_BOTTOM) top = box.bottom - lineHeight;
  }
  for (int i = 0; i < lines; ++i) {
    PangoLayoutLine* line = pango_layout_get_line_readonly(pl, i);
    if (!line) break;
    const int width = LineWidth(line);
    int x = box.left;
    // A line of 60 in a box of 100 starts 20 pixels in. A line wider than the box sticks out on
    // both sides, where the clip cuts it unless DT_NOCLIP is set.
    if (format & DT_CENTER) x = box.left + (boxWidth - width) / 2;
    else if (format & DT_RIGHT) x = box.right - width;
    const int y = top + i * lineHeight;
    // Fills only behind this line's own width, and before the glyphs, which it would otherwise
    // cover.
    if (dc->state.bkMode == OPAQUE) {
      SetSource(cr, dc->state.bk);
      cairo_rectangle(cr, x, y, width, lineHeight);
      cairo_fill(cr);
    }
    ShowLine(cr, line, x, y + metrics.ascent, dc->state.text);
  }
  cairo_restore(cr);
  cairo_surface_mark_dirty(cairo_get_target(cr));
  return height;
}

// The cast is harmless because DrawTextExW only reads the text.
int DrawTextW(HDC dc, LPCWSTR text, int length, LPRECT rect, UINT format) {
  return DrawTextExW(dc, const_cast<LPWSTR>(text), length, rect, format, nullptr);
}

namespace {

// Draws one line at the reference point (x, y), which the DC's alignment places on the text. The
// opaque rectangle is filled even when the text is empty.
BOOL DrawLine(Dc& dc, int x, int y, std::u16string_view text, const RECT* clip, const RECT* opaque) {
  cairo_t* cr = Prepare(dc);
  if (!cr) return FALSE;
  cairo_save(cr);
  if (opaque) {
    SetSource(cr, dc.state.bk);
    cairo_rectangle(cr, opaque->left, opaque->top, opaque->right - opaque->left, opaque->bottom - opaque->top);
    cairo_fill(cr);
  }
  if (clip) {
    cairo_rectangle(cr, clip->left, clip->top, clip->right - clip->left, clip->bottom - clip->top);
    cairo_clip(cr);
  }
  if (!text.empty()) {
    Font& font = FontOf(dc);
    const FontMetrics& metrics = MetricsOf(font);
    Layout layout(font, text);
    pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
    const int width = layout.Width();
    const int lineHeight = metrics.ascent + metrics.descent;
    // Alignment values share bits: TA_RIGHT is 2 and TA_CENTER is 6. The whole field is compared,
    // since testing the bit of TA_RIGHT would also match centred text.
    const UINT horizontal = dc.state.align & 6u;
    // Moves x to the left edge of the text: centred on 100 with a width of 60, it starts at 70.
    if (horizontal == TA_CENTER) x -= width / 2;
    else if (horizontal == TA_RIGHT) x -= width;
    // Moves y to the top of the line. For TA_BASELINE the ascent taken off here is added again
    // when drawing, so the baseline lands on the caller's y.
    const UINT vertical = dc.state.align & 24u;
    if (vertical == TA_BASELINE) y -= metrics.ascent;
    else if (vertical == TA_BOTTOM) y -= lineHeight;
    if (dc.state.bkMode == OPAQUE) {
      SetSource(cr, dc.state.bk);
      cairo_rectangle(cr, x, y, width, lineHeight);
      cairo_fill(cr);
    }
    if (PangoLayoutLine* line = pango_layout_get_line_readonly(layout.get(), 0))
      ShowLine(cr, line, x, y + metrics.ascent, dc.state.text);
  }
  cairo_restore(cr);
  cairo_surface_mark_dirty(cairo_get_target(cr));
  return TRUE;
}

}  // namespace

BOOL TextOutW(HDC handle, int x, int y, LPCWSTR text, int length) {
  Dc* dc = LookupDc(handle);
  // A negative length is refused because TextOf would read it as terminated text.
  if (!dc || (!text && length > 0) || length < 0) return FALSE;
  return DrawLine(*dc, x, y, TextOf(text, length), nullptr, nullptr);
}

BOOL ExtTextOutW(HDC handle, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT length,
                 const INT* dx) {
  Dc* dc = LookupDc(handle);
  // Explicit character spacing (dx) is refused, and a rectangle is required when either option
  // uses it.
  if (!dc || dx || (!text && length > 0) || ((options & (ETO_OPAQUE | ETO_CLIPPED)) && !rect)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return DrawLine(*dc, x, y, TextOf(text, static_cast<int>(length)), (options & ETO_CLIPPED) ? rect : nullptr,
                  (options & ETO_OPAQUE) ? rect : nullptr);
}

BOOL GetTextExtentPoint32W(HDC handle, LPCWSTR text, int length, LPSIZE size) {
  Dc* dc = LookupDc(handle);
  if (!dc || !size || length < 0 || (!text && length > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Font& font = FontOf(*dc);
  const FontMetrics& metrics = MetricsOf(font);
  int width = 0;
  // Empty text needs no layout and still reports a full line height with a width of 0.
  if (length > 0) {
    Layout layout(font, TextOf(text, length));
    pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
    width = layout.Width();
  }
  *size = {width, metrics.ascent + metrics.descent};
  return TRUE;
}

BOOL GetTextMetricsW(HDC handle, LPTEXTMETRICW tm) {
  Dc* dc = LookupDc(handle);
  if (!dc || !tm) return FALSE;
  Font& font = FontOf(*dc);
  const FontMetrics& m = MetricsOf(font);
  *tm = {};
  tm->tmHeight = m.ascent + m.descent;
  tm->tmAscent = m.ascent;
  tm->tmDescent = m.descent;
  // The part of the height beyond the em: a height of 16 with an em of 12 gives 4. It is not
  // allowed to go below 0.
  tm->tmInternalLeading = std::max(0, tm->tmHeight - m.em);
  tm->tmAveCharWidth = m.aveWidth;
  tm->tmMaxCharWidth = std::max(m.maxWidth, m.aveWidth);
  // FW_DONTCARE is a request and not a weight, so it is reported as normal.
  tm->tmWeight = font.log.lfWeight == FW_DONTCARE ? FW_NORMAL : font.log.lfWeight;
  tm->tmDigitizedAspectX = tm->tmDigitizedAspectY = 96;
  tm->tmFirstChar = 0x20;
  tm->tmLastChar = 0xFFFC;
  tm->tmDefaultChar = 0x1F;
  tm->tmBreakChar = 0x20;
  tm->tmItalic = font.log.lfItalic;
  tm->tmUnderlined = font.log.lfUnderline;
  tm->tmStruckOut = font.log.lfStrikeOut;
  tm->tmPitchAndFamily = VARIABLE_PITCH | 0x04 | FF_SWISS;  // variable pitch, TrueType
  tm->tmCharSet = font.log.lfCharSet;
  return TRUE;
}
