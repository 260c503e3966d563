/*
 * Sends a file's local copy to the server and answers 1 for success or 0 for failure. UploadFile
 * either keeps the content in memory, runs the transfer that can show progress, or makes a plain
 * PUT. A transfer still running after the first wait puts its state on a list that a single
 * background thread adds up and shows. The list, the thread handle and the stop flag are shared
 * under m_UploadProgressLock, which is never held while the thread is joined, since the thread
 * needs it to end.
 */
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>

#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveHost.h"
#include "NuExplorer/FileManager/DriveKind.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/ServerManager/APIParameter.h"
#include "NuExplorer/ServerManager/AsyncTransfer.h"
#include "NuExplorer/ServerManager/KelmoDriveServerOperations.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "NuExplorer/ServerManager/ServerManager.h"
#include "NuCommon/LocalizedRootNames.h"
#include "OrbCommon/FileUtil.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/PathText.h"
#include "OrbCommon/ScopeTimer.h"
#include "OrbNetwork/Session.h"
#include "OrbNetwork/SessionResult.h"
#include "Platform/Sync/Wait.h"

namespace {
// Milliseconds an upload may take before progress is considered; one that ends sooner shows no
// dialog.
constexpr DWORD kProgressDelay = 1000;
// Set in the result's flags once the first wait runs out, so it becomes part of the error when the
// transfer then fails.
constexpr DWORD kResultTimedOut = 0x80000;
// Milliseconds between two updates of the progress display.
constexpr DWORD kProgressRefresh = 1000;
}  // namespace

// Runs UploadFile on a pool thread while the caller blocks for its answer. The work uses the bare
// node pointer, so the node must stay alive until then.
int CDrive::UploadFileOnThreadPool(CNode* node) {
  // The work owns the promise; a work item drained before it ran drops it,
  // and the waiting caller learns the failure.
  auto result = std::make_shared<std::promise<int>>();
  std::future<int> done = result->get_future();
  // A promise cannot be copied; held through a shared pointer it leaves the lambda copyable.
  m_ThreadPool.Submit([this, node, result] { result->set_value(UploadFile(node)); });
  try {
    return done.get();
  } catch (const std::future_error&) {
    return 0;
  }
}

