#include <future>
#include <memory>

#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveKind.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/ServerManager/APIParameter.h"
#include "NuExplorer/ServerManager/AsyncTransfer.h"
#include "NuExplorer/ServerManager/KelmoDriveServerOperations.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "NuExplorer/ServerManager/ServerManager.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbNetwork/Session.h"
#include "OrbNetwork/SessionResult.h"
#include "Platform/Sync/Wait.h"

namespace {
constexpr DWORD kProgressDelay = 1000;
constexpr DWORD kResultTimedOut = 0x80000;
}  // namespace

int CDrive::UploadFileOnThreadPool(CNode* node) {
  // The work owns the promise; a work item drained before it ran drops it,
  // and the waiting caller learns the failure.
  auto result = std::make_shared<std::promise<int>>();
  std::future<int> done = result->get_future();
  m_ThreadPool.Submit([this, node, result] { result->set_value(UploadFile(node)); });
  try {
    return done.get();
  } catch (const std::future_error&) {
    return 0;
  }
}

int CDrive::UploadFile(CNode* node) {
  if (!node) {
    OrbCommon::WriteLog(u"Error", u"UploadFile Error - pNode is NULL");
    return 0;
  }
  const CString clientPath = node->m_FileManager.m_ClientPath;
  const CString localPath = node->m_FileManager.m_CachePath;
  const ULONGLONG modified = node->GetLastWriteTime();
  int result = 0;
  if (m_dwDriveKind == kDriveKindQuillet || m_dwDriveKind == kDriveKindKelmo) {
    result = UploadFileWithProgressDialog(clientPath, localPath, modified);
    if (!result)
      OrbCommon::WriteLog(u"Error", u"UploadFileWithProgressDialog fails. Process:%s, Path:%s",
                          node->m_SnapshotOwner.GetString(), clientPath.GetString());
  } else if (m_pServerManager) {
    result = m_pServerManager->PUT(clientPath, localPath, nullptr) ? 1 : 0;
  }
  if (!result) node->m_FileManager.m_LastError = GetServerLastError();
  return result;
}

int CDrive::UploadFileWithProgressDialog(CString clientPath, CString localPath, ULONGLONG modified) {
  OrbCommon::WriteLog(u"Progress", u"UploadFileWithProgressDialog, Null check version - ClientPath: %s, LocalPath: %s",
                      clientPath.GetString(), localPath.GetString());
  if (m_dwDriveKind == kDriveKindKelmo) return KelmoDriveUploadFileWithProgressDialog(clientPath, localPath, modified);
  // The personal-storage upload is not served by this drive.
  return 0;
}

int CDrive::KelmoDriveUploadFileWithProgressDialog(CString clientPath, CString localPath, ULONGLONG modified) {
  if (!m_pServerManager) return 0;
  auto* operations = dynamic_cast<KelmoDriveServerOperations*>(m_pServerManager);
  std::u16string fileId;
  CKelmoDriveAsyncPUTParameter parameter;
  parameter.modifiedTime = static_cast<std::int64_t>(modified);
  parameter.fileId = &fileId;
  SAsyncTransfer* transfer = m_pServerManager->AsyncPUT(clientPath, localPath, &parameter);
  if (!transfer) return 0;
  OrbNetwork::CHTTPSessionResult& result = transfer->result;
  if (result.WaitForCompletion(kProgressDelay) != WAIT_OBJECT_0) {
    result.m_dwFlags |= kResultTimedOut;
    // The engine ends a request that moves no byte for its idle time-out,
    // and any request after its whole-request limit: the wait ends with it.
    const OrbNetwork::NETWORK_TIMEOUTS limits = OrbNetwork::GetNetworkTimeouts();
    const DWORD bound = limits.requestMs + limits.idleReceiveMs + limits.connectMs;
    if (result.WaitForCompletion(bound) != WAIT_OBJECT_0) {
      OrbCommon::WriteLog(u"Error", u"Upload did not end in time. Path: %s, %s in %s %d", clientPath.GetString(),
                          ORB_LOG_WHERE);
      transfer->state = 1;
      if (transfer->session) transfer->session->RequestClose();
      SetServerLastError(100001);
      // Still the engine's: it may write into the result until it lets go.
      return 0;
    }
  }
  int uploaded = 0;
  if (!(result.m_bCompleted && result.m_dwStatus != 0)) {
    SetServerLastError(result.m_dwFlags ? result.m_dwFlags.load() : 100001);
  } else if (operations && operations->CheckNewApiResult(result, "CDrive::KelmoDriveUploadFileWithProgressDialog",
                                                          __FILE__, __LINE__)) {
    if (!fileId.empty()) operations->SetIDToPath(clientPath, 0, CString(fileId.c_str()));
    uploaded = 1;
  }
  ReleaseAsyncTransfer(transfer);
  return uploaded;
}
