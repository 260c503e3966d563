// A signed-in company-drive account with no server behind it, for the main
// window's tests.
#pragma once

#include "NuExplorer/Accounts/Account.h"

class MainWindowTestAccount : public CAccount {
 public:
  MainWindowTestAccount(const CString& key, const CString& loginId) : CAccount(Data(key, loginId)) {}
  // Static because it runs in the constructor's initialiser list, before the CAccount base exists.
  static CAccountData Data(const CString& key, const CString& loginId) {
    CAccountData data;
    data.m_strUniqueKey = key;
    data.m_nType = 50;
    data.m_strLoginId = loginId;
    return data;
  }
  ACCOUNT_LOGIN_RESULT Login(CString) override { return static_cast<ACCOUNT_LOGIN_RESULT>(0); }
  ACCOUNT_LOGIN_RESULT RefreshToken() override { return static_cast<ACCOUNT_LOGIN_RESULT>(0); }
  // Answers 1 without doing anything, so the account's state is the same after a logout as before
  // it.
  int Logout(int, int, LogoutParameter*) override { return 1; }
  bool HasClient() override { return true; }
  // HasClient answers true all the same, so the account passes for one with a client although none
  // is made.
  CServerManager* CreateServerManager() override { return nullptr; }
};
