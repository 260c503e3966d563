/*
 * Holds nested paths as a tree with one node per element, where a leaf stands for everything under
 * it and an inner node only leads further down. Split cuts a path into elements, and the
 * operations walk down from m_top, whose children are the first elements. A walk looks up a child
 * by key and then compares the node's name, so both must fold case alike. Nothing here takes a
 * lock.
 */
#include "NuExplorer/Sync/PathComponentTree.h"

#include <cwctype>

using OrbFileSystem::WinPath;

namespace {

wint_t Lower(char16_t c) { return std::towlower(static_cast<wint_t>(c)); }

bool SameNoCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

}  // namespace

// Compares folded code units, a proper prefix first, so "ab" comes before "ABC". "Docs" and "docs"
// are equivalent, just as in SameNoCase; if the two disagreed, a node found by its key could fail
// the name check that follows.
bool PathComponentTree::NameLess::operator()(const std::u16string& a, const std::u16string& b) const {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i)
    if (Lower(a[i]) != Lower(b[i])) return Lower(a[i]) < Lower(b[i]);
  return a.size() < b.size();
}

// A path without elements, or with only empty ones, gives an empty list, which Add accepts without
// storing and Find does not find.
PathComponentTree::Elements PathComponentTree::Split(const WinPath& path) {
  Elements elements = path.elements();
  while (!elements.empty() && elements.back().empty()) elements.pop_back();
  return elements;
}

bool PathComponentTree::AddAt(Node& node, const Elements& elements, std::size_t at) {
  if (at == elements.size()) return true;
  const std::u16string& first = elements[at];
  if (SameNoCase(node.name, first) && node.children.empty()) return false;  // an existing path covers this one
  // The node takes the newest spelling while its map key keeps the first; both fold to the same
  // text, so lookups still work.
  node.name = first;
  if (at + 1 < elements.size()) {
    const auto found = node.children.find(elements[at + 1]);
    if (found != node.children.end()) return AddAt(*found->second, elements, at + 1);
    auto child = std::make_unique<Node>();
    child->parent = &node;
    if (!AddAt(*child, elements, at + 1)) return false;
    std::u16string name = child->name;
    node.children.emplace(std::move(name), std::move(child));
    return true;
  }
  if (!node.children.empty()) {  // the path covers what is below it and takes its place
    node.children.clear();
    // False although the tree has changed: with x/a/b and x/a/c held, adding x/a leaves the single
    // leaf x/a.
    return false;
  }
  return true;
}

PathComponentTree::Node* PathComponentTree::FindAt(Node& node, const Elements& elements, std::size_t at) {
  if (!SameNoCase(node.name, elements[at])) return nullptr;
  if (at + 1 == elements.size()) return &node;
  const auto found = node.children.find(elements[at + 1]);
  return found == node.children.end() ? nullptr : FindAt(*found->second, elements, at + 1);
}

// A leaf met on the way down covers the rest of the path; a path that ends at an inner node is
// covered only if that node has the files marker. With an empty list and a node that has children
// this is just the marker test RemoveChild needs.
bool PathComponentTree::Covered(const Node& node, const Elements& elements, std::size_t at) {
  if (at < elements.size() && !SameNoCase(node.name, elements[at])) return false;
  if (node.children.empty()) return true;
  if (at + 1 >= elements.size()) return node.children.count(kFilesMarker) != 0;
  const auto found = node.children.find(elements[at + 1]);
  return found != node.children.end() && Covered(*found->second, elements, at + 1);
}

// Works upwards: with x/a/b and x/a/<Files> held, removing b leaves only the marker under a, so
// the marker is dropped, a is erased from x and x from m_top. The recursion ends at m_top, which
// has no parent.
bool PathComponentTree::RemoveChild(Node& node, const std::u16string& name) {
  const bool removed = node.children.erase(name) != 0;
  if (node.children.size() == 1 && Covered(node, Elements(), 0)) node.children.clear();  // only "<Files>" left
  if (!removed || !node.children.empty()) return removed;
  if (node.parent) {
    const std::u16string own = node.name;  // node goes away with its entry
    return RemoveChild(*node.parent, own);
  }
  node.name.clear();
  return true;
}

PathComponentTree::Node* PathComponentTree::FindNode(const Elements& elements) const {
  if (elements.empty()) return nullptr;
  const auto found = m_top.children.find(elements[0]);
  return found == m_top.children.end() ? nullptr : FindAt(*found->second, elements, 0);
}

bool PathComponentTree::Add(const WinPath& path) {
  const Elements elements = Split(path);
  if (elements.empty()) return true;
  const auto found = m_top.children.find(elements[0]);
  if (found != m_top.children.end()) return AddAt(*found->second, elements, 0);
  auto root = std::make_unique<Node>();
  root->parent = &m_top;
  if (!AddAt(*root, elements, 0)) return false;
  std::u16string name = root->name;
  m_top.children.emplace(std::move(name), std::move(root));
  return true;
}

bool PathComponentTree::Find(const WinPath& path) const { return FindNode(Split(path)) != nullptr; }

bool PathComponentTree::Remove(const WinPath& path) {
  Node* node = FindNode(Split(path));
  if (!node) return false;
  // A copy, because the erase in RemoveChild destroys the node that owns the string.
  const std::u16string name = node->name;
  return RemoveChild(*node->parent, name);
}

bool PathComponentTree::Move(const WinPath& from, const WinPath& to) {
  Node* source = FindNode(Split(from));
  if (!source) return false;
  Node* target = FindNode(Split(to));
  if (!target) {
    // Add refuses when a leaf already covers the new path; the second lookup shows this and Move
    // gives up.
    Add(to);
    target = FindNode(Split(to));
    source = FindNode(Split(from));
    if (!target || !source) return false;
  }
  if (source == target) return true;
  // Only the children move; the source node stays, childless. A moved-from map has unspecified
  // contents, hence the explicit clear.
  auto children = std::move(source->children);
  source->children.clear();
  for (auto& [name, child] : children) {
    if (target->children.count(name)) continue;  // the one already there stays
    child->parent = target;
    target->children.emplace(name, std::move(child));
  }
  return true;
}

// Builds paths from node names, not keys, so they carry the newest spelling.
void PathComponentTree::CollectLeaves(const Node& node, const WinPath& prefix, std::vector<WinPath>& out) {
  const WinPath here = prefix.empty() ? WinPath(node.name) : prefix / WinPath(node.name);
  if (node.children.empty()) {
    if (!node.name.empty()) out.push_back(here);
    return;
  }
  for (const auto& [name, child] : node.children) CollectLeaves(*child, here, out);
}

std::set<WinPath> PathComponentTree::GetLeafPaths() const {
  const std::vector<WinPath> list = GetLeafPathList();
  return std::set<WinPath>(list.begin(), list.end());
}

std::vector<WinPath> PathComponentTree::GetLeafPathList() const {
  std::vector<WinPath> out;
  for (const auto& [name, root] : m_top.children) CollectLeaves(*root, WinPath(), out);
  return out;
}
