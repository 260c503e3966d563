// The account tests' surroundings: a home of their own (the per-user folders
// are read once per process), the user name behind the column key, raw
// SQLite access to the store's file and the expected column forms computed
// with OpenSSL.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NuCommon/ProductFolders.h"
#include "NuExplorer/Accounts/AccountColumnCipher.h"
#include "NuCommon/ProductRegistryKey.h"
#include "OrbCommon/Registry.h"
#include "OrbLibrary/Source/OrbLog/tests/Capture.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Win32/UserName.h"
#include "testsupport/TempDir.h"

namespace accounts_test {

// Gives the whole test program one temporary home. GoogleTest runs an environment's SetUp before
// the first test, so the variables and the registry root are in place before a test first asks for
// a folder.
class HomeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir = std::make_unique<testsupport::TempDir>("kd-accounts");
    for (const char* sub : {"home", "config", "data", "machine"})
      std::filesystem::create_directories(dir->Path() + "/" + sub);
    setenv("HOME", (dir->Path() + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir->Path() + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir->Path() + "/data").c_str(), 1);
    Platform::SetRegistryMachineRoot(dir->Path() + "/machine");
  }
  // The overrides are dropped before the folder is deleted, so the registry root does not point at
  // a removed directory.
  void TearDown() override {
    Platform::SetUserNameOverride(std::nullopt);
    Platform::SetRegistryMachineRoot("");
    dir.reset();
  }
  // A pointer, because the object is built during static initialisation while the folder should
  // exist only from SetUp to TearDown.
  std::unique_ptr<testsupport::TempDir> dir;
};

// Registered while statics are initialised, before main runs the tests. GoogleTest takes
// ownership, so nothing here deletes it, and as an inline variable it is registered once even when
// several test files include this header.
inline HomeEnvironment* const g_home =
    static_cast<HomeEnvironment*>(::testing::AddGlobalTestEnvironment(new HomeEnvironment));

inline std::string Native(const std::u16string& path) {
  std::string native;
  Platform::ToNativePath(path, native);
  return native;
}
inline std::string AccountsFolder() { return Native(NuUtility::GetAppDataAccountsDir()); }
// The result is still a Windows path with backslashes; pass it through Native before giving it to
// file functions or SQLite.
inline std::u16string AccountsFile(const std::u16string& name) {
  return NuUtility::GetAppDataAccountsDir() + u"\\" + name;
}

// The mask keeps the permission bits together with set-user-ID, set-group-ID and sticky. A missing
// file fails the calling test, which then goes on with the zeroed record's mode 0.
inline unsigned ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The "username" value behind the key: set, or deleted with nullopt.
inline void SetStoredUserName(const std::optional<std::string>& name) {
  const CStringA subKey{CString(kProductRegistryKey)};
  if (name) {
    // A failed assertion returns from this helper only; the calling test is marked failed but
    // continues.
    ASSERT_TRUE(OrbCommon::RegWriteUserString(subKey, "username", CStringA(name->c_str())));
    return;
  }
  HKEY key = nullptr;
  // If the key cannot be opened there is taken to be no value to delete, so this is not a failure.
  if (RegOpenKeyExA(HKEY_CURRENT_USER, subKey.GetString(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  RegDeleteValueA(key, "username");
  RegCloseKey(key);
}

// A plain connection of the test's own to a database file.
class RawDb {
 public:
  // SQLite creates a missing file here, so a wrong path tends to show up as missing tables and not
  // as a failed open.
  explicit RawDb(const std::string& path) { EXPECT_EQ(sqlite3_open(path.c_str(), &m_db), SQLITE_OK) << path; }
  ~RawDb() { sqlite3_close(m_db); }
  // Returns SQLite's result code unchecked, so a test can also expect a statement to fail.
  int Exec(const std::string& sql) { return sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr); }
  // The first column of every row as text ("<null>" for NULL).
  std::vector<std::string> Rows(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(m_db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    // After a failed prepare st is still null: the loop is skipped and finalizing null does
    // nothing.
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      // The text belongs to the statement and is valid only until the next step, so it is copied
      // into the result at once.
      const unsigned char* text = sqlite3_column_text(st, 0);
      out.push_back(text ? reinterpret_cast<const char*>(text) : "<null>");
    }
    sqlite3_finalize(st);
    return out;
  }
  std::string One(const std::string& sql) {
    auto rows = Rows(sql);
    return rows.empty() ? "<none>" : rows[0];
  }
  sqlite3* Get() const { return m_db; }

 private:
  sqlite3* m_db = nullptr;
};

inline std::string Base64(const std::string& bytes) {
  // Four characters for each started group of three bytes, plus the terminator that
  // EVP_EncodeBlock writes. For 16 bytes that is 4 * 6 + 1 = 25, cut to the returned 24 below.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Base64(AES-ECB(key, plain zero-filled to whole blocks)), no padding, the
// key the framed user name cut or zero-filled to 16, 24 or 32 bytes.
inline std::string ExpectedColumn(const std::string& userName, std::string plain) {
  std::string keyText = std::string(1, AccountColumnCipher::kKeyTextPrefix) + userName +
                        std::string(1, AccountColumnCipher::kKeyTextSuffix);
  // The framing adds two characters: "tester" makes 8 and is filled to 16 (AES-128), a
  // 15-character name makes 17 and is filled to 24 (AES-192). Above 24 the key has 32 bytes, and
  // the resize cuts off what is longer.
  const std::size_t keyLength = keyText.size() <= 16 ? 16 : keyText.size() <= 24 ? 24 : 32;
  keyText.resize(keyLength, '\0');
  const EVP_CIPHER* cipher = keyLength == 16 ? EVP_aes_128_ecb() : keyLength == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
  // 20 bytes grow to 32, while 16 stay 16 and an empty text stays empty, with no block added.
  if (plain.size() % 16 != 0) plain.resize((plain.size() / 16 + 1) * 16, '\0');
  std::string out(plain.size(), '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  int total = 0;
  EVP_EncryptInit_ex(ctx, cipher, nullptr, reinterpret_cast<const unsigned char*>(keyText.data()), nullptr);
  // OpenSSL pads by default, which would add a block even to whole-block input; out has room for
  // the plain text only.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                    reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  total = n;
  EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + total, &n);
  EVP_CIPHER_CTX_free(ctx);
  return Base64(out);
}

// Writes the low byte first whatever the machine's byte order: "A" becomes 41 00. A character
// outside the basic plane goes out as its two surrogates, four bytes.
inline std::string Utf16Le(std::u16string_view text) {
  std::string bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

inline std::string U8(const CString& s) { return Platform::Utf16ToUtf8(s.View()); }

using LogCapture = ProgramLogCapture;

}  // namespace accounts_test
