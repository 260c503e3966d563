/*
 * Serves the page shown when a conditional access policy blocks the account. Both ways out post a
 * sign-out to the main window and return at once, so true means the request was posted, not that
 * the account is signed out.
 */
#include "NuExplorer/UIInterfaces/CAPSettingHandler.h"

#include "NuCommon/MainWindow.h"
#include "NuExplorer/Accounts/AccountMessages.h"
#include "NuExplorer/Accounts/ConditionalAccessPolicy.h"
#include "NuExplorer/KelmoDriveAccount/KelmoDriveAccount.h"
#include "NuExplorer/KelmoDriveAccount/KelmoDriveLoginController.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Window/MessageQueue.h"

namespace {

void LogOutForPolicy() {
  OrbLogger(u"Logout").Warn("Logout because conditional access policy");
  PostMessageW(NuUtility::GetMainWindow(), UM_LOGOUT_ACTIVE_ACCOUNT, 0, 0);
}

}  // namespace

bool CCAPSettingHandler::Refresh() { return CConditionalAccessPolicy::CanAccessService(false, false, false); }

bool CCAPSettingHandler::LoginOtherAccounts() {
  // The next sign-in must not reuse the blocked session.
  if (CKelmoDriveAccount* account = KelmoDriveLoginController::GetInstance().GetAccount()) account->ClearCookie();
  LogOutForPolicy();
  // Posted after the sign-out message, so the main window's queue delivers the two in that order.
  PostMessageW(NuUtility::GetMainWindow(), UM_START_SIGN_IN, 0, 0);
  return true;
}

bool CCAPSettingHandler::AlertOK() {
  LogOutForPolicy();
  return true;
}

CString CCAPSettingHandler::GetDescription(const CString& failure) {
  std::lock_guard guard(m_lock);
  if (failure.IsEmpty()) return m_description;
  CString extract;
  // For "Blocked: 53003 by rule" the separator is at 7, the rest is "53003 by rule", and its first
  // space at 5 leaves "53003". A text without the separator replaces the kept one with an empty
  // text.
  const int separator = failure.Find(u": ");
  if (separator >= 0) {
    extract = failure.Mid(separator + 2);
    const int space = extract.Find(u' ');
    if (space >= 0) extract = extract.Left(space);
  }
  extract.Trim();
  m_description = extract;
  return m_description;
}
