// Where the server id of a client path is kept: on the drive's node when
// the drive has one, else in the drive's path-to-id map; and when a miss the
// server reported for a path is over.
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuCommon/LocalizedRootNames.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/LockObject.h"
#include "OrbCommon/PathText.h"
#include "OrbCommon/ScopeTimer.h"

void CServerManager::ClearPathIds(CString path, int recursive) {
  GetRootFolderKind(path);
  if (!m_pDrive || path.IsEmpty()) return;
  // An id kept for a path without a node goes too: left behind, it would
  // make a deleted or renamed item's old path look taken.
  m_pDrive->m_PathIDMap.RemovePath(path, recursive != 0);
  if (CNode* node = m_pDrive->m_NodeMap.Lookup(path)) node->SetID(CString());
  if (!recursive) return;
  OrbCommon::CLockGuard guard(m_pDrive->m_NodeMap.Lock());
  for (auto& [key, node] : m_pDrive->m_NodeMap.Map())
    if (node && OrbCommon::IsSubPath(key, path)) node->SetID(CString());
}

void CServerManager::ForgetListedMisses(const CResourceObjectList& list) {
  m_PathNotFoundCache.RemoveIf([&](const CString& missed) {
    for (std::int32_t i = 0; i < list.GetCount(); ++i)
      if (OrbCommon::IsSamePath(list[i]->path, missed)) return true;
    return false;
  });
}

int CServerManager::SetIDToPath(CString path, int kind, CString id) {
  OrbCommon::CScopeTimer timer(u"PathID", u"CServerManager::SetIDToPath");
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(u"PathID", u"Path: %s, ID: %s", path.GetString(), id.GetString());
  GetRootFolderKind(path);
  // The path was just given an item: a miss the server reported before is over.
  m_PathNotFoundCache.Remove(path);
  // A sync copy has no drive: there is nowhere to keep the id.
  if (!m_pDrive) return 0;
  return m_pDrive->SetPathID(path, kind, id);
}
