/*
 * Places a tree of nodes by recursion: a leaf moves its control to the shared cursor and advances
 * it, and a container opens a level on three parallel stacks, visits its children and closes the
 * level. The far edges collected on a level tell the container how large it is across its
 * direction.
 */
#include "NuExplorer/Dialogs/Migration/StackLayout.h"

#include <algorithm>
#include <cstdio>

#include "Platform/MFC.h"
#include "Platform/Window.h"

namespace {

int Largest(const std::vector<int>& values) { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }

}  // namespace

StackLayout::StackLayout() : m_saved{{0, 0}}, m_directions{LayoutNode::kVertical}, m_extents(1) {}

std::vector<StackLayout::Placed> StackLayout::Run(const LayoutNode& root) {
  m_placed.clear();
  Visit(root);
  return m_placed;
}

void StackLayout::Visit(const LayoutNode& node) {
  if (node.control)
    Leaf(node);
  else
    Container(node);
}

void StackLayout::Leaf(const LayoutNode& node) {
  const int x = node.margin.left + node.inset.left + node.borderLeft + m_cursor.x;
  const int y = node.margin.top + node.inset.top + node.borderTop + m_cursor.y;
  node.control->SetWindowPos(nullptr, x, y, node.width, node.height, SWP_NOZORDER);
  std::printf("Window Position (%d, %d, %d, %d)\n", x, y, node.width, node.height);
  m_placed.push_back({node.control, x, y, node.width, node.height});
  const int right = x + node.width + node.margin.right + node.inset.right;
  const int bottom = y + node.height + node.margin.bottom + node.inset.bottom;
  // The cursor moves only along the container's direction; the far edge across it is kept for the
  // container to take the largest.
  if (m_directions.back() == LayoutNode::kHorizontal) {
    m_cursor.x = x + node.margin.right + node.inset.right + node.width;
    m_extents.back().push_back(bottom);
  } else {
    m_cursor.y = y + node.height + node.margin.bottom + node.inset.bottom;
    m_extents.back().push_back(right);
  }
  m_right = std::max(m_right, right);
  m_bottom = std::max(m_bottom, bottom);
}

void StackLayout::Container(const LayoutNode& node) {
  m_saved.push_back(m_cursor);
  m_directions.push_back(node.direction);
  m_extents.emplace_back();
  m_cursor.x += node.borderLeft + node.inset.left;
  m_cursor.y += node.borderTop + node.inset.top;
  for (const LayoutNode& child : node.children) Visit(child);

  int right, bottom;
  if (node.direction == LayoutNode::kVertical) {
    right = Largest(m_extents.back()) + node.margin.right + node.inset.right;
    bottom = m_cursor.y + node.margin.bottom + node.inset.bottom;
  } else {
    right = m_cursor.x + node.margin.right + node.inset.right;
    bottom = Largest(m_extents.back()) + node.margin.bottom + node.inset.bottom;
  }
  // The level is popped before the parent is updated, so back() now means the parent. For the root
  // that is the entry made by the constructor, which is never popped.
  m_directions.pop_back();
  m_extents.pop_back();
  const Point saved = m_saved.back();
  m_saved.pop_back();
  // The cursor returns to its saved place across the parent's direction and moves past this
  // container along it.
  if (m_directions.back() == LayoutNode::kVertical) {
    m_cursor = {saved.x, bottom};
    m_extents.back().push_back(right);
  } else {
    m_cursor = {right, saved.y};
    m_extents.back().push_back(bottom);
  }
  m_right = std::max(m_right, right);
  m_bottom = std::max(m_bottom, bottom);
}
