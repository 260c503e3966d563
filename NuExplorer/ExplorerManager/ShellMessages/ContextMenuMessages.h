// The context-menu extension's records: a selected item, and the command
// chosen on a selection.
#pragma once

#include "Platform/MFC/CString.h"
#include "Platform/MFC/ObList.h"
#include "Platform/MFC/Object.h"

class CArchive;

// int32 kind (1 a drive root "X:\", 2 a folder, 3 a file or an item whose
// attributes cannot be read), then the path.
class CContextMenuNode : public CObject {
  DECLARE_SERIAL(CContextMenuNode)

 public:
  CContextMenuNode() = default;
  CContextMenuNode(INT32 kind, CString path) : m_nType(kind), m_strPath(std::move(path)) {}
  void Serialize(CArchive& ar) override;

  INT32 m_nType = 0;
  CString m_strPath;
};

// The command identifier, the folder it was invoked in and the selected
// items. Not a CObject: written by calling Serialize directly. Owns its items.
class CContextMenuResult {
 public:
  CContextMenuResult() = default;
  ~CContextMenuResult();
  CContextMenuResult(const CContextMenuResult&) = delete;
  CContextMenuResult& operator=(const CContextMenuResult&) = delete;

  // A load replaces the content; a list holding anything but items (or no
  // item) fails it with CArchiveException and leaves the result empty.
  void Serialize(CArchive& ar);
  // Frees the items and empties the list.
  void Clear();

  INT32 m_nCommandId = 0;
  CString m_strFolder;
  CObList m_ItemList;  // of CContextMenuNode*
};
