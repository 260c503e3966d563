/*
 * Keeps the signed-in accounts as one ordered list of owned objects and ties them to the database
 * and to each account's settings. LoadAccounts reads the rows, sorts them by last login, creates
 * an object per known type and registers the event callback. One lock guards the list, the type
 * counts, the active and reconnect pointers and the listeners; unmounting, deleting and posting
 * happen outside it. Drive letter and name are written to the settings and override the row's
 * values when a record is loaded.
 */
#include "NuExplorer/Accounts/AccountManager.h"

#include <algorithm>
#include <cstdint>

#include "NuExplorer/Accounts/AccountClasses.h"
#include "NuExplorer/Accounts/AccountDriveLetters.h"
#include "NuExplorer/Accounts/AccountSettingsMap.h"
#include "OrbCommon/LegacyLog.h"
#include "Platform/MFC/Wnd.h"

namespace {

// The last-login text as an unsigned 64-bit decimal number; empty text, and
// text that is no decimal number or does not fit, count as 0.
std::uint64_t LastLoginValue(const CString& text) {
  std::uint64_t value = 0;
  if (text.IsEmpty()) return 0;
  for (char16_t c : text.View()) {
    if (c < u'0' || c > u'9') return 0;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - u'0');
    // Tests for overflow before multiplying. With value 1844674407370955161 the digit 5 still fits
    // and gives the 64-bit maximum, while the digit 6 lowers the limit to 1844674407370955160 and
    // the text counts as 0.
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

// Where an account of the type goes: behind its own group, the groups in
// the order 50, 10, 20, 30, 40 after the accounts of other types, which go
// to the front.
std::size_t InsertionIndex(const std::map<INT32, INT32>& counts, int type) {
  static constexpr int kOrder[] = {CT_KELMODRIVE, CT_QUILLET, CT_ONEDRIVE, CT_GOOGLEDRIVE, CT_DROPBOX};
  auto grouped = [](int t) { return std::find(std::begin(kOrder), std::end(kOrder), t) != std::end(kOrder); };
  // Example: with one account of type 50, two of type 10 and one of type 20, a new type 10 goes to
  // index 1 + 2 = 3, just before the type 20.
  if (!grouped(type)) return 0;
  std::size_t n = 0;
  for (const auto& [t, count] : counts)
    if (!grouped(t) && count > 0) n += static_cast<std::size_t>(count);
  for (int t : kOrder) {
    auto it = counts.find(t);
    if (it != counts.end() && it->second > 0) n += static_cast<std::size_t>(it->second);
    if (t == type) return n;
  }
  return n;
}

void WriteSettings(const CAccountData& data) {
  std::shared_ptr<SettingsFacade> facade = AccountSettingsMap::GetInstance().Obtain(data.m_strLoginId);
  if (!facade) return;
  OrbSettingsMgr::KelmoDriveSettingManager& settings = *facade->manager;
  {
    // The store and the member are changed under the same lock that LoadAccountData takes to read
    // the member; it is released before Save.
    OrbCommon::CLockGuard guard(&settings.StoreLock());
    settings.SetString(u"Mount", u"DriveLetter", data.m_strDriveLetter);
    settings.m_strDriveLetter = data.m_strDriveLetter;
  }
  settings.Save();
  {
    OrbCommon::CLockGuard guard(&settings.StoreLock());
    settings.SetString(u"Mount", u"DriveName", data.m_strDriveName);
    settings.m_strDriveName = data.m_strDriveName;
  }
  settings.Save();
}

}  // namespace

// Holds the single manager and its mutex as function-local statics, so both are built on first use
// whatever order the files' globals start in.
struct AccountManagerInstance {
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static std::unique_ptr<CAccountManager>& Pointer() {
    static std::unique_ptr<CAccountManager> pointer;
    return pointer;
  }
  static CAccountManager* Make() { return new CAccountManager(); }
};

// Creates the manager on first use. If opening the database throws, the pointer stays empty and
// the next call tries again. The mutex is held during construction and is not recursive, so the
// constructor must not call back here.
CAccountManager* CAccountManager::GetInstance() {
  std::lock_guard lock(AccountManagerInstance::Lock());
  std::unique_ptr<CAccountManager>& instance = AccountManagerInstance::Pointer();
  if (!instance) instance.reset(AccountManagerInstance::Make());
  return instance.get();
}

CAccountManager* CAccountManager::Existing() {
  std::lock_guard lock(AccountManagerInstance::Lock());
  // Null when no manager has been made; unlike GetInstance, this does not open the database.
  return AccountManagerInstance::Pointer().get();
}

bool CAccountManager::ActiveAccountHasClient() {
  std::lock_guard lock(m_lock);
  // The client is asked under the lock, so RemoveAccount cannot delete the active account during
  // the call.
  return active_account && active_account->HasClient();
}

namespace AccountManagerDetails {
void ResetInstance() {
  std::unique_ptr<CAccountManager> old;
  {
    std::lock_guard lock(AccountManagerInstance::Lock());
    old = std::move(AccountManagerInstance::Pointer());
  }
  // Destroyed after the mutex is released, since an account event raised during the teardown would
  // call GetInstance and block on it.
  old.reset();
  AccountSettingsMap::GetInstance().Clear();
}
}  // namespace AccountManagerDetails

CAccountManager::CAccountManager() : account_db(std::make_unique<CAccountDB>()) { account_db->Create(); }

CAccountManager::~CAccountManager() {
  // Accounts go first, while the listeners and the database still exist; the database is closed
  // last.
  ClearAccounts();
  {
    std::lock_guard lock(m_lock);
    listeners.clear();
  }
  account_db.reset();
}

CAccount* CAccountManager::CreateAccount(CAccountData data) {
  AccountClasses::Factory factory = AccountClasses::Find(data.m_nType);
  // Null when no class is registered for the type.
  return factory ? factory(std::move(data)) : nullptr;
}

// Takes ownership of the account. An account already listed with the same unique key and type is
// removed and deleted first; the same key under another type is left alone.
void CAccountManager::AddAccount(CAccount* account) {
  if (!account) return;
  const CString& key = account->m_AccountData.m_strUniqueKey;
  const int type = account->m_AccountData.m_nType;
  CAccount* replaced = nullptr;
  {
    std::lock_guard lock(m_lock);
    // Listed already: a second entry would be deleted twice.
    if (std::find(account_list.begin(), account_list.end(), account) != account_list.end()) return;
    for (CAccount* listed : account_list) {
      if (listed->m_AccountData.m_strUniqueKey == key && listed->m_AccountData.m_nType == type) {
        replaced = listed;
        break;
      }
    }
  }
  // Called without the lock, because RemoveAccount unmounts the disk before taking it.
  if (replaced) RemoveAccount(replaced);
  std::lock_guard lock(m_lock);
  // The limit keeps the insertion inside the list even if the counts and the list disagree.
  const std::size_t n = std::min(InsertionIndex(type_counts, type), account_list.size());
  account_list.insert(std::next(account_list.begin(), static_cast<std::ptrdiff_t>(n)), account);
  ++type_counts[type];
}

// Unmounts and deletes the account, also one that was never listed, so every pointer to it is
// invalid afterwards. Answers 0 only for null.
int CAccountManager::RemoveAccount(CAccount* account) {
  if (!account) return 0;
  account->UnmountDrive(0, 1);
  bool wasActive = false;
  {
    std::lock_guard lock(m_lock);
    const std::size_t before = account_list.size();
    account_list.remove(account);
    // The count drops only if the account was really in the list.
    if (account_list.size() != before) --type_counts[account->m_AccountData.m_nType];
    if (active_account == account) {
      wasActive = true;
      active_account = nullptr;
    }
    if (reconnect_account == account) reconnect_account = nullptr;
  }
  if (wasActive && OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(u"ERROR", u"active_account == pAccount, bAutoLogin == %d", account->m_AccountData.m_bAutoLogin);
  delete account;
  return 1;
}

void CAccountManager::ClearAccounts() {
  std::list<CAccount*> accounts;
  {
    std::lock_guard lock(m_lock);
    active_account = nullptr;
    reconnect_account = nullptr;
    // The list is emptied under the lock and the accounts are deleted outside it, so others see
    // either the full list or none. Unlike RemoveAccount, no unmount is requested here.
    accounts.swap(account_list);
    type_counts.clear();
  }
  for (CAccount* account : accounts) delete account;
}

int CAccountManager::LoadAccounts() {
  ClearAccounts();
  std::vector<CAccountData> records = account_db->GetAllAccounts();
  // Most recent login first; equal times keep the table order. AddAccount appends to the end of a
  // group, so the order holds within each grouped type, while ungrouped types are inserted at the
  // front and end up reversed.
  std::stable_sort(records.begin(), records.end(), [](const CAccountData& a, const CAccountData& b) {
    return LastLoginValue(a.m_strLastLoginTime) > LastLoginValue(b.m_strLastLoginTime);
  });
  for (const CAccountData& record : records) {
    CAccount* account = CreateAccount(record);
    // A row of an unknown type is skipped but stays in the database.
    if (!account) continue;
    account->Initialize(&CAccountManager::OnAccountCallbackReceived, account);
    AddAccount(account);
    // Run again per account to bring in the drive letter and name from its settings.
    LoadAccountData(record.m_strUniqueKey, account->m_AccountData);
  }
  return 1;
}

CString CAccountManager::ListFreeDriveLetters(const CString& keep) { return AccountDriveLetters::ListFreeDriveLetters(keep); }

CString CAccountManager::GetFreeDriveLetter(const CString& keep, const CString& preferred) {
  return AccountDriveLetters::GetFreeDriveLetter(keep, preferred);
}

// Answers 0 and leaves the data alone when no row has the key. The key is taken by value, so it
// may come from the very record being overwritten.
int CAccountManager::LoadAccountData(CString uniqueKey, CAccountData& data) {
  std::shared_ptr<SettingsFacade> facade = AccountSettingsMap::GetInstance().Obtain(data.m_strLoginId);
  std::optional<CAccountData> row = account_db->GetAccount(uniqueKey);
  if (!row) return 0;
  // The cookie in memory outlives the reload; the stored one is discarded.
  CString cookie = data.m_strCookie;
  data = std::move(*row);
  if (facade) {
    OrbSettingsMgr::KelmoDriveSettingManager& settings = *facade->manager;
    OrbCommon::CLockGuard guard(&settings.StoreLock());
    data.m_strDriveLetter = settings.m_strDriveLetter;
    data.m_strDriveName = settings.m_strDriveName;
  }
  data.m_bLoginWithoutPassword = 0;
  data.m_strCookie = std::move(cookie);
  return 1;
}

// Writes the row first and the settings only if that succeeded. A record without a login id has no
// settings to write and still counts as success.
int CAccountManager::UpdateAccountData(const CAccountData& data, bool* existed) {
  const int result = account_db->InsertOrUpdateToken(data, false, existed);
  if (result != 101) {
    if (OrbCommon::g_logOutputFlags)
      OrbCommon::WriteLog(u"Error", u"(%s) InsertOrUpdateToken Error: %d", u"CAccountManager::UpdateAccountData", result);
    return 0;
  }
  if (!data.m_strLoginId.IsEmpty()) WriteSettings(data);
  return 1;
}

int CAccountManager::DeleteAccountData(const CString& uniqueKey) {
  const int result = account_db->DeleteAccount(uniqueKey);
  if (result == 101) return 1;
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(u"Error", u"(%s) DeleteAccount Error: %d", u"CAccountManager::DeleteAccountData", result);
  return 0;
}

bool CAccountManager::UpdateProfilePicture(const std::string& loginIdUtf8, const std::vector<std::uint8_t>& picture) {
  return account_db->UpdateProfilePicture(loginIdUtf8, picture);
}

// The pointer is kept and used on each post, so a window must be taken off with RemoveListener
// before it is destroyed.
void CAccountManager::AddListener(CWnd* window) {
  std::lock_guard lock(m_lock);
  listeners.insert(window);
}

void CAccountManager::RemoveListener(CWnd* window) {
  std::lock_guard lock(m_lock);
  listeners.erase(window);
}

void CAccountManager::PostToListeners(UINT message, WPARAM wParam, LPARAM lParam) {
  std::vector<HWND> targets;
  {
    std::lock_guard lock(m_lock);
    for (CWnd* window : listeners)
      if (window) targets.push_back(window->GetSafeHwnd());
  }
  // Posted after the lock is released, from a copy of the handles.
  for (HWND target : targets) ::PostMessageW(target, message, wParam, lParam);
}

CAccount* CAccountManager::GetActiveAccount() {
  std::lock_guard lock(m_lock);
  return active_account;
}

void CAccountManager::SetActiveAccount(CAccount* account) {
  std::lock_guard lock(m_lock);
  active_account = account;
}

CAccount* CAccountManager::GetReconnectAccount() {
  std::lock_guard lock(m_lock);
  return reconnect_account;
}

void CAccountManager::SetReconnectAccount(CAccount* account) {
  std::lock_guard lock(m_lock);
  reconnect_account = account;
}

std::size_t CAccountManager::GetAccountCount() {
  std::lock_guard lock(m_lock);
  return account_list.size();
}

// A snapshot of the order at this moment. The manager still owns the accounts, and the pointers
// last only until RemoveAccount or ClearAccounts.
std::vector<CAccount*> CAccountManager::GetAccounts() {
  std::lock_guard lock(m_lock);
  return {account_list.begin(), account_list.end()};
}

int CAccountManager::GetTypeCount(int type) {
  std::lock_guard lock(m_lock);
  // A plain lookup, so asking for an unknown type does not add an entry to the counts.
  auto it = type_counts.find(type);
  return it == type_counts.end() ? 0 : it->second;
}
