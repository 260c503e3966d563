/*
 * Takes a path apart into base, virtual folder and relative part, puts such parts together again,
 * and gives folder entries a sortable key. DecomposeInto3Parts does the matching, and
 * DecomposeSyncPath and MakeUniformPathComponent build on its result. The way back goes through
 * MakeVirtualFolderPath, which looks up the folder's name by language, so both directions must use
 * the same language to agree.
 */
#include "NuExplorer/Sync/PathDecompositor.h"

#include <cwctype>
#include <stdexcept>
#include <vector>

#include "NuExplorer/Sync/SyncLog.h"
#include "NuExplorer/Sync/SyncPathRules.h"
#include "OrbFileSystem/OrbFileSystem.h"

namespace {

// towlower, with ASCII folded inline (the path of nearly every name).
wint_t Lower(char16_t c) {
  if (c < 0x80) return c >= u'A' && c <= u'Z' ? c + 32 : c;
  return std::towlower(static_cast<wint_t>(c));
}

bool ElementEquals(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// Gives the order of the folded names; equal units are skipped first only to save the folding.
// Names that differ only by case are equivalent, so an ordered map keeps one of them.
bool NameLess(const std::u16string& a, const std::u16string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    const wint_t x = Lower(a[i]), y = Lower(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// Looks from folder to name, hence the linear search. Null means that the language has no table or
// the folder no entry in it; the path is then built without that part.
const WinPath* LocalizedName(ExplorerLanguage::Language language, VirtualFolder vf) {
  const VirtualFolderNameTable& table = GetVirtualFolderNameTable();
  const auto found = table.find(language);
  if (found == table.end()) return nullptr;
  for (const auto& [name, folder] : found->second)
    if (folder == vf) return &name;
  return nullptr;
}

}  // namespace

std::tuple<WinPath, VirtualFolder, WinPath> PathDecompositor::DecomposeInto3Parts(const WinPath& p) const {
  const std::vector<std::u16string> base = m_basePath.elements();
  const std::vector<std::u16string> path = p.elements();
  // Whole elements are compared, so x/ab does not lie under x/a.
  bool prefix = base.size() <= path.size();
  for (std::size_t i = 0; prefix && i < base.size(); ++i) prefix = ElementEquals(base[i], path[i]);
  if (!prefix) {
    SyncLogger().Error("base_path is not a prefix of path(base_path: '{}', p: '{}')", m_basePath.native(), p.native());
    return {WinPath(), VirtualFolder::Nothing, WinPath()};
  }
  if (!OrbFileSystem::IsRootPath(m_basePath))
    return {m_basePath, VirtualFolder::Nothing, OrbFileSystem::RelativeUri(p, m_basePath)};

  const std::size_t restSize = path.size() - base.size();
  const WinPath* winner = nullptr;
  VirtualFolder winnerFolder = VirtualFolder::Nothing;
  std::size_t winnerSize = 0;
  const VirtualFolderNames names = GetVirtualFolderNames(GetVirtualFolderNameTable(), m_language);
  for (const auto& [name, folder] : names) {
    const std::vector<std::u16string> parts = name.empty() ? std::vector<std::u16string>() : name.elements();
    // The first test also keeps the index into path in range below. With a/b/c left after the root
    // and the names a and a/b, a/b wins with two parts and c becomes the relative path.
    if (parts.size() > restSize || (winner && parts.size() <= winnerSize)) continue;
    bool matches = true;
    for (std::size_t i = 0; matches && i < parts.size(); ++i) matches = ElementEquals(parts[i], path[base.size() + i]);
    if (!matches) continue;
    if (!winner || parts.size() > winnerSize) {
      winner = &name;
      winnerFolder = folder;
      winnerSize = parts.size();
    }
  }
  // An empty name has no parts and matches whatever follows the root, so it must not count as a
  // virtual folder.
  if (!winner || winner->empty())
    return {m_basePath, VirtualFolder::Nothing, OrbFileSystem::RelativeUri(p, m_basePath)};
  return {m_basePath, winnerFolder, OrbFileSystem::RelativeUri(p, m_basePath / *winner)};
}

// A relative path a/b/c.txt gives the component c.txt and the parent a/b. For a path outside the
// base the three paths are empty and the folder is Nothing.
SyncPathKey DecomposeSyncPath(const PathDecompositor& decompositor, const WinPath& p) {
  auto [base, vf, relative] = decompositor.DecomposeInto3Parts(p);
  return SyncPathKey{relative.filename(), relative.parent_path(), vf, base};
}

WinPath MakeVirtualFolderPath(ExplorerLanguage::Language language, const WinPath& base, VirtualFolder vf,
                              const WinPath& relative) {
  WinPath out = base;
  if (const WinPath* name = LocalizedName(language, vf); name && !name->empty()) out /= *name;
  if (!relative.empty()) out /= relative;
  return out;
}

WinPath MakeVirtualFolderPath(ExplorerLanguage::Language language, const WinPath& base, VirtualFolder vf,
                              const WinPath& relative, const WinPath& more) {
  WinPath out = MakeVirtualFolderPath(language, base, vf, relative);
  if (!more.empty()) out /= more;
  return out;
}

bool UniformPathComponent::IsEmpty() const {
  if (HoldsVirtualFolder()) return Folder() == VirtualFolder::Nothing;
  if (HoldsName()) return Name().empty();
  return false;
}

bool operator<(const UniformPathComponent& a, const UniformPathComponent& b) {
  // Checked first, since a key without a value would otherwise sort quietly after the virtual
  // folders.
  if (std::holds_alternative<std::monostate>(a.m_value) || std::holds_alternative<std::monostate>(b.m_value))
    throw std::logic_error("UniformPathComponent holds no value");
  if (a.HoldsVirtualFolder() != b.HoldsVirtualFolder()) return a.HoldsVirtualFolder();
  if (a.HoldsVirtualFolder()) return a.Folder() < b.Folder();
  return NameLess(a.Name().native(), b.Name().native());
}

// The name decides if there is one, then the virtual folder, then the base. A path outside the
// base ends up as an empty name, for which IsEmpty is true.
UniformPathComponent MakeUniformPathComponent(const PathDecompositor& decompositor, const WinPath& p) {
  const SyncPathKey key = DecomposeSyncPath(decompositor, p);
  if (!key.pathComponent.empty()) return UniformPathComponent(key.pathComponent);
  // Both folders share one key, so the way back through MakeComponentPath yields the name of
  // Shared.
  if (key.virtualFolder != VirtualFolder::Nothing)
    return UniformPathComponent(key.virtualFolder == VirtualFolder::ShareShared ? VirtualFolder::Shared
                                                                                : key.virtualFolder);
  return UniformPathComponent(key.basePath.filename());
}

WinPath MakeComponentPath(ExplorerLanguage::Language language, const WinPath& base, VirtualFolder vf,
                          const WinPath& relative, const UniformPathComponent& component) {
  const WinPath folder = MakeVirtualFolderPath(language, base, vf, relative);
  if (component.HoldsVirtualFolder()) return MakeVirtualFolderPath(language, folder, component.Folder(), WinPath());
  if (component.HoldsName() && !component.Name().empty()) return folder / component.Name();
  // An empty name, or a component without a value, stands for the folder itself.
  return folder;
}
