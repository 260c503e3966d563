// An account that signs nothing in, for the push notifications' tests: made
// active with a drive of the test's own.
#pragma once

#include <utility>

#include "NuExplorer/Accounts/Account.h"

class NotifyTestAccount : public CAccount {
 public:
  explicit NotifyTestAccount(CAccountData data = CAccountData()) : CAccount(std::move(data)) {}
  ACCOUNT_LOGIN_RESULT Login(CString) override { return static_cast<ACCOUNT_LOGIN_RESULT>(0); }
  ACCOUNT_LOGIN_RESULT RefreshToken() override { return static_cast<ACCOUNT_LOGIN_RESULT>(0); }
  int Logout(int, int, LogoutParameter*) override { return 1; }
  bool HasClient() override { return false; }
  CServerManager* CreateServerManager() override { return nullptr; }
};
