// The children of a folder as they were when a listing of it started. While
// the snapshot lives each listed child carries a raised enumeration count,
// so the drive keeps it alive until the listing ends.
#pragma once

#include <cstdint>

#include "Platform/MFC/Object.h"

class CNode;

class CEnumeration : public CObject {
 public:
  // Takes the snapshot under the folder's list lock.
  explicit CEnumeration(CNode* folder);
  // Lowers the counts again under the same lock.
  ~CEnumeration() override;
  CEnumeration(const CEnumeration&) = delete;
  CEnumeration& operator=(const CEnumeration&) = delete;

  CNode* m_pFolder = nullptr;      // not owned
  CNode** m_ppChildren = nullptr;  // C heap; null without children
  std::int32_t m_nCount = 0;
  std::int32_t m_nIndex = 0;  // the next entry to hand out
};
