#include <chrono>
#include <vector>

#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/UnitTest/BuiltInCases.h"
#include "OrbLog/OrbLog.h"

namespace UnitTest {

// The items around a picture of the active account's drive; only the time
// it took is shown.
std::u16string AroundItemListCase() {
  const auto start = std::chrono::steady_clock::now();
  CAccountManager* accounts = CAccountManager::GetInstance();
  auto hold = accounts->Lock();
  CAccount* account = accounts->GetActiveAccount();
  CDrive* drive = account ? account->GetDrive() : nullptr;
  if (!drive) return u"Test Failed";
  std::vector<CString> items;
  drive->GetAroundItemList(items, u"\\개인\\자동 올리기\\20200925_215559.jpg", 32);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return ToString<std::u16string>(fmt::format("Test Done({}ms)", elapsed.count()));
}

}  // namespace UnitTest
