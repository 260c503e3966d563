/*
 * Copies server record fields into the data object that matches the drive kind. NewNodeData picks
 * the class, Fill overwrites its fields from a record, and Clone duplicates it for another node.
 */
#include "NuExplorer/FileManager/NodeData.h"

#include "NuExplorer/FileManager/DriveKind.h"
#include "NuExplorer/ServerManager/ResourceObject.h"

IMPLEMENT_DYNAMIC(CNodeData, CObject)
IMPLEMENT_DYNAMIC(CKelmoDriveNodeData, CNodeData)
IMPLEMENT_DYNAMIC(CQuilletNodeData, CNodeData)

CNodeData* CKelmoDriveNodeData::Clone(CNode* owner) const {
  // The copy constructor also copies m_pOwner, so it is redirected afterwards; otherwise the copy
  // would point back at the source's node.
  auto* copy = new CKelmoDriveNodeData(*this);
  copy->m_pOwner = owner;
  return copy;
}

void CKelmoDriveNodeData::Fill(const CResourceObject& r) {
  m_bShared = r.isShared;
  // The conditional applies to the whole "or" expression. An item is a share root if its ID equals
  // a non-empty root file ID, or if the record says so; two empty IDs do not count as a match.
  m_bShareRoot = (!r.rootFileId.IsEmpty() && r.rootFileId == r.id) || r.isRoot ? 1 : 0;
  m_llShareNo = r.shareNumber;
  m_strRootFileId = r.rootFileId;
  m_bHasLink = r.hasLink;
  m_bProtected = r.isProtected;
  m_bPasswordLocked = r.isPasswordLocked;
  m_bLocked = r.isLocked;
  m_bMalware = r.isBlocked;
  m_bCopyright = r.isCopyrightMarked;
  m_strFileType = r.fileType;
  m_strFolderType = r.extraText;
  m_strDriveType = r.driveType;
  m_bHasThumbnail = r.hasThumbnail;
  m_strPermissionType = r.permissionType;
  m_bHasPermission = r.hasPermission;
  m_bCanShareLink = r.canShareLink;
  m_bHasFileRequest = r.hasFileRequest;
  m_bCanMakeFileRequest = r.canMakeFileRequest;
}

CNodeData* CQuilletNodeData::Clone(CNode* owner) const {
  auto* copy = new CQuilletNodeData(*this);
  copy->m_pOwner = owner;
  return copy;
}

void CQuilletNodeData::Fill(const CResourceObject& r) {
  m_bMemberShare = r.isShared;
  m_bShareRoot = r.isRoot;
  m_llShareNo = r.shareNumber;
  m_strOwnerId = r.ownerName;
  m_bLinkShare = r.hasLink;
  m_bProtected = r.isProtected;
  m_bPasswordLocked = r.isPasswordLocked;
  m_bVirus = r.isBlocked;
  m_bCopyright = r.isCopyrightMarked;
  m_strFileType = r.fileType;
  m_strFolderType = r.extraText;
  m_bHasThumbnail = r.hasThumbnail;
  m_strPhotoToken = r.thumbnailToken;
}

CNodeData* NewNodeData(std::uint32_t driveKind, CNode* owner) {
  switch (driveKind) {
    case kDriveKindQuillet: return new CQuilletNodeData(owner);
    case kDriveKindKelmo: return new CKelmoDriveNodeData(owner);
    // Callers must accept null here: the node then simply carries no service-specific data.
    default: return nullptr;
  }
}
