/*
 * Draws fills, outlines, lines and pixel copies through cairo. Each operation opens a Canvas,
 * which gets the DC's prepared context and saves its state, then sets a colour from the selected
 * pen or brush and draws in logical coordinates. The Canvas restores that state on leaving, so
 * clips, scales and fill rules set here don't leak into the next operation on the cached context.
 * BitBlt and StretchBlt share Transfer, which reads another DC's surface and hands plain black or
 * white fills to PatBlt.
 */
#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "Platform/Gdi/Draw.h"
#include "Platform/Gdi/GdiDetail.h"
#include "Platform/Gdi/Objects.h"
#include "Platform/Win32/Error.h"

using namespace Platform::GdiDetail;

namespace {

// A saved drawing context for one operation.
class Canvas {
 public:
  // m_dc is declared before m_cr and so is set first, as the second initialiser needs it. An
  // unknown handle or a DC without a surface leaves m_cr null, and callers must test the canvas
  // before using cr() or dc().
  explicit Canvas(HDC handle) : m_dc(LookupDc(handle)), m_cr(m_dc ? Prepare(*m_dc) : nullptr) {
    if (m_cr) cairo_save(m_cr);
  }
  ~Canvas() {
    if (m_cr) {
      cairo_restore(m_cr);
      cairo_surface_mark_dirty(cairo_get_target(m_cr));
    }
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  explicit operator bool() const { return m_cr != nullptr; }
  cairo_t* cr() const { return m_cr; }
  Dc& dc() const { return *m_dc; }

 private:
  Dc* m_dc;
  cairo_t* m_cr;
};

void FillBox(cairo_t* cr, double x, double y, double w, double h) {
  // Empty and inverted boxes draw nothing; cairo itself would fill a box of negative size.
  if (w <= 0 || h <= 0) return;
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
}

// The pen of a shape, or null when it draws no outline.
Pen* OutlinePen(Dc& dc) {
  Pen* pen = LookupPen(dc.state.pen);
  return pen && pen->style != PS_NULL ? pen : nullptr;
}

// Null for a hollow brush, which callers treat as nothing to fill and not as an error.
Brush* FillBrush(Dc& dc) {
  Brush* brush = LookupBrush(dc.state.brush);
  return brush && !brush->hollow ? brush : nullptr;
}

}  // namespace

int FillRect(HDC handle, const RECT* rect, HBRUSH brushHandle) {
  // A value that is no known brush but lies from 1 to 31 is read as a system colour: 6 stands for
  // index 5.
  Brush* brush = LookupBrush(brushHandle);
  // The class-library habit of passing a system colour index + 1.
  if (!brush && reinterpret_cast<UINT_PTR>(brushHandle) > 0 && reinterpret_cast<UINT_PTR>(brushHandle) <= 31)
    brush = LookupBrush(GetSysColorBrush(static_cast<int>(reinterpret_cast<UINT_PTR>(brushHandle)) - 1));
  Canvas canvas(handle);
  if (!canvas || !rect || !brush) return 0;
  // Nothing to paint still counts as success.
  if (brush->hollow) return 1;
  SetSource(canvas.cr(), brush->color);
  // Right and bottom are exclusive: a rectangle from 0 to 10 fills ten columns, 0 to 9.
  FillBox(canvas.cr(), rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
  return 1;
}

BOOL PatBlt(HDC handle, int x, int y, int width, int height, DWORD rop) {
  Canvas canvas(handle);
  if (!canvas) return FALSE;
  COLORREF color = 0;
  switch (rop) {
    case PATCOPY: {
      Brush* brush = FillBrush(canvas.dc());
      if (!brush) return TRUE;
      color = brush->color;
      break;
    }
    case BLACKNESS: color = 0; break;
    case WHITENESS: color = 0xFFFFFF; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
  }
  // Negative sizes extend to the left or upwards.
  if (width < 0) x += width, width = -width;
  // The origin moves while the size is still negative: y 10 with height -4 becomes y 6 with height
  // 4.
  if (height < 0) y += height, height = -height;
  SetSource(canvas.cr(), color);
  FillBox(canvas.cr(), x, y, width, height);
  return TRUE;
}

BOOL Rectangle(HDC handle, int left, int top, int right, int bottom) {
  Canvas canvas(handle);
  if (!canvas) return FALSE;
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  cairo_t* cr = canvas.cr();
  Pen* pen = OutlinePen(canvas.dc());
  const int w = pen ? pen->width : 0;
  if (Brush* brush = FillBrush(canvas.dc())) {
    SetSource(cr, brush->color);
    // The fill stays inside the outline: with edges 0 and 10 and a pen 1 wide it covers 1 to 8,
    // and the pen takes 0 and 9.
    FillBox(cr, left + w, top + w, right - left - 2 * w, bottom - top - 2 * w);
  }
  if (pen) {
    // The outline lies inside the rectangle.
    SetSource(cr, pen->color);
    // With even-odd filling the second, inner rectangle becomes a hole, which leaves a frame as
    // wide as the pen. A rectangle too thin for a hole, such as 2 pixels with a pen of 1, is
    // filled solid with the pen's colour.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_rectangle(cr, left, top, right - left, bottom - top);
    if (right - left > 2 * w && bottom - top > 2 * w)
      cairo_rectangle(cr, left + w, top + w, right - left - 2 * w, bottom - top - 2 * w);
    cairo_fill(cr);
  }
  return TRUE;
}

BOOL RoundRect(HDC handle, int left, int top, int right, int bottom, int ellipseWidth, int ellipseHeight) {
  Canvas canvas(handle);
  if (!canvas) return FALSE;
  cairo_t* cr = canvas.cr();
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  Pen* pen = OutlinePen(canvas.dc());
  // A stroke lies half on each side of its path, so moving the path in by half the pen keeps the
  // outline within the rectangle.
  const double inset = pen ? pen->width / 2.0 : 0.0;
  const double x = left + inset, y = top + inset;
  const double w = right - left - 2 * inset, h = bottom - top - 2 * inset;
  // Radii are capped at half the size, so opposite corners can't overlap. A radius of 0 gives
  // square corners.
  const double rx = std::min(std::abs(ellipseWidth) / 2.0, w / 2), ry = std::min(std::abs(ellipseHeight) / 2.0, h / 2);
  if (w <= 0 || h <= 0) return TRUE;
  auto path = [&] {
    cairo_new_path(cr);
    if (rx <= 0 || ry <= 0) {
      cairo_rectangle(cr, x, y, w, h);
      return;
    }
    // Draws a quarter of a unit circle scaled to an ellipse. The scale is undone before stroking,
    // or the pen would be stretched too; cairo_arc joins each corner to the last with a straight
    // line.
    auto corner = [&](double cx, double cy, double from) {
      cairo_save(cr);
      cairo_translate(cr, cx, cy);
      cairo_scale(cr, rx, ry);
      cairo_arc(cr, 0, 0, 1, from, from + M_PI / 2);
      cairo_restore(cr);
    };
    corner(x + w - rx, y + ry, -M_PI / 2);
    corner(x + w - rx, y + h - ry, 0);
    corner(x + rx, y + h - ry, M_PI / 2);
    corner(x + rx, y + ry, M_PI);
    cairo_close_path(cr);
  };
  if (Brush* brush = FillBrush(canvas.dc())) {
    SetSource(cr, brush->color);
    // Built again for the outline, since cairo_fill clears the path.
    path();
    cairo_fill(cr);
  }
  if (pen) {
    SetSource(cr, pen->color);
    cairo_set_line_width(cr, pen->width);
    path();
    cairo_stroke(cr);
  }
  return TRUE;
}

BOOL LineTo(HDC handle, int x, int y) {
  Canvas canvas(handle);
  if (!canvas) return FALSE;
  Dc& dc = canvas.dc();
  const POINT from = dc.state.pos;
  // The position moves even when the pen draws nothing, so a chain of lines stays connected.
  dc.state.pos = {x, y};
  Pen* pen = OutlinePen(dc);
  if (!pen) return TRUE;
  cairo_t* cr = canvas.cr();
  SetSource(cr, pen->color);
  const int w = pen->width;
  // From x 2 to 6 the box covers pixels 2 to 5; from 6 to 2 it starts at 3 and covers 3 to 6.
  // Equal points give an empty box. A pen 3 wide starts one pixel above or left of the line, which
  // centres it.
  if (from.y == y || from.x == x) {
    // Straight lines cover whole pixels: the start, not the end.
    if (from.y == y)
      FillBox(cr, x < from.x ? x + 1 : from.x, y - (w - 1) / 2, std::abs(x - from.x), w);
    else
      FillBox(cr, x - (w - 1) / 2, y < from.y ? y + 1 : from.y, w, std::abs(y - from.y));
    return TRUE;
  }
  cairo_set_line_width(cr, w);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  // Half a pixel moves the ends to pixel centres.
  cairo_move_to(cr, from.x + 0.5, from.y + 0.5);
  cairo_line_to(cr, x + 0.5, y + 0.5);
  cairo_stroke(cr);
  return TRUE;
}

namespace {

BOOL Transfer(HDC handle, int x, int y, int width, int height, HDC sourceHandle, int sx, int sy, int sw, int sh,
              DWORD rop, bool stretch) {
  // These need no source, so the source handle is not looked at.
  if (rop == BLACKNESS || rop == WHITENESS) return PatBlt(handle, x, y, width, height, rop);
  if (rop != SRCCOPY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Dc* source = LookupDc(sourceHandle);
  if (!source) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Canvas canvas(handle);
  if (!canvas) return FALSE;
  if (width == 0 || height == 0 || sw == 0 || sh == 0) return TRUE;
  POINT origin{};
  cairo_surface_t* surface = TargetSurface(*source, &origin);
  if (!surface) return FALSE;
  cairo_surface_flush(surface);
  // The source point in device pixels of its surface.
  const double srcX = origin.x + sx - source->state.windowOrg.x + source->state.viewportOrg.x;
  // The same mapping as ToDevice, plus the place of the source DC on its surface.
  const double srcY = origin.y + sy - source->state.windowOrg.y + source->state.viewportOrg.y;
  cairo_t* cr = canvas.cr();
  // Replaces the target pixels, alpha included, where the default operator would blend them.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  // Clipped before the translation and scale, while units are still the target's. For negative
  // sizes the rectangle is turned round, and the negative scale below mirrors the picture.
  cairo_rectangle(cr, std::min(x, x + width), std::min(y, y + height), std::abs(width), std::abs(height));
  cairo_clip(cr);
  cairo_translate(cr, x, y);
  if (stretch) cairo_scale(cr, static_cast<double>(width) / sw, static_cast<double>(height) / sh);
  // Places source point (srcX, srcY) at the target corner. Copying 10 source pixels to a width of
  // 20 scales by 2, so source pixel srcX + 3 begins at x + 6.
  cairo_set_source_surface(cr, surface, -srcX, -srcY);
  cairo_pattern_t* pattern = cairo_get_source(cr);
  cairo_pattern_set_filter(pattern, stretch && canvas.dc().state.stretchMode == HALFTONE ? CAIRO_FILTER_GOOD
                                                                                         : CAIRO_FILTER_NEAREST);
  // Pixels outside the source read as black.
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_NONE);
  cairo_paint(cr);
  return TRUE;
}

}  // namespace

BOOL BitBlt(HDC dc, int x, int y, int width, int height, HDC source, int sx, int sy, DWORD rop) {
  return Transfer(dc, x, y, width, height, source, sx, sy, width, height, rop, false);
}

BOOL StretchBlt(HDC dc, int x, int y, int width, int height, HDC source, int sx, int sy, int sw, int sh, DWORD rop) {
  return Transfer(dc, x, y, width, height, source, sx, sy, sw, sh, rop, true);
}
