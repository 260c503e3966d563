/*
 * Keeps blocks in order of use in a list, with a map from block to list position for quick lookup.
 * m_total follows the sizes of the listed blocks, and eviction deletes from the back.
 */
#include "NuExplorer/FileManager/FileDataLRU.h"

#include "NuExplorer/FileManager/FileData.h"
#include "NuExplorer/FileManager/Node.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/PathText.h"

namespace {
const CString kTag = u"Cache";
}

void CFileDataLRU::Insert(CFileData* block) {
  OrbCommon::CLockGuard guard(&m_lock);
  if (OrbCommon::g_logOutputFlags) {
    CString name = block->m_pNode ? OrbCommon::GetFileName(block->m_pNode->m_ClientPath) : CString();
    OrbCommon::WriteLog(kTag, u"FileData is inserted! %s, Position:%I64dMB, Size:%I64dKB", name.GetString(),
                        block->m_Position / 1048576, block->m_Size / 1024);
  }
  auto found = m_where.find(block);
  if (found != m_where.end()) {
    // Splicing keeps list iterators valid, so the map entry needs no update; the size was counted
    // at the first insert.
    if (found->second != m_list.begin()) m_list.splice(m_list.begin(), m_list, found->second);
    return;
  }
  m_list.push_front(block);
  m_where[block] = m_list.begin();
  // A block larger than the whole capacity is itself evicted by the loop below.
  m_total += block->m_Size;
  while (m_total > m_capacity && !m_list.empty()) EvictBack();
}

// Needs a non-empty list and the lock held. The size is subtracted before the block is deleted.
void CFileDataLRU::EvictBack() {
  CFileData* back = m_list.back();
  m_list.pop_back();
  m_where.erase(back);
  m_total -= back->m_Size;
  delete back;
}

bool CFileDataLRU::ReduceCapacity() {
  OrbCommon::CLockGuard guard(&m_lock);
  if (m_list.empty()) return false;
  // 512 MiB becomes 256 MiB; at 1 MiB it stays.
  m_capacity = std::max(m_capacity / 2, kMinimumCapacity);
  // One block goes even when the total already fits, so the call frees memory whenever it returns
  // true.
  do EvictBack();
  while (m_total > m_capacity && !m_list.empty());
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(kTag, u"LRUList ReduceCapacity! MaxSize:%I64dMB, TotalSize:%I64dMB", m_capacity / 1048576,
                        m_total / 1048576);
  return true;
}

// Leaves a reduced capacity as it is.
void CFileDataLRU::Clear() {
  OrbCommon::CLockGuard guard(&m_lock);
  while (!m_list.empty()) EvictBack();
}

INT64 CFileDataLRU::GetCount() {
  OrbCommon::CLockGuard guard(&m_lock);
  return static_cast<INT64>(m_list.size());
}

INT64 CFileDataLRU::GetCapacity() {
  OrbCommon::CLockGuard guard(&m_lock);
  return m_capacity;
}

INT64 CFileDataLRU::GetTotal() {
  OrbCommon::CLockGuard guard(&m_lock);
  return m_total;
}
