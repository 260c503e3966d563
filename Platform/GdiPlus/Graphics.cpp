#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "Platform/Gdi/GdiDetail.h"
#include "Platform/GdiPlus/GdiPlusDetail.h"
#include "Platform/GdiPlus/Graphics.h"
#include "Platform/Text/CodePage.h"

namespace Platform::GdiPlusDetail {

void SetSource(cairo_t* cr, Gdiplus::ARGB argb) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 255) / 255.0, ((argb >> 8) & 255) / 255.0, (argb & 255) / 255.0,
                        (argb >> 24) / 255.0);
}

void PaintScaled(cairo_surface_t* target, cairo_surface_t* frame) {
  cairo_t* cr = cairo_create(target);
  cairo_scale(cr, static_cast<double>(cairo_image_surface_get_width(target)) / cairo_image_surface_get_width(frame),
              static_cast<double>(cairo_image_surface_get_height(target)) / cairo_image_surface_get_height(frame));
  cairo_set_source_surface(cr, frame, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
}

}  // namespace Platform::GdiPlusDetail

namespace Gdiplus {

using Platform::GdiPlusDetail::SetSource;

namespace {

// The part of a frame with the remap table and the colour matrix applied.
cairo_surface_t* Adjusted(cairo_surface_t* frame, int sx, int sy, int sw, int sh, const ImageAttributes& attributes) {
  cairo_surface_flush(frame);
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(sw, 1), std::max(sh, 1));
  const int fw = cairo_image_surface_get_width(frame), fh = cairo_image_surface_get_height(frame);
  const int inStride = cairo_image_surface_get_stride(frame), outStride = cairo_image_surface_get_stride(out);
  const unsigned char* in = cairo_image_surface_get_data(frame);
  unsigned char* data = cairo_image_surface_get_data(out);
  UINT remaps = 0;
  const ColorMap* map = attributes.Remap(&remaps);
  const ColorMatrix* matrix = attributes.Matrix();
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) {
      const int fx = sx + x, fy = sy + y;
      uint32_t p = 0;
      if (fx >= 0 && fy >= 0 && fx < fw && fy < fh) p = *reinterpret_cast<const uint32_t*>(in + fy * inStride + fx * 4);
      double a = (p >> 24) / 255.0;
      double c[4] = {0, 0, 0, a};
      if (a > 0)
        for (int i = 0; i < 3; ++i) c[i] = std::min(1.0, ((p >> (16 - 8 * i)) & 255) / 255.0 / a);
      ARGB argb = Color::MakeARGB(static_cast<BYTE>(std::lround(c[3] * 255)), static_cast<BYTE>(std::lround(c[0] * 255)),
                                  static_cast<BYTE>(std::lround(c[1] * 255)), static_cast<BYTE>(std::lround(c[2] * 255)));
      for (UINT i = 0; i < remaps; ++i)
        if (map[i].oldColor.GetValue() == argb) {
          argb = map[i].newColor.GetValue();
          break;
        }
      double v[4] = {((argb >> 16) & 255) / 255.0, ((argb >> 8) & 255) / 255.0, (argb & 255) / 255.0,
                     (argb >> 24) / 255.0};
      if (matrix) {
        double r[4];
        for (int j = 0; j < 4; ++j) {
          r[j] = matrix->m[4][j];
          for (int i = 0; i < 4; ++i) r[j] += v[i] * matrix->m[i][j];
          r[j] = std::clamp(r[j], 0.0, 1.0);
        }
        std::copy(r, r + 4, v);
      }
      const uint32_t A = static_cast<uint32_t>(std::lround(v[3] * 255));
      auto pre = [&](double value) { return static_cast<uint32_t>(std::lround(value * A)); };
      *reinterpret_cast<uint32_t*>(data + y * outStride + x * 4) = (A << 24) | (pre(v[0]) << 16) | (pre(v[1]) << 8) | pre(v[2]);
    }
  cairo_surface_mark_dirty(out);
  return out;
}

