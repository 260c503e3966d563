// The files the drive's file manager has open for writing, kept in the
// explorer information for the shell extensions.
#include "NuExplorer/ExplorerManager/ExplorerManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/ServerManager/ResourceObject.h"
#include "NuExplorer/ServerManager/ServerManager.h"
#include "OrbCommon/PathText.h"

namespace {

CString JoinedPath(const CString& mountPoint, const CString& path) {
  return OrbCommon::CombinePath(mountPoint, path, u"\\");
}

// Under the information's lock: the entry equal to the path (ignoring case).
POSITION FindOpenFile(const CStringList& files, const CString& path) {
  for (POSITION at = files.GetHeadPosition(); at;) {
    POSITION current = at;
    if (files.GetNext(at).CompareNoCase(path) == 0) return current;
  }
  return nullptr;
}

}  // namespace

void CExplorerManager::AddOpenFile(CString mountPoint, CString path) {
  const CString joined = JoinedPath(mountPoint, path);
  OrbCommon::CLockGuard guard(&m_ExplorerInformation.m_Lock);
  if (!FindOpenFile(m_ExplorerInformation.m_OpenFiles, joined)) m_ExplorerInformation.m_OpenFiles.AddTail(joined);
}

void CExplorerManager::RemoveOpenFile(CString mountPoint, CString path) {
  const CString joined = JoinedPath(mountPoint, path);
  OrbCommon::CLockGuard guard(&m_ExplorerInformation.m_Lock);
  if (POSITION at = FindOpenFile(m_ExplorerInformation.m_OpenFiles, joined))
    m_ExplorerInformation.m_OpenFiles.RemoveAt(at);
}

int CExplorerManager::CountOpenFiles(CString path) {
  OrbCommon::CLockGuard guard(&m_ExplorerInformation.m_Lock);
  const CStringList& files = m_ExplorerInformation.m_OpenFiles;
  if (path.IsEmpty()) return static_cast<int>(files.GetCount());
  const int n = path.GetLength();
  int count = 0;
  for (POSITION at = files.GetHeadPosition(); at;) {
    const CString& entry = files.GetNext(at);
    if (entry.GetLength() > n && entry[n] == u'\\' && entry.Left(n).CompareNoCase(path) == 0) ++count;
  }
  return count;
}

bool CExplorerManager::IsProgressFile(CString mountPoint, CString path) {
  CDriveHold drive = ActiveDrive();
  {
    // The list is looked up under its lock; the server is asked after it
    // is let go, so that nobody waits on the lock for a network call.
    OrbCommon::CLockGuard guard(&m_ExplorerInformation.m_Lock);
    if (!FindOpenFile(m_ExplorerInformation.m_OpenFiles, JoinedPath(mountPoint, path))) return false;
  }
  if (!drive || !drive->m_pServerManager) return false;
  CResourceObjectList records;
  drive->m_pServerManager->PROPFIND(path, records, 0, nullptr);
  if (records.GetCount() != 1) return false;
  if (records[0]->isUploaded == 0) return true;
  drive->RefreshExplorer(OrbCommon::GetParentPath(path, u"\\"));
  return false;
}
