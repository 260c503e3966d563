// A tree of path elements for testing and reducing sets of nested paths:
// Add accepts a path exactly when it neither equals, lies inside nor contains
// a path already held (a containing path replaces what it contains), and the
// leaves are the smallest set of paths that covers everything added. Names
// are matched case-insensitively (towlower). The child "<Files>" stands for
// the files directly inside a folder. Paths with different first elements
// (drives) live side by side.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "OrbFileSystem/WinPath.h"

class PathComponentTree {
 public:
  static constexpr char16_t kFilesMarker[] = u"<Files>";

  bool Add(const OrbFileSystem::WinPath& path);
  // Whether the path is a node of the tree.
  bool Find(const OrbFileSystem::WinPath& path) const;
  // Removes the path's node and its subtree; a folder left with only its
  // files marker, and every ancestor left empty, goes too.
  bool Remove(const OrbFileSystem::WinPath& path);
  // Re-parents the children of `from` under `to` (added when missing); a
  // child already under `to` keeps the one there.
  bool Move(const OrbFileSystem::WinPath& from, const OrbFileSystem::WinPath& to);
  std::set<OrbFileSystem::WinPath> GetLeafPaths() const;
  std::vector<OrbFileSystem::WinPath> GetLeafPathList() const;

 private:
  struct NameLess {
    bool operator()(const std::u16string& a, const std::u16string& b) const;
  };
  struct Node {
    std::u16string name;
    std::map<std::u16string, std::unique_ptr<Node>, NameLess> children;
    Node* parent = nullptr;
  };
  using Elements = std::vector<std::u16string>;

  static Elements Split(const OrbFileSystem::WinPath& path);
  static bool AddAt(Node& node, const Elements& elements, std::size_t at);
  static Node* FindAt(Node& node, const Elements& elements, std::size_t at);
  static bool Covered(const Node& node, const Elements& elements, std::size_t at);
  static bool RemoveChild(Node& node, const std::u16string& name);
  static void CollectLeaves(const Node& node, const OrbFileSystem::WinPath& prefix,
                            std::vector<OrbFileSystem::WinPath>& out);
  Node* FindNode(const Elements& elements) const;

  // Holds one node per first element; it has no name of its own.
  mutable Node m_top;
};
