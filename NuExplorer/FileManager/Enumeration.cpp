/*
 * Copies a folder's child list into an array and raises m_EnumRefs on each child. The destructor
 * lowers the counts through that array, not the list, so children added or removed meanwhile do
 * not upset them.
 */
#include "NuExplorer/FileManager/Enumeration.h"

#include <cstdlib>

#include "NuExplorer/FileManager/Node.h"
#include "OrbCommon/LockObject.h"
#include "Platform/MFC/ObList.h"

CEnumeration::CEnumeration(CNode* folder) : m_pFolder(folder) {
  if (!folder) return;
  OrbCommon::CLockGuard guard(&folder->m_ListLock);
  if (!folder->m_pList || folder->m_pList->GetCount() == 0) return;
  const auto count = static_cast<std::size_t>(folder->m_pList->GetCount());
  m_ppChildren = static_cast<CNode**>(std::calloc(count, sizeof(CNode*)));
  if (!m_ppChildren) return;
  for (POSITION position = folder->m_pList->GetHeadPosition(); position;) {
    // The cast needs a folder's list: a file node's m_pList holds CFileData blocks.
    auto* child = static_cast<CNode*>(folder->m_pList->GetNext(position));
    m_ppChildren[m_nCount++] = child;
    child->m_EnumRefs.fetch_add(1);
  }
}

CEnumeration::~CEnumeration() {
  if (!m_pFolder) return;
  OrbCommon::CLockGuard guard(&m_pFolder->m_ListLock);
  for (std::int32_t i = 0; i < m_nCount; ++i) m_ppChildren[i]->m_EnumRefs.fetch_sub(1);
  std::free(m_ppChildren);
  m_ppChildren = nullptr;
  m_nCount = 0;
}
