// The neighbours of an item in the order of each file-manager window that
// shows its folder, so that their thumbnails can be prepared.
#include <algorithm>

#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/Node.h"
#include "OrbCommon/PathText.h"
#include "Platform/Shell/PropertyKey.h"

namespace {

// Exact case; "/" and "\" are the same separator.
bool IsSameFileSystemPath(CString a, CString b) {
  a.Replace(u'/', u'\\');
  b.Replace(u'/', u'\\');
  return a == b;
}

CString ParentOf(const CString& path) {
  CString parent = OrbCommon::GetParentPath(path, u"\\");
  return parent.IsEmpty() ? CString(u"\\") : parent;
}

}  // namespace

// For each window on the folder, appends up to perWindow items that follow the path's item and
// then up to perWindow that precede it. The list is not cleared first, and several windows can add
// the same path. A window adds nothing when the folder has no list or the list lacks the item.
std::vector<CString>& CDrive::GetAroundItemList(std::vector<CString>& out, CString path, int count) {
  path.Replace(u'/', u'\\');
  const CString full = OrbCommon::CombinePath(m_strDriveLetter, path, u"\\");
  const CString folderPath = ParentOf(path);
  const std::vector<std::vector<SORTCOLUMN>> windows =
      m_ExplorerWindows ? m_ExplorerWindows(OrbCommon::GetParentPath(full, u"\\")) : std::vector<std::vector<SORTCOLUMN>>{};
  if (windows.empty()) return out;
  // Several windows share the count, with at least one each: 10 over 3 windows gives 3, and 2 over
  // 3 windows gives 1.
  const int perWindow = windows.size() > 1 ? std::max(count / static_cast<int>(windows.size()), 1) : count;
  for (const std::vector<SORTCOLUMN>& columns : windows) {
    OrbCommon::CLockGuard mapGuard(m_NodeMap.Lock());
    CNode* folder = m_NodeMap.Lookup(folderPath);
    if (!folder) continue;
    OrbCommon::CLockGuard listGuard(&folder->m_ListLock);
    if (!folder->m_pList) continue;
    std::vector<CNode*> children;
    for (POSITION pos = folder->m_pList->GetHeadPosition(); pos;)
      children.push_back(static_cast<CNode*>(folder->m_pList->GetNext(pos)));
    // For the name column the list's own order is taken as ascending and at most reversed. Other
    // columns go through a stable sort, so ties keep the list's order.
    if (!columns.empty() && IsEqualPropertyKey(columns.front().propkey, PKEY_ItemNameDisplay)) {
      if (columns.front().direction <= 0) std::reverse(children.begin(), children.end());
    } else {
      std::stable_sort(children.begin(), children.end(), MakeComparator(columns));
    }
    const auto at = std::find_if(children.begin(), children.end(),
                                 [&](CNode* child) { return IsSameFileSystemPath(child->m_ClientPath, path); });
    if (at == children.end()) continue;
    const std::ptrdiff_t i = at - children.begin();
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(children.size());
    std::vector<CNode*> picked;
    // With 7 children, the item at index 5 and perWindow 2, this picks 6, and the next loop picks
    // 3 and 4.
    for (std::ptrdiff_t k = i + 1; k <= i + perWindow && k < n; ++k) picked.push_back(children[k]);
    for (std::ptrdiff_t k = std::max<std::ptrdiff_t>(i - perWindow, 0); k < i; ++k) picked.push_back(children[k]);
    GetExplorerPaths(picked, out);
  }
  return out;
}
