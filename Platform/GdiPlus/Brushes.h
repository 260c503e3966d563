// GDI+ brushes and pens: solid colours with alpha.
#pragma once

#include "Platform/GdiPlus/Image.h"

namespace Gdiplus {

class Brush : public GdiplusBase {
 public:
  virtual ~Brush() = default;
  ARGB Argb() const { return m_argb; }

 protected:
  explicit Brush(ARGB argb) : m_argb(argb) {}
  ARGB m_argb;
};

class SolidBrush : public Brush {
 public:
  explicit SolidBrush(const Color& color) : Brush(color.GetValue()) {}
  Status GetColor(Color* color) const {
    if (!color) return SetStatus(InvalidParameter);
    color->SetValue(m_argb);
    return Ok;
  }
  Status SetColor(const Color& color) {
    m_argb = color.GetValue();
    return Ok;
  }
};

class Pen : public GdiplusBase {
 public:
  explicit Pen(const Color& color, REAL width = 1.0f) : m_argb(color.GetValue()), m_width(width) {}
  ARGB Argb() const { return m_argb; }
  REAL GetWidth() const { return m_width; }
  Status SetWidth(REAL width) {
    m_width = width;
    return Ok;
  }
  Status SetColor(const Color& color) {
    m_argb = color.GetValue();
    return Ok;
  }

 private:
  ARGB m_argb;
  REAL m_width;
};

// Colour remapping and a colour matrix applied to the pixels an image
// draws.
class ImageAttributes : public GdiplusBase {
 public:
  // Pixels equal to an old colour (alpha included) become the new one.
  Status SetRemapTable(UINT count, const ColorMap* map, ColorAdjustType type = ColorAdjustTypeDefault);
  // (r, g, b, a, 1) times the matrix, on values from 0 to 1.
  Status SetColorMatrix(const ColorMatrix* matrix, ColorMatrixFlags flags = ColorMatrixFlagsDefault,
                        ColorAdjustType type = ColorAdjustTypeDefault);
  Status ClearColorMatrix(ColorAdjustType type = ColorAdjustTypeDefault);

  const ColorMap* Remap(UINT* count) const {
    *count = static_cast<UINT>(m_count);
    return m_map;
  }
  const ColorMatrix* Matrix() const { return m_hasMatrix ? &m_matrix : nullptr; }

 private:
  ColorMap m_map[16]{};
  std::size_t m_count = 0;
  ColorMatrix m_matrix{};
  bool m_hasMatrix = false;
};

}  // namespace Gdiplus
