/*
 * Tests whether a point lies in a rectangle.
 */
#include "Platform/Gdi/RectCalls.h"

BOOL PtInRect(const RECT* rect, POINT point) {
  if (!rect) return FALSE;
  // From left 0 to right 10, x 9 is inside and 10 outside; an empty rectangle holds no point.
  return point.x >= rect->left && point.x < rect->right && point.y >= rect->top && point.y < rect->bottom;
}
