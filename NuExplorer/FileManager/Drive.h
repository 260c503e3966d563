// The virtual disk of one signed-in account: the node tree and its indexes,
// the root records, the read cache, the local cache files, the edit-save
// and upload records, the in-memory contents and the account's server
// manager, which the drive owns. The drive is also the disk that serves them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>

#include "NuExplorer/FileManager/CacheFileManager.h"
#include "NuExplorer/FileManager/DeletedNodeList.h"
#include "NuExplorer/FileManager/EditSaveManager.h"
#include "NuExplorer/FileManager/FileDataLRU.h"
#include "NuExplorer/FileManager/FolderList.h"
#include "NuExplorer/FileManager/LockedMap.h"
#include "NuExplorer/FileManager/PathIDMap.h"
#include "NuExplorer/FileManager/RootInfo.h"
#include "NuExplorer/FileManager/UploadRecordList.h"
#include "NuExplorer/FileManager/VirtualFileData.h"
#include "NuExplorer/ServerManager/ResourceObject.h"
#include "NuExplorer/ThreadPool/ThreadPool.h"
#include "OrbCommon/LockObject.h"
#include "Platform/Cbfs/CBFS.h"
#include "Platform/MFC/CString.h"
#include "Platform/MFC/ObList.h"
#include "Platform/Win32/Types.h"

class CAccount;
class CNode;
class CServerManager;

class CDrive : public CBFS {
 public:
  static constexpr DWORD kPurgeInterval = 30000;

  // Takes ownership of the server manager and becomes its drive.
  explicit CDrive(CServerManager* serverManager);
  ~CDrive() override;
  CDrive(const CDrive&) = delete;
  CDrive& operator=(const CDrive&) = delete;

  // The root node "\", with the resource ID of the server's one record for "\".
  void InitializeRootNode();

  // Explorer-facing notices of a drive path ("\\" first, "/" read as
  // "\\"): the system drops what it holds of the path, so the next look
  // asks the drive again. Nothing while the drive is unmounting; a removal
  // is told only while it is mounted.
  void RefreshExplorer(CString path);
  void DeleteExplorer(CString path);

  // Takes the node of the path, and for a folder every node below it, out
  // of the index and parks them until nothing uses them; notify 1 also
  // tells the system the item is gone. The parent's child list stays.
  void RemoveNode(CString path, int notify);

  // Fills `list` with the child nodes of the folder from a depth-1 listing
  // of it (the folder's own record first, then its children), making the
  // nodes that are missing; the caller holds the folder's list lock and
  // then makes the list the folder's child list. True when a node was made.
  bool BuildChildList(CNode* folder, const CResourceObjectList& records, CObList* list);

  // In-memory contents.
  void ReleaseVirtualFileData(CNode* node);
  void SetInternetShortcutContent(CString clientPath, CString url);
  // The first min(size, 128 KiB) bytes of the file, fetched once per node.
  std::shared_ptr<VirtualFileBuffer> GetFileHead(CNode* node);
  void PrefetchSiblingJpegHeads(CString clientPath);
  bool IsUsingJointCertificate();

  // Uploads on close: the node's cache file, uploaded on m_ThreadPool while
  // the caller waits. 1 on success, 0 on failure (the reason in the file
  // manager's m_LastError).
  int UploadFileOnThreadPool(CNode* node);
  int UploadFile(CNode* node);
  int UploadFileWithProgressDialog(CString clientPath, CString localPath, ULONGLONG modified);

  int m_bUnmounting = 0;
  int m_bMounted = 0;
  int m_bMountingPointAdded = 0;
  DWORD m_dwDriveKind = 0;
  int m_iDriveIndex = 0;
  CString m_strDriveLetter;
  CString m_strVolumeLabel;
  CString m_strMountingPoint;
  CNode* m_pRootNode = nullptr;
  CDeletedNodeList m_DeletedNodeList{this};
  DWORD m_dwLastPurgeTick = 0;
  CFolderList m_FolderList{this};
  CVirtualFileDataMap m_VirtualFileDataMap;
  CLockedMap<CString, CNode*> m_NodeMap;
  CPathIDMap m_PathIDMap;
  CIDPathMap m_IDPathMap;
  CFileDataLRU m_LRUList;
  CRootInfoMap m_RootInfoMap;
  OrbCommon::CLockObject m_SharedFolderLock{CString()};
  CLockedMap<CString, SharedItemRecord> m_SharedFolderMap;
  OrbCommon::CLockObject m_SharingLock{CString()};
  CLockedMap<CString, SharedItemRecord> m_SharingMap;
  CLockedMap<CString, SharedItemRecord> m_FavoriteMap;
  CLockedMap<CString, CNode*> m_FavoriteShortcutMap;
  CLockedMap<CString, CNode*> m_SharingShortcutMap;
  CAccount* m_pAccount = nullptr;
  CServerManager* m_pServerManager = nullptr;
  CCacheFileManager m_CacheFileManager;
  CEditSaveManager m_EditSaveManager;
  CUploadRecordList m_UploadRecordList;
  bool m_bUseJointCertificate = false;
  BYTE m_nRunOnceFlags = 0;
  ThreadPool m_ThreadPool{16};
  OrbCommon::CLockObject m_ClassifyingFolderLock{CString()};
  std::set<CString> m_ClassifyingFolderSet;

 private:
  void RetireAllNodes();
  // Purges the parked nodes when the last purge is kPurgeInterval old; the
  // caller holds the parked list's lock.
  void PurgeCheck();
  void RunQueuedHeadFetch(CString path, CNode* queuedFor);
};
