// GDI+ paths: figures of lines, arcs, Béziers and rectangles.
#pragma once

#include <vector>

#include "Platform/GdiPlus/Types.h"

namespace Gdiplus {

class GraphicsPath {
 public:
  explicit GraphicsPath(FillMode mode = FillModeAlternate) : m_mode(mode) {}

  struct Segment {
    enum Kind { Move, Line, Curve, Close } kind;
    PointF points[3];
  };

  Status Reset();
  Status StartFigure();
  Status CloseFigure();
  // Angles in degrees, clockwise from the positive x axis.
  Status AddArc(REAL x, REAL y, REAL width, REAL height, REAL startAngle, REAL sweepAngle);
  Status AddArc(const RectF& rect, REAL startAngle, REAL sweepAngle);
  Status AddLine(REAL x1, REAL y1, REAL x2, REAL y2);
  Status AddBezier(REAL x1, REAL y1, REAL x2, REAL y2, REAL x3, REAL y3, REAL x4, REAL y4);
  Status AddRectangle(const RectF& rect);
  Status AddEllipse(REAL x, REAL y, REAL width, REAL height);
  Status GetLastStatus() const { return Ok; }

  FillMode GetFillMode() const { return m_mode; }
  const std::vector<Segment>& Segments() const { return m_segments; }

 private:
  void LineOrMove(PointF p);
  FillMode m_mode;
  std::vector<Segment> m_segments;
  bool m_open = false;  // a figure is under way
};

}  // namespace Gdiplus