void AddPath(cairo_t* cr, const GraphicsPath& path) {
  cairo_new_path(cr);
  for (const GraphicsPath::Segment& s : path.Segments()) {
    switch (s.kind) {
      case GraphicsPath::Segment::Move: cairo_move_to(cr, s.points[0].X, s.points[0].Y); break;
      case GraphicsPath::Segment::Line: cairo_line_to(cr, s.points[0].X, s.points[0].Y); break;
      case GraphicsPath::Segment::Curve:
        cairo_curve_to(cr, s.points[0].X, s.points[0].Y, s.points[1].X, s.points[1].Y, s.points[2].X, s.points[2].Y);
        break;
      case GraphicsPath::Segment::Close: cairo_close_path(cr); break;
    }
  }
  cairo_set_fill_rule(cr, path.GetFillMode() == FillModeWinding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
}

}  // namespace

Graphics::Graphics(HDC dc) : m_dc(dc) {
  Platform::GdiDetail::Dc* context = Platform::GdiDetail::LookupDc(dc);
  if (!context || !Platform::GdiDetail::Prepare(*context)) SetStatus(InvalidParameter);
}

Graphics::Graphics(Image* image) : m_image(image) {
  cairo_surface_t* frame = image ? image->Data()->Active() : nullptr;
  if (!frame) {
    SetStatus(InvalidParameter);
    return;
  }
  m_own = cairo_create(frame);
}

Graphics::~Graphics() {
  if (m_own) {
    cairo_surface_mark_dirty(cairo_get_target(m_own));
    cairo_destroy(m_own);
  }
}

