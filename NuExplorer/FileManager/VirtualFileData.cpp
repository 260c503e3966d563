/*
 * Holds the drive's buffers by node under m_lock and coordinates downloads under a separate mutex,
 * so a thread waiting for a download does not block lookups. A fetch runs BeginFetch, SetAt,
 * EndFetch; a caller that gets false has waited and must look up again. The queued count shares
 * that mutex and the condition variable.
 */
#include "NuExplorer/FileManager/VirtualFileData.h"

#include <cstdlib>

VirtualFileBuffer::~VirtualFileBuffer() { std::free(m_pData); }

bool CVirtualFileDataMap::Lookup(CNode* node, std::shared_ptr<VirtualFileBuffer>& buffer) {
  OrbCommon::CLockGuard guard(&m_lock);
  auto it = m_map.find(node);
  if (it == m_map.end()) return false;
  buffer = it->second;
  return true;
}

void CVirtualFileDataMap::SetAt(CNode* node, std::shared_ptr<VirtualFileBuffer> buffer) {
  OrbCommon::CLockGuard guard(&m_lock);
  m_map[node] = std::move(buffer);
}

bool CVirtualFileDataMap::AddPlaceholder(CNode* node) {
  OrbCommon::CLockGuard guard(&m_lock);
  return m_map.emplace(node, nullptr).second;
}

void CVirtualFileDataMap::Remove(CNode* node) {
  // Declared before the guard, so it is destroyed after the lock is released: a last reference
  // frees its buffer outside the lock.
  std::shared_ptr<VirtualFileBuffer> dropped;
  OrbCommon::CLockGuard guard(&m_lock);
  auto it = m_map.find(node);
  if (it == m_map.end()) return;
  dropped = std::move(it->second);
  m_map.erase(it);
}

void CVirtualFileDataMap::RemovePlaceholder(CNode* node) {
  OrbCommon::CLockGuard guard(&m_lock);
  auto it = m_map.find(node);
  if (it != m_map.end() && !it->second) m_map.erase(it);
}

void CVirtualFileDataMap::RemoveAll() {
  OrbCommon::CLockGuard guard(&m_lock);
  m_map.clear();
}

std::size_t CVirtualFileDataMap::GetCount() {
  OrbCommon::CLockGuard guard(&m_lock);
  return m_map.size();
}

bool CVirtualFileDataMap::BeginFetch(CNode* node) {
  std::unique_lock lock(m_fetchMutex);
  if (m_fetching.insert(node).second) return true;
  // False means only that the other fetch ended; it may have stored nothing.
  m_fetchDone.wait(lock, [&] { return m_fetching.count(node) == 0; });
  return false;
}

void CVirtualFileDataMap::EndFetch(CNode* node) {
  {
    std::lock_guard lock(m_fetchMutex);
    m_fetching.erase(node);
  }
  // Waiters for other nodes and for the queue share this condition, so waking just one could miss
  // the right thread.
  m_fetchDone.notify_all();
}

void CVirtualFileDataMap::AddQueued() {
  std::lock_guard lock(m_fetchMutex);
  ++m_queued;
}

void CVirtualFileDataMap::DoneQueued() {
  // Told under the lock: the drive's end, waiting for the count to reach 0,
  // destroys the map as soon as it may.
  std::lock_guard lock(m_fetchMutex);
  --m_queued;
  m_fetchDone.notify_all();
}

void CVirtualFileDataMap::WaitForQueued() {
  std::unique_lock lock(m_fetchMutex);
  m_fetchDone.wait(lock, [&] { return m_queued == 0; });
}
