#include "NuExplorer/DriveService/DriveNodes.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/Node.h"

void KelmoDriveServerManager::RefreshDriveNode(CString path, const CResourceObject& record) {
  if (!m_pDrive || !m_pDrive->m_bMounted) return;
  FindOrAddNode(*m_pDrive, path)->SetServerFileInfo(&record);
}

void KelmoDriveServerManager::RefreshDriveFolder(CString folder, const CResourceObjectList& records) {
  if (!m_pDrive || !m_pDrive->m_bMounted) return;
  CNode* node = FindOrAddNode(*m_pDrive, folder);
  // A file's list holds its cached blocks, never child nodes.
  if (node->m_Type == NT_FILE) return;
  {
    // A listing of the drive waits for the new list rather than see none.
    OrbCommon::CLockGuard guard(&node->m_ListLock);
    node->ReleaseChildren();
    auto* children = new CObList(10);
    m_pDrive->BuildChildList(node, records, children);
    node->m_pList = children;
  }
  m_pDrive->RefreshExplorer(folder);
}
