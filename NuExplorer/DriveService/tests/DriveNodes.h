// Nodes put in a drive's map, as a listing or an earlier lookup leaves them.
#pragma once

#include <cstdint>

#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/Node.h"
#include "Platform/MFC/ObList.h"

// A node of the type given holding id; listed, it has a (still empty) list
// of children. The drive's map owns it.
inline CNode* AddNode(CDrive& drive, const CString& path, const CString& id, std::uint32_t type = 2,
                      bool listed = false) {
  CNode* node = new CNode(path, &drive);
  node->SetID(id);
  node->m_Type = type;
  if (listed) node->m_pList = new CObList(10);
  drive.m_NodeMap.SetAt(path, node);
  return node;
}
