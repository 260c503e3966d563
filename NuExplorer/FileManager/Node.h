// A drive item in memory: the root, a folder or a file, with its server
// identity, kind, flags, sizes, times, node data, child list or cached
// blocks, refresh records and pending range sessions.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "NuExplorer/FileManager/FileManager.h"
#include "OrbCommon/LockObject.h"
#include "Platform/MFC/CString.h"
#include "Platform/MFC/ObList.h"
#include "Platform/MFC/Object.h"
#include "Platform/Win32/Types.h"

class CDrive;
class CNode;
class CNodeData;
class CResourceObject;

enum NodeType : std::uint32_t { NT_ROOT = 1, NT_FOLDER = 2, NT_FILE = 3 };

enum NodeFlag : int {
  NF_DELETED = 0,
  NF_STALE = 1,
  NF_SHARING_DONE = 2,
  NF_SHARE_MODE = 3,
  NF_READ_ONLY = 4,
  NF_TO_DELETE = 5,
  NF_CACHED = 6,
};

enum RefreshType : std::int32_t { RT_CLEAR = 1, RT_ADD = 2, RT_DELETE = 3, RT_MODIFY = 4, RT_OVERWRITE = 5 };

struct RefreshInfo {
  std::int32_t type;
  CNode* node;  // the child concerned, null for the folder itself
  CString path;
  bool explored;
};

class CNode : public CObject {
  DECLARE_DYNAMIC(CNode)

 public:
  CNode(CString clientPath, CDrive* drive);
  // The same item under another path (rename and move).
  CNode(CString clientPath, CNode* source);
  ~CNode() override;
  CNode(const CNode&) = delete;
  CNode& operator=(const CNode&) = delete;

  void Assign(CNode* source);
  void SetID(CString id);
  void SetServerFileInfo(const CResourceObject* record);
  void SetNodeData(const CResourceObject* record);
  void ResetNodeData(CDrive* drive);
  void SetSnapshotOwner(CString processPath, BOOL shareMode);
  void AddRefreshInfo(std::int32_t type, CNode* child);
  void ClearAllPendingSession();
  void ReleaseChildren();
  void ReleaseAll();
  CString SetClientPath(CString clientPath);
  CString GetExtension() const;
  // Index 0..7; above throws std::out_of_range "Invalid Index!".
  void SetFlag(int index, bool on);
  bool HasFlag(int index) const { return (m_Flags.load() & (1u << index)) != 0; }
  ULONGLONG GetFileSize();
  ULONGLONG GetLastWriteTime();
  bool IsExplored();

  // Read under other locks than the ones it is set under (a folder's list
  // lock, the info lock, none): one word, atomic.
  std::atomic<std::uint32_t> m_Type{0};
  CString m_ID;
  CString m_ClientPath;
  CString m_ShortcutTarget;
  CString m_DownloadUrl;
  CString m_ThumbnailExt;
  std::atomic<BYTE> m_Flags{0};
  CString m_SnapshotOwner;
  std::int32_t m_ReadOnly = 0;
  ULONGLONG m_FileId = 0;
  ULONGLONG m_ItemSize = 0;
  DWORD m_Attributes = 0x80;
  ULONGLONG m_CreationTime = 0;
  ULONGLONG m_LastWriteTime = 0;
  ULONGLONG m_LastAccessTime = 0;
  ULONGLONG m_ModifyTimeToSet = 0;
  std::atomic<DWORD> m_OpenForDeleteTick{0};
  DWORD m_CreateTick = 0;
  CDrive* m_pDrive;
  CNodeData* m_pNodeData = nullptr;
  CObList* m_pList = nullptr;
  OrbCommon::CLockObject m_ListLock{CString()};
  // Guards the sizes, times and attributes that the kit's threads read and
  // change at the same time.
  OrbCommon::CLockObject m_InfoLock{CString()};
  OrbCommon::CLockObject m_PendingLock{CString()};
  std::atomic<std::int32_t> m_Precaching{0};
  OrbCommon::CLockObject m_PrecacheLock{CString()};
  std::vector<RefreshInfo> m_RefreshInfos;
  std::atomic<std::int32_t> m_EnumRefs{0};
  std::atomic<std::int32_t> m_OpenCount{0};
  // Handles open and not cleaned up yet: the last cleanup settles the upload.
  std::atomic<std::int32_t> m_CleanupCount{0};
  CFileManager m_FileManager;
  CObList* m_pPendingSessions = nullptr;

 private:
  void InitThumbnailExt();
  // Copy steps shared by the source constructor and Assign.
  void CopyFrom(CNode* source);
};
