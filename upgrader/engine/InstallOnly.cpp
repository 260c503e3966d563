/*
 * Answers an install-only request in a build without an installer launch: the run claims the
 * engine state, looks for the package and then ends as failed, with one error code for a missing
 * package and another for an installer not started.
 */
#include "Platform/Win32/FileSystem.h"
#include "upgrader/SystemUtil.h"
#include "upgrader/engine/Log.h"
#include "upgrader/engine/UpdateManager.h"
#include "upgrader/engine/UpdateProgress.h"

namespace {
constexpr std::int32_t kErrorInstallerNotStarted = -230001;
}  // namespace

bool CUpdateManager::StartInstallOnly() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // True here means that a run is already under way; this call starts nothing.
    if (m_state == kEngineRunning) return true;
    m_state = kEngineRunning;
  }
  const std::u16string path = GetPackagePath();
  m_packagePath = path;
  LogInfo("Install-only operation using package: " + Utf16ToUtf8(path));
  // An empty path counts as missing without a query.
  const DWORD attributes = path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    LogError("Install-only operation aborted, setup package not found.");
    SetState(kEngineFailed);
    ReportInstallFinished(kErrorInstallPackageMissing);
    return false;
  }
  // This build starts no installer.
  LogError("execute installation fail");
  SetState(kEngineFailed);
  ReportInstallFinished(kErrorInstallerNotStarted);
  return false;
}
