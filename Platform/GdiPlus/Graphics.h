// GDI+ drawing on a DC or into an image.
#pragma once

#include "Platform/GdiPlus/Brushes.h"
#include "Platform/GdiPlus/Image.h"
#include "Platform/GdiPlus/Path.h"
#include "Platform/GdiPlus/TextTypes.h"

// Repeats cairo's own declaration, so this header can name the type without including cairo.h. The
// tag has to stay _cairo, or files that include both headers would see two conflicting types.
typedef struct _cairo cairo_t;

namespace Gdiplus {

// Draws on one of two kinds of target, chosen by the constructor: a device context or an Image.
// The target is held as a raw handle or pointer, which is why copying is deleted. As a GdiplusBase
// it can keep a failing status until GetLastStatus reads it, and that is how a caller learns of
// trouble in a constructor.
class Graphics : public GdiplusBase {
 public:
  explicit Graphics(HDC dc);
  explicit Graphics(Image* image);
  ~Graphics();
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;
  // The caller owns the new object and deletes it. A DC that can't be used does not give a null
  // pointer here, so test GetLastStatus rather than the pointer.
  static Graphics* FromHDC(HDC dc) { return new Graphics(dc); }
  static Graphics* FromImage(Image* image) { return new Graphics(image); }

  Status SetSmoothingMode(SmoothingMode mode);
  SmoothingMode GetSmoothingMode() const { return m_smoothing; }
  Status SetInterpolationMode(InterpolationMode mode);
  InterpolationMode GetInterpolationMode() const { return m_interpolation; }
  Status SetPixelOffsetMode(PixelOffsetMode mode);
  PixelOffsetMode GetPixelOffsetMode() const { return m_pixelOffset; }
  Status SetTextRenderingHint(TextRenderingHint hint);
  Status SetCompositingQuality(CompositingQuality quality);

  Status Clear(const Color& color);
  // The coordinates of one call must be all INT or all REAL. A mix such as (1, 2.5f, 10, 10)
  // matches neither overload better and does not compile.
  Status FillRectangle(const Brush* brush, INT x, INT y, INT width, INT height);
  Status FillRectangle(const Brush* brush, REAL x, REAL y, REAL width, REAL height);
  Status FillRectangle(const Brush* brush, const Rect& rect);
  Status FillRectangle(const Brush* brush, const RectF& rect);
  Status DrawRectangle(const Pen* pen, INT x, INT y, INT width, INT height);
  Status DrawRectangle(const Pen* pen, REAL x, REAL y, REAL width, REAL height);
  Status DrawLine(const Pen* pen, REAL x1, REAL y1, REAL x2, REAL y2);
  Status DrawLine(const Pen* pen, INT x1, INT y1, INT x2, INT y2);
  Status FillEllipse(const Brush* brush, REAL x, REAL y, REAL width, REAL height);
  Status DrawEllipse(const Pen* pen, REAL x, REAL y, REAL width, REAL height);
  // The sweep is relative to the start: 90 and 90 run from 90 to 180 degrees.
  Status DrawArc(const Pen* pen, REAL x, REAL y, REAL width, REAL height, REAL startAngle, REAL sweepAngle);
  Status FillPath(const Brush* brush, const GraphicsPath* path);
  Status DrawPath(const Pen* pen, const GraphicsPath* path);

  // The whole image, at its own size or into the rectangle.
  Status DrawImage(Image* image, INT x, INT y);
  Status DrawImage(Image* image, REAL x, REAL y);
  Status DrawImage(Image* image, INT x, INT y, INT width, INT height);
  Status DrawImage(Image* image, REAL x, REAL y, REAL width, REAL height);
  Status DrawImage(Image* image, const Rect& dest);
  Status DrawImage(Image* image, const RectF& dest);
  // Part of the image (UnitPixel only), through the attributes when given.
  Status DrawImage(Image* image, const Rect& dest, INT sx, INT sy, INT sw, INT sh, Unit unit,
                   const ImageAttributes* attributes = nullptr);
  // The destination comes as a rectangle, the source as four loose numbers in the image's own
  // pixels. When the two sizes differ, the part is scaled.
  Status DrawImage(Image* image, const RectF& dest, REAL sx, REAL sy, REAL sw, REAL sh, Unit unit,
                   const ImageAttributes* attributes = nullptr);

  // The text in the rectangle: wrapped at its width unless
  // StringFormatFlagsNoWrap, aligned by the format, the last line shortened
  // with "…" for the ellipsis trimmings. A length of -1 reads up to the 0.
  Status DrawString(const WCHAR* text, INT length, const Font* font, const RectF& layout,
                    const StringFormat* format, const Brush* brush);
  Status DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin, const Brush* brush);
  Status DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                    const StringFormat* format, const Brush* brush);
  // The trailing counts are optional and default to null, so code that fills them has to test them
  // first.
  Status MeasureString(const WCHAR* text, INT length, const Font* font, const RectF& layout,
                       const StringFormat* format, RectF* bounds, INT* codepointsFitted = nullptr,
                       INT* linesFilled = nullptr);
  Status MeasureString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                       const StringFormat* format, RectF* bounds);

 private:
  cairo_t* Begin() const;
  void End() const;
  // Takes both a brush and a place for the measured box, so one signature can serve the DrawString
  // and the MeasureString overloads.
  Status DrawText(const WCHAR* text, INT length, const Font* font, const RectF& layout, bool bounded,
                  const StringFormat* format, const Brush* brush, RectF* measured, INT* lines);

  HDC m_dc = nullptr;
  Image* m_image = nullptr;
  cairo_t* m_own = nullptr;  // on an image
  // The modes belong to this object and not to its target: two Graphics on one image each hold
  // their own set.
  SmoothingMode m_smoothing = SmoothingModeDefault;
  InterpolationMode m_interpolation = InterpolationModeDefault;
  PixelOffsetMode m_pixelOffset = PixelOffsetModeDefault;
  TextRenderingHint m_textHint = TextRenderingHintSystemDefault;
};

}  // namespace Gdiplus
