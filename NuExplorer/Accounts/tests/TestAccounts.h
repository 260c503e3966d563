// An account class for the accounts' tests, which signs nothing in and
// notes its destruction, and the tests' fixture.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountClasses.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/tests/AccountsTestSupport.h"
#include "Platform/Text/CodePage.h"

namespace accounts_test {

class TestAccount : public CAccount {
 public:
  explicit TestAccount(CAccountData data) : CAccount(std::move(data)) {}
  ~TestAccount() override {
    std::lock_guard lock(DestroyedLock());
    Destroyed().push_back(Platform::Utf16ToUtf8(m_AccountData.m_strUniqueKey.View()));
  }
  ACCOUNT_LOGIN_RESULT Login(CString) override { return static_cast<ACCOUNT_LOGIN_RESULT>(11); }
  ACCOUNT_LOGIN_RESULT RefreshToken() override { return static_cast<ACCOUNT_LOGIN_RESULT>(0); }
  int Logout(int, int, LogoutParameter*) override { return 1; }
  bool HasClient() override { return false; }
  CServerManager* CreateServerManager() override { return nullptr; }

  static CAccount* Make(CAccountData data) { return new TestAccount(std::move(data)); }

  // Unique keys of destroyed accounts, in order.
  static std::vector<std::string>& Destroyed() {
    static std::vector<std::string> keys;
    return keys;
  }
  static std::mutex& DestroyedLock() {
    static std::mutex lock;
    return lock;
  }
};

inline CAccountData Record(const char16_t* key, int type, const char16_t* loginId = u"", const char16_t* last = u"") {
  CAccountData d;
  d.m_strUniqueKey = key;
  d.m_nType = type;
  d.m_strLoginId = loginId;
  d.m_strName = u"name";
  d.m_strLastLoginTime = last;
  return d;
}

// A fresh accounts folder and manager for each test, the column key made
// from a fixed user name.
class AccountsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Platform::SetUserNameOverride("tester");
    AccountManagerDetails::ResetInstance();
    std::filesystem::remove_all(AccountsFolder());
    std::filesystem::create_directories(AccountsFolder());
  }
  void TearDown() override {
    AccountManagerDetails::ResetInstance();
    Platform::SetUserNameOverride(std::nullopt);
  }
};

}  // namespace accounts_test
