// The end of an update: the installer started with "/m" and awaited on a
// task of its own, its exit code as the final state; the install-only run
// of a package left by a download-only run, checked again first and
// matched against its sealed manifest.
#include <sys/stat.h>

#include <cstdio>

#include "Platform/Registry/Registry.h"
#include "Platform/Shell/ShellExecuteEx.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Process/Process.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/PathMap.h"
#include "upgrader/SystemUtil.h"
#include "upgrader/UpgradeConfig.h"
#include "upgrader/engine/CodeSignInfo.h"
#include "upgrader/engine/InstallerManifest.h"
#include "upgrader/engine/Log.h"
#include "upgrader/engine/PackageCheck.h"
#include "upgrader/engine/PackageFiles.h"
#include "upgrader/engine/UpdateManager.h"
#include "upgrader/engine/UpdateProgress.h"

#ifndef SW_SHOW
#define SW_SHOW 5
#endif

namespace {

constexpr std::int32_t kErrorInstallerNotStarted = -230001;
constexpr std::int32_t kErrorInstallerWaitFailed = -230002;
constexpr std::int32_t kErrorInstallerFailed = -230003;

}  // namespace

// Gives the owner alone read, write and execute rights; false when the path has no native form or
// the rights cannot be set.
bool CUpdateManager::MakePackageExecutable(const std::u16string& path) {
  std::string native;
  return Platform::ToNativePath(path, native) == ERROR_SUCCESS && ::chmod(native.c_str(), 0700) == 0;
}

void CUpdateManager::RunInstallAsync() {
  ReportDownloadFinished(0);
  if (m_progress) m_progress->OnInstallProgress(1);
  // The future is kept in a member because the destructor of a discarded std::async future would
  // wait here until the installer ends. The task uses this object, which must outlive it.
  m_installTask = std::async(std::launch::async, [this] { RunInstallTask(); });
}

void CUpdateManager::RunInstallTask() {
  if (UpgradeConfig::Instance().isUpdater) {
    UnzipUpgraderPackage();
  } else {
    ExecuteInstallation();
  }
}

void CUpdateManager::ExecuteInstallation() {
  // A copy of its own keeps info.lpFile valid during the launch and makes the deletion at the end
  // hit the file that was run, even if m_packagePath changes meanwhile.
  const std::u16string path = m_packagePath;
  // A product registered for the whole machine needs an elevated installer, hence "runas"; a
  // per-user one starts with the caller's rights.
  const bool machine = UpgradeConfig::Instance().registryRoot == HKEY_LOCAL_MACHINE;
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // Without this flag ShellExecuteExW returns no process handle, and there would be nothing to
  // wait for.
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = machine ? u"runas" : u"open";
  info.lpFile = path.c_str();
  info.lpParameters = u"/m";
  info.nShow = SW_SHOW;
  std::printf("run intallation...\n");
  LogInfo("start execute installation");
  if (!ShellExecuteExW(&info)) {
    SetState(kEngineFailed);
    LogError("execute installation fail");
    ReportInstallFinished(kErrorInstallerNotStarted);
    return;  // the package stays for a later install-only run
  }
  // Blocks the calling thread for as long as the installer runs, which is why RunInstallAsync
  // comes here through a task.
  if (WaitForSingleObject(info.hProcess, INFINITE) != WAIT_OBJECT_0) {
    SetState(kEngineFailed);
    LogError("execute installation fail");
    ReportInstallFinished(kErrorInstallerWaitFailed);
    CloseHandle(info.hProcess);
  } else {
    DWORD exitCode = 0;
    // An exit code that cannot be read becomes 4294967295, which is not 0 and so ends in the
    // failure branch below.
    if (!GetExitCodeProcess(info.hProcess, &exitCode)) exitCode = static_cast<DWORD>(-1);
    CloseHandle(info.hProcess);
    const std::string line = "execute installation result : " + std::to_string(exitCode);
    if (m_progress) m_progress->OnInstallProgress(100);
    if (exitCode == 0) {
      SetState(kEngineDone);
      LogInfo(line);
      ReportInstallFinished(0);
    } else {
      // An installer that failed is no finished installation.
      SetState(kEngineFailed);
      LogError(line);
      ReportInstallFinished(kErrorInstallerFailed);
    }
  }
  // Reached after a failed wait, a failed installer and a success alike; only an installer that
  // never started keeps its files.
  DeleteInstallerFiles(path);
}

void CUpdateManager::FinishDownloadOnly() {
  // A manifest that cannot be written does not fail the download, but CheckLeftPackage refuses a
  // package without a matching one.
  if (!UpgradeConfig::Instance().isUpdater && !WriteInstallerManifest(m_packagePath))
    LogError("Failed to write installer manifest after download-only.");
  ReportDownloadFinished(0);
  SetState(kEngineDone);
}

bool CUpdateManager::CheckLeftPackage(const std::u16string& path) {
  if (!IsNewerThanInstalled(path)) return false;
  // The empty text accepts all the makers' names, as no metadata is consulted here to narrow them.
  if (nsUtility::CCodeSignInfo::VerifyFile(path, u"", 3) != 0) {
    LogError("check installation sign fail");
    return false;
  }
  // Only the very file the download-only run checked and described.
  if (!InstallerMatchesManifest(path)) {
    LogError("check installer manifest fail");
    return false;
  }
  return true;
}

bool CUpdateManager::StartInstallOnly() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // The test and the claim share one lock, so two callers cannot both start a run.
    if (m_state == kEngineRunning) return true;
    m_state = kEngineRunning;
  }
  const std::u16string path = GetPackagePath();
  m_packagePath = path;
  LogInfo("Install-only operation using package: " + Utf16ToUtf8(path));
  const DWORD attributes = path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    LogError("Install-only operation aborted, setup package not found.");
    SetState(kEngineFailed);
    ReportInstallFinished(kErrorInstallPackageMissing);
    return false;
  }
  // Whatever lies at the package path is checked before it runs.
  if (!CheckLeftPackage(path) || !MakePackageExecutable(path)) {
    LogError("check setup package fail");
    SetState(kEngineFailed);
    ReportInstallFinished(kErrorPackageCheckFailed);
    return false;
  }
  // Nothing is downloaded in this run, but listeners get the same sequence of reports as from
  // RunInstallAsync.
  ReportDownloadFinished(0);
  if (m_progress) m_progress->OnInstallProgress(1);
  // Runs on the calling thread, unlike the full update. The true below says only that the
  // installation was attempted; its outcome goes through ReportInstallFinished and the engine
  // state.
  ExecuteInstallation();
  return true;
}
