// Splitting sync paths into (base path, virtual folder, relative path) and
// building them back, the sync_table key of a path, and the listing key of a
// folder entry.
#pragma once

#include <tuple>
#include <variant>

#include "NuExplorer/Sync/VirtualFolder.h"
#include "OrbFileSystem/WinPath.h"
#include "controls/OrbTheme.h"

using OrbFileSystem::WinPath;

class PathDecompositor {
 public:
  PathDecompositor(WinPath basePath, ExplorerLanguage::Language language)
      : m_basePath(std::move(basePath)), m_language(language) {}
  virtual ~PathDecompositor() = default;

  // For a base that is not a root: (base, Nothing, p relative to the base).
  // For a root base: the longest localized virtual-folder name at the start
  // of the rest wins (the earlier entry on a tie) and the relative path is
  // what follows it. A p outside the base gives empty parts and an ERROR
  // record.
  std::tuple<WinPath, VirtualFolder, WinPath> DecomposeInto3Parts(const WinPath& p) const;

  const WinPath& BasePath() const { return m_basePath; }
  ExplorerLanguage::Language Language() const { return m_language; }

 private:
  WinPath m_basePath;
  ExplorerLanguage::Language m_language;
};

// The four sync_table key values of a path.
struct SyncPathKey {
  WinPath pathComponent;
  WinPath parentRelativePath;
  VirtualFolder virtualFolder = VirtualFolder::Nothing;
  WinPath basePath;
};

SyncPathKey DecomposeSyncPath(const PathDecompositor& decompositor, const WinPath& p);

// base, then the localized name of vf (when it has one), then the relative
// path (when not empty), then `more` (when not empty).
WinPath MakeVirtualFolderPath(ExplorerLanguage::Language language, const WinPath& base, VirtualFolder vf,
                              const WinPath& relative);
WinPath MakeVirtualFolderPath(ExplorerLanguage::Language language, const WinPath& base, VirtualFolder vf,
                              const WinPath& relative, const WinPath& more);

// The key of one folder-listing entry: a virtual folder (an entry of a root
// sync path) or one name. Virtual folders sort first, by value; names
// case-insensitively (towlower), a proper prefix first. Comparing a key that
// holds neither throws std::logic_error.
class UniformPathComponent {
 public:
  UniformPathComponent() = default;
  explicit UniformPathComponent(VirtualFolder folder) : m_value(folder) {}
  explicit UniformPathComponent(WinPath name) : m_value(std::move(name)) {}

  bool HoldsVirtualFolder() const { return std::holds_alternative<VirtualFolder>(m_value); }
  bool HoldsName() const { return std::holds_alternative<WinPath>(m_value); }
  VirtualFolder Folder() const { return std::get<VirtualFolder>(m_value); }
  const WinPath& Name() const { return std::get<WinPath>(m_value); }
  // Nothing, or an empty name.
  bool IsEmpty() const;

  friend bool operator<(const UniformPathComponent& a, const UniformPathComponent& b);

 private:
  std::variant<std::monostate, VirtualFolder, WinPath> m_value;
};

// The listing key of a path under the decompositor's sync path: its name;
// for a virtual folder itself that folder (ShareShared as Shared); for the
// sync path itself the base's file name.
UniformPathComponent MakeUniformPathComponent(const PathDecompositor& decompositor, const WinPath& p);
// The path of a listing key inside (base, vf, relative).
WinPath MakeComponentPath(ExplorerLanguage::Language language, const WinPath& base, VirtualFolder vf,
                          const WinPath& relative, const UniformPathComponent& component);
