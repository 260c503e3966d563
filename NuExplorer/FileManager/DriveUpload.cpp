#include <future>
#include <memory>

#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveKind.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "NuExplorer/ServerManager/ServerManager.h"
#include "OrbCommon/LegacyLog.h"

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

int CDrive::UploadFileWithProgressDialog(CString clientPath, CString localPath, ULONGLONG) {
  OrbCommon::WriteLog(u"Progress", u"UploadFileWithProgressDialog, Null check version - ClientPath: %s, LocalPath: %s",
                      clientPath.GetString(), localPath.GetString());
  // The asynchronous upload of these drive kinds, with its progress display,
  // is not made here: the close reports the failure.
  return 0;
}
