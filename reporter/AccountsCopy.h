// A copy of the accounts database that leaves the machine carries no
// secret: its tokens, session cookie and sign-in address are emptied.
#pragma once

#include "Platform/MFC/CString.h"

// Empties "refresh_token", "id_token", "access_token", "cookie" and
// "success_login_url" of every row of the copy (Windows path), leaving no
// trace of the old values in the file. A copy that cannot be cleaned is
// deleted. False in that case.
bool ClearAccountSecrets(const CString& databaseCopy);
// The copy of the accounts database below a copied Accounts folder, if any,
// cleaned as above.
void ClearAccountSecretsBelow(const CString& copiedAccountsFolder);
