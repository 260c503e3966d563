// The account class of each cloud type: the table CAccountManager
// CreateAccount makes accounts from.
#pragma once

#include "NuExplorer/Accounts/AccountData.h"

class CAccount;

namespace AccountClasses {

using Factory = CAccount* (*)(CAccountData data);

// The factory of the type, or null when the type has no account class.
Factory Find(int type);

// Makes the accounts of the type with the factory (the program registers
// its account classes at start).
void Register(int type, Factory factory);

namespace Details {
// Puts a class in place of the built-in one of the type; null takes the
// replacement back.
void Replace(int type, Factory factory);
}  // namespace Details

}  // namespace AccountClasses
