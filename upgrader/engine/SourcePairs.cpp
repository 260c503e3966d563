// The walk over the source pairs, the checks before a download and the
// routing of a download's end.
#include "upgrader/engine/FreeSpace.h"
#include "upgrader/SystemUtil.h"
#include "upgrader/UpgradeConfig.h"
#include "upgrader/engine/Log.h"
#include "upgrader/engine/PackageFiles.h"
#include "upgrader/engine/ResumeState.h"
#include "upgrader/engine/UpdateManager.h"
#include "upgrader/engine/UpdateProgress.h"

// CheckUpdate may have loaded the metadata already; then the pair at the cursor is used without a
// second load.
void CUpdateManager::BeginDownload() {
  if (!m_metadata.IsLoaded()) {
    if (LoadMetadata() != 0) {
      m_metadata.NextUrl();
      // While no package path is set, code 1 leads to HandleEmptyPackagePath, which goes on with
      // the next pair.
      OnDownloadCompleted(u"", u"", 1);
      return;
    }
  }
  const std::string packageUrl = m_metadata.GetCurrentAppUrl();
  m_metaUrl = m_metadata.GetCurrentMetaUrl();
  // The cursor moves before the transfer starts, so a failure reported later finds the next pair,
  // not the one that just failed.
  m_metadata.NextUrl();
  StartDownload(packageUrl);
}

// True means a pair was handed to StartDownload, not that its download succeeded. With pairs B and
// C left and B's metadata failing to load, C is started and the cursor ends behind C.
bool CUpdateManager::TryBackupDownloadUrl() {
  for (;;) {
    const std::string packageUrl = m_metadata.GetCurrentAppUrl();
    // An empty package URL ends the walk.
    if (packageUrl.empty()) return false;
    if (LoadMetadata() != 0) {
      m_metadata.NextUrl();
      continue;
    }
    // Both URLs are read at the cursor, so they must be taken before it moves.
    m_metaUrl = m_metadata.GetCurrentMetaUrl();
    m_metadata.NextUrl();
    ReportDownloadProgress(1);
    StartDownload(packageUrl);
    return true;
  }
}

void CUpdateManager::StartDownload(const std::string& packageUrl) {
  const std::u16string path = GetPackagePath();
  m_packagePath = path;
  LogInfo("download file path: " + Utf16ToUtf8(path));

  // Too little space or a missing total size ends the run here; no other pair is tried.
  if (!HasRoomForPackage(path)) {
    LogError("space is not enough");
    SetState(kEngineFailed);
    ReportInstallFinished(kErrorNoSpace);
    return;
  }
  const std::int64_t total = m_metadata.GetTotalSize();
  // This also keeps a negative size from turning into a huge number in the unsigned casts below.
  if (!(total > 0)) {
    LogError("Total size is null.");
    SetState(kEngineFailed);
    ReportInstallFinished(kErrorNoTotalSize);
    return;
  }
  std::uint64_t offset = 0;
  const bool resume = CheckResumeState(path, packageUrl, static_cast<std::uint64_t>(total), offset);
  if (!resume) DeleteInstallerFiles(path);
  // These members are set before SaveResumeState and DownloadPackage, which are passed nothing but
  // the offset.
  m_packageUrl = packageUrl;
  m_packagePathUtf8 = Utf16ToUtf8(path);
  m_totalSize = static_cast<std::uint64_t>(total);
  m_resuming = resume;
  m_rangeFallbackUsed = false;
  SaveResumeState(offset);
  DownloadPackage(offset);
  LogInfo("start to download installation file.");
}

void CUpdateManager::OnDownloadCompleted(const std::u16string&, const std::u16string&, std::int32_t code) {
  // A cancelled download tries no other pair, sends no report and leaves the resume file in place.
  if (code == 2) {
    SetState(kEngineFailed);
    return;
  }
  if (m_packagePath.empty()) {
    HandleEmptyPackagePath();
    return;
  }
  FetchPackageSignature(m_packagePath);
  // The package check comes before the code is looked at: a failed transfer whose file does not
  // pass is handled as a failed check, and only one whose file passes, or an upgrader zip, reaches
  // HandleDownloadError.
  if (!UpgradeConfig::Instance().isUpdater && !CheckInstallationPackage(m_packagePath)) {
    HandlePackageCheckFailed();
    return;
  }
  if (code != 0) {
    HandleDownloadError();
    return;
  }
  // Reached only with code 0, so a failed transfer keeps its resume file up to this point.
  ClearResumeState(m_packagePath);
  const UpgradeConfig& config = UpgradeConfig::Instance();
  if (config.isUpdater) {
    RunInstallAsync();  // the zip is checked and unpacked on the install task
    return;
  }
  if (!MakePackageExecutable(m_packagePath)) {
    HandlePackageCheckFailed();
    return;
  }
  if (config.operation == 1) {
    FinishDownloadOnly();
  } else {
    RunInstallAsync();
  }
}

void CUpdateManager::HandlePackageCheckFailed() {
  if (TryBackupDownloadUrl()) return;
  SetState(kEngineFailed);
  LogError("check setup package fail");
  ReportInstallFinished(kErrorPackageCheckFailed);
}

void CUpdateManager::HandleEmptyPackagePath() {
  if (TryBackupDownloadUrl()) return;
  SetState(kEngineFailed);
  ReportDownloadFinished(kErrorEmptyPackagePath);
  LogError("download error version file failed ,strExePath is empty");
}

void CUpdateManager::HandleDownloadError() {
  if (TryBackupDownloadUrl()) return;
  SetState(kEngineFailed);
  ReportInstallFinished(kErrorDownloadFailed);
  LogError("check setup package ok but errorcode is not ok");
}
