/*
 * Passes a host's calls on to the one CUpdateManager instance and keeps no state of its own, so
 * two controllers would drive the same engine.
 */
#include "upgrader/engine/UpgradeController.h"

#include "upgrader/engine/UpdateManager.h"
#include "upgrader/engine/UpdateVersion.h"

UpgradeController::UpgradeController() { CUpdateManager::Instance().InitHttpSettings(); }

// The result only says that the call was passed on; it carries nothing about how the run goes.
bool UpgradeController::StartUpgrade() {
  CUpdateManager::Instance().StartUpgrade();
  return true;
}

void UpgradeController::StopUpgrade() { CUpdateManager::Instance().StopUpgrade(); }
bool UpgradeController::RelaunchApp() { return CUpdateManager::Instance().RelaunchApp(); }
void UpgradeController::SetProgressHandler(IUpdateProgress* progress) { CUpdateManager::Instance().SetProgress(progress); }
std::int32_t UpgradeController::GetUpdateType() { return CUpdateManager::Instance().GetUpdateType(); }
std::int32_t UpgradeController::GetState() { return CUpdateManager::Instance().GetState(); }
bool UpgradeController::IsUpgraderRunning() { return CUpdateManager::Instance().IsUpgraderRunning(); }

// The check must come first, because the type is read from the engine right after it. A non-zero
// check result counts as no update, and then the type alone decides, not `needed`.
bool UpgradeController::HasUpdate() {
  bool needed = false;
  if (CUpdateManager::Instance().CheckUpdate(needed) != 0) return false;
  const std::int32_t type = CUpdateManager::Instance().GetUpdateType();
  return type == kUpdateRecommend || type == kUpdateForce;
}

void UpgradeController::SetDownloadNotifier(IDownloadNotifier* notifier) {
  CUpdateManager::Instance().SetDownloadNotifier(notifier);
}
