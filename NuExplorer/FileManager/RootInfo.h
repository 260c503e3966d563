// The company drive's root folders (shared folders, shared drives and
// message-room folders) with their records, under unique client paths.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "OrbCommon/LockObject.h"
#include "Platform/MFC/CString.h"

class CRootInfo {
 public:
  virtual ~CRootInfo() = default;

  // The path without the localized root-folder name of the root's kind.
  CString ToRelativePath(CString path) const;
  // The server-side form of a path inside this root: the root's own name
  // again, without the suffix and with its trailing ".".
  CString ToServerPath(CString path) const;

  CString m_strRootFileId;
  CString m_strRootId;
  CString m_strClientPath;
  std::int32_t m_nResourceLocation = -1;
  std::int32_t m_nSuffixLength = 0;
  std::int32_t m_bTrailingDot = 0;
  std::int32_t m_nKind = 0;  // 1 shared folder, 2 shared drive, 3 message-room folder
};

// Permissions: 1 "READ", 2 "WRITE", 0 other. Roles: 1 "ADMIN", 2 "MEMBER", 0 other.
class SharedFolderRootInfo : public CRootInfo {
 public:
  SharedFolderRootInfo() { m_nKind = 1; }
  std::int32_t m_nPermission = 0;
};

class ShareDriveRootInfo : public CRootInfo {
 public:
  ShareDriveRootInfo() { m_nKind = 2; }
  std::int32_t m_nRole = 0;
  std::int32_t m_nPermission = 0;
  std::uint8_t m_bUseLink = 0;
};

class MessageFolderRootInfo : public CRootInfo {
 public:
  MessageFolderRootInfo() { m_nKind = 3; }
  std::int32_t m_nRole = 0;
  std::int32_t m_nPermission = 0;
  std::uint8_t m_bUseLink = 0;
};

struct RootInsertResult {
  bool isNew;
  CString finalPath;  // empty: the path is unchanged
};

class CRootInfoMap {
 public:
  RootInsertResult Insert(CString path, std::shared_ptr<CRootInfo> root);
  // Null for My Drive and below it, and for paths of fewer than two components.
  std::shared_ptr<CRootInfo> FindByPath(CString path);
  void RemoveByRootId(CString rootId);
  // Every root of the kind (1 shared folder, 2 shared drive, 3 message-room folder).
  void RemoveByKind(std::int32_t kind);
  CString PathByRootId(CString rootId);
  CString PathByItemId(CString rootFileId);
  void RemoveAll();

 private:
  OrbCommon::CLockObject m_lock{CString()};
  std::map<CString, std::shared_ptr<CRootInfo>> m_map;
};
