// The id the sync engine keeps an account's pairs, rows and lists under.
#pragma once

#include <string>

class CAccountData;

// The account's login id in UTF-8: the main window, the sync settings and
// the error and conflict lists all name the account's sync data by it.
std::string SyncAccountId(const CAccountData& data);
