// Editors' save-by-rename steps in progress, by client path. The records
// belong to their nodes' cache-file managers.
#pragma once

#include <cstdint>

#include "NuExplorer/FileManager/LockedMap.h"
#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

enum EditSaveKind : std::int32_t { EM_SPECIFIC_CHANGE = 1, EM_RENAME_OR_MOVE = 2 };

struct EditSaveInfo {
  std::int32_t kind = 0;
  CString owner;
  CString homePath;
  DWORD tick = 0;
};

class CEditSaveManager {
 public:
  void Insert(CString path, EditSaveInfo* record);
  void Remove(CString path);
  // The first record (in path order) of kind 1 with exactly this owner and home path.
  EditSaveInfo* Find(CString owner, CString homePath);

 private:
  CLockedMap<CString, EditSaveInfo*> m_map;
};
