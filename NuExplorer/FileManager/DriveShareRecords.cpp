// The per-path records of shared and protected items that the overlay icons
// read, kept in step with pushed changes.
#include <map>

#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/FileManager/NodeData.h"
#include "OrbCommon/PathText.h"
#include "Platform/Sync/Wait.h"

namespace {

std::uint8_t ShareFlags(const CNode& node) {
  if (const auto* data = dynamic_cast<const CKelmoDriveNodeData*>(node.m_pNodeData))
    return static_cast<std::uint8_t>((data->m_bShared ? 1 : 0) | (data->m_bHasLink ? 2 : 0));
  if (const auto* data = dynamic_cast<const CQuilletNodeData*>(node.m_pNodeData))
    return static_cast<std::uint8_t>((data->m_bMemberShare ? 1 : 0) | (data->m_bLinkShare ? 2 : 0));
  return 0;
}

void UpdateRecords(CDrive& drive, CLockedMap<CString, SharedItemRecord>& map, const CString& oldPath,
                   const CString& newPath, int flag, bool sharing) {
  // Lets the change that caused the push settle on the drive first.
  Sleep(100);
  if (oldPath.IsEmpty() && newPath.IsEmpty()) return;
  if (oldPath.IsEmpty()) {
    CNode* node = drive.m_NodeMap.Lookup(newPath);
    SharedItemRecord record;
    record.clientPath = newPath;
    record.name = OrbCommon::GetLastPathComponent(newPath);
    if (node) {
      record.id = node->m_ID;
      record.kind = static_cast<std::int32_t>(node->m_Type);
      if (sharing) record.flags = ShareFlags(*node);
    } else if (sharing) {
      return;
    }
    map.SetAt(newPath, record);
    return;
  }
  OrbCommon::CLockGuard guard(map.Lock());
  auto& entries = map.Map();
  CString oldKey = oldPath;
  oldKey.MakeLower();
  if (newPath.IsEmpty()) {
    entries.erase(oldKey);
    if (flag == 1) std::erase_if(entries, [&](const auto& entry) { return OrbCommon::IsSubPath(entry.first, oldKey); });
    return;
  }
  if (OrbCommon::IsEqualNoCase(oldPath, newPath)) return;
  std::map<CString, SharedItemRecord> moved;
  for (auto it = entries.begin(); it != entries.end();) {
    const bool self = it->first == oldKey;
    if (!self && !(flag == 1 && OrbCommon::IsSubPath(it->first, oldKey))) {
      ++it;
      continue;
    }
    SharedItemRecord record = it->second;
    record.clientPath = newPath + record.clientPath.Mid(oldPath.GetLength());
    record.name = OrbCommon::GetLastPathComponent(record.clientPath);
    CString key = record.clientPath;
    key.MakeLower();
    moved[key] = record;
    it = entries.erase(it);
  }
  for (auto& [key, record] : moved) entries[key] = record;
}

}  // namespace

void CDrive::UpdateSharingRecords(CString oldPath, CString newPath, int flag) {
  UpdateRecords(*this, m_SharingMap, oldPath, newPath, flag, true);
}

void CDrive::UpdateProtectRecords(CString oldPath, CString newPath, int flag) {
  UpdateRecords(*this, m_FavoriteMap, oldPath, newPath, flag, false);
}
