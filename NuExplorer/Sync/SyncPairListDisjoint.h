// Whether a list of sync pairs can stand together: no local folder and no
// server folder equals, contains or lies inside another of the list.
#pragma once

#include <cstdint>
#include <vector>

#include "Platform/MFC/CString.h"

struct SyncPairEntry {
  CString serverPath;
  CString localPath;
  std::int32_t kind = 0;
};

// False at the first local or server path that a tree of the paths before it
// refuses.
bool IsSyncPairListDisjoint(const std::vector<SyncPairEntry>& pairs);
