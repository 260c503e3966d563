/*
 * Exercises two SQLite tables, one of failed items and one of registered folder pairs. The tests
 * write through the table functions and read back through cursors and through a second, plain
 * connection to the same file. The writing calls return SQLite's step code: 101 is SQLITE_DONE,
 * which says that the statement ran to its end and not that a row changed. Each test works on a
 * database in its own temporary folder, and base paths act as keys that ignore ASCII case.
 */
#include <gtest/gtest.h>

#include "NuExplorer/Sync/FailTable.h"
#include "NuExplorer/Sync/SyncInfoTable.h"
#include "OrbDatabase/tests/support/SqliteTestFiles.h"
#include "SyncTestSupport.h"

using OrbCommon::FileTimeFromTicks;
using OrbCommon::TicksOf;

namespace {

// Fixes the server side, so the rows of a test differ in base path, relative path, reason and kind
// alone.
FailTableRow FailRow(const char16_t* base, const char16_t* relative, SyncResult reason, std::optional<bool> dir) {
  return FailTableRow{SyncType::Beta, base, u"\\", VirtualFolder::Personal, u"Docs", VirtualFolder::Nothing,
                      relative, reason, dir};
}

}  // namespace

TEST(FailTableRows, SaveReplaceAndRead) {
  TempFolder folder;
  OrbDatabase::SQLite3Manager db(folder.Win("sync_info.db"));
  ASSERT_EQ(FailTable::Create(db), 101);
  EXPECT_EQ(FailTable::InsertOrReplace(db, FailRow(u"C:\\A", u"x\\f.txt", SyncResult::UploadFail, std::nullopt)), 101);
  // Equals the first row's key apart from case, so it replaces that row, spelling included: three
  // inserts leave two rows.
  EXPECT_EQ(FailTable::InsertOrReplace(db, FailRow(u"c:\\a", u"X\\F.TXT", SyncResult::Malware, true)), 101);
  EXPECT_EQ(FailTable::InsertOrReplace(db, FailRow(u"C:\\B", u"g", SyncResult::HttpError, std::nullopt)), 101);
  RawDatabase raw(folder.Native("sync_info.db"));
  // ORDER BY follows the column's own collation. With case ignored c:\a sorts before C:\B; a
  // binary order would put the capital C first. typeof tells a stored NULL from a stored 0.
  EXPECT_EQ(raw.Rows("SELECT local_base_path, relative_path, fail_reason, typeof(is_directory) FROM fail_table "
                     "ORDER BY 1"),
            (std::vector<std::string>{"c:\\a|X\\F.TXT|12|integer", "C:\\B|g|50|null"}));

  std::vector<FailTableRow> rows;
  for (auto cursor = FailTable::SelectAll(db); cursor.HasRow(); cursor.Next()) rows.push_back(ReadFailTableRow(cursor));
  ASSERT_EQ(rows.size(), 2u);
  // Picks the row by its path, so the test does not depend on the order in which SelectAll returns
  // rows.
  const FailTableRow& b = rows[0].localBasePath.native() == u"C:\\B" ? rows[0] : rows[1];
  EXPECT_FALSE(b.isDirectory.has_value());
  EXPECT_EQ(b.failReason, SyncResult::HttpError);
  EXPECT_EQ(b.serverVirtualFolder, VirtualFolder::Personal);
  EXPECT_EQ(b.serverBasePostfixPath.native(), u"Docs");

  // Deletes by base path in any case: C:\b removes the row stored as C:\B and leaves c:\a.
  EXPECT_EQ(DeleteFailTableRows(db, u"C:\\b"), 101);
  EXPECT_EQ(raw.Rows("SELECT local_base_path FROM fail_table"), (std::vector<std::string>{"c:\\a"}));
  EXPECT_EQ(FailTable::DeleteAll(db), 101);
  EXPECT_EQ(raw.Scalar("SELECT COUNT(*) FROM fail_table"), "0");
  EXPECT_EQ(FailTable::Drop(db), 101);
  // Dropping a table that is already gone must still report 101.
  EXPECT_EQ(FailTable::Drop(db), 101);
}

