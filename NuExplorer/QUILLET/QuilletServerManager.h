// The consumer storage service's server manager: one per consumer-storage
// account. It turns the server interface's operations into query-string
// requests to the service host (user, listing, quota, clock) and the API
// host (path conversion, downloads), resolves drive paths to resource keys
// and builds the drive's virtual views. Every operation leaves its outcome
// in the thread's last server error.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <utility>
#include <vector>

#include "NuExplorer/DriveService/ManagerQueryTypes.h"
#include "NuExplorer/DriveService/RequestBuildingBlocks.h"
#include "NuExplorer/DriveService/UnsupportedServerOperations.h"
#include "NuExplorer/QUILLET/QuilletAccount.h"
#include "NuExplorer/QUILLET/QuilletClient.h"
#include "NuExplorer/QUILLET/QuilletSnapshotMap.h"

namespace Json {
class Value;
}
class CObList;
class CQuilletTrash;
class CTrashThumbnail;
class QuilletRequest;
class ThumbnailProviderItemInfoList;

// The quota parameter: the largest file size is written back as "<n>GB".
class CQuilletVolumeSizeParameter : public CVolumeSizeParameter {
 public:
  int m_bUseCache = 0;
  int m_bRefresh = 0;
  CString m_strFileMaxSize;
};

// The deletion parameter: for good instead of into the trash, and forced.
class CQuilletDeleteParameter : public CDeleteParameter {
 public:
  std::int32_t m_bComplete = 0;
  std::int32_t m_bForce = 0;
};

// Asks the trash views of the account to refresh, at most once per
// interval; null until the recycle agent is there (tests set it).
using QuilletRecycleRefresh = void (*)(const CString& driveLetter, DWORD minimumIntervalMs);
inline std::atomic<QuilletRecycleRefresh> g_quilletRecycleRefresh{nullptr};

inline constexpr char16_t VIRTUAL_ROOT_ID[] = u"VIRTUAL_ROOT_ID";
inline constexpr char16_t VIRTUAL_SHARE_FOLDER_ID[] = u"VIRTUAL_SHARE_FOLDER_ID";
inline constexpr char16_t VIRTUAL_SHARED_FOLDER_ID[] = u"VIRTUAL_SHARED_FOLDER_ID";
inline constexpr char16_t VIRTUAL_SHARING_FOLDER_ID[] = u"VIRTUAL_SHARING_FOLDER_ID";
inline constexpr char16_t VIRTUAL_FAVORITE_ID[] = u"VIRTUAL_FAVORITE_ID";
inline constexpr char16_t VIRTUAL_RECYCLE_ID[] = u"VIRTUAL_RECYCLE_ID";

// Client error numbers of this service's manager beside ServerLastError.h.
enum QuilletClientError : std::uint32_t {
  kQuilletLaterPageFailed = 100000,
  kQuilletNoStatus = 100001,
};

class CQuilletServerManager : public UnsupportedServerOperations, public CQuilletRefreshTokenListener {
 public:
  // Reads the user's information; throws OrbException::OrbExtendedStdException
  // "client is nullptr" without a client and "Failed to
  // CQuilletServerManager::GetUesrInfo()" when the user cannot be read.
  CQuilletServerManager(CQuilletAccount* account, std::string managerId, ServiceType serviceType);
  ~CQuilletServerManager() override;

  void OnRefreshToken(std::string cookie) override;
  void OnAccountReleased() override;

