// Paths with a number each: int32 count n, then n pairs of (path, int32).
#pragma once

#include <utility>
#include <vector>

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

class CArchive;

class CPathInfoList {
 public:
  // A count below 0 or beyond the message fails the load.
  void Serialize(CArchive& ar);

  std::vector<std::pair<CString, INT32>> m_Entries;
};
