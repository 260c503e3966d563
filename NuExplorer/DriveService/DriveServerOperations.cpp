#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/ServerManager/ServerLastError.h"

bool KelmoDriveServerManager::CheckNewApiResult(OrbNetwork::CHTTPSessionResult& result, const char* caller,
                                                const char* sourceFile, int line) {
  return CheckNewApiResultPassed(result, caller, sourceFile, line);
}

int KelmoDriveServerManager::PathToID(CString& id, CString path) {
  int failed = 0;
  id = PathToID(path, nullptr, &failed, 0);
  return !failed && !id.IsEmpty() ? 1 : 0;
}

// The query hands back an empty set both for no change and for a failure;
// the last error tells them apart.
bool KelmoDriveServerManager::GetUpdateList(UpdatedFolderSet& folders, CString folder, OrbCommon::FileTime since) {
  SetServerLastError(0);
  folders = GetUpdateList(folder, since);
  if (GetServerLastError() == 0) return true;
  folders.clear();
  return false;
}