  int GetImplementationFlag() override { return 1; }
  int GET(CString path, ServerProgressCallback callback, void* userData, INT64 start, INT64 end) override;
  int GET(CString path, CString localFile, INT64 start, INT64 end) override;
  char* GET(CString path, int* length, INT64 start, INT64 end) override;
  int PROPFIND(CString path, CResourceObjectList& list, int depth, CPROPFINDParamater* option) override;
  int MKCOL(CString path, CAPIParameter* parameter) override;
  int Delete(CString path, CDeleteParameter* parameter) override;
  int MOVE(CString source, CString destination, int* copied, CMOVEParameter* parameter) override;
  int COPY(CString source, CString destination, CAPIParameter* parameter) override;
  // A rename inside the folder; 1 when the server renamed the item.
  int OnlyRename(CString parent, CString oldName, CString newName);
  // A move (or, across owners or when *copy is 1, a copy: *copy becomes 1)
  // into the destination folder.
  int OnlyMoveOrCopy(CString source, CString destination, int* copy);
  // The rename of a folder directly in the shared-with-me folder.
  int RealSharedFolderRename(CString oldName, CString newName);
  int GetVolumeSize(INT64& freeBytes, INT64& totalBytes, CVolumeSizeParameter* parameter) override;
  // Whether a drive file may be read: 0 readable; -1 no node, 1 locked by a
  // password, 2 infected, 3 copyright-protected in a shared-with-me folder,
  // 4 its shared-with-me folder's owner is out of quota.
  int GetPathRestriction(CString path) override;
  // The drive's read and move checks ask the same.
  int GetAccessState(CString path) override { return GetPathRestriction(path); }
  INT64 GetServerTime(CAPIParameter* parameter) override;
  int GetPendingSessionLifetime() override { return 30; }
  SAsyncTransfer* AsyncGET(CString path, CString localFile, INT64 start, INT64 end) override;
  int SetModifyTime(CString path, FILETIME modified, CAPIParameter* parameter) override;
  // A started upload of the local file through a handle that the caller
  // waits on, reads and releases; null with the last error set.
  SAsyncTransfer* AsyncPUT(CString path, CString localFile, CAsyncPUTParameter* parameter) override;
  // Uploads the whole file into its parent folder, replacing one of that
  // name; 1 when the service stored it and its key is kept.
  int PUT(CString path, const char* data, int length, CPUTParameter* parameter) override;
  int PUT(CString path, CString localFile, CPUTParameter* parameter) override;
  // A started upload of `fileSize` bytes that the caller writes and then
  // finishes; null with the error in *error.
  CPartialUploadSession* CreatePartialUploadSession(CString path, INT64 fileSize, std::int32_t* error,
                                                    CPUTParameter* parameter) override;
  // A partial upload session finished or went away.
  void EndUpload() { --m_nUploadsInFlight; }
  // Marks the item as a favourite ("protected"); 1 when the service did.
  int SetFavorite(CString path);
  // The sub-folders of a folder for the folder picker, each by its drive
  // path (in `name`) with whether it has sub-folders; the drive's shortcut
  // and trash views are left out. 0 when the folder cannot be listed; the
  // list is left as it was when there is no sub-folder.
  int GetFolderList(CString path, std::vector<FolderListEntry>& folders);
  // Whether the service takes a file of the name and size in the folder.
  int CheckUpload(CString parentPath, CString fileName, INT64 fileSize, CCheckUploadParameter* parameter) override;

  // The trash (QuilletTrash.cpp). Its size and retention cycle, written
  // only on success.
  int GetTrashInfo(INT64& size, INT32& cycle);
  // One page of at most 200 trash items from *startNum, newest deletion
  // first, appended to the list (which owns them); nothing on failure.
  int GetTrashList(CObList& list, const UINT32* startNum, INT32& totalCount);
  // One request per item in order, each item put back where it was or into
  // the target folder (a drive path); the first failure stops with
  // `failed` the items not restored and `error` its reason.
  int RestoreTrashList(CObList& items, INT32& restored, INT32& failed, INT32& error, CString targetFolder);
  // Deletes the items for good, one request each, as restore does.
  int DeleteTrashList(CObList& items, INT32& deleted, INT32& failed, INT32& error);
  // Empties the whole trash of the user.
  int EmptyTrash();
  // The trashed item's thumbnail; false when the service sent none.
  bool GetTrashThumbnail(const CQuilletTrash& item, CTrashThumbnail& thumbnail);

  // 1 when the user was read.
  int GetUserInfo();
  // The resource key of a drive path: a key; empty with *failed 0 (nothing
  // there); empty with *failed 1 (the last error says why).
  CString PathToID(CString path, int* folder = nullptr, int* failed = nullptr, int trustListing = 0);
  // The drive's own answer: a key, empty (nothing there) or "-1" (ask on).
  CString CachePathToID(CString path, int* folder, int trustListing);
  // The answer for the special names (".svn", ".git", "head", "desktop.ini",
  // "folder.gif", "folder.jpg") from one search per manager: a key, empty
  // or "-1" (ask on).
  CString SparsePathToID(CString path, int* folder, int trustListing);
  // A folder's children page by page (depth 1 of PROPFIND).
  int PROPFIND_Cursor(CString path, CResourceObjectList& list);
  // The one shortcut record of a shortcut file of the sharing or favourite view.
  void FindShortcut(const CString& path, bool sharing, CResourceObjectList& list);
  // One item itself (depth 0 of PROPFIND): the drive's virtual folders
  // from the drive's own lists, other items from the service, asked once
  // more with a freshly resolved key when it answers 3101 or 4101.
  int PROPFIND_WithOption(CString path, CResourceObjectList& list, bool retried = false);
  // The thumbnail provider's item list of a folder (drive letter first):
  // false when the folder cannot be listed.
  bool GetThumbnailItemList(CString path, ThumbnailProviderItemInfoList& list);
  // One page of a folder listing after the cursor; the cursor becomes the
  // next one (empty after the last page).
  int _PROPFIND(const CString& key, const CString& path, CResourceObjectList& list, CString& cursor, int limit);

