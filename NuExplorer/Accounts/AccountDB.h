// The signed-in accounts of the user between runs: the table "accounts" of
// "NubiloAccount.db" in the accounts folder, its text columns enciphered
// (AccountColumnCipher.h). The store takes no lock of its own: the one
// connection is shared in SQLite's serialized mode.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "NuExplorer/Accounts/AccountData.h"
#include "OrbDatabase/SQLite3Manager.h"
#include "security/Aes.h"

class CAccountDB : public OrbDatabase::SQLite3Manager {
 public:
  // "<accounts folder>\NubiloAccount.db".
  static std::u16string DefaultPath();

  // Opens the file, made the owner's only (folder 0700, file and a left-over
  // journal 0600) before SQLite opens it, and builds the column key. Throws
  // when the folder or file cannot be made or opened.
  explicit CAccountDB(const std::u16string& path = DefaultPath());
  ~CAccountDB();

  // Version check: a file of another generation loses its accounts and
  // becomes generation 1; then the table is created when missing. Throws
  // when the version cannot be read (not a database, locked past the busy
  // time-out), so a failed read never discards the stored accounts.
  void Create();

  // Updates the row of the record's unique key (its row id and picture
  // kept) or inserts one. With keepExisting an existing row is left alone
  // and 1 answered. The SQLite result code, 101 when written.
  int InsertOrUpdateToken(const CAccountData& data, bool keepExisting, bool* existed = nullptr);
  // 101 when done, also when no row matched.
  int DeleteAccount(const CString& uniqueKey);
  std::optional<CAccountData> GetAccount(const CString& uniqueKey);
  // In table order; the rows read before a failing step.
  std::vector<CAccountData> GetAllAccounts();

  std::optional<std::vector<std::uint8_t>> GetProfilePicture(const std::string& loginIdUtf8);
  // True when the statement completed (also when no row has that login id).
  bool UpdateProfilePicture(const std::string& loginIdUtf8, const std::vector<std::uint8_t>& picture);

 private:
  AesKeyBlock m_columnKey;
};