cairo_t* Graphics::Begin() const {
  cairo_t* cr = m_own;
  if (!cr && m_dc)
    if (Platform::GdiDetail::Dc* context = Platform::GdiDetail::LookupDc(m_dc)) cr = Platform::GdiDetail::Prepare(*context);
  if (!cr) return nullptr;
  cairo_save(cr);
  const bool smooth = m_smoothing == SmoothingModeAntiAlias || m_smoothing == SmoothingModeHighQuality;
  cairo_set_antialias(cr, smooth ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  return cr;
}

void Graphics::End() const {
  cairo_t* cr = m_own;
  if (!cr && m_dc)
    if (Platform::GdiDetail::Dc* context = Platform::GdiDetail::LookupDc(m_dc)) cr = context->cr;
  if (!cr) return;
  cairo_restore(cr);
  cairo_surface_mark_dirty(cairo_get_target(cr));
}

Status Graphics::SetSmoothingMode(SmoothingMode mode) {
  if (mode == SmoothingModeInvalid) return SetStatus(InvalidParameter);
  m_smoothing = mode;
  return Ok;
}
Status Graphics::SetInterpolationMode(InterpolationMode mode) {
  if (mode == InterpolationModeInvalid) return SetStatus(InvalidParameter);
  m_interpolation = mode;
  return Ok;
}
Status Graphics::SetPixelOffsetMode(PixelOffsetMode mode) {
  if (mode == PixelOffsetModeInvalid) return SetStatus(InvalidParameter);
  m_pixelOffset = mode;
  return Ok;
}
Status Graphics::SetTextRenderingHint(TextRenderingHint hint) {
  m_textHint = hint;
  return Ok;
}
Status Graphics::SetCompositingQuality(CompositingQuality) { return Ok; }

Status Graphics::Clear(const Color& color) {
  cairo_t* cr = Begin();
  if (!cr) return SetStatus(InvalidParameter);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  SetSource(cr, color.GetValue());
  cairo_paint(cr);
  End();
  return Ok;
}

Status Graphics::FillRectangle(const Brush* brush, REAL x, REAL y, REAL width, REAL height) {
  cairo_t* cr = brush ? Begin() : nullptr;
  if (!cr) return SetStatus(InvalidParameter);
  SetSource(cr, brush->Argb());
  cairo_rectangle(cr, x, y, width, height);
  cairo_fill(cr);
  End();
  return Ok;
}
Status Graphics::FillRectangle(const Brush* brush, INT x, INT y, INT width, INT height) {
  return FillRectangle(brush, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(width),
                       static_cast<REAL>(height));
}
Status Graphics::FillRectangle(const Brush* brush, const Rect& r) { return FillRectangle(brush, r.X, r.Y, r.Width, r.Height); }
Status Graphics::FillRectangle(const Brush* brush, const RectF& r) {
  return FillRectangle(brush, r.X, r.Y, r.Width, r.Height);
}

namespace {

void StrokeWith(cairo_t* cr, const Pen* pen) {
  SetSource(cr, pen->Argb());
  cairo_set_line_width(cr, pen->GetWidth());
  cairo_stroke(cr);
}

// Strokes lie on pixel centres unless the pixel offset is a half pixel.
void Shift(cairo_t* cr, PixelOffsetMode offset) {
  if (offset != PixelOffsetModeHalf && offset != PixelOffsetModeHighQuality) cairo_translate(cr, 0.5, 0.5);
}

}  // namespace

Status Graphics::DrawRectangle(const Pen* pen, REAL x, REAL y, REAL width, REAL height) {
  cairo_t* cr = pen ? Begin() : nullptr;
  if (!cr) return SetStatus(InvalidParameter);
  Shift(cr, m_pixelOffset);
  cairo_rectangle(cr, x, y, width, height);
  StrokeWith(cr, pen);
  End();
  return Ok;
}
Status Graphics::DrawRectangle(const Pen* pen, INT x, INT y, INT width, INT height) {
  return DrawRectangle(pen, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(width),
                       static_cast<REAL>(height));
}

Status Graphics::DrawLine(const Pen* pen, REAL x1, REAL y1, REAL x2, REAL y2) {
  cairo_t* cr = pen ? Begin() : nullptr;
  if (!cr) return SetStatus(InvalidParameter);
  Shift(cr, m_pixelOffset);
  cairo_move_to(cr, x1, y1);
  cairo_line_to(cr, x2, y2);
  StrokeWith(cr, pen);
  End();
  return Ok;
}
Status Graphics::DrawLine(const Pen* pen, INT x1, INT y1, INT x2, INT y2) {
  return DrawLine(pen, static_cast<REAL>(x1), static_cast<REAL>(y1), static_cast<REAL>(x2), static_cast<REAL>(y2));
}

Status Graphics::FillEllipse(const Brush* brush, REAL x, REAL y, REAL width, REAL height) {
  GraphicsPath path;
  path.AddEllipse(x, y, width, height);
  return FillPath(brush, &path);
}

Status Graphics::DrawEllipse(const Pen* pen, REAL x, REAL y, REAL width, REAL height) {
  GraphicsPath path;
  path.AddEllipse(x, y, width, height);
  return DrawPath(pen, &path);
}

Status Graphics::DrawArc(const Pen* pen, REAL x, REAL y, REAL width, REAL height, REAL startAngle, REAL sweepAngle) {
  GraphicsPath path;
  path.AddArc(x, y, width, height, startAngle, sweepAngle);
  return DrawPath(pen, &path);
}

Status Graphics::FillPath(const Brush* brush, const GraphicsPath* path) {
  cairo_t* cr = brush && path ? Begin() : nullptr;
  if (!cr) return SetStatus(InvalidParameter);
  AddPath(cr, *path);
  SetSource(cr, brush->Argb());
  cairo_fill(cr);
  End();
  return Ok;
}

Status Graphics::DrawPath(const Pen* pen, const GraphicsPath* path) {
  cairo_t* cr = pen && path ? Begin() : nullptr;
  if (!cr) return SetStatus(InvalidParameter);
  Shift(cr, m_pixelOffset);
  AddPath(cr, *path);
  StrokeWith(cr, pen);
  End();
  return Ok;
}

Status Graphics::DrawImage(Image* image, const RectF& dest, REAL sx, REAL sy, REAL sw, REAL sh, Unit unit,
                           const ImageAttributes* attributes) {
  cairo_surface_t* frame = image ? image->Data()->Active() : nullptr;
  if (!frame || unit != UnitPixel || sw <= 0 || sh <= 0) return SetStatus(InvalidParameter);
  cairo_t* cr = Begin();
  if (!cr) return SetStatus(InvalidParameter);
  cairo_surface_t* source = frame;
  double ox = sx, oy = sy;
  if (attributes) {
    source = Adjusted(frame, static_cast<int>(sx), static_cast<int>(sy), static_cast<int>(std::ceil(sw)),
                      static_cast<int>(std::ceil(sh)), *attributes);
    ox = sx - static_cast<int>(sx);
    oy = sy - static_cast<int>(sy);
  }
  cairo_rectangle(cr, dest.X, dest.Y, dest.Width, dest.Height);
  cairo_clip(cr);
  cairo_translate(cr, dest.X, dest.Y);
  cairo_scale(cr, dest.Width / sw, dest.Height / sh);
  cairo_set_source_surface(cr, source, -ox, -oy);
  cairo_filter_t filter = CAIRO_FILTER_GOOD;
  if (m_interpolation == InterpolationModeNearestNeighbor) filter = CAIRO_FILTER_NEAREST;
  else if (m_interpolation == InterpolationModeHighQualityBicubic || m_interpolation == InterpolationModeHighQuality)
    filter = CAIRO_FILTER_BEST;
  cairo_pattern_set_filter(cairo_get_source(cr), filter);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_paint(cr);
  End();
  if (source != frame) cairo_surface_destroy(source);
  return Ok;
}

Status Graphics::DrawImage(Image* image, const Rect& dest, INT sx, INT sy, INT sw, INT sh, Unit unit,
                           const ImageAttributes* attributes) {
  return DrawImage(image, RectF(static_cast<REAL>(dest.X), static_cast<REAL>(dest.Y), static_cast<REAL>(dest.Width),
                                static_cast<REAL>(dest.Height)),
                   static_cast<REAL>(sx), static_cast<REAL>(sy), static_cast<REAL>(sw), static_cast<REAL>(sh), unit,
                   attributes);
}

Status Graphics::DrawImage(Image* image, REAL x, REAL y, REAL width, REAL height) {
  if (!image || !image->Data()->Active()) return SetStatus(InvalidParameter);
  const REAL w = static_cast<REAL>(image->GetWidth()), h = static_cast<REAL>(image->GetHeight());
  return DrawImage(image, RectF(x, y, width, height), 0, 0, w, h, UnitPixel, nullptr);
}
Status Graphics::DrawImage(Image* image, INT x, INT y, INT width, INT height) {
  return DrawImage(image, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(width),
                   static_cast<REAL>(height));
}
Status Graphics::DrawImage(Image* image, const Rect& d) { return DrawImage(image, d.X, d.Y, d.Width, d.Height); }
Status Graphics::DrawImage(Image* image, const RectF& d) { return DrawImage(image, d.X, d.Y, d.Width, d.Height); }
Status Graphics::DrawImage(Image* image, REAL x, REAL y) {
  if (!image || !image->Data()->Active()) return SetStatus(InvalidParameter);
  return DrawImage(image, x, y, static_cast<REAL>(image->GetWidth()), static_cast<REAL>(image->GetHeight()));
}
Status Graphics::DrawImage(Image* image, INT x, INT y) {
  return DrawImage(image, static_cast<REAL>(x), static_cast<REAL>(y));
}

Status Graphics::DrawText(const WCHAR* text, INT length, const Font* font, const RectF& layout, bool bounded,
                          const StringFormat* format, const Brush* brush, RectF* measured, INT* lines) {
  if (!text || !font || !font->IsAvailable() || (!measured && !brush)) return SetStatus(InvalidParameter);
  const std::u16string_view content = length < 0 ? std::u16string_view(text) : std::u16string_view(text, length);
  const StringFormat& f = format ? *format : *StringFormat::GenericDefault();
  PangoLayout* pl = pango_layout_new(Platform::GdiDetail::ThreadPangoContext());
  PangoFontDescription* desc = pango_font_description_new();
  const std::string family = Platform::Utf16ToUtf8(font->Family());
  pango_font_description_set_family(desc, family.c_str());
  pango_font_description_set_absolute_size(desc, font->PixelSize() * PANGO_SCALE);
  pango_font_description_set_weight(desc, (font->GetStyle() & FontStyleBold) ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(desc, (font->GetStyle() & FontStyleItalic) ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_layout_set_font_description(pl, desc);
  pango_font_description_free(desc);
  if (font->GetStyle() & FontStyleUnderline) {
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    pango_layout_set_attributes(pl, attrs);
    pango_attr_list_unref(attrs);
  }
  const std::string utf8 = Platform::Utf16ToUtf8(content);
  pango_layout_set_text(pl, utf8.data(), static_cast<int>(utf8.size()));
  const bool hasWidth = bounded && layout.Width > 0;
  const bool noWrap = f.GetFormatFlags() & StringFormatFlagsNoWrap;
  if (hasWidth) {
    pango_layout_set_width(pl, static_cast<int>(layout.Width * PANGO_SCALE));
    pango_layout_set_wrap(pl, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(pl, f.GetAlignment() == StringAlignmentCenter ? PANGO_ALIGN_CENTER
                                   : f.GetAlignment() == StringAlignmentFar  ? PANGO_ALIGN_RIGHT
                                                                             : PANGO_ALIGN_LEFT);
    const StringTrimming trimming = f.GetTrimming();
    const bool ellipsis = trimming == StringTrimmingEllipsisCharacter || trimming == StringTrimmingEllipsisWord ||
                          trimming == StringTrimmingEllipsisPath;
    if (ellipsis) {
      pango_layout_set_ellipsize(pl, trimming == StringTrimmingEllipsisPath ? PANGO_ELLIPSIZE_MIDDLE : PANGO_ELLIPSIZE_END);
      if (!noWrap && layout.Height > 0) pango_layout_set_height(pl, static_cast<int>(layout.Height * PANGO_SCALE));
    }
    if (noWrap && !ellipsis) pango_layout_set_width(pl, -1);
  }
  PangoRectangle logical;
  pango_layout_get_pixel_extents(pl, nullptr, &logical);
  double y = layout.Y;
  if (bounded && layout.Height > 0) {
    if (f.GetLineAlignment() == StringAlignmentCenter) y += (layout.Height - logical.height) / 2.0;
    else if (f.GetLineAlignment() == StringAlignmentFar) y += layout.Height - logical.height;
  }
  if (measured) {
    *measured = RectF(layout.X + (hasWidth ? logical.x : 0), static_cast<REAL>(y), static_cast<REAL>(logical.width),
                      static_cast<REAL>(logical.height));
    if (lines) *lines = pango_layout_get_line_count(pl);
    g_object_unref(pl);
    return Ok;
  }
  cairo_t* cr = Begin();
  if (!cr) {
    g_object_unref(pl);
    return SetStatus(InvalidParameter);
  }
  if (bounded && !(f.GetFormatFlags() & StringFormatFlagsNoClip) && layout.Width > 0 && layout.Height > 0) {
    cairo_rectangle(cr, layout.X, layout.Y, layout.Width, layout.Height);
    cairo_clip(cr);
  }
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, m_textHint == TextRenderingHintSingleBitPerPixel ||
                                                    m_textHint == TextRenderingHintSingleBitPerPixelGridFit
                                                ? CAIRO_ANTIALIAS_NONE
                                                : CAIRO_ANTIALIAS_GRAY);
  cairo_set_font_options(cr, options);
  cairo_font_options_destroy(options);
  SetSource(cr, brush->Argb());
  cairo_move_to(cr, layout.X, y);
  pango_cairo_show_layout(cr, pl);
  End();
  g_object_unref(pl);
  return Ok;
}

Status Graphics::DrawString(const WCHAR* text, INT length, const Font* font, const RectF& layout,
                            const StringFormat* format, const Brush* brush) {
  return DrawText(text, length, font, layout, true, format, brush, nullptr, nullptr);
}
Status Graphics::DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin, const Brush* brush) {
  return DrawText(text, length, font, RectF(origin.X, origin.Y, 0, 0), false, nullptr, brush, nullptr, nullptr);
}
Status Graphics::DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                            const StringFormat* format, const Brush* brush) {
  return DrawText(text, length, font, RectF(origin.X, origin.Y, 0, 0), false, format, brush, nullptr, nullptr);
}
Status Graphics::MeasureString(const WCHAR* text, INT length, const Font* font, const RectF& layout,
                               const StringFormat* format, RectF* bounds, INT* codepointsFitted, INT* linesFilled) {
  if (!bounds) return SetStatus(InvalidParameter);
  if (codepointsFitted && text) codepointsFitted[0] = length < 0 ? static_cast<INT>(std::u16string_view(text).size()) : length;
  return DrawText(text, length, font, layout, true, format, nullptr, bounds, linesFilled);
}
Status Graphics::MeasureString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                               const StringFormat* format, RectF* bounds) {
  if (!bounds) return SetStatus(InvalidParameter);
  return DrawText(text, length, font, RectF(origin.X, origin.Y, 0, 0), false, format, nullptr, bounds, nullptr);
}

}  // namespace Gdiplus
