// Product-specific server properties of a drive node: one subclass per
// storage service, filled from the server record.
#pragma once

#include <cstdint>

#include "Platform/MFC/CString.h"
#include "Platform/MFC/Object.h"

class CNode;
class CResourceObject;

class CNodeData : public CObject {
  DECLARE_DYNAMIC(CNodeData)

 public:
  explicit CNodeData(CNode* owner) : m_pOwner(owner) {}
  // A new object of the same class, every field copied, owned by owner.
  virtual CNodeData* Clone(CNode* owner) const = 0;
  // Copies the fields of the subclass's table from the server record.
  virtual void Fill(const CResourceObject& record) = 0;

  CNode* m_pOwner;
};

// Company drive (kind 0xABCD0520).
class CKelmoDriveNodeData : public CNodeData {
  DECLARE_DYNAMIC(CKelmoDriveNodeData)

 public:
  explicit CKelmoDriveNodeData(CNode* owner) : CNodeData(owner) {}
  CNodeData* Clone(CNode* owner) const override;
  void Fill(const CResourceObject& record) override;

  std::int32_t m_bShared = 0;
  std::int32_t m_bShareRoot = 0;
  std::int64_t m_llShareNo = 0;
  CString m_strRootFileId;
  std::int32_t m_bHasLink = 0;
  std::int32_t m_bProtected = 0;
  std::int32_t m_bPasswordLocked = 0;
  std::int32_t m_bLocked = 0;
  std::int32_t m_bMalware = 0;
  std::int32_t m_bCopyright = 0;
  CString m_strFileType;
  CString m_strFolderType;
  CString m_strDriveType;
  std::int32_t m_bHasThumbnail = 0;
  CString m_strPermissionType;
  std::int32_t m_bHasPermission = 0;
  std::int32_t m_bCanShareLink = 1;
  std::int32_t m_bHasFileRequest = 0;
  std::int32_t m_bCanMakeFileRequest = 1;
};

// Personal storage (kind 0xABCD0100).
class CQuilletNodeData : public CNodeData {
  DECLARE_DYNAMIC(CQuilletNodeData)

 public:
  explicit CQuilletNodeData(CNode* owner) : CNodeData(owner) {}
  CNodeData* Clone(CNode* owner) const override;
  void Fill(const CResourceObject& record) override;

  std::int32_t m_bMemberShare = 0;
  std::int32_t m_bShareRoot = 0;
  std::int64_t m_llShareNo = 0;
  CString m_strOwnerId;
  std::int32_t m_bLinkShare = 0;
  std::int32_t m_bProtected = 0;
  std::int32_t m_bPasswordLocked = 0;
  std::int32_t m_bVirus = 0;
  std::int32_t m_bCopyright = 0;
  CString m_strFileType;
  CString m_strFolderType;
  std::int32_t m_bHasThumbnail = 0;
  CString m_strPhotoToken;
};

// An empty node data of the drive kind's class; null for other kinds.
CNodeData* NewNodeData(std::uint32_t driveKind, CNode* owner);
