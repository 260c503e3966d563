// The drive's read cache: every cached block of the drive, most recently
// used first, under a byte limit that only ever falls.
#pragma once

#include <list>
#include <unordered_map>

#include "OrbCommon/LockObject.h"
#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

class CFileData;

class CFileDataLRU {
 public:
  static constexpr INT64 kInitialCapacity = 0x20000000;
  static constexpr INT64 kMinimumCapacity = 0x100000;

  explicit CFileDataLRU(INT64 capacity = kInitialCapacity) : m_capacity(capacity) {}
  ~CFileDataLRU() { Clear(); }
  CFileDataLRU(const CFileDataLRU&) = delete;
  CFileDataLRU& operator=(const CFileDataLRU&) = delete;

  // Takes ownership of a new block, or moves a cached one to the front;
  // evicts from the back while the total exceeds the capacity.
  void Insert(CFileData* block);
  // Halves the capacity (not below 1 MiB) and evicts at least one block;
  // false when the cache was empty.
  bool ReduceCapacity();
  void Clear();

  INT64 GetCount();
  INT64 GetCapacity();
  INT64 GetTotal();
  // Taken before a node's m_ListLock by those who detach blocks.
  OrbCommon::CLockObject* Lock() { return &m_lock; }

 private:
  void EvictBack();

  std::list<CFileData*> m_list;
  std::unordered_map<CFileData*, std::list<CFileData*>::iterator> m_where;
  INT64 m_capacity;
  INT64 m_total = 0;
  OrbCommon::CLockObject m_lock{CString()};
};
