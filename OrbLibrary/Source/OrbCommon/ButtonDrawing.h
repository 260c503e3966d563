// Drawing pieces of the owner-drawn buttons: the repaint request and the
// rounded-rectangle outline.
#pragma once

#include "Platform/Win32/Types.h"

namespace OrbCommon {

// The figure calls of a graphics path, as the drawing back end offers
// them; results are path status codes, 0 for success.
class IGraphicsPath {
 public:
  virtual ~IGraphicsPath() = default;
  virtual int Reset() = 0;
  virtual int AddArc(int x, int y, int width, int height, float startAngle, float sweepAngle) = 0;
  virtual int CloseFigure() = 0;
  // The status of the last failed step, kept by CreateRoundRectPath.
  int lastStatus = 0;
};

// Invalidates the button's whole client area, background erased.
void RepaintButton(HWND button);

}  // namespace OrbCommon

// A rounded rectangle of four 90-degree arcs closed as one figure; the
// corner diameter is limited to the width and height.
void CreateRoundRectPath(OrbCommon::IGraphicsPath& path, int x, int y, int width, int height, int diameter);
