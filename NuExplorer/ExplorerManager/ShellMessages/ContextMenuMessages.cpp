/*
 * Reads and writes the context menu's selected items and the command chosen on them. The result
 * stores its two plain fields first and then the item list, so loading must keep that order.
 */
#include "NuExplorer/ExplorerManager/ShellMessages/ContextMenuMessages.h"

#include "Platform/MFC/Archive.h"

IMPLEMENT_SERIAL(CContextMenuNode, CObject, VERSIONABLE_SCHEMA | 0)

void CContextMenuNode::Serialize(CArchive& ar) {
  if (ar.IsStoring())
    ar << m_nType << m_strPath;
  else
    ar >> m_nType >> m_strPath;
}

CContextMenuResult::~CContextMenuResult() { Clear(); }

void CContextMenuResult::Clear() {
  while (!m_ItemList.IsEmpty()) delete m_ItemList.RemoveHead();
  m_nCommandId = 0;
  m_strFolder.Empty();
}

void CContextMenuResult::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    ar << m_nCommandId << m_strFolder;
    m_ItemList.Serialize(ar);
    return;
  }
  Clear();
  try {
    ar >> m_nCommandId >> m_strFolder;
    m_ItemList.Serialize(ar);
    // The archive can create any serialisable class, or a null entry, so each item's type is
    // checked before others rely on it.
    for (POSITION at = m_ItemList.GetHeadPosition(); at;) {
      CObject* item = m_ItemList.GetNext(at);
      if (!item || !item->IsKindOf(RUNTIME_CLASS(CContextMenuNode)))
        throw CArchiveException(CArchiveException::badClass);
    }
  } catch (...) {
    Clear();
    throw;
  }
}
