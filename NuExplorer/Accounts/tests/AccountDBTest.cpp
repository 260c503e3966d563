/*
 * Exercises the account table in a real SQLite file from two sides: through CAccountDB, and
 * through a raw connection that sees the stored text as it is. Each test starts with an empty
 * accounts folder and the logon name "tester", from which the cipher key comes unless the test
 * stores another name. Writes and deletes are checked by SQLite's step result, where 101 means
 * done.
 */
#include <gmock/gmock.h>

#include "NuExplorer/Accounts/AccountDB.h"
#include "NuExplorer/Accounts/tests/AccountsTestSupport.h"

using namespace accounts_test;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Compared character by character with the text SQLite keeps in sqlite_master, so spacing and
// column order count. SQLite keeps the statement without its closing semicolon, which is why
// MakeFixture adds one.
constexpr char kCreateSql[] =
    "CREATE TABLE accounts(row INTEGER PRIMARY KEY AUTOINCREMENT, unique_key TEXT NOT NULL, type INTEGER NOT NULL, "
    "login_id TEXT NOT NULL, name TEXT NOT NULL, email TEXT, profile TEXT, picture TEXT, refresh_token TEXT, "
    "id_token TEXT, access_token TEXT, last_login_time TEXT, profile_picture BLOB, country_code TEXT, phone_number "
    "TEXT, domain_id TEXT, tenant_id TEXT, login_mode TEXT, cookie TEXT, success_login_url TEXT, auto_login INTEGER)";

// Also fills the nickname, the drive letter and name and the login-without-password flag, which
// have no column, so that a test can show them coming back empty.
CAccountData SampleAccount(const char16_t* key = u"uk-1") {
  CAccountData d;
  d.m_strUniqueKey = key;
  d.m_nType = 50;
  d.m_strLoginId = u"ann";
  d.m_strName = u"Ann Lee";
  d.m_strNickname = u"annie";
  d.m_strEmail = u"ann@kelmo.localhost";
  d.m_strRefreshToken = u"refresh";
  d.m_strIdToken = u"id";
  d.m_strAccessToken = u"access";
  d.m_strDriveLetter = u"K:";
  d.m_strDriveName = u"Kelmo";
  d.m_strLastLoginTime = u"1700000000000";
  d.m_strCookie = u"SESSION=abc";
  d.m_bAutoLogin = 1;
  d.m_bLoginWithoutPassword = 1;
  d.m_strCountryCode = u"KR";
  d.m_strPhoneNumber = u"+82 10 1234";
  d.m_strDomainId = u"dom";
  d.m_strTenantId = u"ten";
  d.m_strLoginMode = u"sso";
  d.m_strSuccessLoginUrl = u"https://kr1-auth.kelmo.localhost/done";
  return d;
}

// Every member the table keeps, as UTF-8, for comparisons.
std::vector<std::string> StoredMembers(const CAccountData& d) {
  return {U8(d.m_strUniqueKey), std::to_string(d.m_nType), U8(d.m_strLoginId), U8(d.m_strName), U8(d.m_strEmail),
          U8(d.m_strProfile), U8(d.m_strPicture), U8(d.m_strRefreshToken), U8(d.m_strIdToken),
          U8(d.m_strAccessToken), U8(d.m_strLastLoginTime), U8(d.m_strCookie), std::to_string(d.m_bAutoLogin),
          U8(d.m_strCountryCode), U8(d.m_strPhoneNumber), U8(d.m_strDomainId), U8(d.m_strTenantId),
          U8(d.m_strLoginMode), U8(d.m_strSuccessLoginUrl)};
}

class AccountDBTest : public ::testing::Test {
 protected:
  // The stored name has to go as well as the override being set: GetWindowsUserName prefers a
  // stored "username", so one left by an earlier test would change the cipher key.
  void SetUp() override {
    Platform::SetUserNameOverride("tester");
    SetStoredUserName(std::nullopt);
    std::filesystem::remove_all(AccountsFolder());
    std::filesystem::create_directories(AccountsFolder());
  }
  void TearDown() override { Platform::SetUserNameOverride(std::nullopt); }