namespace {

// Gives each test an empty pair table. Members are built in declaration order, so the folder
// exists before db opens the file and raw opens it second.
class SyncInfoRows : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(SyncInfoTable::Create(db), 101); }

  // The default time ends in 1234567 ticks of 100 ns, a fraction of .1234567 seconds, so a store
  // that rounds to milliseconds would be noticed.
  static SyncInfoRow Pair(const char* id, const char16_t* local, bool on, std::int64_t ticks = 133000000001234567) {
    return SyncInfoRow{id, SyncType::Beta, on, ExplorerLanguage::Korean, local, u"\\", VirtualFolder::Personal,
                       u"Docs", FileTimeFromTicks(ticks)};
  }

  TempFolder folder;
  OrbDatabase::SQLite3Manager db{folder.Win("folder_sync.db")};
  RawDatabase raw{folder.Native("folder_sync.db")};
};

}  // namespace

TEST_F(SyncInfoRows, RegisteringAgainOnlySwitches) {
  EXPECT_EQ(SyncInfoTable::AddOrUpdate(db, Pair("acc", u"C:\\One", false)), 101);
  EXPECT_EQ(SyncInfoTable::AddOrUpdate(db, Pair("acc", u"C:\\Two", true)), 101);
  // Same key as the first pair apart from case, but with another time, server folder and language.
  // Only the switch may be taken over from it.
  SyncInfoRow again = Pair("acc", u"c:\\one", true, 5);
  again.serverBasePostfixPath = u"Elsewhere";
  again.language = ExplorerLanguage::English;
  EXPECT_EQ(SyncInfoTable::AddOrUpdate(db, again), 101);

  std::vector<SyncInfoRow> rows;
  for (auto cursor = SyncInfoTable::Select(db, "acc"); cursor.HasRow(); cursor.Next())
    rows.push_back(ReadSyncInfoRow(cursor));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].localBasePath.native(), u"C:\\One");  // keeps its place and its columns
  EXPECT_TRUE(rows[0].syncOnOff);
  EXPECT_EQ(rows[0].serverBasePostfixPath.native(), u"Docs");
  EXPECT_EQ(rows[0].language, ExplorerLanguage::Korean);
  EXPECT_EQ(TicksOf(rows[0].lastSyncTime), 133000000001234567);
  EXPECT_EQ(rows[1].localBasePath.native(), u"C:\\Two");
  // A newly added pair starts with base_folder_deleted at 0, and registering again leaves it
  // there.
  EXPECT_EQ(raw.Scalar("SELECT group_concat(base_folder_deleted) FROM sync_info_table"), "0,0");
}

// SQLite's NOCASE folds the 26 ASCII letters and no others. The drive letter may change case, but
// Ü and ü are different keys, so a caller has to pass such letters as they were stored.
TEST_F(SyncInfoRows, KeysFoldOnlyAsciiLetters) {
  SyncInfoTable::AddOrUpdate(db, Pair("acc", u"C:\\Über", true));
  EXPECT_FALSE(SyncInfoTable::SelectByPath(db, "acc", u"c:\\über"));
  EXPECT_TRUE(SyncInfoTable::SelectByPath(db, "acc", u"c:\\Über"));
  EXPECT_FALSE(SyncInfoTable::SelectByPath(db, "ACC", u"C:\\Über"));  // ids compare exactly
  EXPECT_EQ(SyncInfoTable::UpdateSyncOnOff(db, "acc", u"C:\\über", false), 101);  // no row
  EXPECT_TRUE(SyncInfoTable::SelectByPath(db, "acc", u"C:\\Über")->syncOnOff);
  EXPECT_EQ(SyncInfoTable::UpdateSyncOnOff(db, "acc", u"c:\\ÜBER", false), 101);
  EXPECT_FALSE(SyncInfoTable::SelectByPath(db, "acc", u"C:\\Über")->syncOnOff);
  EXPECT_EQ(SyncInfoTable::Delete(db, "acc", u"c:\\Über"), 101);
  EXPECT_EQ(SyncInfoTable::Count(db), 0u);
}