  // The shared-with-me, shared-by-me and favourite maps, fetched whole page
  // by page; the old map stays until a new one is complete. False with the
  // last error set (100000 for a failed later page).
  bool GetSharedFolderMap() override;
  bool GetSharingNodeMap() override;
  bool GetFavoriteMap() override;
  // Fetches a map unless `onlyFirst` and a fetch has already succeeded.
  bool RefreshSharedFolder(bool onlyFirst);
  bool RefreshSharingNode(bool onlyFirst);
  bool RefreshFavorite(bool onlyFirst);
  using SharedFolders = QuilletSnapshotMap<SharedFolderInfo>::Map;
  using SharingNodes = QuilletSnapshotMap<SharingNodeInfo>::Map;
  using Favorites = QuilletSnapshotMap<FavoriteInfo>::Map;
  std::shared_ptr<const SharedFolders> SharedFolderSnapshot() const { return m_sharedFolders.Snapshot(); }
  std::shared_ptr<const SharingNodes> SharingNodeSnapshot() const { return m_sharingNodes.Snapshot(); }
  std::shared_ptr<const Favorites> FavoriteSnapshot() const { return m_favorites.Snapshot(); }
  // The shared-with-me folder of that name (without case) or share number;
  // the map is fetched once more when none matches.
  std::shared_ptr<SharedFolderInfo> FindSharedFolderByName(const CString& name);
  std::shared_ptr<SharedFolderInfo> FindSharedFolderByShareNo(std::int64_t shareNo);
  // The user id of the owner of the item at a drive path, or empty.
  CString GetOwnerId(CString path);
  // The owner quota of a shared-with-me folder by its key.
  int GetSharedFolderQuota(CString key, INT64& total, INT64& used, INT64& unused, INT64& fileMaxSize);
  // 0 when the path lies in a shared-with-me folder whose owner is out of
  // quota (asked at most every 5 minutes per folder), else 1.
  int HasSharedFolderQuota(CString path);
  // After an item was deleted, moved or renamed: schedules the drive's
  // fix-ups of its sharing and favourite records, and refreshes the
  // shared-with-me map and tells every shell extension when the change
  // touched a listed shared folder (true then).
  bool RefreshAfterChanged(CString changedPath, CString newPath) override;
  // How a path relates to the shell extensions' list of shared-with-me
  // folders: 0 unrelated, 1 it contains one, 2 it is one, 3 it lies inside
  // one.
  int ClassifySharedPath(const CString& path) const;

  // Opens the service's web page signed in: asks the identity provider for
  // an auth key for the page with its form-encoded parameters and starts the
  // default browser on the log-in-by-key page. True when the browser started.
  bool OpenWebPageWithCookie(CString page, std::vector<std::pair<CString, CString>> parameters);

  // The header values.
  CString GetServiceTypeHeader() const;
  static CString GetUserAgent();
  // The check of a reply without a 2xx status.
  void CheckResult(int status, OrbNetwork::CHTTPSessionResult& result, const char* method);
  // The user's notice of a refused session (at most one per 4 s).
  virtual void ShowAuthNotice(const CString& text);
  // The throttled alert log: kind 1 a service code, kind 0 an HTTP status.
  void AlertResponseFail(int kind, int value);

  const CString& ServiceHost() const { return m_strServiceHost; }
  const CString& ApiHost() const { return m_strApiHost; }
  const CString& UserId() const { return m_strUserId; }
  // The account that made the manager; null once it let its client go.
  CQuilletAccount* Account() const { return m_pAccount.load(); }
  // The manager's own copy of the account's client.
  CQuilletClient& Client() { return m_client; }
  std::int64_t UserIdx() const { return m_nUserIdx; }
  bool IsPaidUser() const { return m_bPaidUser != 0; }
  std::int32_t QuotaStale() const { return m_bQuotaStale; }

