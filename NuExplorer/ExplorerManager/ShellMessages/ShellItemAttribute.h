// The answer to the context-menu and overlay attribute queries: twenty
// 32-bit integers and three strings, written in the numbered order.
#pragma once

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

class CArchive;

struct ShellItemAttribute {
  INT32 m_bFolder = 0;              // 1  node kind 2
  INT32 m_bShared = 0;              // 2  "shared" (folders)
  INT32 m_bSharedFolderArea = 0;    // 3  "driveType" is "SHARED_FOLDER"
  INT32 m_bShareRoot = 0;           // 4  root of its share
  INT32 m_bHasPermission = 0;       // 5  "hasPermission"
  INT32 m_bHasLink = 0;             // 6  "hasLink"
  INT32 m_nNodeValue4 = 0;          // 7  never set for company-drive items
  INT32 m_nNodeValue5 = 0;          // 8  never set for company-drive items
  INT32 m_bLocked = 0;              // 9  "statuses" has "LOCKED"
  INT32 m_bMalware = 0;             // 10 "statuses" has "MALWARE"
  INT32 m_nNodeValue8 = 0;          // 11 never set for company-drive items
  INT32 m_bReadOnly = 0;            // 12 permission type "READ"
  CString m_strFileType;            // 13 "fileType"
  CString m_strNodeText3;           // 14 never set for company-drive items
  INT32 m_bAdministrator = 0;       // 15 role "ADMIN" in a share or collaborative drive
  INT32 m_nResourceLocation = 0;    // 16 of the root record
  INT32 m_bUseLink = 0;             // 17 "useLink" of the share or collaborative drive
  INT32 m_nCollaborativeType = 0;   // 18 1 "MESSAGE", 2 "GROUP", 3 "EXT_GROUP"
  INT32 m_bWritable = 0;            // 19 the root grants write permission
  INT32 m_bCanShareLink = 1;        // 20 "canShareLink"
  INT32 m_bHasFileRequest = 0;      // 21 "hasFileRequest"
  INT32 m_bCanMakeFileRequest = 1;  // 22 "canMakeFileRequest"
  CString m_strPermissionType;      // 23 "permissionType"

  void Serialize(CArchive& ar);
  bool operator==(const ShellItemAttribute&) const = default;
};
