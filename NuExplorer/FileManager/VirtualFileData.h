// The drive's in-memory file contents by node: generated texts, shortcut
// data and fetched file heads. A null entry is a placeholder for a queued
// fetch. Buffers are shared: a reader keeps one that a release drops.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "OrbCommon/LockObject.h"
#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

class CNode;

class VirtualFileBuffer {
 public:
  // Takes over a malloc'ed buffer of length bytes.
  VirtualFileBuffer(BYTE* data, std::size_t length) : m_pData(data), m_length(length) {}
  ~VirtualFileBuffer();
  VirtualFileBuffer(const VirtualFileBuffer&) = delete;
  VirtualFileBuffer& operator=(const VirtualFileBuffer&) = delete;

  BYTE* Data() const { return m_pData; }
  std::size_t Length() const { return m_length; }

 private:
  BYTE* m_pData;
  std::size_t m_length;
};

class CVirtualFileDataMap {
 public:
  // Whether the node has an entry (a buffer or a placeholder); the buffer.
  bool Lookup(CNode* node, std::shared_ptr<VirtualFileBuffer>& buffer);
  void SetAt(CNode* node, std::shared_ptr<VirtualFileBuffer> buffer);
  // Stores a placeholder unless the node has an entry; false when it had one.
  bool AddPlaceholder(CNode* node);
  // Drops the node's entry, a buffer or a placeholder.
  void Remove(CNode* node);
  // Drops the entry only while it is still a placeholder.
  void RemovePlaceholder(CNode* node);
  void RemoveAll();
  std::size_t GetCount();
  // For callers that read and replace an entry as one step (the lock is
  // re-entrant).
  OrbCommon::CLockObject* Lock() { return &m_lock; }

  // One head download per node at a time, outside every node lock: the
  // first caller for a node downloads, the others wait for it.
  bool BeginFetch(CNode* node);
  void EndFetch(CNode* node);

  // Queued fetches of the drive; the drive's end waits for them.
  void AddQueued();
  void DoneQueued();
  void WaitForQueued();

 private:
  OrbCommon::CLockObject m_lock{CString()};
  std::map<CNode*, std::shared_ptr<VirtualFileBuffer>> m_map;

  std::mutex m_fetchMutex;
  std::condition_variable m_fetchDone;
  std::set<CNode*> m_fetching;
  std::size_t m_queued = 0;
};
