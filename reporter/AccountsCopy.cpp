/*
 * Empties the sign-in columns of a copied SQLite accounts database in place.
 * ClearAccountSecretsBelow looks for the copy in a folder and passes it to ClearAccountSecrets,
 * which runs one batch of SQL and removes the file if opening or cleaning fails.
 */
#include "reporter/AccountsCopy.h"

#include <sqlite3.h>
#include <unistd.h>

#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/PathMap.h"
#include "reporter/ReportLog.h"

namespace {
constexpr char16_t kAccountsDatabase[] = u"NubiloAccount.db";
}

bool ClearAccountSecrets(const CString& databaseCopy) {
  std::string native;
  if (Platform::ToNativePath(std::u16string_view(databaseCopy.GetString(), static_cast<std::size_t>(databaseCopy.GetLength())),
                             native) != 0)
    return false;
  sqlite3* db = nullptr;
  // Opened without the create flag, so a missing file is an error and no empty database appears in
  // its place.
  bool cleaned = sqlite3_open_v2(native.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
  // Overwritten pages are zeroed and the file rebuilt, so that no old value
  // stays in a free page.
  cleaned = cleaned &&
            sqlite3_exec(db,
                         "PRAGMA secure_delete = ON; PRAGMA journal_mode = DELETE;"
                         "UPDATE accounts SET refresh_token = '', id_token = '', access_token = '', cookie = '', "
                         "success_login_url = ''; VACUUM;",
                         nullptr, nullptr, nullptr) == SQLITE_OK;
  // Runs after a failed open too, as SQLite may still have returned a handle; closing null does
  // nothing.
  sqlite3_close(db);
  if (cleaned) return true;
  ReportLog::Error(u"[ClearAccountSecrets] Failed, the copy is left out: " + databaseCopy);
  ::unlink(native.c_str());
  return false;
}

void ClearAccountSecretsBelow(const CString& copiedAccountsFolder) {
  CString path = copiedAccountsFolder;
  if (path.Right(1) != u"\\") path += u"\\";
  path += kAccountsDatabase;
  if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) ClearAccountSecrets(path);
}
