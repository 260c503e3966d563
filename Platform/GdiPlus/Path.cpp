/*
 * Records a path as a flat list of move, line, curve and close segments, to be read back in order
 * through Segments(). The m_open flag links the methods: while a figure is under way, the next
 * shape is joined to it by a line, otherwise it starts with a move.
 */
#include "Platform/GdiPlus/Path.h"

#include <cmath>

namespace Gdiplus {

namespace {

// With y pointing down, growing angles run clockwise: 90 degrees gives (cx, cy + ry), the lowest
// point.
PointF OnEllipse(REAL cx, REAL cy, REAL rx, REAL ry, double degrees) {
  const double a = degrees * M_PI / 180.0;
  return {static_cast<REAL>(cx + rx * std::cos(a)), static_cast<REAL>(cy + ry * std::sin(a))};
}

}  // namespace

Status GraphicsPath::Reset() {
  m_segments.clear();
  m_open = false;
  return Ok;
}

// Adds no segment. The earlier figure stays unclosed, and the next point becomes a move.
Status GraphicsPath::StartFigure() {
  m_open = false;
  return Ok;
}

Status GraphicsPath::CloseFigure() {
  // The test keeps a second close, or one on an empty path, from adding a segment.
  if (m_open) m_segments.push_back({Segment::Close, {}});
  m_open = false;
  return Ok;
}

void GraphicsPath::LineOrMove(PointF p) {
  m_segments.push_back({m_open ? Segment::Line : Segment::Move, {p}});
  m_open = true;
}

Status GraphicsPath::AddLine(REAL x1, REAL y1, REAL x2, REAL y2) {
  LineOrMove({x1, y1});
  m_segments.push_back({Segment::Line, {PointF(x2, y2)}});
  return Ok;
}

Status GraphicsPath::AddBezier(REAL x1, REAL y1, REAL x2, REAL y2, REAL x3, REAL y3, REAL x4, REAL y4) {
  LineOrMove({x1, y1});
  m_segments.push_back({Segment::Curve, {PointF(x2, y2), PointF(x3, y3), PointF(x4, y4)}});
  return Ok;
}

Status GraphicsPath::AddArc(REAL x, REAL y, REAL width, REAL height, REAL startAngle, REAL sweepAngle) {
  // Tested before anything is added, so a refused arc leaves the path as it was.
  if (width <= 0 || height <= 0) return InvalidParameter;
  const REAL rx = width / 2, ry = height / 2, cx = x + rx, cy = y + ry;
  // Béziers of at most 90 degrees each.
  const int pieces = std::max(1, static_cast<int>(std::ceil(std::abs(sweepAngle) / 90.0 - 1e-6)));
  // A sweep of 200 gives 3 pieces of about 66.7 degrees. The 1e-6 stops rounding noise just above
  // 90 from costing a second piece. The count uses the absolute sweep, but the step keeps its
  // sign, so negative sweeps run anticlockwise.
  const double step = sweepAngle / pieces;
  LineOrMove(OnEllipse(cx, cy, rx, ry, startAngle));
  for (int i = 0; i < pieces; ++i) {
    const double a0 = (startAngle + i * step) * M_PI / 180.0, a1 = (startAngle + (i + 1) * step) * M_PI / 180.0;
    // The usual handle length for a circular arc, about 0.5523 of the radius at 90 degrees. The
    // handles lie along the tangents at both ends, so neighbouring pieces meet smoothly.
    const double k = 4.0 / 3.0 * std::tan((a1 - a0) / 4.0);
    const PointF p1(static_cast<REAL>(cx + rx * (std::cos(a0) - k * std::sin(a0))),
                    static_cast<REAL>(cy + ry * (std::sin(a0) + k * std::cos(a0))));
    const PointF p2(static_cast<REAL>(cx + rx * (std::cos(a1) + k * std::sin(a1))),
                    static_cast<REAL>(cy + ry * (std::sin(a1) - k * std::cos(a1))));
    m_segments.push_back({Segment::Curve, {p1, p2, OnEllipse(cx, cy, rx, ry, startAngle + (i + 1) * step)}});
  }
  return Ok;
}

Status GraphicsPath::AddArc(const RectF& r, REAL startAngle, REAL sweepAngle) {
  return AddArc(r.X, r.Y, r.Width, r.Height, startAngle, sweepAngle);
}

// Three sides are lines and the close supplies the fourth.
Status GraphicsPath::AddRectangle(const RectF& r) {
  StartFigure();
  AddLine(r.X, r.Y, r.X + r.Width, r.Y);
  m_segments.push_back({Segment::Line, {PointF(r.X + r.Width, r.Y + r.Height)}});
  m_segments.push_back({Segment::Line, {PointF(r.X, r.Y + r.Height)}});
  return CloseFigure();
}

Status GraphicsPath::AddEllipse(REAL x, REAL y, REAL width, REAL height) {
  StartFigure();
  // If the arc is refused, no figure is open and the close adds nothing.
  const Status status = AddArc(x, y, width, height, 0, 360);
  CloseFigure();
  return status;
}

}  // namespace Gdiplus
