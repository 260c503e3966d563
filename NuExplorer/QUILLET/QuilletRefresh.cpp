// What a change of a path means for the shared-with-me map.
#include "NuCommon/LocalizedRootNames.h"
#include "NuExplorer/QUILLET/QuilletServerManager.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/PathText.h"

int CQuilletServerManager::ClassifySharedPath(const CString& path) const {
  int kind = 0;
  for (const auto& [key, record] : *m_sharedFolders.Snapshot()) {
    if (OrbCommon::IsSamePath(path, record->strVirtualPath)) return 2;
    if (OrbCommon::IsSubPath(record->strVirtualPath, path)) kind = 1;
    else if (kind == 0 && OrbCommon::IsSubPath(path, record->strVirtualPath)) kind = 3;
  }
  return kind;
}

bool CQuilletServerManager::RefreshAfterChanged(CString changedPath, CString newPath) {
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(u"Refresh", u"%s, DeletedPath: %s, NewPath: %s", u"CQuilletServerManager::RefreshAfterChanged",
                        changedPath.GetString(), newPath.GetString());
  GetRootFolderKind(changedPath);
  GetRootFolderKind(newPath);
  const int kind = ClassifySharedPath(changedPath);
  if (kind != 1 && kind != 2) return false;
  RefreshSharedFolder(false);
  return true;
}
