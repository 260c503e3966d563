// CServerManager: the one server API the rest of the program sees, with
// its operations in slot order, the copy through a temporary file that the
// base supplies, the two negative caches and the progress relay of the
// streaming download.
//
// Paths are client paths: they begin with a backslash and carry the
// root-folder names of the UI language. Ranges are inclusive; an end of
// INT64_MAX reads to the end of the file. Every operation sets the thread's
// server last error to 0 when it starts and leaves the reason of a failure
// in it (ServerLastError.h); none throws.
#pragma once

#include <cstdint>
#include <string>

#include "NuExplorer/ServerManager/APIParameter.h"
#include "NuExplorer/ServerManager/ResourceObject.h"
#include "NuExplorer/ServerManager/ServerCaches.h"
#include "OrbNetwork/SessionResult.h"
#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

class CDrive;
class CPartialUploadSession;
struct SAsyncTransfer;

// Receives the body of a streaming GET as it arrives, on the HTTP layer's
// threads: (session, user data, bytes delivered before this piece, piece,
// its length, mode). Mode 0 a piece with more to follow, 1 the last piece
// of a complete response, 2 a failure (no data; the length holds the HTTP
// layer's error flags).
using ServerProgressCallback = int (*)(OrbNetwork::CSession* session, void* userData, INT64 offset,
                                       const char* data, DWORD length, DWORD mode);

// What a streaming GET attaches to its HTTP result beside GetProgress.
struct SProgressContext {
  void* userData;
  ServerProgressCallback callback;
};

// The HTTP result of a streaming GET: it carries the progress context.
class CProgressSessionResult : public OrbNetwork::CHTTPSessionResult {
 public:
  SProgressContext* m_pProgressContext = nullptr;  // freed by GetProgress
};

// The progress function of a streaming GET, whose session's result is a
// CProgressSessionResult: relays every call to the context's callback and
// frees the context after the terminal call (mode 1 or 2). The code that
// made the context frees it itself only when the request never started.
int GetProgress(OrbNetwork::CSession* session, INT64 offset, const char* data, DWORD length, DWORD mode);

class CServerManager {
 public:
  explicit CServerManager(std::string managerId = std::string());
  // Deletes the working folder with everything in it, when one is set.
  virtual ~CServerManager();
  CServerManager(const CServerManager&) = delete;
  CServerManager& operator=(const CServerManager&) = delete;

  // 0 for the company drive, 1 for the personal-storage service.
  virtual int GetImplementationFlag();
  // Starts a streaming download; non-zero when it has started.
  virtual int GET(CString path, ServerProgressCallback callback, void* userData, INT64 start, INT64 end) = 0;
  // Writes the range into the local file; non-zero on success.
  virtual int GET(CString path, CString localFile, INT64 start, INT64 end) = 0;
  // The range in a C-heap buffer the caller frees; null (length 0) on failure.
  virtual char* GET(CString path, int* length, INT64 start, INT64 end) = 0;
  // Depth 0 describes the item, depth 1 lists the folder: the first record
  // stands for the folder, the others are its children. 1 on success.
  virtual int PROPFIND(CString path, CResourceObjectList& list, int depth, CPROPFINDParamater* option) = 0;
  virtual int MKCOL(CString path, CAPIParameter* parameter) = 0;
  virtual int Delete(CString path, CDeleteParameter* parameter) = 0;
  // The base downloads the source into the working folder and uploads it to
  // the destination; the parameter is not read.
  virtual int COPY(CString source, CString destination, CAPIParameter* parameter);
  // copied receives 1 when the item was copied across roots and the source
  // still exists.
  virtual int MOVE(CString source, CString destination, int* copied, CMOVEParameter* parameter) = 0;
  virtual int PUT(CString path, CString localFile, CPUTParameter* parameter) = 0;
  virtual int PUT(CString path, const char* data, int length, CPUTParameter* parameter) = 0;
  // The caller owns the session; a failure's code also goes to *error.
  virtual CPartialUploadSession* CreatePartialUploadSession(CString path, INT64 fileSize, std::int32_t* error,
                                                            CPUTParameter* parameter) = 0;
  virtual int GetVolumeSize(INT64& freeBytes, INT64& totalBytes, CVolumeSizeParameter* parameter) = 0;
  // -1 no node for the path, 0 unrestricted, 1 to 4 restriction kinds.
  virtual int GetPathRestriction(CString path) = 0;
  // Seconds since 1970-01-01 UTC; the base reads the local clock.
  virtual INT64 GetServerTime(CAPIParameter* parameter);
  // How long the drive keeps an idle pending range download, in seconds.
  virtual int GetPendingSessionLifetime();
  // The largest file the service takes, in bytes; 0 when not known.
  virtual INT64 GetUploadSizeLimit();
  // The caller owns the returned holder.
  virtual SAsyncTransfer* AsyncGET(CString path, CString localFile, INT64 start, INT64 end) = 0;
  virtual SAsyncTransfer* AsyncPUT(CString path, CString localFile, CAsyncPUTParameter* parameter) = 0;
  virtual int CheckUpload(CString parentPath, CString fileName, INT64 fileSize, CCheckUploadParameter* parameter) = 0;
  virtual int SetModifyTime(CString path, FILETIME modified, CAPIParameter* parameter) = 0;

  // The drive found no item at the path on the server; the base keeps
  // nothing.
  virtual void NotePathNotFound(CString path);
  // 0 accessible, 4 the owner of the shared folder is out of space, -1 no
  // node for the path; the base answers 0.
  virtual int GetAccessState(CString path);
  // Tells the shell extensions that a path changed (an empty new path: it
  // went away); true when the caller should refresh the parent folder. The
  // base tells nobody and answers false.
  virtual bool RefreshAfterChanged(CString changedPath, CString newPath);
  // The personal-storage lists behind the drive's share views, fetched whole
  // into the drive's maps (shared with the user, shared by the user,
  // favourites); false on failure and for a service without them.
  virtual bool GetSharedFolderMap();
  virtual bool GetSharingNodeMap();
  virtual bool GetFavoriteMap();
  // An editor's save that ended in a delete: the content at target goes
  // onto the item at source, which then takes target's path; 1 on success.
  // The base cannot and answers 0.
  virtual int ReplaceResourceKey(CString target, CString source);

  // Clears the server ids that the drive's nodes hold for the path (and,
  // with recursive, below it).
  void ClearPathIds(CString path, int recursive);
  // Keeps the server id of a drive path: on the path's node (1) or, without
  // one, in the drive's path-to-id map with its kind (0).
  int SetIDToPath(CString path, int kind, CString id);
  // A folder listing names what the folder holds now: the misses of those
  // paths, in any case of letters, are over.
  void ForgetListedMisses(const CResourceObjectList& list);

  CString m_strWorkFolder;    // set by the account layer after construction
  CDrive* m_pDrive = nullptr;  // not owned; set by the drive
  ServerDataCache m_ServerDataCache;
  PathNotFoundCache m_PathNotFoundCache;
  std::string m_strManagerId;  // sent as "x-addon-client-key"

  static constexpr int kPendingSessionLifetimeSeconds = 86400;
};
