// Stores a company-drive account signed in elsewhere, with "keep me signed
// in", the way the program stores it at the end of a sign-in: its record
// (from the success address and the session cookies) and its AutoLogin
// setting. The program started afterwards signs it in by itself.
// Usage: kd-demo-account <success address> <cookies "name=value; ...">
#include <cstdio>
#include <memory>

#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/AccountSettingsMap.h"
#include "NuExplorer/KelmoDrive/KelmoDriveAccount.h"
#include "NuExplorer/KelmoDrive/LoginTextParsing.h"
#include "NuExplorer/Settings/KelmoDriveSettingManager.h"
#include "Platform/Text/CodePage.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kd-demo-account <success address> <cookies>\n");
    return 2;
  }
  const CString successUrl(Platform::Utf8ToUtf16(argv[1]).c_str());
  const CString cookies(Platform::Utf8ToUtf16(argv[2]).c_str());
  if (!CheckRequiredCookies(cookies).ok) {
    std::fprintf(stderr, "kd-demo-account: the session cookies are missing\n");
    return 1;
  }
  RegisterKelmoDriveAccountClass();
  CAccountData record;
  record.m_nType = CT_KELMODRIVE;
  std::unique_ptr<CAccount> made(CAccountManager::CreateAccount(record));
  auto* account = dynamic_cast<CKelmoDriveAccount*>(made.get());
  if (!account) return 1;
  account->SaveLoginData(successUrl, u"email", CString(), CString());
  CAccountData& data = account->m_AccountData;
  if (data.m_strLoginId.IsEmpty()) {
    std::fprintf(stderr, "kd-demo-account: the success address names no user\n");
    return 1;
  }
  data.m_strCookie = cookies;
  data.m_bAutoLogin = 1;
  if (!CAccountManager::GetInstance()->UpdateAccountData(data)) {
    std::fprintf(stderr, "kd-demo-account: the account could not be stored\n");
    return 1;
  }
  std::shared_ptr<SettingsFacade> settings = AccountSettingsMap::GetInstance().Obtain(data.m_strLoginId);
  if (!settings || !settings->manager || !settings->manager->SetAutoLogin(1)) {
    std::fprintf(stderr, "kd-demo-account: the AutoLogin setting could not be written\n");
    return 1;
  }
  std::printf("kd-demo-account: stored %s\n", Platform::Utf16ToUtf8(data.m_strLoginId.View()).c_str());
  return 0;
}