  static std::string DbFile() { return Native(CAccountDB::DefaultPath()); }
  // A fixture file made with SQLite itself: the table with one row, at a
  // given generation.
  static void MakeFixture(int version) {
    // An ASSERT that fails here leaves this function but not the calling test, which then goes on
    // with an incomplete file.
    RawDb raw(DbFile());
    ASSERT_EQ(raw.Exec(std::string(kCreateSql) + ";"), SQLITE_OK);
    ASSERT_EQ(raw.Exec("INSERT INTO accounts(unique_key, type, login_id, name) VALUES('k', 50, 'l', 'n');"),
              SQLITE_OK);
    ASSERT_EQ(raw.Exec("PRAGMA user_version = " + std::to_string(version) + ";"), SQLITE_OK);
  }
};

TEST_F(AccountDBTest, AMissingFileBecomesAPrivateEmptyTableOfGenerationOne) {
  ::chmod(AccountsFolder().c_str(), 0755);
  LogCapture log;
  {
    // The inner scope closes the store before the file is examined, so the checks see what was
    // left on disk.
    CAccountDB store;
    store.Create();
    EXPECT_TRUE(store.GetAllAccounts().empty());
  }
  EXPECT_EQ(ModeOf(AccountsFolder()), 0700u);
  EXPECT_EQ(ModeOf(DbFile()), 0600u);
  RawDb raw(DbFile());
  EXPECT_EQ(raw.One("PRAGMA user_version;"), "1");
  EXPECT_EQ(raw.One("SELECT sql FROM sqlite_master WHERE name = 'accounts';"), kCreateSql);
  bool logged = false;
  for (const CapturedRecord& r : log.records)
    logged |= r.level == 2 && r.tag == u"Debug" && r.message == u"Account DB initialization (Version: 1)";
  EXPECT_TRUE(logged);
}

// The journal can hold pages of the database, so its mode matters as much as that of the file
// itself.
TEST_F(AccountDBTest, LooseModesAreTightenedBeforeTheFileOpens) {
  MakeFixture(1);
  testsupport::WriteFile(DbFile() + "-journal", "");
  ::chmod(DbFile().c_str(), 0644);
  ::chmod((DbFile() + "-journal").c_str(), 0666);
  ::chmod(AccountsFolder().c_str(), 0777);
  // Create is not called: the constructor alone has to tighten the folder, the file and the
  // journal.
  CAccountDB store;
  EXPECT_EQ(ModeOf(AccountsFolder()), 0700u);
  EXPECT_EQ(ModeOf(DbFile()), 0600u);
  EXPECT_EQ(ModeOf(DbFile() + "-journal"), 0600u);
}

// A file of generation 1 keeps its row; older and newer ones lose theirs and end at generation 1.
// Generation 0 is also what SQLite reports for a file whose user_version was never set.
TEST_F(AccountDBTest, OnlyGenerationOneKeepsItsRows) {
  struct Case {
    int version;
    std::size_t rowsLeft;
  };
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{2, 0}, Case{7, 0}}) {
    SCOPED_TRACE(c.version);
    std::filesystem::remove(DbFile());
    MakeFixture(c.version);
    {
      CAccountDB store;
      store.Create();
    }
    RawDb raw(DbFile());
    EXPECT_EQ(raw.One("PRAGMA user_version;"), "1");
    EXPECT_EQ(raw.Rows("SELECT row FROM accounts;").size(), c.rowsLeft);
  }
}

// SQLite reads the header at the first query and not on opening, so the constructor passes and the
// error, 26 for SQLITE_NOTADB, comes out of Create. The text must survive byte for byte.
TEST_F(AccountDBTest, AFileThatIsNoDatabaseThrowsAndIsLeftAlone) {
  const std::string text = "these are notes, not a database\n";
  ASSERT_TRUE(testsupport::WriteFile(DbFile(), text));
  CAccountDB store;
  try {
    store.Create();
    ADD_FAILURE() << "Create did not throw";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), StartsWith("SQLite Error 26: file is not a database"));
  }
  EXPECT_EQ(testsupport::ReadFile(DbFile()), text);
}

