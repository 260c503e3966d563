// The company drive's downloads (streamed, to a file, to memory, in the
// background) and the full listing of one folder.
#include "NuExplorer/ServerManager/AsyncTransfer.h"
#include "NuExplorer/DriveService/GETImpl.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuCommon/LocalizedRootNames.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "NuExplorer/Accounts/UserServiceInfo.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/PathText.h"
#include "OrbCommon/ScopeTimer.h"

namespace {

// The number of entries asked for in one call; with full pages, a folder of 4500 entries takes
// three calls.
constexpr int kCursorPageSize = 2000;

void LogDownload(const CString& path, INT64 start, INT64 end) {
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(u"GET", u"Path: %s, [%lld ~ %lld]", path.GetString(), start, end);
}

}  // namespace

int KelmoDriveServerManager::GET(CString path, ServerProgressCallback callback, void* userData, INT64 start,
                                 INT64 end) {
  OrbCommon::CScopeTimer timer(u"GET", u"KelmoDriveServerManager::GET");
  LogDownload(path, start, end);
  KelmoDriveGETImpl request(this, path, callback, userData, start, end);
  return request.GET();
}

int KelmoDriveServerManager::GET(CString path, CString localFile, INT64 start, INT64 end) {
  OrbCommon::CScopeTimer timer(u"GET", u"KelmoDriveServerManager::GET");
  LogDownload(path, start, end);
  KelmoDriveGETImpl request(this, path, localFile, start, end);
  return request.GET();
}

char* KelmoDriveServerManager::GET(CString path, int* length, INT64 start, INT64 end) {
  OrbCommon::CScopeTimer timer(u"GET", u"KelmoDriveServerManager::GET");
  LogDownload(path, start, end);
  KelmoDriveGETImpl request(this, path, length, start, end);
  if (!request.GET()) return nullptr;
  // The bytes must be taken before the local request goes out of scope, since its strategy holds
  // them until GetData passes them on.
  return request.Strategy().GetData();
}

SAsyncTransfer* KelmoDriveServerManager::AsyncGET(CString path, CString localFile, INT64 start, INT64 end) {
  OrbCommon::CScopeTimer timer(u"GET", u"KelmoDriveServerManager::AsyncGET");
  LogDownload(path, start, end);
  // The tag selects the background constructor; the other arguments are the same as for the
  // download to a file that waits.
  KelmoDriveGETImpl request(this, path, localFile, start, end, KelmoDriveGETImpl::InBackground{});
  if (!request.GET()) return nullptr;
  // Detaching has to happen before the request is destroyed, because a holder still attached is
  // released with its strategy.
  return request.Strategy().DetachAsyncResult();
}

// Depth 0 asks about the path itself and is the only case that uses the option. Depth 1 lists the
// folder, and its recorded misses are dropped only after a complete listing. Other depths return
// 0.
int KelmoDriveServerManager::PROPFIND(CString path, CResourceObjectList& list, int depth, CPROPFINDParamater* option) {
  if (depth == 0) return PROPFIND_WithOption(path, list, 0, KelmoDriveFileTypeAll, option, false);
  if (depth != 1 || !PROPFIND_Cursor(path, list)) return 0;
  ForgetListedMisses(list);
  return 1;
}

int KelmoDriveServerManager::PROPFIND_Cursor(CString path, CResourceObjectList& list) {
  SetServerLastError(0);
  GetRootFolderKind(path);
  if (OrbCommon::IsSamePath(path, u"\\")) {
    list.Clear();
    // The list begins with a block of one entry ahead of the children, just as the paged listing
    // below does.
    list.Add(CResourceObjectList::AllocateBlock(1), 1);
    AddVirtualRootChildren(list);
    return 1;
  }
  const bool collaborative = OrbCommon::IsSamePath(path, LocalizedRootNames.CollaborativeDrivePath);
  if (collaborative || OrbCommon::IsSamePath(path, LocalizedRootNames.MessagePath))
    return ListVirtualFolderRoots(list, collaborative, u"by cursor");
  list.Clear();
  DWORD isFolder = 0;
  int failed = 0;
  const CString id = PathToID(path, &isFolder, &failed, 1);
  // A failed lookup returns 0, but an empty id without a failure returns 1 with an empty list, so
  // success does not promise even the first entry.
  if (failed) return 0;
  if (id.IsEmpty()) {
    if (OrbCommon::g_logOutputFlags)
      OrbCommon::WriteLog(u"PathID", u"ClientPathID(%s) is empty! - %s in %s %d", path.GetString(),
                          u"KelmoDriveServerManager::PROPFIND_Cursor", __FILE__, __LINE__);
    return 1;
  }
  list.Add(CResourceObjectList::AllocateBlock(1), 1);
  CString cursor;
  // The first page is asked for with an empty cursor, so the test comes after the call. _PROPFIND
  // must move the cursor on and empty it at the last page. If a later page fails, the list keeps
  // the earlier ones, and the 0 returned is the only sign that it is incomplete.
  do {
    if (!_PROPFIND(path, id, list, cursor, kCursorPageSize, KelmoDriveFileTypeAll)) return 0;
  } while (!cursor.IsEmpty());
  return 1;
}
