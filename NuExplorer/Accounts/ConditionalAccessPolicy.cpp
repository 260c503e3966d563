/*
 * Keeps the access verdict in one static state: two atomics and a description under its own mutex,
 * so the getters need no account manager. SetFailure and SetSuccess change that state first or
 * along the way and then act on the bridge, the main window services and the active account's
 * drive, skipping whichever of these is absent.
 */
#include "NuExplorer/Accounts/ConditionalAccessPolicy.h"

#include <atomic>
#include <mutex>

#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/AccountServerOperations.h"
#include "NuExplorer/Accounts/AccountSettingsMap.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuCommon/LocalizedRootNames.h"
#include "NuExplorer/Accounts/MainWindowServices.h"
#include "NuExplorer/ServerManager/ServerManager.h"
#include "NuExplorer/Accounts/UIProgramBridge.h"
#include "OrbLog/OrbLog.h"

namespace {

constexpr const char* kPolicyWindow = "ConditionalAccessPolicyDisplay";

// The state the user-interface program's policy handler reads.
struct PolicyState {
  std::atomic<bool> accessible{true};
  std::atomic<bool> syncPausedByPolicy{false};
  std::mutex descriptionLock;
  CString description;
};

PolicyState& State() {
  static PolicyState state;
  return state;
}

CAccount* ActiveAccount() {
  // Existing instead of GetInstance, so that a policy change does not create the manager and open
  // its store.
  CAccountManager* manager = CAccountManager::Existing();
  return manager ? manager->GetActiveAccount() : nullptr;
}

}  // namespace

void CConditionalAccessPolicy::SetFailure(const CString& description, bool) {
  OrbLogger(u"Info").Warn("Network access failed due to conditional access policy");
  PolicyState& state = State();
  {
    std::lock_guard lock(state.descriptionLock);
    state.description = description;
  }
  // The old value is ignored: a repeated refusal runs on and passes its new description to the
  // window.
  state.accessible.exchange(false);
  // Without an active account the refusal is still recorded, but no window is shown and sync is
  // left alone.
  if (!ActiveAccount()) return;
  if (UIProgramBridge* bridge = UIProgram::Bridge()) {
    bridge->HandleWindowsDisplay(kPolicyWindow, true);
    bridge->SetConditionalAccessPolicy(description);
  }
  MainWindowServices* services = MainWindow::Services();
  // A sync that is already paused is not marked as paused by the policy, so SetSuccess will not
  // resume a pause made elsewhere.
  if (services && !services->IsSyncPaused()) {
    services->SyncStop();
    state.syncPausedByPolicy.exchange(true);
  }
}

void CConditionalAccessPolicy::SetSuccess() {
  PolicyState& state = State();
  // The common case: access was already allowed, so there is nothing to undo.
  if (state.accessible.load()) return;
  UIProgramBridge* bridge = UIProgram::Bridge();
  if (bridge) bridge->HandleWindowsDisplay(kPolicyWindow, false);
  {
    std::lock_guard lock(state.descriptionLock);
    state.description.Empty();
  }
  // Only the caller that turns the state round runs the effects.
  if (state.accessible.exchange(true)) return;
  MainWindowServices* services = MainWindow::Services();
  if (state.syncPausedByPolicy.load() && services && services->IsSyncPaused()) {
    services->SyncRestart();
    state.syncPausedByPolicy.exchange(false);
  }
  CAccount* account = ActiveAccount();
  if (!account) return;
  CDrive* drive = account->GetDrive();
  if (drive) {
    for (const char16_t* root :
         {LocalizedRootNames.MyDrivePath, LocalizedRootNames.CollaborativeDrivePath, LocalizedRootNames.MessagePath})
      drive->RefreshExplorer(CString(root));
  }
  // Find does not create settings, so an account whose settings were not obtained gets no
  // onboarding.
  std::shared_ptr<SettingsFacade> settings = AccountSettingsMap::GetInstance().Find(account->m_AccountData.m_strLoginId);
  if (!settings || !settings->GetShowOnboard() || !drive) return;
  // The cast gives null for a manager without the access checks, and onboarding is then skipped.
  // The address check comes last, after the cheaper local conditions.
  auto* operations = dynamic_cast<AccountServerOperations*>(drive->m_pServerManager);
  CString description;
  if (operations && !operations->IsAddressRestricted(description) && bridge) bridge->ShowOnboardDialog();
}

bool CConditionalAccessPolicy::IsAccessible() { return State().accessible.load(); }

bool CConditionalAccessPolicy::IsSyncPausedByPolicy() { return State().syncPausedByPolicy.load(); }

CString CConditionalAccessPolicy::GetFailureDescription() {
  PolicyState& state = State();
  std::lock_guard lock(state.descriptionLock);
  return state.description;
}
