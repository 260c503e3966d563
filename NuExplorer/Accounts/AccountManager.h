// The process-wide owner of every account object: the list grouped by cloud
// type with its per-type counts, the active and the remembered account, the
// accounts store kept open for the run, the per-account records and
// settings, the drive letters and the windows that hear of account events.
//
// One lock guards the list, the counts, the two account pointers and the
// listeners. It is never held while an account unmounts, is destroyed or
// logs out, nor while a message is sent.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountDB.h"
#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

class CWnd;

class CAccountManager {
 public:
  // The one manager, made on the first call with its store open and
  // created. An exception from the store reaches the caller; the next call
  // tries again.
  static CAccountManager* GetInstance();
  // The manager when one was made, else null; never makes one.
  static CAccountManager* Existing();

  virtual ~CAccountManager();
  CAccountManager(const CAccountManager&) = delete;
  CAccountManager& operator=(const CAccountManager&) = delete;

  // A new account of the record's type (not listed, not initialised), or
  // null for a type without an account class.
  static CAccount* CreateAccount(CAccountData data);
  // Lists the account in its type's group, after an account with the same
  // unique key and type is removed.
  void AddAccount(CAccount* account);
  // Unmounts, unlists and deletes the account; 1, or 0 for null.
  int RemoveAccount(CAccount* account);
  // Forgets the active and the remembered account and deletes every account.
  void ClearAccounts();
  // The stored accounts, newest last login first; 1.
  int LoadAccounts();

  static CString ListFreeDriveLetters(const CString& keep);
  static CString GetFreeDriveLetter(const CString& keep, const CString& preferred);

  // Refreshes the record from its row and its settings file, the live cookie
  // kept; 1 when the store has a row for the key.
  int LoadAccountData(CString uniqueKey, CAccountData& data);
  // Writes the row and the settings file; 1 on success.
  int UpdateAccountData(const CAccountData& data, bool* existed = nullptr);
  int DeleteAccountData(const CString& uniqueKey);
  bool UpdateProfilePicture(const std::string& loginIdUtf8, const std::vector<std::uint8_t>& picture);

  void AddListener(CWnd* window);
  void RemoveListener(CWnd* window);
  // Posts to every listener, in set order.
  void PostToListeners(UINT message, WPARAM wParam, LPARAM lParam);

  // The handler every account reports its events to (context: the account).
  static void OnAccountCallbackReceived(ACCOUNT_CALLBACK_TYPE event, UINT64 value, INT64 signedValue, void* context);
  // Takes down an account whose sign-in became invalid (context: the
  // account, whose unmount-thread count the starter raised); returns 1.
  static DWORD UnmountThread(void* context);

  // Whether an account is active and holds its service client, read under
  // the manager's lock.
  bool ActiveAccountHasClient();
  // The manager's lock for a caller that reads several of its values at once;
  // re-entrant.
  std::unique_lock<std::recursive_mutex> Lock() { return std::unique_lock<std::recursive_mutex>(m_lock); }

  CAccount* GetActiveAccount();
  void SetActiveAccount(CAccount* account);
  CAccount* GetReconnectAccount();
  void SetReconnectAccount(CAccount* account);
  std::size_t GetAccountCount();
  // The listed accounts in list order.
  std::vector<CAccount*> GetAccounts();
  // 0 for a type never counted.
  int GetTypeCount(int type);

  // The store, for callers that work on it directly.
  CAccountDB* AccountDB() const { return account_db.get(); }

 private:
  CAccountManager();
  friend struct AccountManagerInstance;

  std::recursive_mutex m_lock;
  CAccount* reconnect_account = nullptr;
  std::list<CAccount*> account_list;
  std::map<INT32, INT32> type_counts;
  std::unique_ptr<CAccountDB> account_db;
  CAccount* active_account = nullptr;
  std::set<CWnd*> listeners;
};

namespace AccountManagerDetails {
// Destroys the manager, so that the next GetInstance makes a new one.
void ResetInstance();
}  // namespace AccountManagerDetails
