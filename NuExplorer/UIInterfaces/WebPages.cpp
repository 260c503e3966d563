/*
 * Tries the active account's session first and falls through to the shell on each miss: no
 * manager, no account, no drive, another kind of server manager or a failed open.
 */
#include "NuExplorer/UIInterfaces/WebPages.h"

#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Shell/ShellExecute.h"

void OpenURLWithCookieIfExists(const CString& url) {
  CAccountManager* manager = CAccountManager::Existing();
  if (CAccount* account = manager ? manager->GetActiveAccount() : nullptr) {
    CDriveHold drive(account);
    auto* company = drive ? dynamic_cast<KelmoDriveServerManager*>(drive->m_pServerManager) : nullptr;
    if (company && company->OpenWebPageWithCookie(url, {})) return;
  }
  const HINSTANCE opened = ShellExecuteW(nullptr, u"open", url.GetString(), nullptr, nullptr, 1);
  // ShellExecuteW reports success as a value above 32, so the returned handle is compared as a
  // number.
  if (reinterpret_cast<INT_PTR>(opened) <= 32)
    OrbLogger(u"UI").Error("Open {}, parameter: {} failed with error: {}", url, "", GetLastError());
}