 protected:
  friend class QuilletRequest;
  // Opens, sends and waits for a request; false with the last error set
  // when it did not get a 2xx reply.
  bool Exchange(QuilletRequest& request, const char* method,
                const std::source_location& where = std::source_location::current());
  // Parses a 2xx JSON reply; false (100003) when it is not JSON.
  static bool ParseReply(QuilletRequest& request, Json::Value& reply);
  // How an operation reads the reply's "code": a number or a decimal text;
  // only a decimal text (one that is no number reads as 0); only a number.
  // A missing code reads as 0; another type fails the call (100003).
  enum class CodeForm { Either, Text, Number };
  // The reply's "code"; logs, alerts and sets a non-zero one as the last
  // error when asked.
  int ReplyCode(const Json::Value& reply, const char* method, bool setLastError, CodeForm form = CodeForm::Either,
                const std::source_location& where = std::source_location::current());
  // One trash request of restore or delete; 0 or the failure's reason.
  int TrashItemRequest(const CString& url, const char* method, bool marksQuotaStale);
  void FillRecord(CResourceObject& record, const Json::Value& item, const CString& folderPath);
  // The upload address for the path, after the upload check and the
  // parent's key; false with the last error set. `fileTime` 0 takes the
  // parameter's time, else `defaultFileTime`.
  bool UploadUrl(CString& path, INT64 size, std::uint64_t defaultFileTime, CPUTParameter* parameter, CString& url);
  // The recent-failure cache compares paths without case.
  static CString FailureKey(CString path) {
    path.MakeLower();
    return path;
  }
  // A handle on a held session of the client for the URL with the three
  // headers, its progress under the transfer prefix; null without a session.
  SAsyncTransfer* OpenHandle(const CString& url, const CString& localFile, INT64 total);
  // Starts the handle's request: the handle, or null (released, the last
  // error the flags).
  SAsyncTransfer* StartHandle(SAsyncTransfer* handle);
  // Sends a prepared upload and reads its reply; the upload counts as in
  // flight until then.
  int SendUpload(QuilletRequest& request, const CString& path);
  // The resource key of an item that an operation acts on: false when the
  // path cannot be resolved (its last error kept) or has no key (logged
  // under "PathID" for `method`, 100006).
  bool ItemKey(const CString& path, const char16_t* method, CString& key, int* folder = nullptr);
  // One request of a rename, move or copy step: true with the reply when
  // its code is 0.
  bool SendStep(const CString& url, const char* method, Json::Value& reply);
  // Renames an item back after a failed move, keeping the move's error.
  void RenameBack(const CString& folder, const CString& from, const CString& to);
  int GetDownloadKey(const CString& path, CString& key, bool logged);
  // One page of a paged list: its items and, for the first, the total.
  bool FetchListPage(const CString& format, int start, int size, const char* method, Json::Value& items,
                     int* total);
  // All pages of a paged list, at most `inFlight` later pages at a time on
  // the thread pool; the items in page order.
  bool FetchAllPages(const CString& format, int inFlight, const char* method, std::vector<Json::Value>& pages);
  void ApplySharedFolder(const Json::Value& item, SharedFolders& map);
  void ApplySharingNode(const Json::Value& item, SharingNodes& map);
  void ApplyFavorite(const Json::Value& item, Favorites& map);
  // After a complete shared-with-me map: drops the drive's folder
  // decorations of folders no longer listed and rebuilds the shell
  // extensions' shared-folder list.
  void PublishSharedFolders(const SharedFolders& map);
  friend struct QuilletPageWork;

  CString m_strServiceHost;
  CString m_strApiHost;
  std::int64_t m_nUserIdx = 0;
  CString m_strUserId;
  std::uint8_t m_bPaidUser = 0;
  std::atomic<std::int32_t> m_nUploadsInFlight{0};
  std::int32_t m_bQuotaStale = 1;
  std::atomic<DWORD> m_dwHttpAlertTick{0};
  std::atomic<DWORD> m_dwServerAlertTick{0};
  CQuilletClient m_client;
  std::atomic<CQuilletAccount*> m_pAccount{nullptr};
  std::mutex m_quotaLock;
  std::int64_t m_nTotalQuota = 0;
  std::int64_t m_nUsedQuota = 0;
  std::int64_t m_nFileMaxSize = 0;
  DWORD m_dwQuotaTick = 0;
  std::int32_t m_nServiceType;
 public:
  CString m_strTransferPrefix;
 protected:
  std::atomic<ULONGLONG> m_qwAuthNoticeTick{0};
  QuilletSnapshotMap<SharedFolderInfo> m_sharedFolders;
  QuilletSnapshotMap<SharingNodeInfo> m_sharingNodes;
  QuilletSnapshotMap<FavoriteInfo> m_favorites;
  std::mutex m_shareQuotaLock;
  // The special-name search's hits, made once per manager.
  std::once_flag m_sparseOnce;
  std::vector<std::unique_ptr<CSparseNode>> m_sparseNodes;  // the quota answers kept in the shared-folder records
};
