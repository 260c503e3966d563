/*
 * Holds the engine's single instance, its run state, the update check and the start and stop of a
 * run. CheckUpdate loads the metadata and derives the update type; StartUpgrade marks the engine
 * as running and hands over to BeginDownload, or to StartInstallOnly for operation 2. Progress and
 * results go out through the Report methods. Shutdown stops the work but keeps the object, which
 * is deleted when the process's statics are destroyed.
 */
#include "upgrader/engine/UpdateManager.h"

#include <cwctype>

#include "Platform/Sync/Mutex.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/Handle.h"
#include "upgrader/SystemUtil.h"
#include "upgrader/UpgradeConfig.h"
#include "upgrader/engine/Log.h"
#include "upgrader/engine/UpdateProgress.h"
#include "upgrader/engine/UpdateVersion.h"
#include "upgrader/httpclient/RequestThread.h"

namespace {

struct ManagerHolder {
  std::mutex lock;
  CUpdateManager* manager = nullptr;
  ~ManagerHolder() { delete manager; }
};

ManagerHolder& Holder() {
  static ManagerHolder holder;
  return holder;
}

}  // namespace

CUpdateManager& CUpdateManager::Instance() {
  ManagerHolder& holder = Holder();
  std::lock_guard<std::mutex> guard(holder.lock);
  if (!holder.manager) holder.manager = new CUpdateManager();
  return *holder.manager;
}

// The lock is held only while the pointer is read, so threads being waited for can still call
// Instance(). Cancelling comes first to keep the waits short. Does nothing when no instance was
// created.
void CUpdateManager::Shutdown() {
  ManagerHolder& holder = Holder();
  CUpdateManager* manager = nullptr;
  {
    std::lock_guard<std::mutex> guard(holder.lock);
    manager = holder.manager;
  }
  if (!manager) return;
  manager->StopUpgrade();
  manager->m_httpClient.Shutdown();
  if (manager->m_installTask.valid()) manager->m_installTask.wait();
}

// m_metadata keeps a reference to m_httpClient, so the client must stay declared before it in the
// class.
CUpdateManager::CUpdateManager() : m_httpClient(nullptr, nullptr), m_metadata(m_httpClient) {}

// Repeats the waits of Shutdown for a process that ends without calling it; the install task uses
// this object and must finish first.
CUpdateManager::~CUpdateManager() {
  m_httpClient.Shutdown();
  if (m_installTask.valid()) m_installTask.wait();
  if (m_instanceMutex) CloseHandle(m_instanceMutex);
}

void CUpdateManager::OnDownloadPercent(const std::u16string&, const std::u16string&, std::int32_t percent) {
  ReportDownloadProgress(percent);
}

std::int32_t CUpdateManager::GetState() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_state;
}

void CUpdateManager::SetState(std::int32_t state) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_state = state;
}

// Stored as well as passed on, because InitHttpSettings assigns m_notifier to the client again.
void CUpdateManager::SetDownloadNotifier(IDownloadNotifier* notifier) {
  m_notifier = notifier;
  m_httpClient.downloadNotifier = notifier;
}

// Without a progress sink the report is dropped; the same holds for the two methods below.
void CUpdateManager::ReportDownloadProgress(std::int32_t percent) {
  if (m_progress) m_progress->OnDownloadProgress(percent);
}

void CUpdateManager::ReportDownloadFinished(std::int32_t code) {
  if (m_progress) m_progress->OnDownloadFinished(code);
}

void CUpdateManager::ReportInstallFinished(std::int32_t code) {
  if (m_progress) m_progress->OnInstallFinished(code);
}

bool CUpdateManager::IsUpgraderRunning() {
  if (m_instanceMutex) return false;  // this process already holds it
  HANDLE mutex = CreateMutexW(nullptr, TRUE, u"HeraldRefitter");
  const DWORD error = GetLastError();
  if (mutex == nullptr) return false;
  if (error == ERROR_ALREADY_EXISTS) {
    // CreateMutexW returns a valid handle even when the mutex exists; keeping it would hold the
    // name alive after the other upgrader ends.
    CloseHandle(mutex);
    return true;
  }
  m_instanceMutex = mutex;
  return false;
}

HANDLE CUpdateManager::TakeInstanceMutex() {
  HANDLE mutex = m_instanceMutex;
  // Cleared so that the destructor does not close a handle the caller now owns.
  m_instanceMutex = nullptr;
  return mutex;
}

std::int32_t CUpdateManager::LoadMetadata() {
  std::int32_t result = m_metadata.Load();
  if (result == RemoteUpdateInfo::kClientNotReady) {
    InitHttpSettings();
    result = m_metadata.Load();
  }
  return result;
}

// On failure updateNeeded keeps the caller's value, so the return code must be checked first.
std::int32_t CUpdateManager::CheckUpdate(bool& updateNeeded) {
  if (LoadMetadata() != 0) return kCheckUpdateFailed;
  updateNeeded = false;
  m_updateType = m_metadata.GetUpdateType(Utf16ToUtf8(UpgradeConfig::Instance().version));
  LogInfo("CheckUpdate result : " + std::to_string(m_updateType));
  updateNeeded = m_updateType == kUpdateRecommend || m_updateType == kUpdateForce;
  return 0;
}

bool CUpdateManager::StartUpgrade() {
  if (UpgradeConfig::Instance().operation == 2) return StartInstallOnly();
  {
    // Test and change share one lock, so of two simultaneous calls only one starts a download. It
    // is released before BeginDownload, whose failure paths call SetState and would deadlock on
    // this non-recursive mutex.
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_state == kEngineRunning) return true;
    m_state = kEngineRunning;
  }
  ReportDownloadProgress(1);
  BeginDownload();
  return true;
}

void CUpdateManager::StopUpgrade() {
  m_stop = true;
  // The local copy keeps the transfer alive during Cancel even if m_transfer is replaced.
  if (std::shared_ptr<RequestThread> transfer = m_transfer) transfer->Cancel();
}

// Empty when the work folder cannot be made. Brand "abc" gives "ABCInst.exe" in the folder
// "$$abc$$", or "NewUpgrader.zip" there when the upgrader updates itself.
std::u16string CUpdateManager::GetPackagePath() const {
  const UpgradeConfig& config = UpgradeConfig::Instance();
  WCHAR folder[1024];
  if (!EnsureTempSubfolder(u"$$" + config.brand + u"$$", folder, 1024)) return {};
  std::u16string name;
  if (config.isUpdater) {
    name = u"NewUpgrader.zip";
  } else {
    for (char16_t unit : config.brand) name += static_cast<char16_t>(std::towupper(static_cast<wint_t>(unit)));
    name += u"Inst.exe";
  }
  return std::u16string(folder) + u"\\" + name;
}
