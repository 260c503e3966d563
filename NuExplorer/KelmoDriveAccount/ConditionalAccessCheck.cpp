// The policy's question to the server: may this client use the service now,
// and does the domain's access list deny this device.
#include "NuCommon/MainWindow.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/AccountMessages.h"
#include "NuExplorer/Accounts/AccountServerOperations.h"
#include "NuExplorer/Accounts/ConditionalAccessPolicy.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/ServerManager/ServerManager.h"
#include "NuExplorer/KelmoDriveAccount/KelmoDriveLoginController.h"
#include "NuExplorer/Accounts/UIProgramBridge.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Window.h"

bool CConditionalAccessPolicy::CanAccessService(bool, bool useCachedState, bool checkDomainAcl) {
  CAccountManager* manager = CAccountManager::Existing();
  // Read here under the manager's lock: no message to the main window, whose
  // thread may wait for a lock the caller holds.
  if (!manager || !manager->ActiveAccountHasClient()) return true;
  bool result = true;
  CString description;
  if (useCachedState) {
    result = IsAccessible();
  } else {
    CAccount* account = manager->GetActiveAccount();
    CDrive* drive = account ? account->GetDrive() : nullptr;
    auto* operations = drive ? dynamic_cast<AccountServerOperations*>(drive->m_pServerManager) : nullptr;
    if (operations) {
      result = !operations->IsAddressRestricted(description);
      CString address;
      if (checkDomainAcl && operations->CheckDomainAclDenied(address) != 0 && !address.IsEmpty()) {
        OrbLogger(u"Logout").Warn("Logout because ip {} is restricted", address);
        PostMessageW(NuUtility::GetMainWindow(), UM_LOGOUT_ACTIVE_ACCOUNT, kLogoutDomainAclDenied, 0);
        CString text = UIProgram::LocalString("IDS_WEB_LOGIN_ERROR14");
        text.Replace(u"{{ip}}", address);
        KelmoDriveLoginController::GetInstance().DoModalMessageDlg(text, CString(), true, kMessageDialogAlert);
      }
    }
  }
  if (result) SetSuccess();
  else SetFailure(description);
  return result;
}
