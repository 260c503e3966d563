// One cached block of a file: at most 1 MiB of its bytes, held in the read
// cache (which owns it) and in the file node's block list.
#pragma once

#include "Platform/MFC/Object.h"
#include "Platform/Win32/Types.h"

class CNode;

class CFileData : public CObject {
  DECLARE_DYNAMIC(CFileData)

 public:
  CFileData() = default;
  // Frees the bytes and takes the block out of its node's list; the node's
  // list goes when it becomes empty.
  ~CFileData() override;
  CFileData(const CFileData&) = delete;
  CFileData& operator=(const CFileData&) = delete;

  INT64 m_Position = 0;
  INT64 m_Size = 0;
  BYTE* m_pData = nullptr;  // malloc
  CNode* m_pNode = nullptr;
};