// Past the null check, the failing paths leave a reason in the node's m_LastError.
int CDrive::UploadFile(CNode* node) {
  if (!node) {
    OrbCommon::WriteLog(u"Error", u"UploadFile Error - pNode is NULL");
    return 0;
  }
  const CString clientPath = node->m_FileManager.m_ClientPath;
  const CString localPath = node->m_FileManager.m_CachePath;
  const ULONGLONG modified = node->GetLastWriteTime();
  // Generated files stay in memory: a decorated folder's desktop.ini and the
  // shortcuts of the sharing and favourite views.
  const bool desktopIni = OrbCommon::GetFileName(clientPath).CompareNoCase(u"desktop.ini") == 0 &&
                          HasFolderSetting(clientPath);
  // Direct children of the two view folders count; anything deeper is uploaded as an ordinary
  // file.
  const bool shortcut = OrbCommon::IsDirectChildPath(clientPath, LocalizedRootNames.SharingPath) ||
                        OrbCommon::IsDirectChildPath(clientPath, LocalizedRootNames.FavoritePath);
  if (desktopIni || shortcut) {
    CNode* target = node;
    if (desktopIni) {
      // The generated file takes the id one above its folder's: folder 41 gives 42. A negative
      // folder id gives 0.
      const INT64 rootId = GetRootFolderFileId(OrbCommon::GetParentPath(clientPath, u"\\"));
      node->m_FileId = rootId < 0 ? 0 : static_cast<ULONGLONG>(rootId) + 1;
    } else {
      OrbCommon::WriteLog(u"Shortcuts", u"\tShortcutsPath: %s is changed.", clientPath.GetString());
      // The content is stored for the node the map holds under this path, which need not be the
      // node passed in.
      target = m_NodeMap.Lookup(clientPath);
    }
    // Starts negative so that a read which sets no size is not taken for an empty file.
    std::int64_t size = -1;
    BYTE* data = ::ReadWholeFile(localPath, size);
    // An empty file is kept with size 0; a missing target, a failed read or content above the
    // capacity is not.
    const bool kept = target && size >= 0 && static_cast<std::size_t>(size) <= kDesktopIniCapacity;
    if (kept) {
      // The buffer has the full capacity whatever the content's length, with zeros behind it;
      // m_ItemSize tells how much is content.
      auto* bytes = static_cast<BYTE*>(std::calloc(kDesktopIniCapacity, 1));
      if (bytes && data) std::memcpy(bytes, data, static_cast<std::size_t>(size));
      if (bytes) m_VirtualFileDataMap.SetAt(target, std::make_shared<VirtualFileBuffer>(bytes, kDesktopIniCapacity));
      OrbCommon::CLockGuard info(&target->m_InfoLock);
      target->m_ItemSize = static_cast<ULONGLONG>(size);
    }
    ::operator delete(data);
    if (kept) return 1;
    // No retry makes it fit: the close fails at once.
    node->m_FileManager.m_LastError = kErrorFileTooLarge;
    return 0;
  }
  int result = 0;
  // Without a server manager the last branch is skipped too, and the result stays 0.
  if (m_dwDriveKind == kDriveKindQuillet || m_dwDriveKind == kDriveKindKelmo) {
    result = UploadFileWithProgressDialog(clientPath, localPath, modified);
    if (!result)
      OrbCommon::WriteLog(u"Error", u"UploadFileWithProgressDialog fails. Process:%s, Path:%s",
                          node->m_SnapshotOwner.GetString(), clientPath.GetString());
  } else if (m_pServerManager) {
    result = m_pServerManager->PUT(clientPath, localPath, nullptr) ? 1 : 0;
  }
  // Copied to the node so the reason stays with this file when another transfer changes the server
  // error.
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

// Starts an asynchronous PUT and waits in two stages: a short one without display, then a bounded
// one during which progress may show.
int CDrive::KelmoDriveUploadFileWithProgressDialog(CString clientPath, CString localPath, ULONGLONG modified) {
  if (!m_pServerManager) return 0;
  // Null for another kind of server manager; the answer then cannot be checked, and the upload
  // does not count as done.
  auto* operations = dynamic_cast<KelmoDriveServerOperations*>(m_pServerManager);
  std::u16string fileId;
  CKelmoDriveAsyncPUTParameter parameter;
  parameter.modifiedTime = static_cast<std::int64_t>(modified);
  parameter.fileId = &fileId;
  SAsyncTransfer* transfer = m_pServerManager->AsyncPUT(clientPath, localPath, &parameter);
  if (!transfer) return 0;
  OrbNetwork::CHTTPSessionResult& result = transfer->result;
  if (result.WaitForCompletion(kProgressDelay) != WAIT_OBJECT_0) {
    // The flag outlives this wait and is reported if the transfer fails later. For the display
    // test below, 49 of 100 bytes sent gives 98 < 100 and shows it; 50 sent does not.
    result.m_dwFlags |= kResultTimedOut;
    // Slow: shown unless already more than half sent.
    if (OrbNetwork::CTransferState* state = result.m_pTransferState)
      if (state->m_llTransferred * 2 < static_cast<INT64>(state->m_owner)) StartUploadProgress(state);
    // The engine ends a request that moves no byte for its idle time-out,
    // and any request after its whole-request limit: the wait ends with it.
    const OrbNetwork::NETWORK_TIMEOUTS limits = OrbNetwork::GetNetworkTimeouts();
    // The sum leaves room for connecting, the whole request and a last idle period: 10000, 60000
    // and 30000 ms would give 100000.
    const DWORD bound = limits.requestMs + limits.idleReceiveMs + limits.connectMs;
    if (result.WaitForCompletion(bound) != WAIT_OBJECT_0) {
      OrbCommon::WriteLog(u"Error", u"Upload did not end in time. Path: %s, %s in %s %d", clientPath.GetString(),
                          ORB_LOG_WHERE);
      // This path returns without ReleaseAsyncTransfer, unlike the common end below.
      transfer->state = 1;
      if (transfer->session) transfer->session->RequestClose();
      SetServerLastError(100001);
      // Still the engine's: it may write into the result until it lets go.
      return 0;
    }
  }
  int uploaded = 0;
  // A transfer that ended without a status never got an answer: its flags are the error, or 100001
  // when no flag is set.
  if (!(result.m_bCompleted && result.m_dwStatus != 0)) {
    SetServerLastError(result.m_dwFlags ? result.m_dwFlags.load() : 100001);
  } else if (operations && operations->CheckNewApiResult(result, "CDrive::KelmoDriveUploadFileWithProgressDialog",
                                                          __FILE__, __LINE__)) {
    // An empty id leaves the path's known id as it was.
    if (!fileId.empty()) operations->SetIDToPath(clientPath, 0, CString(fileId.c_str()));
    uploaded = 1;
  } else if (result.m_dwStatus >= 500 && result.m_dwStatus <= 599) {
    // A server error: the close's rounds pause before they try again.
    SetServerLastError(result.m_dwStatus);
  }
  ReleaseAsyncTransfer(transfer);
  return uploaded;
}

// Adds a transfer to the display. The call that finds the list empty starts the thread; later ones
// are picked up by the running thread at its next round.
void CDrive::StartUploadProgress(OrbNetwork::CTransferState* state) {
  std::thread finished;
  {
    std::lock_guard guard(m_UploadProgressLock);
    OrbCommon::WriteLog(u"Progress", u"StartUploadProgress");
    m_UploadProgressList.push_back(state);
    if (m_UploadProgressList.size() != 1) return;
    // The previous display has ended: its thread is joined outside the lock.
    finished = std::move(m_UploadProgressThread);
    // A stop leaves the flag set, and a new task would end at once if it stayed so.
    m_bUploadProgressStop = false;
  }
  if (finished.joinable()) finished.join();
  std::lock_guard guard(m_UploadProgressLock);
  // Assigning to a thread object that is still joinable ends the process, so the handle is tested
  // again after the lock was given up.
  if (!m_UploadProgressThread.joinable()) m_UploadProgressThread = std::thread([this] { UploadProgressTask(); });
}

// Sets the flag under the lock, wakes the task, then joins it unlocked. With no thread running it
// does nothing more than set the flag.
void CDrive::StopUploadProgress() {
  std::thread running;
  {
    std::lock_guard guard(m_UploadProgressLock);
    if (m_UploadProgressThread.joinable()) OrbCommon::WriteLog(u"Progress", u"StopUploadProgress");
    m_bUploadProgressStop = true;
    running = std::move(m_UploadProgressThread);
  }
  m_UploadProgressWake.notify_all();
  if (running.joinable()) running.join();
}

void CDrive::UploadProgressTask() {
  OrbCommon::CScopeTimer timer(u"Progress", u"CDrive::UploadProgressTask");
  CDriveHost& host = GetDriveHost();
  std::unique_lock guard(m_UploadProgressLock);
  while (!m_UploadProgressList.empty() && !m_bUploadProgressStop) {
    // Added up afresh each round over all listed transfers: 300 of 400 bytes and 0 of 800 show as
    // 25 percent.
    INT64 total = 0, sent = 0;
    bool allFinished = true;
    for (const OrbNetwork::CTransferState* state : m_UploadProgressList) {
      total += static_cast<INT64>(state->m_owner);
      sent += state->m_llTransferred;
      allFinished = allFinished && state->m_lFinished;
    }
    if (allFinished) {
      m_UploadProgressList.clear();
      break;
    }
    // Shown outside the lock: the dialog's thread never waits for it.
    guard.unlock();
    // A total of 0 would divide by zero, so nothing is shown until a size is known.
    if (total > 0) host.ShowUploadProgress(static_cast<int>(sent * 100 / total));
    guard.lock();
    // The predicate ends the wait early on a stop and ignores false wake-ups.
    m_UploadProgressWake.wait_for(guard, std::chrono::milliseconds(kProgressRefresh),
                                  [this] { return m_bUploadProgressStop; });
  }
  // A stop can leave entries behind; the next StartUploadProgress would then not see a list of one
  // and would start no thread.
  m_UploadProgressList.clear();
  guard.unlock();
  host.CloseUploadProgress();
}
