/*
 * Supplies what the server API can do without knowing the service: default answers, a copy
 * composed of the virtual PROPFIND, GET and PUT, and the relay that hands streaming progress to a
 * callback. COPY needs m_strWorkFolder to be set, since the content passes through a file there.
 */
#include "NuExplorer/ServerManager/ServerManager.h"

#include <ctime>

#include "NuExplorer/ServerManager/ServerLastError.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/PathUtil.h"
#include "OrbCommon/ScopeTimer.h"
#include "OrbNetwork/Session.h"
#include "OrbNetwork/SessionResult.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/Tick.h"

CServerManager::CServerManager(std::string managerId) : m_strManagerId(std::move(managerId)) {}

CServerManager::~CServerManager() {
  // An empty path means that no folder was assigned, so nothing on disk belongs to this manager.
  if (!m_strWorkFolder.IsEmpty()) OrbCommon::DeleteDirectoryTree(m_strWorkFolder);
}

int CServerManager::GetImplementationFlag() { return 0; }

int CServerManager::COPY(CString source, CString destination, CAPIParameter* parameter) {
  if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(u"COPY", u"From: %s, To: %s", source, destination);
  OrbCommon::CScopeTimer timer(u"COPY", u"CServerManager::COPY");
  SetServerLastError(0);
  CResourceObjectList list;
  PROPFIND(source, list, 0, nullptr);
  // The record count decides, not PROPFIND's result: none or several records end the copy before
  // anything is downloaded.
  if (list.GetCount() != 1) {
    list.Clear();
    return 0;
  }
  CString temporary;
  // The object's address, cut to 32 bits, and the tick keep the names of different managers and
  // moments apart.
  temporary.Format(u"%s\\%X%X_COPY_TEMP", m_strWorkFolder,
                   static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(this)), GetTickCount());
  if (OrbCommon::IsPathExist(temporary)) DeleteFileW(temporary);
  int result = 0;
  // The end is inclusive: 5 bytes give 0 to 4, an empty file 0 to -1.
  if (GET(source, temporary, 0, list[0]->size - 1)) {
    result = PUT(destination, temporary, nullptr) ? 1 : 0;
    // Reached after a successful download whether or not PUT succeeded; what a failed GET leaves
    // behind stays until the destructor removes the folder.
    DeleteFileW(temporary);
  }
  list.Clear();
  return result;
}

INT64 CServerManager::GetServerTime(CAPIParameter* parameter) { return static_cast<INT64>(std::time(nullptr)); }

int CServerManager::GetPendingSessionLifetime() { return kPendingSessionLifetimeSeconds; }
INT64 CServerManager::GetUploadSizeLimit() { return 0; }

void CServerManager::NotePathNotFound(CString) {}
int CServerManager::GetAccessState(CString) { return 0; }
int CServerManager::ReplaceResourceKey(CString, CString) { return 0; }

bool CServerManager::RefreshAfterChanged(CString, CString) { return false; }
bool CServerManager::GetSharedFolderMap() { return false; }
bool CServerManager::GetSharingNodeMap() { return false; }
bool CServerManager::GetFavoriteMap() { return false; }

int GetProgress(OrbNetwork::CSession* session, INT64 offset, const char* data, DWORD length, DWORD mode) {
  // The cast gives null for a result of another type, and the call then ends without a relay.
  auto* result = dynamic_cast<CProgressSessionResult*>(session->m_pResult);
  SProgressContext* context = result ? result->m_pProgressContext : nullptr;
  if (!context) return 0;
  context->callback(session, context->userData, offset, data, length, mode);
  if (mode == OrbNetwork::PROGRESS_PHASE_COMPLETE || mode == OrbNetwork::PROGRESS_PHASE_ERROR) {
    if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(u"Pending", u"GetProgress - PMode: %d", mode);
    result->m_pProgressContext = nullptr;
    delete context;
  }
  return 0;
}
