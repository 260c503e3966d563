// A box layout of controls: leaves placed one after another in vertical or
// horizontal containers, with margins, insets and borders in pixels.
#pragma once

#include <vector>

class CWnd;

struct LayoutNode {
  struct Edges {
    int top = 0;
    int left = 0;
    int bottom = 0;
    int right = 0;
  };
  enum Direction { kVertical = 0, kHorizontal = 1 };

  int height = 0;
  int width = 0;
  Edges margin;
  Edges inset;
  int borderTop = 0;
  int borderLeft = 0;
  // A leaf moves its control; a container (no control) lays out its children.
  CWnd* control = nullptr;  // not owned
  int direction = kVertical;
  std::vector<LayoutNode> children;
};

class StackLayout {
 public:
  struct Placed {
    CWnd* control;
    int x, y, width, height;
  };
  StackLayout();
  // Lays the root out as the child of a vertical container at (0, 0),
  // moving each leaf's control; answers the leaves' places in order.
  std::vector<Placed> Run(const LayoutNode& root);
  int Right() const { return m_right; }
  int Bottom() const { return m_bottom; }

 private:
  struct Point {
    int x, y;
  };
  void Visit(const LayoutNode& node);
  void Leaf(const LayoutNode& node);
  void Container(const LayoutNode& node);

  Point m_cursor{0, 0};
  std::vector<Point> m_saved;
  std::vector<int> m_directions;
  std::vector<std::vector<int>> m_extents;
  int m_right = 0;
  int m_bottom = 0;
  std::vector<Placed> m_placed;
};
