// The company drive service's client: the server manager of an account,
// the framing of its requests, the user's information, and the judgement of
// every reply of the service. The checks run on the caller's thread and
// leave their outcome in the thread's last server error
// (NuExplorer/ServerManager/ServerLastError.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>
#include <source_location>
#include <string>

#include "NuExplorer/Accounts/AccountServerOperations.h"
#include "NuExplorer/DriveService/ManagerQueryTypes.h"
#include "NuExplorer/DriveService/RequestBuildingBlocks.h"
#include "NuExplorer/DriveService/UnsupportedServerOperations.h"
#include "NuExplorer/ServerManager/MountedDriveView.h"
#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

class CAccount;
class CKelmoDriveClient;
class CKelmoDriveNodeData;
class DriveRequest;
namespace NuUtility {
class KelmoDriveServerMode;
}

namespace Json {
class Value;
}
namespace OrbNetwork {
class CHTTPSessionResult;
}

class KelmoDriveServerManager : public UnsupportedServerOperations,
                                public KelmoDriveServerOperations,
                                public MountedDriveView,
                                public AccountServerOperations {
 public:
  // The account's manager (client mode "mount"): reads the user's
  // information, trying three times. Throws "Failed to get user info" when
  // all fail, unless the address policy refused the service, which gives a
  // manager whose default resource location is -1.
  KelmoDriveServerManager(CAccount* account, CKelmoDriveClient* client, std::string managerId);
  // The same, the client kept alive by the manager and its copies as long
  // as they live.
  KelmoDriveServerManager(CAccount* account, std::shared_ptr<CKelmoDriveClient> client, std::string managerId);
  // A further manager of the same account and client with its own id and
  // client mode; it sends no request and has no drive.
  KelmoDriveServerManager(const KelmoDriveServerManager& existing, std::string managerId, std::int32_t clientMode);
  ~KelmoDriveServerManager() override;

  // The manager id: the "x-addon-client-key" of every request.
  CString GetClientKey() const;
  // The resource location of the root holding the path, else the default.
  std::int32_t ResourceLocationFor(const CString& path) const;
  // Opens a request of this manager: client mode, cookie, user agent and
  // client key. False (and the last error set) without a session.
  bool OpenRequest(DriveRequest& request, const CString& url, const char* verb = nullptr,
                   bool withClientMode = true) const;
  // The same for an address a reply named (a download or upload address):
  // without client mode, and with the cookie only for a deployment host.
  bool OpenReplyAddressRequest(DriveRequest& request, const CString& url, const char* verb = nullptr) const;
  // Whether the address may carry the session cookie: https to one of the
  // deployment's hosts, never a host a reply names on its own.
  bool MayCarryCookie(const CString& url) const;

  // 1 when the user's information was read and named a resource location.
  int GetUserInfo();
  // Downloads the picture, reduces it to 256 pixels on the shorter side and
  // stores it as PNG in the account's record; true when stored.
  bool GetUserProfilePicture(const CString& loginId, const CString& address);

  // Downloads: streamed (1 once started), to a file, to memory (the caller
  // frees the body). The transfer goes on in the returned holder (AsyncGET).
  int GET(CString path, ServerProgressCallback callback, void* userData, INT64 start, INT64 end) override;
  int GET(CString path, CString localFile, INT64 start, INT64 end) override;
  char* GET(CString path, int* length, INT64 start, INT64 end) override;
  SAsyncTransfer* AsyncGET(CString path, CString localFile, INT64 start, INT64 end) override;
  // Depth 0 one item, depth 1 the whole folder (PROPFIND_Cursor); other
  // depths 0 with the list untouched.
  int PROPFIND(CString path, CResourceObjectList& list, int depth, CPROPFINDParamater* option) override;
  // A placeholder record, then every child of the folder, 2000 a page; the
  // made-up top folders from the root lists.
  int PROPFIND_Cursor(CString path, CResourceObjectList& list);

  // Uploads from a local file or a buffer, a partial upload written later,
  // one in the background, and the check that reserves the file first.
  int PUT(CString path, CString localFile, CPUTParameter* parameter) override;
  int PUT(CString path, const char* data, int length, CPUTParameter* parameter) override;
  // A "File size is too large: N" refusal keeps N as the upload size limit.
  CPartialUploadSession* CreatePartialUploadSession(CString path, INT64 fileSize, std::int32_t* error,
                                                    CPUTParameter* parameter) override;
  SAsyncTransfer* AsyncPUT(CString path, CString localFile, CAsyncPUTParameter* parameter) override;
  int CheckUpload(CString parentPath, CString fileName, INT64 fileSize, CCheckUploadParameter* parameter) override;

  // The base's keeping of a path's id answers both interfaces.
  int SetIDToPath(CString path, int kind, CString id) override { return CServerManager::SetIDToPath(path, kind, id); }
  INT64 GetUploadSizeLimit() override { return m_llUploadSizeLimit; }

  // The file id of a client path from the cheapest source that knows it;
  // empty for an absent item. failed becomes 1 for an empty path (100006)
  // or a failed server query; isFolder 1 for a folder.
  CString PathToID(CString path, DWORD* isFolder, int* failed, int allowAbsent);
  // The drive's own knowledge: an id, "" for absent or "-1" for unknown.
  CString CachePathToID(CString path, DWORD* isFolder, int allowAbsent);
  // The same from one search per manager for the names tools probe in
  // every folder (".svn", ".git", "head", "desktop.ini", "folder.gif",
  // "folder.jpg").
  CString SparsePathToID(CString path, DWORD* isFolder, int allowAbsent);
  // One item's description by id; true when received, accepted and parsed.
  bool LookupSingleItem(std::int32_t resourceLocation, CString fileId, Json::Value& item);

  // The server's file id of a client path, empty when there is none. failed
  // becomes 1 for every reason but the item's absence; isFolder is written
  // only for an accepted reply.
  CString ConvertPathToID(CString path, int* isFolder, int* failed);

  // One item (depth 0) or a folder's children behind a placeholder record
  // (depth 1), fileType a KelmoDriveFileType for children. 1 on success.
  // A stale id (not found or access denied) is forgotten and asked once more.
  int PROPFIND_WithOption(CString path, CResourceObjectList& list, int depth, int fileType,
                          CPROPFINDParamater* option, bool retry);
  // Appends one page of the folder's children; cursor in: the page to fetch,
  // out: the next page's, empty after the last. 1 when a page was parsed.
  int _PROPFIND(CString path, CString parentFileId, CResourceObjectList& list, CString& cursor, int pageSize,
                int fileType);

  // The roots of the collaborative-drive folder (shared folders, share
  // drives) and of the message-room folder, every page, appended to list as
  // folder records, each registered in the drive's root map under a unique
  // path and its id remembered. With a filter only the root of that client
  // path is filled (the other slots stay default records). True when every
  // page was received and parsed.
  bool AppendSharedFolderRoots(CResourceObjectList& list, const CString& filter) override;
  bool AppendShareDriveRoots(CResourceObjectList& list, const CString& filter) override;
  bool AppendMessageRoomFolderRoots(CResourceObjectList& list, const CString& filter) override;
  // The collaborative-drive folder's roots (shared folders, then share
  // drives) or the message-room folder's, behind a placeholder record; the
  // first failing list ends it with 0, logged as a listing `how` ("by
  // cursor", "with option").
  int ListVirtualFolderRoots(CResourceObjectList& list, bool collaborative, const char16_t* how);

  // Items: create, delete (with the trash purge), rename, move and copy,
  // the modification time and the edit-save key swap.
  int MKCOL(CString path, CAPIParameter* parameter) override;
  int Delete(CString path, CDeleteParameter* parameter) override;
  int COPY(CString source, CString destination, CAPIParameter* parameter) override;
  int MOVE(CString source, CString destination, int* copied, CMOVEParameter* parameter) override;
  int OnlyRename(CString folder, CString oldName, CString newName);
  int OnlyMove(CString source, CString destinationFolder);
  int MoveAcrossFolders(CString source, CString destinationFolder, int* copied);
  // MOVE without the replacement of an existing destination.
  int MoveItem(CString source, CString destination, int* copied);
  int SetModifyTime(CString path, FILETIME modified, CAPIParameter* parameter) override;
  // The target gets the source's file id and the new content: the target
  // copied over the source, deleted for good, the source moved back.
  int ReplaceResourceKey(CString target, CString source) override;

  // The quota (free space with headroom after a probe), the server's clock;
  // no path is restricted.
  int GetVolumeSize(INT64& freeBytes, INT64& totalBytes, CVolumeSizeParameter* parameter) override;
  INT64 GetServerTime(CAPIParameter* parameter) override;
  int GetPathRestriction(CString path) override;

  // Access policy: address restriction, the device list, the private drive.
  bool IsAddressRestricted(CString& description) override;
  std::int32_t CheckDomainAclDenied(CString& userAddress) override;
  bool IsMyDriveInUse();

  // Lookups by id and of nodes, the cookie, the refresh after a change.
  CString IDToPath(std::int32_t resourceLocation, CString fileId);
  CString _GetFilePath(std::int32_t resourceLocation, CString fileId, CString driveType, int* failed = nullptr);
  CKelmoDriveNodeData* GetNodeData(CString path);
  std::string GetCookie() const;
  bool RefreshAfterChanged(CString deletedPath, CString newPath) override;
  void NoteLinkFileAccess(CString path);
  // A missed link file of the collaborative-drive or message root keeps the
  // tick of the miss, as an access of it does.
  void NotePathNotFound(CString path) override { NoteLinkFileAccess(path); }

  // The server's hash of a file; a shared folder registered as a root.
  bool GetFileHash(CString path, CString& hash) override;
  bool GetSharedFolderListInfo(std::int32_t resourceLocation, CString fileId, CResourceObjectList& list);

  // Child folders, a file id's resource location, modified folders.
  int GetFolderList(CString path, std::vector<FolderListEntry>& folders);
  std::int32_t GetResourceLocationByFileId(CString fileId);
  UpdatedFolderSet GetUpdateList(CString path, OrbCommon::FileTime since);

  // The sync code's view of the functions above (DriveServerOperations.cpp).
  bool CheckNewApiResult(OrbNetwork::CHTTPSessionResult& result, const char* caller, const char* sourceFile,
                         int line) override;
  int PathToID(CString& id, CString path) override;
  bool GetUpdateList(UpdatedFolderSet& folders, CString folder, OrbCommon::FileTime since) override;
  // The drive's view of the sync code's reads, while the drive is mounted
  // (DriveViewRefresh.cpp).
  void RefreshDriveNode(CString path, const CResourceObject& record) override;
  void RefreshDriveFolder(CString folder, const CResourceObjectList& records) override;

  // Web pages opened in the default browser through a login transfer code.
  CString GetLoginTransferCode();
  bool OpenWebPageWithCookie(CString target, const std::vector<std::pair<CString, CString>>& parameters);
  bool OpenFilePage(CString fileId);
  bool OpenMemberSharePage(CString path);
  bool OpenLinkSharePage(CString path);
  bool OpenFileRequestPage(CString path);
  bool OpenLinkHistoryPage(CString path);
  bool OpenViewerPage(CString path);
  bool OpenPermissionPage(CString path);
  bool OpenSendMailPage(CString kind, const std::vector<CString>& paths);
  // The lock-information page of the files' ids; a path without an id is
  // left out (the page opens also with none).
  bool OpenFileLockInformation(const std::vector<CString>& paths);

  // Locks (true) or unlocks a file.
  bool ChangeLockFile(CString path, bool lock);

  // The signed-in clients of the account, and signing others out.
  std::vector<LoginInformation> GetLoginUserList();
  bool DoKickOutUser(CString clientKey, CString excludedClientKey);

  // True while a failed range of the path is cached (100011 as the last error).
  bool HasCachedGETFailure(CString& path, INT64 start, INT64 end);

  std::int32_t GetClientMode() const { return m_nClientMode; }
  std::int32_t GetDefaultResourceLocation() const { return m_nDefaultResourceLocation; }
  CAccount* GetAccount() const { return m_pAccount; }
  CKelmoDriveClient* GetClient() const { return m_pClient; }

  // True for flags 0; otherwise logs them ("Network"), stores them as the
  // last error and answers false.
  static bool CheckNetworkErrorPassed(DWORD flags,
                                      const std::source_location& location = std::source_location::current());
  // True for 200-299; otherwise stores the status (100001 for 0) and logs
  // it, apart from a 404 of the calls that expect misses.
  static bool CheckHTTPStatusCodePassed(int status, const char* call, const char* sourceFile, int line);
  // Parses the body into value; a failure stores 100003.
  static bool CheckParseJsonPassed(const char* body, int length, Json::Value& value);
  // Waits for the finished request and judges status, body and the
  // service's error object, reacting to the answers that concern the whole
  // client (expired session, address restriction, lost private drive).
  static bool CheckNewApiResultPassed(OrbNetwork::CHTTPSessionResult& result, const char* call,
                                      const char* sourceFile, int line);

  // The part of a source path after its last "/" or "\".
  static CString SourceFileName(const char* sourceFile);

  // Set by the drive when it reports a probe file under the shared roots
  // (NoteLinkFileAccess); read by the quota. Relaxed: a stale value only
  // moves the end of the headroom window.
  std::atomic<DWORD> m_dwProbeTick{0};
  INT64 m_llQuotaUsed = 0;
  INT64 m_llQuotaFree = 0;
  INT64 m_llUploadSizeLimit = 0;
  CString m_strTransferKeyPrefix;
  // Set once an upload started; the uploads in progress (atomic: several
  // threads upload through one manager).
  std::atomic<LONG> m_bHasUploaded{0};
  std::atomic<LONG> m_nUploadsInProgress{0};

 protected:
  // The local time a temporary rename name is stamped with.
  virtual void GetTemporaryNameTime(struct tm& localTime) const;
  // The authentication host with the session's region label in front; empty
  // (logged) when the label is no single DNS label.
  CString RegionAuthHost() const;
  bool OpenLandingPage(CString path, const char16_t* command);

  CAccount* m_pAccount = nullptr;          // not owned
  CKelmoDriveClient* m_pClient = nullptr;  // not owned, unless shared below
  std::shared_ptr<CKelmoDriveClient> m_pSharedClient;
  const NuUtility::KelmoDriveServerMode* m_pServerMode = nullptr;
  std::int32_t m_nClientMode = ServiceTypeMount;
  std::int32_t m_nDefaultResourceLocation = -1;

 private:
  bool FillSparseList(const CString& path);

  std::mutex m_SparseLock;
  bool m_bSparseListMade = false;  // filled once, never again
  std::vector<std::unique_ptr<CSparseNode>> m_SparseList;
};