// A version read that fails while another connection holds the write lock
// must not be taken for another generation.
TEST_F(AccountDBTest, AFailedVersionReadThrowsAndDropsNothing) {
  {
    CAccountDB store;
    store.Create();
    ASSERT_EQ(store.InsertOrUpdateToken(SampleAccount(), false), 101);
  }
  {
    RawDb holder(DbFile());
    // An exclusive transaction shuts out readers too, so the version query itself fails instead of
    // a later write.
    ASSERT_EQ(holder.Exec("BEGIN EXCLUSIVE;"), SQLITE_OK);
    CAccountDB store;
    // Cuts the wait for the lock to 20 ms, which keeps the test short.
    sqlite3_busy_timeout(store.Get(), 20);
    EXPECT_THROW(store.Create(), std::runtime_error);
    holder.Exec("ROLLBACK;");
  }
  CAccountDB store;
  store.Create();
  // The row is still there: the failed read was not treated as generation 0, which would have
  // emptied the table.
  ASSERT_EQ(store.GetAllAccounts().size(), 1u);
}

// Pins the stored format, which existing files depend on. Most texts are enciphered as UTF-8 but
// the cookie as UTF-16LE, so "SID=ö1" is 12 bytes, filled with zeros to 16. The login time, the
// type and the auto-login flag stay readable.
TEST_F(AccountDBTest, ColumnsAreBase64OfZeroFilledAesEcbUnderTheFramedName) {
  CAccountDB store;
  store.Create();
  CAccountData d = SampleAccount();
  d.m_strEmail = u"0123456789abcdef";  // exactly one block: nothing added
  d.m_strName = u"Ünïcødé 名前";
  d.m_strCookie = u"SID=ö1";
  ASSERT_EQ(store.InsertOrUpdateToken(d, false), 101);
  RawDb raw(DbFile());
  EXPECT_EQ(raw.One("SELECT email FROM accounts;"), ExpectedColumn("tester", "0123456789abcdef"));
  EXPECT_EQ(raw.One("SELECT name FROM accounts;"), ExpectedColumn("tester", "Ünïcødé 名前"));
  EXPECT_EQ(raw.One("SELECT cookie FROM accounts;"), ExpectedColumn("tester", Utf16Le(u"SID=ö1")));
  EXPECT_EQ(raw.One("SELECT last_login_time FROM accounts;"), "1700000000000");
  EXPECT_EQ(raw.One("SELECT profile FROM accounts;"), "");  // empty is stored plain
  EXPECT_EQ(raw.One("SELECT type || '/' || auto_login FROM accounts;"), "50/1");
  // A token write leaves the picture column unset, so it is NULL and not an empty blob.
  EXPECT_EQ(raw.One("SELECT profile_picture FROM accounts;"), "<null>");
  // Reading back: every stored member, the 16-byte text whole.
  auto back = store.GetAccount(u"uk-1");
  ASSERT_TRUE(back);
  EXPECT_EQ(StoredMembers(*back), StoredMembers(d));
}

// In braces the names make key texts of 5, 22 and 42 bytes: one below 16, one between 16 and 24
// and one above 32, where AES keys are 16, 24 or 32 bytes long.
TEST_F(AccountDBTest, TheKeyTextDecidesTheKeySize) {
  for (const std::string& name : {std::string("ann"), std::string(20, 'b'), std::string(40, 'c')}) {
    SCOPED_TRACE(name.size());
    std::filesystem::remove(DbFile());
    // The name has to be stored before the store is built, since the constructor already reads it.
    SetStoredUserName(name);
    CAccountDB store;
    store.Create();
    ASSERT_EQ(store.InsertOrUpdateToken(SampleAccount(), false), 101);
    RawDb raw(DbFile());
    // A text over 32 bytes uses only its first 32 bytes.
    EXPECT_EQ(raw.One("SELECT login_id FROM accounts;"), ExpectedColumn(name, "ann"));
  }
}

