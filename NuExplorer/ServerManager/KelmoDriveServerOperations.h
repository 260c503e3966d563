// The operations that only the company-drive server manager offers beside
// CServerManager: the id cache, the file hash, the judgement of a finished
// request and the folders changed since a time. The sync code reaches them
// through this interface on the account's manager (dynamic_cast); a manager
// without them fails these calls.
#pragma once

#include <set>
#include <string_view>

#include "OrbCommon/FileClock.h"
#include "OrbFileSystem/WinPath.h"
#include "Platform/MFC/CString.h"

namespace OrbNetwork {
class CHTTPSessionResult;
}

// Paths compared per character after towlower.
struct TowlowerPathLess {
  bool operator()(const OrbFileSystem::WinPath& a, const OrbFileSystem::WinPath& b) const;
};
using UpdatedFolderSet = std::set<OrbFileSystem::WinPath, TowlowerPathLess>;

class KelmoDriveServerOperations {
 public:
  virtual ~KelmoDriveServerOperations() = default;

  // True for a reply with a 2xx status; otherwise the server's code (mapped
  // to the sync vocabulary) and description become the thread's last
  // server error.
  virtual bool CheckNewApiResult(OrbNetwork::CHTTPSessionResult& result, const char* caller,
                                       const char* sourceFile, int line) = 0;
  virtual bool GetFileHash(CString path, CString& hash) = 0;
  // The id of a drive path, from the cache or the server; non-zero on success.
  virtual int PathToID(CString& id, CString path) = 0;
  virtual int SetIDToPath(CString path, int kind, CString id) = 0;
  // The folders modified below `folder` since the time; on failure the set
  // is left empty and the thread's last server error says why.
  virtual bool GetUpdateList(UpdatedFolderSet& folders, CString folder, OrbCommon::FileTime since) = 0;
};
