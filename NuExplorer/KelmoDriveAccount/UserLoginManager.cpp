/*
 * Refuses a sign-in once the server already lists the limit of clients for the user. With a limit
 * of 3, two listed clients let the next one in and three do not; the refusal is logged.
 */
#include "NuExplorer/KelmoDriveAccount/UserLoginManager.h"

#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "OrbLog/OrbLog.h"

bool UserLoginManager::CheckConcurrentUserLogin(KelmoDriveServerManager* serverManager, CAccount* account) {
  const std::size_t signedIn = serverManager->GetLoginUserList().size();
  if (signedIn < static_cast<std::size_t>(kMaxConcurrentLogins)) return true;
  OrbLogger(u"KelmoDriveLogin").Error("Login Failed - Number of concurrent login with account {} is {} exceed {}",
                                      account->m_AccountData.m_strLoginId, signedIn, kMaxConcurrentLogins);
  return false;
}
