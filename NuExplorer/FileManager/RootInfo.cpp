/*
 * Tracks share roots by client path and converts client paths into server paths. Insert may alter
 * a root's name to keep it unique or to avoid a trailing dot, and notes the change in
 * m_nSuffixLength and m_bTrailingDot; ToServerPath uses both to restore the server's name. Map
 * keys are lower-cased, and FindByPath reduces a deeper path to its first two components before
 * looking it up.
 */
#include "NuExplorer/FileManager/RootInfo.h"

#include "NuCommon/LocalizedRootNames.h"
#include "OrbCommon/PathText.h"

namespace {

// Insert puts this character in place of a final ".", because Win32 path handling strips trailing
// dots from names.
constexpr char16_t kFullWidthStop = 0xFF0E;

CString Lowered(CString text) { return text.MakeLower(); }

// The first two components of path ("\A\B" of "\A\B\c"); empty with fewer.
CString RootKey(CString path) {
  while (path.GetLength() > 1 && path[path.GetLength() - 1] == u'\\') path.Truncate(path.GetLength() - 1);
  // The search starts at 1 to skip the leading backslash. In "\A\B\c" the next ones are at 2 and
  // 4, so the key is the first four characters, "\A\B".
  int first = path.Find(u'\\', 1);
  if (path.IsEmpty() || path[0] != u'\\' || first < 0 || first + 1 >= path.GetLength()) return CString();
  int second = path.Find(u'\\', first + 1);
  return second < 0 ? path : path.Left(second);
}

// Removes the first case-insensitive occurrence of what from text.
CString RemoveFirstNoCase(CString text, CString what) {
  CString lowText = Lowered(text);
  int at = lowText.Find(Lowered(what).GetString());
  if (what.IsEmpty() || at < 0) return text;
  // The position was found in the lower-cased copy, but the cut is made in the original, which
  // keeps its case.
  return text.Left(at) + text.Mid(at + what.GetLength());
}

}  // namespace

CString CRootInfo::ToRelativePath(CString path) const {
  const char16_t* root = nullptr;
  switch (m_nKind) {
    case 0: root = LocalizedRootNames.MyDrivePath; break;
    case 1:
    case 2: root = LocalizedRootNames.CollaborativeDrivePath; break;
    case 3: root = LocalizedRootNames.MessagePath; break;
    default: return CString();
  }
  return RemoveFirstNoCase(path, root);
}

CString CRootInfo::ToServerPath(CString path) const {
  // A root whose name was not altered needs no repair, so the relative path is returned as it is.
  if (m_nSuffixLength == 0 && m_bTrailingDot == 0) return ToRelativePath(path);
  CString within = ToRelativePath(path).Mid(1);
  int slash = within.Find(u'\\');
  CString name = slash < 0 ? within : within.Left(slash);
  CString rest = slash < 0 ? CString() : within.Mid(slash + 1);
  // A relative path "\Docs (1)\a.txt" with suffix length 4 becomes "/Docs/a.txt". The suffix goes
  // first, because Insert appended it after replacing the dot; only then is the replaced character
  // last.
  name.Truncate(std::max(0, name.GetLength() - m_nSuffixLength));
  if (m_bTrailingDot && !name.IsEmpty()) name.SetAt(name.GetLength() - 1, u'.');
  CString result;
  result.Format(u"/%s/%s", name.GetString(), rest.GetString());
  return result;
}

// A free key with an unknown share is new; a known share found under another key moves to this
// one. If a different share holds the key, a numbered name is used, and if the same share does,
// its object is replaced. finalPath tells the caller about a changed name.
RootInsertResult CRootInfoMap::Insert(CString path, std::shared_ptr<CRootInfo> root) {
  OrbCommon::CLockGuard guard(&m_lock);
  RootInsertResult result{false, CString()};
  if (!path.IsEmpty() && path[path.GetLength() - 1] == u'.') {
    path.SetAt(path.GetLength() - 1, kFullWidthStop);
    root->m_bTrailingDot = 1;
    result.finalPath = path;
  }
  CString key = Lowered(path);
  auto found = m_map.find(key);
  if (found == m_map.end()) {
    for (auto it = m_map.begin(); it != m_map.end(); ++it) {
      // The loop returns right after erasing, so the invalidated iterator is not used again.
      if (it->second->m_strRootId != root->m_strRootId) continue;
      // The same share under a new name: it was renamed.
      m_map.erase(it);
      m_map[key] = std::move(root);
      result.finalPath = path;
      return result;
    }
    m_map[key] = std::move(root);
    result.isNew = true;
    return result;
  }
  if (found->second->m_strRootId != root->m_strRootId) {
    // Tries " (1)", " (2)" and so on until a name is free or already belongs to this share. The
    // map is finite, so a free one turns up.
    for (int n = 1;; ++n) {
      CString candidate;
      candidate.Format(u"%s (%d)", path.GetString(), n);
      auto other = m_map.find(Lowered(candidate));
      if (other == m_map.end()) {
        // Must be set before root is moved into the map, which leaves the pointer null. For " (1)"
        // the length is 4.
        root->m_nSuffixLength = candidate.GetLength() - path.GetLength();
        m_map[Lowered(candidate)] = std::move(root);
        return {true, candidate};
      }
      if (other->second->m_strRootId == root->m_strRootId) return {false, candidate};
    }
  }
  // Holders of the old shared_ptr keep the previous object; later lookups get the new one.
  found->second = std::move(root);
  return {false, CString()};
}

std::shared_ptr<CRootInfo> CRootInfoMap::FindByPath(CString path) {
  // Paths in the user's own drive belong to no share and are turned away before the map is
  // searched.
  if (OrbCommon::IsSameOrSubPath(path, LocalizedRootNames.MyDrivePath)) return nullptr;
  CString key = Lowered(RootKey(path));
  if (key.IsEmpty()) return nullptr;
  OrbCommon::CLockGuard guard(&m_lock);
  auto it = m_map.find(key);
  return it == m_map.end() ? nullptr : it->second;
}

void CRootInfoMap::RemoveByRootId(CString rootId) {
  OrbCommon::CLockGuard guard(&m_lock);
  for (auto it = m_map.begin(); it != m_map.end(); ++it) {
    // Stops after the first match, so one call removes at most one entry.
    if (it->second->m_strRootId == rootId) {
      m_map.erase(it);
      return;
    }
  }
}

void CRootInfoMap::RemoveByKind(std::int32_t kind) {
  OrbCommon::CLockGuard guard(&m_lock);
  std::erase_if(m_map, [kind](const auto& entry) { return entry.second->m_nKind == kind; });
}

CString CRootInfoMap::PathByRootId(CString rootId) {
  OrbCommon::CLockGuard guard(&m_lock);
  // The map is keyed by path, so finding an ID means a linear scan. The answer is the root's
  // m_strClientPath, not the lower-cased key.
  for (auto& [key, root] : m_map)
    if (root->m_strRootId == rootId) return root->m_strClientPath;
  return CString();
}

CString CRootInfoMap::PathByItemId(CString rootFileId) {
  OrbCommon::CLockGuard guard(&m_lock);
  for (auto& [key, root] : m_map)
    if (root->m_strRootFileId == rootFileId) return root->m_strClientPath;
  return CString();
}

void CRootInfoMap::RemoveAll() {
  OrbCommon::CLockGuard guard(&m_lock);
  m_map.clear();
}
