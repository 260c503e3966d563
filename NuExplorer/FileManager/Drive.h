// The virtual disk of one signed-in account: the node tree and its indexes,
// the root records, the read cache, the local cache files, the edit-save
// and upload records, the in-memory contents and the account's server
// manager, which the drive owns. The drive is also the disk that serves them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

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
class CFileData;
class CNode;
class CPendingSession;
namespace OrbNetwork {
class CSession;
class CTransferState;
}
class CServerManager;
struct SORTCOLUMN;

// The event result of an internal failure: no node, or a failed server
// listing or cache-file operation.
constexpr INT kErrorInternal = 1359;
// Results of a write or an upload the server refused for its size or for
// the account's upload limit.
constexpr INT kErrorFileTooLarge = 223;
constexpr INT kErrorQuotaExceeded = 1295;
// m_nRunOnceFlags, bits that are only ever set: the shared-with-me, sharing
// and favourite lists were fetched, the sharing and favourite shortcuts were
// built, the path-length toast of the create was shown.
constexpr BYTE kRunOnceSharedFolders = 0x1;
constexpr BYTE kRunOnceSharingNodes = 0x2;
constexpr BYTE kRunOnceFavorites = 0x4;
constexpr BYTE kRunOnceSharingShortcuts = 0x8;
constexpr BYTE kRunOnceFavoriteShortcuts = 0x10;
constexpr BYTE kRunOncePathLength = 0x20;
// Every shortcut node's size, whatever its image's length.
constexpr ULONGLONG kShortcutFileSize = 4096;

// How the disk presents itself.
enum DRIVE_TYPE : int { DRIVE_TYPE_REMOVABLE = 0, DRIVE_TYPE_FIXED = 1, DRIVE_TYPE_NETWORK = 2 };

// A decorated folder's shell class and icon.
struct FolderSetting {
  CString classId;
  std::int32_t iconId = 0;
};

// A free shortcut file name for name in the view's shortcut map: name, else
// name + " (A)" up to " (Y)", + ".lnk"; taken means a shortcut of the map
// has that name without its extension, compared without case. Empty when
// all 26 are taken.
CString MakeUniqueShortcutName(CLockedMap<CString, CNode*>& map, CString name);

