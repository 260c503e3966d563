/*
 * Writes and reads the attribute record as a bare sequence of values, with no tags or field names.
 */
#include "NuExplorer/ExplorerManager/ShellMessages/ShellItemAttribute.h"

#include "Platform/MFC/Archive.h"

void ShellItemAttribute::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    // This chain and the one below must name the same fields in the same order; swapping two
    // integers in one of them would raise no error and only mix up their meanings.
    ar << m_bFolder << m_bShared << m_bSharedFolderArea << m_bShareRoot << m_bHasPermission << m_bHasLink
       << m_nNodeValue4 << m_nNodeValue5 << m_bLocked << m_bMalware << m_nNodeValue8 << m_bReadOnly << m_strFileType
       << m_strNodeText3 << m_bAdministrator << m_nResourceLocation << m_bUseLink << m_nCollaborativeType
       << m_bWritable << m_bCanShareLink << m_bHasFileRequest << m_bCanMakeFileRequest << m_strPermissionType;
  } else {
    // Fields are overwritten as they arrive, so a load that throws midway leaves a mixed record.
    ar >> m_bFolder >> m_bShared >> m_bSharedFolderArea >> m_bShareRoot >> m_bHasPermission >> m_bHasLink >>
        m_nNodeValue4 >> m_nNodeValue5 >> m_bLocked >> m_bMalware >> m_nNodeValue8 >> m_bReadOnly >> m_strFileType >>
        m_strNodeText3 >> m_bAdministrator >> m_nResourceLocation >> m_bUseLink >> m_nCollaborativeType >>
        m_bWritable >> m_bCanShareLink >> m_bHasFileRequest >> m_bCanMakeFileRequest >> m_strPermissionType;
  }
}
