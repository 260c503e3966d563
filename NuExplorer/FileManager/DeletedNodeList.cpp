/*
 * Parks nodes taken out of the drive's index and frees them later, in Purge once both of their
 * counts are zero, or in DeleteAll regardless.
 */
#include "NuExplorer/FileManager/DeletedNodeList.h"

#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveKind.h"
#include "NuExplorer/FileManager/Node.h"

CDeletedNodeList::~CDeletedNodeList() { DeleteAll(); }

void CDeletedNodeList::Add(CNode* node) {
  if (KeepsIdPaths(m_pDrive->m_dwDriveKind)) m_pDrive->m_IDPathMap.RemovePath(node->m_ID, node->m_ClientPath);
  m_list.push_back(node);
}

void CDeletedNodeList::Purge() {
  // CDrive::RetireAllNodes reaches this through PurgeCheck with the lock already held, so the lock
  // must allow re-entry by its own thread.
  OrbCommon::CLockGuard guard(&m_lock);
  for (auto it = m_list.begin(); it != m_list.end();) {
    CNode* node = *it;
    if (node && (node->m_OpenCount.load() != 0 || node->m_EnumRefs.load() != 0)) {
      ++it;
      continue;
    }
    delete node;
    it = m_list.erase(it);
  }
}

void CDeletedNodeList::DeleteAll() {
  OrbCommon::CLockGuard guard(&m_lock);
  for (CNode* node : m_list) delete node;
  m_list.clear();
}

std::size_t CDeletedNodeList::GetCount() {
  OrbCommon::CLockGuard guard(&m_lock);
  return m_list.size();
}
