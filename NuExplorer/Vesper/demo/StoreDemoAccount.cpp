// Stores a company-drive account signed in elsewhere, with "keep me signed
// in", the way the program stores it at the end of a sign-in: its record
// (from the success address and the session cookies) and its AutoLogin
// setting. The program started afterwards signs it in by itself. With a
// local folder and a folder of "My Drive", a sync pair of the account is
// stored as the sync settings store it; the program attaches it after the
// sign-in.
// Usage: kd-demo-account <success address> <cookies "name=value; ...">
//                        [<local folder> <folder under My Drive>]
#include <cstdio>
#include <exception>
#include <string>
#include <memory>

#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/AccountSettingsMap.h"
#include "NuExplorer/KelmoDriveAccount/KelmoDriveAccount.h"
#include "NuExplorer/KelmoDriveAccount/LoginTextParsing.h"
#include "NuExplorer/Settings/KelmoDriveSettingManager.h"
#include "NuExplorer/Sync/FolderSyncDatabaseMediator.h"
#include "NuCommon/KelmoDriveServerMode.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Text/CodePage.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: kd-demo-account <success address> <cookies> [<local folder> <My Drive folder>]\n");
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
  if (argc == 5) {
    const std::string id = Platform::Utf16ToUtf8(data.m_strLoginId.View());
    const NuUtility::KelmoDriveServerMode& mode = NuUtility::KelmoDriveServerMode::GetInstance();
    try {
      FolderSyncDatabaseMediator databases(WinPath(std::u16string(mode.GetFolderSyncDatabasePath().View())));
      databases.CreateSyncTables(id, WinPath(std::u16string(mode.GetSyncInfoDatabasePath(id).View())));
      databases.Add(id, SyncType::Beta, true, ExplorerLanguage::English, WinPath(Platform::FromNativePath(argv[3])),
                    WinPath(u"\\"), VirtualFolder::Personal, WinPath(Platform::Utf8ToUtf16(argv[4])),
                    OrbCommon::FileTime{});
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kd-demo-account: the sync pair could not be stored: %s\n", e.what());
      return 1;
    }
    std::printf("kd-demo-account: sync pair %s <-> My Drive/%s\n", argv[3], argv[4]);
  }
  return 0;
}