// The filter of a children listing.
enum KelmoDriveFileType : std::int32_t {
  KelmoDriveFileTypeAll = 0,
  KelmoDriveFileTypeFolder = 1,
  KelmoDriveFileTypeAudio = 2,
  KelmoDriveFileTypeDoc = 3,
  KelmoDriveFileTypeEtc = 4,
  KelmoDriveFileTypeExe = 5,
  KelmoDriveFileTypeImage = 6,
  KelmoDriveFileTypeVideo = 7,
  KelmoDriveFileTypeZip = 8,
};

// The records of the made-up folders at the top of the drive: the root
// itself, and the entries listed under it as the user's services allow.
void AddVirtualRootEntry(CResourceObjectList& list);
void AddVirtualRootChildren(CResourceObjectList& list);
void AddCollaborativeDriveEntry(CResourceObjectList& list);
void AddMessageRoomEntry(CResourceObjectList& list);

// Fills record from one file item of the service; the client path is the
// parent path joined with the item's name.
void FillResourceObject(const Json::Value& item, CResourceObject& record, CString parentPath);
// False for a name that cannot be one component of a client path: empty,
// "." or "..", or holding "/", "\" or NUL.
bool IsUsableItemName(std::u16string_view name);

// The numeric id inside a file id (unpadded Base64 of "rl|number|..."); 0
// when there is none.
std::int64_t FileIdToNumericId(CString fileId);

// The member's text (UTF-8), empty when missing or no string.
std::string GetJsonString(const Json::Value& object, const char* name);
std::u16string GetJsonStringW(const Json::Value& object, const char* name);
