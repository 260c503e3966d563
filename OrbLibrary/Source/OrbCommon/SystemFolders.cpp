/*
 * Looks up special folders through a replaceable shell query and builds paths from them. The
 * ordinary getters go through a table of caches, each entry with its own lock, filled on first
 * use; the program paths are built on the folder getters and cached again. The folder of the
 * logged-on user bypasses the table, because its answer depends on who is being impersonated at
 * the time of the call.
 */
#include "OrbCommon/SystemFolders.h"

#include <atomic>

#include "OrbCommon/Impersonation.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/LockObject.h"
#include "Platform/Shell/Session.h"
#include "Platform/Shell/ShellFolders.h"
#include "Platform/Win32/Error.h"

#ifndef ERROR_NO_SUCH_LOGON_SESSION
#define ERROR_NO_SUCH_LOGON_SESSION 1312L
#endif

namespace OrbCommon {
namespace {

// Null selects the real shell function. Installing another query does not empty the caches, so
// folders already cached stay until ResetSpecialFolderCaches runs.
std::atomic<Details::SpecialFolderQuery> g_query{nullptr};

// The folder with one trailing "\", or empty when the shell query failed.
CString QueryFolder(int csidl) {
  // Loaded once, so the pointer tested is also the one called even if another thread swaps it in
  // between.
  Details::SpecialFolderQuery query = g_query.load();
  WCHAR buffer[MAX_PATH] = {};
  BOOL ok = query ? query(nullptr, buffer, csidl, FALSE) : SHGetSpecialFolderPathW(nullptr, buffer, csidl, FALSE);
  if (!ok) return CString();
  CString folder(buffer);
  folder += u'\\';
  return folder;
}

struct Cache {
  CLockObject lock{CString()};
  CString text;
};

// Indexes the cache table; kCacheCount must stay last, since it sets the table's size and the
// range of the reset loop.
enum CacheId {
  kLocalAppData,
  kProgramFiles,
  kWindows,
  kSystem,
  kProfile,
  kCommonDesktop,
  kDesktop,
  kDocuments,
  kExplorer,
  kRobocopy,
  kDllhost,
  kCacheCount
};

Cache& CacheOf(CacheId id) {
  static Cache caches[kCacheCount];
  return caches[id];
}

CString CachedFolder(CacheId id, int csidl, const CString& subPath) {
  Cache& cache = CacheOf(id);
  CLockGuard guard(&cache.lock);
  // Empty text means not yet known, so a failed query is not remembered and the next call asks
  // again.
  if (cache.text.IsEmpty()) cache.text = QueryFolder(csidl);
  return cache.text + subPath;
}

CString CachedProgram(CacheId id, CString (*folderGetter)(CString), const WCHAR* fileName) {
  Cache& cache = CacheOf(id);
  CLockGuard guard(&cache.lock);
  // The getter takes the folder's lock while this program's lock is held. The order is always
  // program, then folder; a folder lookup that took a program lock could deadlock.
  if (cache.text.IsEmpty()) cache.text = folderGetter(fileName);
  return cache.text;
}

}  // namespace

CString GetLocalAppDataPath(CString subPath) { return CachedFolder(kLocalAppData, CSIDL_LOCAL_APPDATA, subPath); }
CString GetProgramFilesPath(CString subPath) { return CachedFolder(kProgramFiles, CSIDL_PROGRAM_FILES, subPath); }
CString GetWindowsPath(CString subPath) { return CachedFolder(kWindows, CSIDL_WINDOWS, subPath); }
CString GetSystemPath(CString subPath) { return CachedFolder(kSystem, CSIDL_SYSTEM, subPath); }
CString GetUserProfilePath(CString subPath) { return CachedFolder(kProfile, CSIDL_PROFILE, subPath); }
CString GetCommonDesktopPath(CString subPath) {
  return CachedFolder(kCommonDesktop, CSIDL_COMMON_DESKTOPDIRECTORY, subPath);
}
CString GetDesktopPath(CString subPath) { return CachedFolder(kDesktop, CSIDL_DESKTOPDIRECTORY, subPath); }
CString GetDocumentsPath(CString subPath) { return CachedFolder(kDocuments, CSIDL_PERSONAL, subPath); }

CString GetLoggedOnUserLocalAppDataPath(CString subPath) {
  bool impersonated = ImpersonateCurrentUser();
  if (!impersonated && Platform::IsSystemAccount()) {
    // The query would answer with the system account's own folder.
    if (g_logOutputFlags)
      WriteLog(_T("Error"), _T("No logged-on user to find the local application-data folder of, %s in %s %d"),
               ORB_LOG_WHERE);
    // Set after the log call, so that logging cannot replace the code the caller reads.
    SetLastError(ERROR_NO_SUCH_LOGON_SESSION);
    return CString();
  }
  CString folder = QueryFolder(CSIDL_LOCAL_APPDATA);
  // Reverts only after the query, which must run as the user, and before returning, or the thread
  // would keep the user's identity.
  if (impersonated) RevertToSelf();
  return folder + subPath;
}

CString GetExplorerExePath() { return CachedProgram(kExplorer, &GetWindowsPath, _T("explorer.exe")); }
CString GetRobocopyExePath() { return CachedProgram(kRobocopy, &GetSystemPath, _T("Robocopy.exe")); }
CString GetDllhostExePath() { return CachedProgram(kDllhost, &GetSystemPath, _T("dllhost.exe")); }

namespace Details {
void SetSpecialFolderQuery(SpecialFolderQuery query) { g_query.store(query); }
// Program paths must be emptied along with the folders, as they hold text built from them.
void ResetSpecialFolderCaches() {
  for (int id = 0; id < kCacheCount; ++id) {
    Cache& cache = CacheOf(static_cast<CacheId>(id));
    CLockGuard guard(&cache.lock);
    cache.text.Empty();
  }
}
}  // namespace Details

}  // namespace OrbCommon
