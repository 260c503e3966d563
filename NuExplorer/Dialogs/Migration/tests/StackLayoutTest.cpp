// The box layout: leaves in a horizontal and in nested containers, with
// margins, insets and borders.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "NuExplorer/Dialogs/Migration/StackLayout.h"
#include "Platform/MFC.h"
#include "Platform/Window.h"

namespace {

// Owns the windows a test lays out. The vector holds pointers, so the addresses given out by Make
// stay valid as it grows.
class Windows {
 public:
  CWnd* Make() {
    auto window = std::make_unique<CWnd>();
    window->CreateEx(0, nullptr, u"leaf", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr);
    m_windows.push_back(std::move(window));
    return m_windows.back().get();
  }
  // The windows are destroyed here, before the vector frees the CWnd objects that wrap them.
  ~Windows() {
    for (auto& w : m_windows) w->DestroyWindow();
  }

 private:
  std::vector<std::unique_ptr<CWnd>> m_windows;
};

LayoutNode Leaf(CWnd* control, int width, int height) {
  LayoutNode node;
  node.control = control;
  node.width = width;
  node.height = height;
  return node;
}

// The first leaf starts at the root's border, x = 87, and moves the cursor to 87 + 178 + 5 = 270;
// the second adds its own left inset of 5 and lands on 275.
TEST(StackLayout, TwoButtonsSideBySide) {
  Windows windows;
  CWnd* cancel = windows.Make();
  CWnd* ok = windows.Make();
  LayoutNode root;
  root.direction = LayoutNode::kHorizontal;
  root.borderLeft = 87;
  root.borderTop = 400;
  root.margin.right = root.margin.bottom = 10;
  LayoutNode left = Leaf(cancel, 178, 44);
  left.margin.right = 5;
  LayoutNode right = Leaf(ok, 178, 44);
  right.inset.left = 5;
  root.children = {left, right};
  StackLayout layout;
  const auto placed = layout.Run(root);
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[0].x, 87);
  EXPECT_EQ(placed[0].y, 400);
  EXPECT_EQ(placed[1].x, 275);
  EXPECT_EQ(placed[1].y, 400);
  CRect rect;
  ok->GetWindowRect(&rect);
  EXPECT_EQ(rect, CRect(275, 400, 275 + 178, 444)) << "the control is moved";
  // The root's right and bottom margins count towards the total extent, although no leaf reaches
  // into them.
  EXPECT_EQ(layout.Right(), 275 + 178 + 10);
  EXPECT_EQ(layout.Bottom(), 444 + 10);
}

// Checks that a finished row hands the cursor back to its vertical parent: x returns to 10 and y
// goes below the row.
TEST(StackLayout, NestedContainersStackTheirChildren) {
  Windows windows;
  CWnd* a = windows.Make();
  CWnd* b = windows.Make();
  CWnd* c = windows.Make();
  // A vertical root: a row of two leaves, then one leaf below the row.
  LayoutNode row;
  row.direction = LayoutNode::kHorizontal;
  row.margin.bottom = 4;
  LayoutNode first = Leaf(a, 50, 20);
  first.margin.right = 3;
  row.children = {first, Leaf(b, 30, 25)};
  LayoutNode root;
  root.direction = LayoutNode::kVertical;
  root.inset.left = 10;
  root.inset.top = 6;
  LayoutNode below = Leaf(c, 40, 10);
  below.margin.top = 2;
  root.children = {row, below};
  const auto placed = StackLayout().Run(root);
  ASSERT_EQ(placed.size(), 3u);
  // The root's insets move the row to (10, 6); the second leaf follows at 10 + 50 + 3 = 63.
  EXPECT_EQ(CPoint(placed[0].x, placed[0].y), CPoint(10, 6));
  // The last leaf adds its own top margin: 35 + 2 = 37.
  EXPECT_EQ(CPoint(placed[1].x, placed[1].y), CPoint(63, 6));
  // The row is as high as its taller leaf plus its bottom margin: 6 + 25 + 4.
  EXPECT_EQ(CPoint(placed[2].x, placed[2].y), CPoint(10, 37));
}

}  // namespace
