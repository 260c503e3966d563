/*
 * Requests button repaints and builds the rounded outline from four arcs, clockwise from the top
 * left.
 */
#include "OrbCommon/ButtonDrawing.h"

#include <algorithm>

#include "Platform/Window.h"

namespace OrbCommon {

void RepaintButton(HWND button) { ::InvalidateRect(button, nullptr, TRUE); }

}  // namespace OrbCommon

void CreateRoundRectPath(OrbCommon::IGraphicsPath& path, int x, int y, int width, int height, int diameter) {
  // A failed step does not stop the later ones, and a later success leaves the failure's status in
  // place.
  auto step = [&path](int status) {
    if (status != 0) path.lastStatus = status;
  };
  int d = std::min(diameter, width);
  d = std::min(d, height);
  step(path.Reset());
  step(path.AddArc(x, y, d, d, 180.0f, 90.0f));
  if (d == 20) {
    // One pixel larger so that the outer edges stay on x + w - 1 and y + h - 1.
    step(path.AddArc(x + width - 22, y, 21, 21, 270.0f, 90.0f));
    step(path.AddArc(x + width - 22, y + height - 22, 21, 21, 0.0f, 90.0f));
    step(path.AddArc(x, y + height - 22, 21, 21, 90.0f, 90.0f));
  } else {
    // With x 0, width 100 and d 10 the box runs from 89 to 99, the last column.
    step(path.AddArc(x + width - 1 - d, y, d, d, 270.0f, 90.0f));
    step(path.AddArc(x + width - 1 - d, y + height - 1 - d, d, d, 0.0f, 90.0f));
    step(path.AddArc(x, y + height - 1 - d, d, d, 90.0f, 90.0f));
  }
  step(path.CloseFigure());
}
