// CPoint, CSize and CRect: the Win32 records with the class library's
// constructors and arithmetic.
#pragma once

#include <algorithm>

#include "Platform/Win32/Types.h"

// Adds constructors and arithmetic to the Win32 size, point and rectangle records. The classes add
// no fields or virtual functions, so they can be passed wherever the plain records are expected.
// Subtracting two points gives a size, and a size moves a point. Rectangles exclude their right
// and bottom edges and are not put in order when left exceeds right.
class CSize : public SIZE {
 public:
  constexpr CSize() : SIZE{0, 0} {}
  constexpr CSize(int x, int y) : SIZE{x, y} {}
  constexpr CSize(SIZE s) : SIZE(s) {}
  bool operator==(const SIZE& o) const { return cx == o.cx && cy == o.cy; }
};

class CPoint : public POINT {
 public:
  constexpr CPoint() : POINT{0, 0} {}
  constexpr CPoint(int x, int y) : POINT{x, y} {}
  constexpr CPoint(POINT p) : POINT(p) {}
  // A packed lParam: x in the low word, y in the high word, both signed.
  explicit CPoint(LPARAM packed)
      : POINT{static_cast<short>(LOWORD(static_cast<DWORD_PTR>(packed))),
              static_cast<short>(HIWORD(static_cast<DWORD_PTR>(packed)))} {}
  void Offset(int dx, int dy) {
    x += dx;
    y += dy;
  }
  bool operator==(const POINT& o) const { return x == o.x && y == o.y; }
  CPoint operator+(SIZE s) const { return {x + s.cx, y + s.cy}; }
  CPoint operator-(SIZE s) const { return {x - s.cx, y - s.cy}; }
  // The distance from p to this point: (10, 20) - (4, 5) is (6, 15).
  CSize operator-(POINT p) const { return {x - p.x, y - p.y}; }
};

// The rectangle {10, 10, 30, 20} is 20 wide and 10 high and covers x from 10 to 29.
class CRect : public RECT {
 public:
  constexpr CRect() : RECT{0, 0, 0, 0} {}
  constexpr CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
  constexpr CRect(const RECT& r) : RECT(r) {}
  constexpr CRect(POINT topLeft, SIZE size) : RECT{topLeft.x, topLeft.y, topLeft.x + size.cx, topLeft.y + size.cy} {}
  // Lets a rectangle be passed to a Win32 call without taking its address.
  operator LPRECT() { return this; }
  operator LPCRECT() const { return this; }

  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  CSize Size() const { return {Width(), Height()}; }
  CPoint TopLeft() const { return {left, top}; }
  CPoint BottomRight() const { return {right, bottom}; }
  // The division drops the fraction toward zero: edges 0 and 5 give 2, edges -5 and 0 give -2.
  CPoint CenterPoint() const { return {(left + right) / 2, (top + bottom) / 2}; }
  bool IsRectEmpty() const { return right <= left || bottom <= top; }
  // With the far edges left out, a point on a shared border belongs to just one of two adjoining
  // rectangles.
  bool PtInRect(POINT p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  void SetRect(int l, int t, int r, int b) { *this = CRect(l, t, r, b); }
  void SetRectEmpty() { *this = CRect(); }
  void OffsetRect(int dx, int dy) {
    left += dx;
    right += dx;
    top += dy;
    bottom += dy;
  }
  void OffsetRect(POINT p) { OffsetRect(p.x, p.y); }
  // Keeps the size: {10, 10, 30, 20} moved to (0, 5) becomes {0, 5, 20, 15}.
  void MoveToXY(int x, int y) { OffsetRect(x - left, y - top); }
  void DeflateRect(int dx, int dy) { InflateRect(-dx, -dy); }
  void DeflateRect(int l, int t, int r, int b) { InflateRect(-l, -t, -r, -b); }
  // Each side moves, so a width of 20 inflated by 3 becomes 26.
  void InflateRect(int dx, int dy) { InflateRect(dx, dy, dx, dy); }
  // Nothing is clamped: a height of 10 deflated by 6 on both sides becomes -2, which IsRectEmpty
  // reports as empty.
  void InflateRect(int l, int t, int r, int b) {
    left -= l;
    top -= t;
    right += r;
    bottom += b;
  }
  // {0, 0, 10, 10} and {5, 5, 20, 20} give {5, 5, 10, 10}. The result is complete before it is
  // assigned, so a or b may be this rectangle.
  bool IntersectRect(const RECT& a, const RECT& b) {
    *this = CRect(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                  std::min(a.bottom, b.bottom));
    // Without an overlap the edges come out touching or crossed; zeros make each such result equal
    // to CRect().
    if (IsRectEmpty()) SetRectEmpty();
    return !IsRectEmpty();
  }
  bool operator==(const RECT& o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
  }
};
