/*
 * Destroys a cached block and unlinks it from its node, under the node's list lock. Eviction calls
 * this with the cache lock held, so the order is cache lock first, list lock second.
 */
#include "NuExplorer/FileManager/FileData.h"

#include <cstdlib>

#include "NuExplorer/FileManager/Node.h"
#include "OrbCommon/LegacyLog.h"

IMPLEMENT_DYNAMIC(CFileData, CObject)

CFileData::~CFileData() {
  std::free(m_pData);
  m_pData = nullptr;
  // A block never tied to a node has no list to leave.
  if (!m_pNode) return;
  CNode* node = m_pNode;
  {
    OrbCommon::CLockGuard guard(&node->m_ListLock);
    if (node->m_pList) {
      if (POSITION at = node->m_pList->Find(this)) {
        if (OrbCommon::g_logOutputFlags)
          OrbCommon::WriteLog(u"Cache", u"Cache is deleted! %s, %lld", node->m_ClientPath.GetString(),
                              static_cast<long long>(m_Position));
        node->m_pList->RemoveAt(at);
      }
      if (node->m_pList->IsEmpty()) {
        delete node->m_pList;
        node->m_pList = nullptr;
      }
    }
  }
  m_pNode = nullptr;
}
