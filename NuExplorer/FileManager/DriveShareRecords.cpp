// The records of shared and favourite items, kept in step with pushed
// changes: the maps behind the overlay icons and the shortcut views, the
// sharing folders' icons, and the views' shortcuts.
#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "NuCommon/LocalizedRootNames.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveHost.h"
#include "NuExplorer/FileManager/DriveKind.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/FileManager/NodeData.h"
#include "OrbCommon/CStringUtil.h"
#include "OrbCommon/PathText.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Text/CodePage.h"

namespace {

const char16_t kAllShellExtensions[] = u"_ALL_SHELL_EXTENSION_";

// Both kinds of node data map to the same bits: 1 for shared, 2 for a link, so 3 means both. The
// cast of a null m_pNodeData gives null, so a node without data, or with data of another type,
// gives 0.
std::uint8_t ShareFlags(const CNode& node) {
  if (const auto* data = dynamic_cast<const CKelmoDriveNodeData*>(node.m_pNodeData))
    return static_cast<std::uint8_t>((data->m_bShared ? 1 : 0) | (data->m_bHasLink ? 2 : 0));
  if (const auto* data = dynamic_cast<const CQuilletNodeData*>(node.m_pNodeData))
    return static_cast<std::uint8_t>((data->m_bMemberShare ? 1 : 0) | (data->m_bLinkShare ? 2 : 0));
  return 0;
}

// A pushed path that names no local item: a component that is empty, "."
// or "..", or holds "/" or NUL. Logged once per path.
bool IsUsablePath(const CString& path) {
  const std::u16string_view text = path.View();
  // The explicit length 2 keeps the NUL in the search set; a view made from the bare literal would
  // end before it.
  bool usable = !text.empty() && text.front() == u'\\' && text.find_first_of(std::u16string_view(u"/\0", 2)) ==
                                                                std::u16string_view::npos;
  // The bound includes text.size() so that a trailing backslash counts as an empty last component:
  // for "\a\" the second round starts at 3, the size, and finds an empty part. "\" alone fails the
  // same way in the first round.
  for (std::size_t at = 1; usable && at <= text.size();) {
    const std::size_t end = std::min(text.find(u'\\', at), text.size());
    const std::u16string_view part = text.substr(at, end - at);
    usable = !part.empty() && part != u"." && part != u"..";
    at = end + 1;
  }
  if (!usable) {
    static std::mutex lock;
    static std::set<std::u16string> logged;
    bool first = false;
    {
      std::lock_guard guard(lock);
      // The set stops growing at 4096 paths; a new bad path after that is still refused, but no
      // longer logged.
      if (logged.size() < 4096) first = logged.insert(std::u16string(text)).second;
    }
    if (first)
      OrbLogger(u"Share").Warn("A pushed path names no local item and is left out: {}", Platform::Utf16ToUtf8(text));
  }
  return usable;
}

}  // namespace

void CDrive::UpdateSharingRecords(CString oldPath, CString newPath, int flag) {
  UpdateSharingItem(std::move(oldPath), std::move(newPath), flag);
}

// Changes the favourite records; flag arrives as recursive, where only the value 1 includes the
// items below the path.
void CDrive::UpdateProtectRecords(CString oldPath, CString newPath, int flag) {
  UpdateFavoriteItem(std::move(oldPath), std::move(newPath), flag);
}

void CDrive::UpdateSharingItem(CString oldPath, CString newPath, int recursive) {
  UpdateShareItem(m_SharingMap, oldPath, newPath, recursive, true);
}

void CDrive::UpdateFavoriteItem(CString oldPath, CString newPath, int recursive) {
  // Pushes are dropped until RefreshFavorite has fetched the list from the server and set this
  // bit.
  if (!(m_nRunOnceFlags & kRunOnceFavorites)) return;
  UpdateShareItem(m_FavoriteMap, oldPath, newPath, recursive, false);
}