TEST_F(AccountDBTest, AWriteOfAStoredKeyUpdatesItsRowAndKeepsThePicture) {
  CAccountDB store;
  store.Create();
  // Starts as true so that the check below proves the call wrote false.
  bool existed = true;
  ASSERT_EQ(store.InsertOrUpdateToken(SampleAccount(), false, &existed), 101);
  EXPECT_FALSE(existed);
  ASSERT_EQ(store.InsertOrUpdateToken(SampleAccount(u"uk-2"), false), 101);
  // The closing zero byte would be lost if the picture were handled as a C string.
  const std::vector<std::uint8_t> picture{0x89, 'P', 'N', 'G', 0};
  EXPECT_TRUE(store.UpdateProfilePicture("ann", picture));
  RawDb raw(DbFile());
  // The row number tells an update from a delete and insert: with AUTOINCREMENT a replaced row
  // would get a new number and lose its picture.
  const std::string rowBefore = raw.One("SELECT row FROM accounts ORDER BY row LIMIT 1;");

  CAccountData changed = SampleAccount();
  changed.m_strCookie = u"SESSION=new";
  ASSERT_EQ(store.InsertOrUpdateToken(changed, false, &existed), 101);
  EXPECT_TRUE(existed);
  EXPECT_EQ(raw.Rows("SELECT row FROM accounts ORDER BY row;").size(), 2u);
  EXPECT_EQ(raw.One("SELECT row FROM accounts ORDER BY row LIMIT 1;"), rowBefore);
  EXPECT_EQ(store.GetAccount(u"uk-1")->m_strCookie, CString(u"SESSION=new"));
  EXPECT_EQ(store.GetProfilePicture("ann"), picture);

  // Keep-existing writes nothing.
  CAccountData ignored = SampleAccount();
  ignored.m_strCookie = u"SESSION=ignored";
  // With keep-existing set, a stored key gives 1 and not 101, since no statement writes the row.
  EXPECT_EQ(store.InsertOrUpdateToken(ignored, true, &existed), 1);
  EXPECT_TRUE(existed);
  EXPECT_EQ(store.GetAccount(u"uk-1")->m_strCookie, CString(u"SESSION=new"));

  // Pictures work by login id: an unknown one changes nothing.
  EXPECT_TRUE(store.UpdateProfilePicture("nobody", picture));
  EXPECT_FALSE(store.GetProfilePicture("nobody"));

  EXPECT_EQ(store.DeleteAccount(u"uk-1"), 101);
  // Deleting a key that is already gone still gives 101, as a DELETE that matches no row completes
  // normally.
  EXPECT_EQ(store.DeleteAccount(u"uk-1"), 101);
  EXPECT_FALSE(store.GetAccount(u"uk-1"));
  ASSERT_EQ(store.GetAllAccounts().size(), 1u);
  EXPECT_EQ(store.GetAllAccounts()[0].m_strUniqueKey, CString(u"uk-2"));
}

TEST_F(AccountDBTest, MembersTheTableDoesNotHoldReadBackEmpty) {
  CAccountDB store;
  store.Create();
  ASSERT_EQ(store.InsertOrUpdateToken(SampleAccount(), false), 101);
  // A default record has an empty unique key, and even that is stored and listed as a row of its
  // own.
  ASSERT_EQ(store.InsertOrUpdateToken(CAccountData(), false), 101);
  const auto all = store.GetAllAccounts();
  ASSERT_EQ(all.size(), 2u);
  const CAccountData& d = all[0];
  EXPECT_TRUE(d.m_strNickname.IsEmpty());
  EXPECT_TRUE(d.m_strDriveLetter.IsEmpty());
  EXPECT_TRUE(d.m_strDriveName.IsEmpty());
  EXPECT_EQ(d.m_bLoginWithoutPassword, 0);
  EXPECT_EQ(StoredMembers(d), StoredMembers(SampleAccount()));
  EXPECT_EQ(StoredMembers(all[1]), StoredMembers(CAccountData()));
}

TEST_F(AccountDBTest, TheStoredUserNameKeepsTheKeyAcrossARename) {
  {
    CAccountDB store;  // fills "username" with the logon name
    store.Create();
    ASSERT_EQ(store.InsertOrUpdateToken(SampleAccount(), false), 101);
  }
  EXPECT_EQ(std::string(OrbCommon::RegGetString(HKEY_CURRENT_USER, CStringA(CString(kProductRegistryKey)),
                                                "username", "")
                            .GetString()),
            "tester");
  // From here the logon name differs from the stored one. The stored one wins, so the key stays
  // the same and the row can be read.
  Platform::SetUserNameOverride("renamed");
  {
    CAccountDB store;
    store.Create();
    ASSERT_TRUE(store.GetAccount(u"uk-1"));
    EXPECT_EQ(store.GetAccount(u"uk-1")->m_strName, CString(u"Ann Lee"));
  }
  // Without the stored name the key comes from "renamed". The row is still listed, but it cannot
  // be found by its unique key and its name no longer reads as it was written.
  SetStoredUserName(std::nullopt);
  CAccountDB store;
  store.Create();
  EXPECT_FALSE(store.GetAccount(u"uk-1"));
  const auto all = store.GetAllAccounts();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_NE(all[0].m_strName, CString(u"Ann Lee"));
}

}  // namespace