// The file id of a fixed root folder, -1 for any other path.
INT64 GetRootFolderFileId(CString path);
// Lock files that Office puts beside an open document ("~$a.xlsx").
bool IsOfficeLockFile(CString path);
bool IsPowerPointLockFile(CString path);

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

  // Mount and unmount. MountFileSystem's success shows as m_bMounted and
  // m_strDriveLetter; a failure leaves the drive unmounted with its notice.
  int CBFS_Initialize();
  void MountFileSystem(CString preferred, DRIVE_TYPE type, int pnp);
  void UnmountFileSystem(int deleteStorage);
  INT AttachDrive();
  INT DetachDrive();
  void HandleCreateStorageError(INT error);
  // Marks the path and every node below it to be listed from the server again.
  void ResetCache(CString path);

  // Volume, file and directory events.
  INT FireMount(CBFSMountEventParams* e) override;
  INT FireUnmount(CBFSUnmountEventParams* e) override;
  INT FireGetVolumeSize(CBFSGetVolumeSizeEventParams* e) override;
  INT FireGetVolumeLabel(CBFSGetVolumeLabelEventParams* e) override;
  INT FireSetVolumeLabel(CBFSSetVolumeLabelEventParams* e) override;
  INT FireGetVolumeId(CBFSGetVolumeIdEventParams* e) override;
  INT FireCreateFile(CBFSCreateFileEventParams* e) override;
  INT FireOpenFile(CBFSOpenFileEventParams* e) override;
  INT FireCleanupFile(CBFSCleanupFileEventParams* e) override;
  INT FireCloseFile(CBFSCloseFileEventParams* e) override;
  INT FireGetFileInfo(CBFSGetFileInfoEventParams* e) override;
  INT FireSetFileSize(CBFSSetFileSizeEventParams* e) override;
  INT FireSetFileAttributes(CBFSSetFileAttributesEventParams* e) override;
  INT FireEnumerateDirectory(CBFSEnumerateDirectoryEventParams* e) override;
  INT FireCloseDirectoryEnumeration(CBFSCloseDirectoryEnumerationEventParams* e) override;
  INT FireIsDirectoryEmpty(CBFSIsDirectoryEmptyEventParams* e) override;
  INT FireReadFile(CBFSReadFileEventParams* e) override;
  INT FireWriteFile(CBFSWriteFileEventParams* e) override;
  INT FireEnumerateNamedStreams(CBFSEnumerateNamedStreamsEventParams* e) override;
  INT FireCanFileBeDeleted(CBFSCanFileBeDeletedEventParams* e) override;
  INT FireDeleteFile(CBFSDeleteFileEventParams* e) override;
  INT FireRenameOrMoveFile(CBFSRenameOrMoveFileEventParams* e) override;
  INT FireGetFileSecurity(CBFSGetFileSecurityEventParams* e) override;
  INT FireSetFileSecurity(CBFSSetFileSecurityEventParams* e) override;

  // Fills the folder's child list from one server listing; true when the
  // listing succeeded. One listing of a folder is in flight at a time,
  // outside the folder's list lock: a caller that finds one waits for it
  // and answers from its result. The caller holds no list lock.
  bool EnumerateDirectoryFromServer(CNode* folder, bool refresh);

  // Path checks and alerts.
  int CanModifyPath(CString path, int* reason);
  bool IsReadOnlyPath(CString path);
  bool IsLockedPath(CString path);
  bool IsUnderClassifyingFolder(CString path);
  void ShowAlert(int reason);
  // The result and notice of a failed server move or copy, from the
  // thread's last server error.
  INT RenameFailure(const CString& from, const CString& to);
  // The node of the path filled from one depth-0 listing, made and entered
  // in the index when there is none; null when the server does not
  // describe it.
  CNode* ReadNodeFromServer(const CString& path, bool folder);
  // The nodes after an editor's save step the server copied (backup rename
  // or, with completing, the new file onto the document).
  void DeleteHiddenItems(const std::vector<CString>& paths);
  // Editors' saves that end in a delete (true: the delete is answered).
  bool KeepsPhotoshopDocument(CNode* node, const CString& path, const CString& owner);
  bool CompletesSaveByDelete(CNode* node, const CString& path, const CString& owner, const EditSaveInfo& record);
  void FinishEditorSave(CNode* source, const CString& from, const CString& to, const CString& owner,
                        bool completing);
  void DropNode(CNode* node);
  void MergeServerList(CNode* folder, const CResourceObjectList& records, CObList* list);
  std::function<bool(CNode*, CNode*)> MakeComparator(const std::vector<SORTCOLUMN>& columns);
  void GetExplorerPaths(const std::vector<CNode*>& nodes, std::vector<CString>& out);

  // Folder decoration.
  void SetDesktopIniValue(CString folder, CString key, CString value);
  void SetFolderClass(CString folder, CString classId);
  void SetFolderIcon(CString folder, std::int32_t iconId, int inMemory);
  void RemoveFolderIcon(CString folder);
  void _SetFolderIconOnThread(CString folder, std::int32_t iconId);
  void SetFolderClassSetting(CString path, CString classId);
  void SetFolderIconSetting(CString path, std::int32_t iconId);
  CString GetFolderClassSetting(CString path);
  std::int32_t GetFolderIconSetting(CString path);
  void DropFolderSetting(CString path);
  bool HasFolderSetting(CString path);
  void SetPersonalDesktopINI();
  void SetShareDesktopINI();
  void SetFavoriteDesktopINI();
  void SetRecycleDesktopINI();
  void SetSharedDesktopINI();
  void SetSharingDesktopINI();
  void SetMyDriveDesktopINI();
  void SetCollaborativeDriveDesktopINI();
  void SetMessageRoomDesktopINI();
  // Waits until the queued shell-route decorations have run.
  void WaitForFolderIconWork();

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
  // The node of the path; made when missing (a copy of the source, or an
  // empty node without one) and entered. An existing node is re-initialised
  // from the source, keeping its path and locks. *existed tells which.
  CNode* GetOrCreateNode(CString path, CNode* source, int* existed);
  // The full paths of the item's neighbours, up to count after and count
  // before it, in the order of each open file-manager window on its folder.
  std::vector<CString>& GetAroundItemList(std::vector<CString>& out, CString path, int count);
  // The sort columns of each open file-manager window showing the folder
  // (a full path); none when unset, as this desktop offers no such views.
  std::function<std::vector<std::vector<SORTCOLUMN>>(const CString& folder)> m_ExplorerWindows;

  // Share views of the personal-storage drive (nothing on other drives):
  // each refresh fetches its list (with runOnlyAtFirst 1 only until a fetch
  // succeeded; the favourites only ever until then), decorates or rebuilds
  // the view, drops the view's listing and tells the shell extensions.
  // Gives the node of `path` the server id `id`, or keeps it for the node to
  // come; answers 1 when the node exists.
  int SetPathID(const CString& path, int kind, const CString& id);
  void RefreshSharedFolder(int runOnlyAtFirst);
  void RefreshSharingNode(int runOnlyAtFirst);
  void RefreshFavorite();
  // The icon passes: 121 on folders shared with the user read-only, 110 on
  // the user's folders shared with members; inMemory 1 writes the folders'
  // desktop.ini in memory (the first pass), 0 goes through the shell and
  // also clears icons that no longer apply.
  void SetSharedFolderIcons(int inMemory);
  void SetSharingFolderIcons(int inMemory);
  // The records of the items the user shares (m_SharingMap) and of the
  // favourites (m_FavoriteMap, only once their list was fetched): an empty
  // old path adds the new path's record from its node (a favourite without
  // one gets a node), an empty new path removes the old path's record, two
  // paths move it (recursive 1: also those below the old path). The view's
  // shortcuts follow, then the shell extensions are told.
  void UpdateSharingItem(CString oldPath, CString newPath, int recursive);
  void UpdateFavoriteItem(CString oldPath, CString newPath, int recursive);
  // The same, under the names the push handlers and the sync engine use.
  void UpdateSharingRecords(CString oldPath, CString newPath, int flag);
  void UpdateProtectRecords(CString oldPath, CString newPath, int flag);

  // Fills `list` with the child nodes of the folder from a depth-1 listing
  // of it (the folder's own record first, then its children), making the
  // nodes that are missing; the caller holds the folder's list lock and
  // then makes the list the folder's child list. True when a node was made.
  bool BuildChildList(CNode* folder, const CResourceObjectList& records, CObList* list);

  // Shortcut views of the personal-storage drive: "\Share\Sharing" and
  // "\Favorite" hold one ".lnk" node per item of the sharing or favourite
  // map (m_SharingShortcutMap and m_FavoriteShortcutMap, by target path).
  // The builders rebuild a view's map from the item map; 1.
  int MakeSharingShortcuts();
  int MakeFavoriteShortcuts();
  // Keeps a built view in step with one change of a target: an empty old
  // target adds, an empty new one removes, both move (recursive 1: also the
  // targets below the old one). Then the view is refreshed.
  void UpdateShortcut(CString root, CString oldTarget, CString newTarget, int recursive);
  // Makes the images of the map's shortcuts that have none, in parallel on
  // the program's pool, and waits for them; a failed image leaves its node
  // without content. One build at a time in the process.
  void MakeShortcutFiles(CLockedMap<CString, CNode*>& map);
  // The view's shortcut map for a path in the view ("\Share\Sharing" or
  // "\Favorite" or below), else null.
  CLockedMap<CString, CNode*>* ShortcutMapOf(const CString& path);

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
  int KelmoDriveUploadFileWithProgressDialog(CString clientPath, CString localPath, ULONGLONG modified);
  // The progress shown while slow uploads run: the combined percentage of
  // the listed transfers (each state's m_owner holds its total), refreshed
  // every second until all have finished or the display is stopped.
  void StartUploadProgress(OrbNetwork::CTransferState* state);
  void StopUploadProgress();
  void UploadProgressTask();

  // Read pipeline. Copies length bytes at offset within the 1 MiB block at
  // pos (a multiple of 1 MiB) into dest: from the read cache, a direct
  // ranged GET or a range session. False when the block cannot be had.
  // Blocks are copied under the read cache's lock, so none is evicted
  // while it is read.
  bool GetFileData(CNode* node, INT64 pos, INT64 offset, BYTE* dest, DWORD length);
  // The cached block's part; found tells whether the block is cached.
  DWORD GetFileDataInCache(CNode* node, INT64 pos, INT64 offset, BYTE* dest, DWORD length, bool* found);
  // The progress of a range session's download (context: the session).
  static int GetFileDataProgress(OrbNetwork::CSession* http, void* context, INT64 position, const char* data,
                                 DWORD length, DWORD mode);

  // Uploads at the end of a written file. SettleUpload answers the result
  // the application's close gets (0, or the Windows code of the failure).
  INT SettleUpload(CNode* node, bool deleting);
  // The notice of an upload error; true for an error the notices name.
  bool ShowUploadNotice(CNode* node, DWORD error, bool closeRound);
  // The notice and result of a write the file manager refused.
  INT NotifyWriteError(CNode* node, DWORD error);
  static INT UploadResultCode(DWORD error);

  // Read by the event handlers on the kit's threads.
  std::atomic<int> m_bUnmounting{0};
  std::atomic<int> m_bMounted{0};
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
  CLockedMap<CString, FolderSetting> m_FolderSettingMap;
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
  std::atomic<BYTE> m_nRunOnceFlags{0};
  ThreadPool m_ThreadPool{16};
  OrbCommon::CLockObject m_ClassifyingFolderLock{CString()};
  std::set<CString> m_ClassifyingFolderSet;

  // Bytes of a desktop.ini the drive serves from memory.
  static constexpr std::size_t kDesktopIniCapacity = 4096;

 private:
  // The first call of a listing applies the folder's refresh records; true
  // when they dropped the child list.
  bool ApplyRefreshInfos(CNode* folder);
  void PurgeStaleChildren(const CString& folder);
  // Copies the node into the event; false when its name does not fit.
  bool AnswerEntry(CBFSEnumerateDirectoryEventParams* e, CNode* node, const CString& process);
  void RetireAllNodes();
  // The node of a path found on the server; one made meanwhile by another
  // thread is kept instead.
  CNode* FindOrAddServerNode(const CString& path, const CResourceObject& record);
  // Listing in flight by folder node, and the wait for it.
  std::mutex m_ListingLock;
  std::condition_variable m_ListingDone;
  std::set<CNode*> m_ListingFolders;
  // Shell-route decorations queued and not yet run.
  // Upload progress: the transfers shown and the thread that shows them.
  std::mutex m_UploadProgressLock;
  std::condition_variable m_UploadProgressWake;
  std::vector<OrbNetwork::CTransferState*> m_UploadProgressList;
  std::thread m_UploadProgressThread;
  bool m_bUploadProgressStop = false;
  std::mutex m_IconWorkLock;
  std::condition_variable m_IconWorkDone;
  int m_nIconWork = 0;
  // Purges the parked nodes when the last purge is kPurgeInterval old; the
  // caller holds the parked list's lock.
  void PurgeCheck();
  void RunQueuedHeadFetch(CString path, CNode* queuedFor);
  // The first write's local cache file, filled with the previous content.
  INT PrepareLocalFile(CNode* node, const CString& path, const char16_t* tag);
  bool GetFileDataDirect(CNode* node, INT64 pos, INT64 offset, BYTE* dest, DWORD length);
  // The session whose window holds pos, made and started when none does;
  // null for a block read directly. The caller holds it (ReleaseListReference).
  CPendingSession* FindOrStartSession(CNode* node, INT64 pos);
  void CommitBlock(CNode* node, CFileData* block);
  // After a failed upload: what this file's creation put on the server goes,
  // anything older stays and the node shows the server's item again.
  void AbandonUpload(CNode* node, DWORD error, bool deleting);
  void RefreshFromServer(CNode* node);
  // Closes the cache file into "Backup Files" and tells the user its name.
  void KeepUnsentBytes(CNode* node);
  void UpdateShareItem(CLockedMap<CString, SharedItemRecord>& map, const CString& oldPath, const CString& newPath,
                       int recursive, bool sharing);
  // Drops the view's listing and refreshes it, then tells the shell extensions.
  void RefreshShareView(const CString& root, const char16_t* refreshText);
  // The node of a shared folder, made from a depth-0 listing when missing;
  // null when the server does not describe it.
  CNode* EnsureSharedNode(const CString& path);
  // A view's bulk build from its item map under the view root.
  int BuildShortcuts(CLockedMap<CString, SharedItemRecord>& items, CLockedMap<CString, CNode*>& shortcuts,
                     const CString& root, BYTE builtBit);
  // Drops a node that leaves the index from both shortcut maps; the caller
  // holds the index's lock.
  void ForgetShortcut(CNode* node);
  // Fetches the document a PowerPoint lock file names into the cache-file
  // registry, once per cache time.
  void PrecacheDocument(const CString& lockPath);
};