// The empty path selects the case: no old path adds a record, no new path removes one, and two
// paths move one. Keys are lower-case paths, while clientPath keeps the spelling.
void CDrive::UpdateShareItem(CLockedMap<CString, SharedItemRecord>& map, const CString& oldPath,
                             const CString& newPath, int recursive, bool sharing) {
  // Lets the change that caused the push settle on the drive first.
  Sleep(100);
  if (oldPath.IsEmpty() && newPath.IsEmpty()) return;
  // The old path is not tested, as it only selects entries that exist.
  if (!newPath.IsEmpty() && !IsUsablePath(newPath)) return;
  bool changed = false;
  // Filled under the map's lock and worked through after its release.
  std::vector<CString> clearIcons;
  if (oldPath.IsEmpty()) {
    CNode* node = m_NodeMap.Lookup(newPath);
    if (!node && sharing) return;
    // A favourite of a path the drive has not seen yet gets its node.
    if (!node) node = GetOrCreateNode(newPath, nullptr, nullptr);
    OrbCommon::CLockGuard guard(map.Lock());
    CString key = newPath;
    key.MakeLower();
    SharedItemRecord& record = map.Map()[key];
    record.id = node->m_ID;
    record.clientPath = newPath;
    record.name = OrbCommon::GetLastPathComponent(newPath);
    record.kind = static_cast<std::int32_t>(node->m_Type.load());
    if (sharing) record.flags |= ShareFlags(*node);
    changed = true;
  } else if (newPath.IsEmpty()) {
    CString oldKey = oldPath;
    oldKey.MakeLower();
    OrbCommon::CLockGuard guard(map.Lock());
    auto& entries = map.Map();
    // A removal that finds no record leaves changed false, so views and overlay icons are not
    // refreshed.
    changed = entries.erase(oldKey) > 0;
    // The |= evaluates the erase even when changed is already true, so the records below go along
    // with the item's own.
    if (recursive == 1)
      changed |= std::erase_if(entries, [&](const auto& entry) { return OrbCommon::IsSubPath(entry.first, oldKey); }) > 0;
  } else {
    // A rename that differs only by case would keep the same key; the record stays as it is, with
    // its old spelling.
    if (OrbCommon::IsEqualNoCase(oldPath, newPath)) return;
    CString oldKey = oldPath;
    oldKey.MakeLower();
    OrbCommon::CLockGuard guard(map.Lock());
    auto& entries = map.Map();
    if (recursive == 1) {
      // Moved records wait here until the loop ends. Entered at once, they could be met again:
      // moving "\a" to "\a\b" turns "\a\x" into "\a\b\x", which is still below "\a".
      std::map<CString, SharedItemRecord> moved;
      for (auto it = entries.begin(); it != entries.end();) {
        if (!OrbCommon::IsSubPath(it->first, oldKey)) {
          ++it;
          continue;
        }
        SharedItemRecord record = it->second;
        if (sharing && record.kind == NT_FOLDER) clearIcons.push_back(record.clientPath);
        // The path changes first, since the name and the new key are taken from it.
        record.clientPath = OrbCommon::ReplaceFirst(record.clientPath, oldPath, newPath, true);
        record.name = OrbCommon::GetLastPathComponent(record.clientPath);
        CString key = record.clientPath;
        key.MakeLower();
        moved[key] = record;
        it = entries.erase(it);
      }
      changed = !moved.empty();
      // A moved record replaces one already held under its new key.
      for (auto& [key, record] : moved) entries[key] = record;
    }
    if (auto it = entries.find(oldKey); it != entries.end()) {
      // Copied because the erase below destroys the entry.
      SharedItemRecord record = it->second;
      if (sharing && record.kind == NT_FOLDER) clearIcons.push_back(record.clientPath);
      record.clientPath = newPath;
      record.name = OrbCommon::GetLastPathComponent(newPath);
      entries.erase(it);
      CString key = newPath;
      key.MakeLower();
      entries[key] = record;
      changed = true;
    }
  }
  // The icon follows at the next sharing icon pass, on the new path.
  for (const CString& path : clearIcons) SetFolderIcon(path, 0, 0);
  if (!changed) return;
  // UpdateShortcut sleeps again and takes locks of its own, so it runs with the record map's lock
  // released. The same two paths lead it to the matching add, remove or move.
  UpdateShortcut(sharing ? LocalizedRootNames.SharingPath : LocalizedRootNames.FavoritePath, oldPath, newPath,
                 recursive);
  GetDriveHost().SendOverlayIconRefresh(kAllShellExtensions);
}
