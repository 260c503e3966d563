// An account for tests that only holds its drive (which it deletes).
#pragma once

#include "NuExplorer/Accounts/Account.h"

class DriveOnlyAccount : public CAccount {
 public:
  explicit DriveOnlyAccount(CDrive* drive) : CAccount(CAccountData()) { m_pDrive = drive; }
  ACCOUNT_LOGIN_RESULT Login(CString) override { return static_cast<ACCOUNT_LOGIN_RESULT>(11); }
  ACCOUNT_LOGIN_RESULT RefreshToken() override { return static_cast<ACCOUNT_LOGIN_RESULT>(0); }
  int Logout(int, int, LogoutParameter*) override { return 1; }
  bool HasClient() override { return false; }
  CServerManager* CreateServerManager() override { return nullptr; }
};