TEST_F(SyncInfoRows, LastSyncTimeAndCounts) {
  EXPECT_EQ(SyncInfoTable::Count(db), 0u);
  // An account without rows gives a count of 0 and not an empty result.
  EXPECT_EQ(SyncInfoTable::CountBySyncOnOff(db, "acc", true), std::optional<std::uint64_t>(0));
  SyncInfoTable::AddOrUpdate(db, Pair("acc", u"C:\\One", false));
  SyncInfoTable::AddOrUpdate(db, Pair("acc", u"C:\\Two", true));
  SyncInfoTable::AddOrUpdate(db, Pair("other", u"C:\\One", true));
  EXPECT_EQ(SyncInfoTable::Count(db), 3u);
  EXPECT_EQ(SyncInfoTable::CountBySyncOnOff(db, "acc", true), std::optional<std::uint64_t>(1));

  // One tick before the Unix epoch, which is 116444736000000000. It checks that a time before 1970
  // with all seven fractional digits comes back unchanged.
  const auto stamp = FileTimeFromTicks(116444735999999999);
  EXPECT_EQ(SyncInfoTable::UpdateLastSyncTime(db, "acc", u"C:\\One", u"\\", VirtualFolder::Personal, u"Docs", stamp),
            101);
  EXPECT_EQ(TicksOf(*SyncInfoTable::GetLastSyncTime(db, "acc", u"C:\\One", u"\\", VirtualFolder::Personal, u"Docs")),
            116444735999999999);
  // A changed server folder matches no row: nothing changes, still 101.
  EXPECT_EQ(SyncInfoTable::UpdateLastSyncTime(db, "acc", u"C:\\One", u"\\", VirtualFolder::Share, u"Docs", stamp), 101);
  EXPECT_FALSE(SyncInfoTable::GetLastSyncTime(db, "acc", u"C:\\One", u"\\", VirtualFolder::Personal, u"Other"));
  // Removes both pairs of acc; the pair of the other account has the same local path and must
  // stay, hence 1.
  EXPECT_EQ(SyncInfoTable::DeleteAccount(db, "acc"), 101);
  EXPECT_EQ(SyncInfoTable::Count(db), 1u);
}

// Drop clears whatever tables the file holds, so names with quotes, semicolons, dashes or spaces
// must not break or extend the statements. sqlite_sequence remains because SQLite does not let it
// be dropped, while the statistics table made by ANALYZE does go. No log record may have level 4.
TEST_F(SyncInfoRows, DropEmptiesAnyDatabaseAndWritesNoNameIntoSql) {
  EXPECT_EQ(SyncInfoTable::Drop(db), 101);
  raw.Exec("CREATE TABLE \"we\"\"ird; --\" (x INTEGER)");
  raw.Exec("CREATE TABLE \"with space\" (x INTEGER)");
  raw.Exec("CREATE TABLE counter (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT)");
  raw.Exec("INSERT INTO counter (v) VALUES ('a')");
  raw.Exec("CREATE INDEX counter_v ON counter (v)");
  raw.Exec("ANALYZE");
  LogCapture log;
  EXPECT_EQ(SyncInfoTable::Drop(db), 101);
  EXPECT_EQ(raw.Rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            (std::vector<std::string>{"sqlite_sequence"}));
  for (const LogRecord& r : log.Records()) EXPECT_NE(r.level, 4) << U8(r.message);
}

TEST_F(SyncInfoRows, TheColumnIsAddedOnce) {
  // Rebuilds the table without base_folder_deleted and puts one row in it, to stand for a database
  // that still needs the column.
  raw.Exec("DROP TABLE sync_info_table");
  raw.Exec("CREATE TABLE sync_info_table (id TEXT NOT NULL, sync_type INTEGER NOT NULL, sync_on_off INTEGER NOT NULL, "
           "language INTEGER NOT NULL, local_base_path TEXT NOT NULL COLLATE NOCASE, server_base_prefix_path TEXT NOT "
           "NULL COLLATE NOCASE, virtual_folder INTEGER NOT NULL, server_base_postfix_path TEXT NOT NULL COLLATE "
           "NOCASE, last_sync_time DATETIME NOT NULL, PRIMARY KEY (id, local_base_path))");
  raw.Exec("INSERT INTO sync_info_table VALUES ('acc', 0, 1, 0, 'C:\\x', '\\', 1, '', '2022-06-18 04:26:40.1234567')");
  // A new manager is opened after the table was rebuilt. The first call adds the column and gives
  // the existing row 0; a second call throws, so callers must run it just once per database.
  OrbDatabase::SQLite3Manager fresh(folder.Win("folder_sync.db"));
  EXPECT_EQ(SyncInfoTable::AddBaseFolderDeletedColumn(fresh), 101);
  EXPECT_THROW(SyncInfoTable::AddBaseFolderDeletedColumn(fresh), std::runtime_error);
  EXPECT_EQ(raw.Scalar("SELECT base_folder_deleted FROM sync_info_table"), "0");
}
