// The cache file and upload state of an open file, one per node.
#pragma once

#include <cstdint>

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

class CDrive;
class CNode;
struct EditSaveInfo;

class CFileManager {
 public:
  CFileManager(CNode* node, CDrive* drive);
  ~CFileManager();
  CFileManager(const CFileManager&) = delete;
  CFileManager& operator=(const CFileManager&) = delete;

  // Closes the cache file; with backup, a written file is kept aside first.
  // Nothing is open before the cache file is made.
  void Close(BOOL backup);
  // Re-targets the manager (the node's copy constructor and Assign).
  void Reset(CNode* node, CDrive* drive);

  CNode* m_pNode;
  CDrive* m_pDrive;
  HANDLE m_hFile;
  CString m_strLocalPath;
  std::int32_t m_nUploadMode = 0;
  INT64 m_llWrittenSize = 0;
  BOOL m_bModified = FALSE;
  EditSaveInfo* m_pEditSave = nullptr;
};
