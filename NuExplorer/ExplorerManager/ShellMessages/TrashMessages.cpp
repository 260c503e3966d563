/*
 * Serializes the trash view's records, each as a fixed sequence of values. The storage services'
 * item classes write the inherited fields themselves instead of calling CTrash, since each has its
 * own order and selection.
 */
#include "NuExplorer/ExplorerManager/ShellMessages/TrashMessages.h"

#include "Platform/MFC/Archive.h"

// In MFC, VERSIONABLE_SCHEMA lets an object with another schema number reach Serialize instead of
// being refused. No Serialize here asks for that number, so one layout is read whatever it says.
IMPLEMENT_SERIAL(CTrashInfo, CObject, VERSIONABLE_SCHEMA | 0)
IMPLEMENT_SERIAL(CTrashThumbnail, CObject, VERSIONABLE_SCHEMA | 0)
IMPLEMENT_SERIAL(CTrashProperty, CObject, VERSIONABLE_SCHEMA | 0)
IMPLEMENT_SERIAL(CGoogleDriveTrashProperty, CTrashProperty, VERSIONABLE_SCHEMA | 0)
IMPLEMENT_SERIAL(CTrash, CObject, VERSIONABLE_SCHEMA | 0)
IMPLEMENT_SERIAL(CQuilletTrash, CTrash, VERSIONABLE_SCHEMA | 0)
IMPLEMENT_SERIAL(CGoogleDriveTrash, CTrash, VERSIONABLE_SCHEMA | 0)
IMPLEMENT_SERIAL(CDroppedItem, CObject, VERSIONABLE_SCHEMA | 0)

void CTrashInfo::Serialize(CArchive& ar) {
  if (ar.IsStoring())
    ar << m_llTrashSize << m_nRetentionCycle;
  else
    ar >> m_llTrashSize >> m_nRetentionCycle;
}

void CTrashThumbnail::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    ar << static_cast<INT64>(m_Image.size());
    if (!m_Image.empty()) ar.Write(m_Image.data(), static_cast<UINT>(m_Image.size()));
    return;
  }
  m_Image.clear();
  INT64 length = 0;
  ar >> length;
  // The sign must be tested before the cast, which would turn -1 into a huge unsigned value. The
  // claim check then precedes the resize, so the allocation is bounded by the data.
  if (length < 0) throw CArchiveException(CArchiveException::endOfFile);
  ar.CheckClaim(static_cast<ULONGLONG>(length));
  m_Image.resize(static_cast<std::size_t>(length));
  if (length > 0) ar.ReadExact(m_Image.data(), m_Image.size());
}

void CTrashProperty::Serialize(CArchive&) {}

void CGoogleDriveTrashProperty::Serialize(CArchive& ar) { m_Values.Serialize(ar); }

// A field added to CTrash is not sent until the derived classes name it.
void CTrash::Serialize(CArchive&) {}

void CQuilletTrash::Serialize(CArchive& ar) {
  if (ar.IsStoring())
    ar << m_nType << m_strResourceKey << m_strName << m_llResourceNo << m_strOriginalPath << m_llSize
       << m_llLastUpdateTime << m_llDeletionTime;
  else
    ar >> m_nType >> m_strResourceKey >> m_strName >> m_llResourceNo >> m_strOriginalPath >> m_llSize >>
        m_llLastUpdateTime >> m_llDeletionTime;
}

// m_llResourceNo is not part of this layout, so a load leaves it as it was.
void CGoogleDriveTrash::Serialize(CArchive& ar) {
  if (ar.IsStoring())
    ar << m_nType << m_strResourceKey << m_strName << m_strValue << m_llSize << m_llValue;
  else
    ar >> m_nType >> m_strResourceKey >> m_strName >> m_strValue >> m_llSize >> m_llValue;
  // Outside the branch because the list picks the direction from the archive itself.
  m_Values.Serialize(ar);
}

void CDroppedItem::Serialize(CArchive& ar) {
  if (ar.IsStoring())
    ar << m_strPath;
  else
    ar >> m_strPath;
}
