#include "NuExplorer/Accounts/AccountManager.h"

// Account events: the account is the context. Login, logout and deletion
// are not acted upon by this program.
void CAccountManager::OnAccountCallbackReceived(ACCOUNT_CALLBACK_TYPE, UINT64, INT64, void*) {}
