// What a change of a path means for the drive's shared, sharing and
// favourite records and for the shell extensions.
#include "NuCommon/LocalizedRootNames.h"
#include "NuExplorer/ExplorerManager/ExplorerManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/QUILLET/QuilletServerManager.h"
#include "OrbCommon/LegacyLog.h"

int CQuilletServerManager::ClassifySharedPath(const CString& path) const {
  const CString root = m_pDrive ? m_pDrive->m_strMountingPoint : CString();
  return CExplorerManager::GetInstance().m_ExplorerInformation.GetPathRelation(root, path);
}

bool CQuilletServerManager::RefreshAfterChanged(CString changedPath, CString newPath) {
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(u"Refresh", u"%s, DeletedPath: %s, NewPath: %s", u"CQuilletServerManager::RefreshAfterChanged",
                        changedPath.GetString(), newPath.GetString());
  GetRootFolderKind(changedPath);
  GetRootFolderKind(newPath);
  // The drive's own fix-ups run on its pool, which the drive drains before
  // it goes; nobody waits for them here.
  CDrive* drive = m_pDrive;
  if (drive)
    drive->m_ThreadPool.Submit([drive, changedPath, newPath] { drive->UpdateSharingRecords(changedPath, newPath, 1); });
  bool refreshed = false;
  const int kind = ClassifySharedPath(changedPath);
  if (kind == 1 || kind == 2) {
    RefreshSharedFolder(false);
    refreshed = true;
  }
  if (drive)
    drive->m_ThreadPool.Submit([drive, changedPath, newPath] { drive->UpdateProtectRecords(changedPath, newPath, 1); });
  if (refreshed) SendOverlayIconRefresh(u"_ALL_SHELL_EXTENSION_");
  return refreshed;
}
