/*
 * Checks how the mediator opens the main pair database and the account databases, and how it
 * brings older ones to generation 4 by keeping, rewriting or resetting their rows. The constructor
 * upgrades the main file, and CreateSyncTables then compares an account file with the generation
 * stored there. That second step also needs the pairs in the main file, because they name the
 * bases and languages for the rewrite. The tests build files through a raw connection, run the
 * mediator and read the result back the same way. The last ones cover registration, adding and
 * deleting pairs, and lookups from several threads.
 */
#include "NuExplorer/Sync/FolderSyncDatabaseMediator.h"

#include <atomic>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "NuExplorer/Sync/FailTable.h"
#include "NuExplorer/Sync/SyncTable.h"
#include "OrbDatabase/tests/support/SqliteTestFiles.h"
#include "SyncTestSupport.h"

using ::testing::EndsWith;
using ::testing::StartsWith;

namespace {

// The schema has no index, so finding parent_path_index later proves that the mediator added it.
// The virtual folder is part of the primary key, so a row's old and new forms can stand side by
// side during a rewrite.
constexpr char kSyncTableSql[] =
    "CREATE TABLE sync_table (local_base_path TEXT NOT NULL COLLATE NOCASE, virtual_folder INTEGER NOT NULL, "
    "local_parent_relative_path TEXT NOT NULL COLLATE NOCASE, path_component TEXT NOT NULL COLLATE NOCASE, "
    "is_directory INTEGER NOT NULL, file_size INTEGER NOT NULL, creation_time DATETIME NOT NULL, last_write_time "
    "DATETIME NOT NULL, last_access_time DATETIME NOT NULL, PRIMARY KEY (local_base_path, virtual_folder, "
    "local_parent_relative_path, path_component));";
// The sync type is not in the primary key, so one item has at most one failure row.
constexpr char kFailTableSql[] =
    "CREATE TABLE fail_table (sync_type INTEGER NOT NULL, local_base_path TEXT NOT NULL COLLATE NOCASE, "
    "server_base_prefix_path TEXT NOT NULL COLLATE NOCASE, server_virtual_folder INTEGER NOT NULL, "
    "server_base_postfix_path TEXT NOT NULL COLLATE NOCASE, local_virtual_folder INTEGER NOT NULL, relative_path TEXT "
    "NOT NULL COLLATE NOCASE, fail_reason INTEGER NOT NULL, is_directory INTEGER, PRIMARY KEY (local_base_path, "
    "local_virtual_folder, relative_path));";
// The column base_folder_deleted is absent here; cases that need it add it with ALTER TABLE.
constexpr char kSyncInfoSqlWithoutFlag[] =
    "CREATE TABLE sync_info_table (id TEXT NOT NULL, sync_type INTEGER NOT NULL, sync_on_off INTEGER NOT NULL, "
    "language INTEGER NOT NULL, local_base_path TEXT NOT NULL COLLATE NOCASE, server_base_prefix_path TEXT NOT NULL "
    "COLLATE NOCASE, virtual_folder INTEGER NOT NULL, server_base_postfix_path TEXT NOT NULL COLLATE NOCASE, "
    "last_sync_time DATETIME NOT NULL, PRIMARY KEY (id, local_base_path));";
// Seven fractional digits are 100-nanosecond ticks, the full precision of a file time, so a
// rewrite that rounded the time would show.
constexpr char kTime[] = "'2022-06-18 04:26:40.1234567'";

// An account file of a generation with both tables; each sync_table row is
// given as "base, vf, parent, component, is_directory, size".
void MakeAccountFile(const std::string& native, int version, const std::vector<std::string>& syncRows,
                     bool withFailRow) {
  // SQLite creates a missing file but not the folders above it.
  std::filesystem::create_directories(std::filesystem::path(native).parent_path());
  RawDatabase raw(native);
  raw.Exec(kSyncTableSql);
  raw.Exec(kFailTableSql);
  const std::string times = std::string(kTime) + ", " + kTime + ", " + kTime;
  for (const std::string& row : syncRows) raw.Exec("INSERT INTO sync_table VALUES (" + row + ", " + times + ")");
  if (withFailRow) raw.Exec("INSERT INTO fail_table VALUES (0, 'C:\\Data', '\\', 1, '', 0, 'p\\c', 42, NULL)");
  raw.Exec("PRAGMA user_version = " + std::to_string(version));
}

// Writes a pair for "acc" straight into the main file. Its language decides which localized folder
// names the rewrite puts into the paths.
void AddPairRow(FolderSyncDatabaseMediator& mediator, const char16_t* base, ExplorerLanguage::Language language) {
  SyncInfoTable::AddOrUpdate(mediator.MainConnection(), SyncInfoRow{"acc", SyncType::Beta, true, language, base, u"\\",
                                                                    VirtualFolder::Personal, u"", {}});
}

std::string Generation(const std::string& native) {
  return RawDatabase(native).Scalar("PRAGMA user_version");
}

}  // namespace

// Generation 0 is reset, whether the file is new or holds tables. Generation 2 gains the
// base_folder_deleted column, or a log line if it is already there. From 3 only the version
// changes, and a file at 4 keeps its version. Rows from 2 and 3 survive with the flag at 0.
TEST(SyncDatabaseMediator, MainFileGenerations) {
  struct Case {
    const char* name;
    int version;
    std::vector<std::string> setup;
    std::vector<std::u16string> log;
    std::vector<std::string> rows;
  } cases[] = {
      {"new", 0, {}, {u"Current sync DB version: 0", u"Resetting Main Sync DB due to sync DB version change (0 -> 4)"}, {}},
      {"0 with tables",
       0,
       {kSyncInfoSqlWithoutFlag, "INSERT INTO sync_info_table VALUES ('a', 0, 1, 0, 'C:\\x', '\\', 1, '', '')",
        "CREATE TABLE foreign_one (x)"},
       {u"Current sync DB version: 0", u"Resetting Main Sync DB due to sync DB version change (0 -> 4)"},
       {}},
      {"2 without the flag",
       2,
       {kSyncInfoSqlWithoutFlag, "INSERT INTO sync_info_table VALUES ('a', 0, 1, 0, 'C:\\x', '\\', 1, '', '')"},
       {u"Current sync DB version: 2"},
       {"a|0"}},
      {"2 with the flag",
       2,
       {kSyncInfoSqlWithoutFlag, "ALTER TABLE sync_info_table ADD COLUMN base_folder_deleted INTEGER NOT NULL DEFAULT 0",
        "INSERT INTO sync_info_table VALUES ('a', 0, 1, 0, 'C:\\x', '\\', 1, '', '', 0)"},
       {u"Current sync DB version: 2",
        u"base_folder_deleted column already exists - skipping ALTER TABLE (old_version=2)"},
       {"a|0"}},
      {"3",
       3,
       {kSyncInfoSqlWithoutFlag, "ALTER TABLE sync_info_table ADD COLUMN base_folder_deleted INTEGER NOT NULL DEFAULT 0",
        "INSERT INTO sync_info_table VALUES ('a', 0, 1, 0, 'C:\\x', '\\', 1, '', '', 0)"},
       {u"Current sync DB version: 3"},
       {"a|0"}},
      {"4", 4, {}, {u"Current sync DB version: 4"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    {
      RawDatabase raw(folder.Native("folder_sync.db"));
      for (const std::string& sql : c.setup) raw.Exec(sql);
      raw.Exec("PRAGMA user_version = " + std::to_string(c.version));
    }
    LogCapture log;
    FolderSyncDatabaseMediator mediator(folder.Win("folder_sync.db"));
    EXPECT_EQ(log.Messages(u"Sync"), c.log);
    RawDatabase raw(folder.Native("folder_sync.db"));
    EXPECT_EQ(raw.Scalar("PRAGMA user_version"), "4");
    EXPECT_EQ(raw.Rows("SELECT id, base_folder_deleted FROM sync_info_table"), c.rows);
    // After a reset the unrelated table foreign_one is gone too, so the whole file is emptied and
    // not just the known table.
    EXPECT_EQ(raw.Rows("SELECT name FROM sqlite_master WHERE type = 'table'"),
              (std::vector<std::string>{"sync_info_table"}));
  }
}

// Runs all 28 pairs of main and account generation. The branches below spell out the expected
// result: for main 4, account 3 keeps its rows and becomes 4, while account 5 is reset to 4 with a
// log line.
TEST(SyncDatabaseMediator, AccountFileGenerationsAgainstTheMainGeneration) {
  for (int main : {1, 2, 3, 4}) {
    for (int account : {-1, 0, 1, 2, 3, 4, 5}) {
      SCOPED_TRACE("main " + std::to_string(main) + ", account " + std::to_string(account));
      TempFolder folder;
      FolderSyncDatabaseMediator mediator(folder.Win("folder_sync.db"));
      // The generation is changed after the constructor, which would otherwise have raised it to
      // 4. CreateSyncTables must therefore go by the number in the file.
      RawDatabase(folder.Native("folder_sync.db")).Exec("PRAGMA user_version = " + std::to_string(main));
      const std::string file = folder.Native("acc/sync_info.db");
      MakeAccountFile(file, account, {"'C:\\Data', 0, 'p', 'c', 0, 1"}, true);

      LogCapture log;
      mediator.CreateSyncTables("acc", folder.Win("acc/sync_info.db"));
      const std::u16string winFile = folder.Win("acc/sync_info.db").native();

      std::vector<std::u16string> expectedLog;
      bool kept = true;
      int generation = account;
      if (main == 2) {
        // With main at 2 the rows go without a log line, and the account file keeps its own
        // generation number.
        kept = false;  // no pairs in the main file
      } else if (account == main) {
      } else if (main == 3) {
        // With main at 3 any other account file just takes the number 3 and keeps its rows.
        generation = 3;
      } else if (main == 4 && (account == 0 || account == 2 || account == 3)) {
        // These generations keep their rows and are marked 4. With no pair in the main file there
        // is nothing to rewrite, so nothing is logged.
        generation = 4;
      } else if (main == 4) {
        kept = false;
        generation = 4;
        expectedLog.push_back(u"Resetting acc Sync DB due to sync DB version change (" +
                              Platform::Utf8ToUtf16(std::to_string(account)) + u" -> 4): " + winFile);
      } else {
        // Left here is main 1 with a different account generation: the file is reset to 1, with
        // the Korean form of the message.
        kept = false;
        generation = main;
        expectedLog.push_back(u"동기화 DB 버전 변경(" + Platform::Utf8ToUtf16(std::to_string(account)) + u" → " +
                              Platform::Utf8ToUtf16(std::to_string(main)) + u")으로 인한 acc Sync DB 초기화: " +
                              winFile);
      }
      EXPECT_EQ(log.Messages(u"Sync"), expectedLog);
      EXPECT_EQ(Generation(file), std::to_string(generation));
      RawDatabase raw(file);
      EXPECT_EQ(raw.Scalar("SELECT COUNT(*) FROM sync_table"), kept ? "1" : "0");
      EXPECT_EQ(raw.Scalar("SELECT COUNT(*) FROM fail_table"), kept ? "1" : "0");
      EXPECT_EQ(raw.Scalar("SELECT COUNT(*) FROM sqlite_master WHERE name = 'parent_path_index'"), "1");
      EXPECT_TRUE(mediator.IsRegistered("acc"));
    }
  }
}

// The new file has no sync_table yet, and the pair makes the rewrite read from it, so the SELECT
// fails with SQLite error 1. The mediator then falls back to a reset, which creates both tables
// and sets generation 4.
TEST(SyncDatabaseMediator, ANewAccountFileOfAnAccountWithAPairResetsAfterTheFailedRewrite) {
  TempFolder folder;
  FolderSyncDatabaseMediator mediator(folder.Win("folder_sync.db"));
  AddPairRow(mediator, u"C:\\Data", ExplorerLanguage::English);
  LogCapture log;
  mediator.CreateSyncTables("acc", folder.Win("acc/sync_info.db"));
  const auto messages = log.Messages(u"Sync");
  ASSERT_EQ(messages.size(), 1u);
  // The message holds the full query text, so only its start and end are compared.
  EXPECT_THAT(U8(messages[0]), StartsWith("v4 migration failed (SQLite Error 1: SQL logic error\nQuery String: SELECT "));
  EXPECT_THAT(U8(messages[0]), EndsWith(") - resetting acc Sync DB (0 -> 4): " + U8(folder.Win("acc/sync_info.db").native())));
  EXPECT_EQ(Generation(folder.Native("acc/sync_info.db")), "4");
  EXPECT_EQ(RawDatabase(folder.Native("acc/sync_info.db")).Scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"),
            "2");
}

// A row with virtual folder 1 or 4 gets virtual folder 0, with the localized folder name put
// before its parent path. For Korean, parent "x" in folder 1 becomes "내 드라이브\x", and an empty
// parent becomes the name alone, without a backslash at the end.
TEST(SyncDatabaseMediator, TheRewriteMovesRowsOfLocalizedFoldersUnderTheBase) {
  TempFolder folder;
  FolderSyncDatabaseMediator mediator(folder.Win("folder_sync.db"));
  for (const char16_t* base : {u"C:\\Data", u"C:\\"}) AddPairRow(mediator, base, ExplorerLanguage::Korean);
  const std::string file = folder.Native("acc/sync_info.db");
  // Three of the five rows are stale. The one with virtual folder 0 already has the new form, and
  // the one under the drive root "C:\" stays as it is although that base has a pair as well.
  MakeAccountFile(file, 3,
                  {"'C:\\Data', 1, '', 'top', 1, 0", "'C:\\Data', 1, 'x', 'f.txt', 0, 9", "'C:\\Data', 4, 'y', 'g', 0, 3",
                   "'C:\\Data', 0, 'plain', 'h', 0, 3", "'C:\\', 1, 'x', 'root', 0, 3"},
                  false);
  LogCapture log;
  mediator.CreateSyncTables("acc", folder.Win("acc/sync_info.db"));
  EXPECT_EQ(log.Messages(u"Sync"),
            (std::vector<std::u16string>{u"v4 migration: rewrote 3 stale virtual-folder row(s) under 'C:\\Data'"}));
  RawDatabase raw(file);
  // The creation time is read back to show that it is carried over unchanged.
  EXPECT_EQ(raw.Rows("SELECT local_base_path, virtual_folder, local_parent_relative_path, path_component, file_size, "
                     "creation_time FROM sync_table ORDER BY 1, 2, 3, 4"),
            (std::vector<std::string>{
                "C:\\|1|x|root|3|2022-06-18 04:26:40.1234567",
                "C:\\Data|0|plain|h|3|2022-06-18 04:26:40.1234567",
                "C:\\Data|0|공유\\공유받은\\y|g|3|2022-06-18 04:26:40.1234567",
                "C:\\Data|0|내 드라이브|top|0|2022-06-18 04:26:40.1234567",
                "C:\\Data|0|내 드라이브\\x|f.txt|9|2022-06-18 04:26:40.1234567",
            }));
  EXPECT_EQ(Generation(file), "4");
}

// The new row must be in place before the old one is deleted. With the reverse order, a refused
// insert would lose the record of the file.
TEST(SyncDatabaseMediator, AFailedInsertLeavesTheStaleRowInPlace) {
  TempFolder folder;
  FolderSyncDatabaseMediator mediator(folder.Win("folder_sync.db"));
  AddPairRow(mediator, u"C:\\Data", ExplorerLanguage::English);
  const std::string file = folder.Native("acc/sync_info.db");
  MakeAccountFile(file, 2, {"'C:\\Data', 1, 'x', 'f', 0, 9"}, false);
  // Rows of the new form are refused, as a full disk or a damaged file would.
  RawDatabase(file).Exec("CREATE TRIGGER refuse BEFORE INSERT ON sync_table WHEN NEW.virtual_folder = 0 BEGIN SELECT "
                         "RAISE(ABORT, 'refused'); END");
  LogCapture log;
  mediator.CreateSyncTables("acc", folder.Win("acc/sync_info.db"));
  // 19 is SQLite's constraint error, which RAISE(ABORT) gives. No line about rewritten rows
  // follows, since none was.
  EXPECT_EQ(log.Messages(u"Sync"),
            (std::vector<std::u16string>{u"v4 migration: failed to insert fixed row (C:\\Data, parent='My Drive\\x', "
                                         u"comp='f'): 19"}));
  EXPECT_EQ(RawDatabase(file).Rows("SELECT virtual_folder, local_parent_relative_path, path_component FROM sync_table"),
            (std::vector<std::string>{"1|x|f"}));
}

TEST(SyncDatabaseMediator, RegistersOnceAndLooksUpStrictly) {
  TempFolder folder;
  FolderSyncDatabaseMediator mediator(folder.Win("folder_sync.db"));
  EXPECT_THROW(mediator.GetAccountConnections("acc"), std::out_of_range);
  mediator.CreateSyncTables("acc", folder.Win("acc/sync_info.db"));
  auto connections = mediator.GetAccountConnections("acc");
  // A second registration opens nothing: a path that cannot be opened is not touched.
  std::ofstream(folder.Native("file")) << "x";
  // "file" is a plain file, so a database below it cannot be opened. The call passes because "acc"
  // is already registered and the path is not looked at.
  EXPECT_NO_THROW(mediator.CreateSyncTables("acc", folder.Win("file/x.db")));
  EXPECT_EQ(mediator.GetAccountConnections("acc"), connections);
  EXPECT_EQ(connections->first.Path(), folder.Win("acc/sync_info.db"));
  // The same path for a new account does throw, and the account must not stay registered with
  // half-opened connections.
  EXPECT_THROW(mediator.CreateSyncTables("other", folder.Win("file/x.db")), std::runtime_error);
  EXPECT_FALSE(mediator.IsRegistered("other"));
  mediator.ReleaseAccount("acc");
  EXPECT_FALSE(mediator.IsRegistered("acc"));
  // The connections are held by shared ownership: releasing the account drops the mediator's
  // share, and a running user can finish with its own.
  EXPECT_NE(connections->first.Get(), nullptr);  // a holder keeps its connections
}

TEST(SyncDatabaseMediator, AddWritesThePairAndItsRootRow) {
  TempFolder folder;
  // The folder has to exist on disk because the root row takes its write time from it.
  std::filesystem::create_directories(folder.Native("Local"));
  FolderSyncDatabaseMediator mediator(folder.Win("folder_sync.db"));
  // The pair goes into the main file first and the account's connections are looked up after that.
  // For an unregistered account the call therefore throws but leaves the pair behind.
  EXPECT_THROW(mediator.Add("acc", SyncType::Beta, true, ExplorerLanguage::English, folder.Win("Local"), u"\\",
                            VirtualFolder::Personal, u"Docs", OrbCommon::FileTimeFromTicks(5)),
               std::out_of_range);
  EXPECT_TRUE(mediator.GetSyncInfoByPath("acc", folder.Win("Local")));  // written before the lookup
  mediator.CreateSyncTables("acc", folder.Win("acc/sync_info.db"));
  // Adding the same account and local path again updates the row. The switch changes, while the
  // postfix "Docs" and the time 5 from the first call stay.
  mediator.Add("acc", SyncType::Beta, false, ExplorerLanguage::Korean, folder.Win("Local"), u"\\other",
               VirtualFolder::Share, u"", OrbCommon::FileTimeFromTicks(9));
  const auto pair = mediator.GetSyncInfoByPath("acc", folder.Win("Local"));
  ASSERT_TRUE(pair);
  EXPECT_FALSE(pair->syncOnOff);
  EXPECT_EQ(pair->serverBasePostfixPath.native(), u"Docs");
  EXPECT_EQ(OrbCommon::TicksOf(pair->lastSyncTime), 5);

  auto connections = mediator.GetAccountConnections("acc");
  // The lambda ends the cursor's life when it returns. An open read would hold a shared lock on
  // the file and could block the other connection's write below.
  const SyncTableRow root = [&] {
    auto cursor = SelectSyncTableRow(connections->first, folder.Win("Local"), VirtualFolder::Nothing, u"", u"");
    // 100 is SQLite's code for a row being ready.
    EXPECT_EQ(cursor.Code(), 100);
    return ReadSyncTableRow(cursor);
  }();  // the finished read leaves the file to the other connection
  EXPECT_TRUE(root.isDirectory);
  const auto written = std::filesystem::last_write_time(folder.Native("Local"));
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::file_clock::to_sys(written).time_since_epoch());
  // 11644473600 is the number of seconds from 1601 to the Unix epoch. Whole seconds are compared,
  // so finer differences between the clocks do not matter.
  EXPECT_EQ(OrbCommon::TicksOf(root.lastWriteTime) / 10000000 - 11644473600, seconds.count());

  FailTable::InsertOrReplace(connections->second, FailTableRow{SyncType::Beta, folder.Win("Local"), u"\\",
                                                               VirtualFolder::Share, u"", VirtualFolder::Nothing,
                                                               u"f", SyncResult::Fail, std::nullopt});
  // Removes the account's pair and its rows in both tables. The tables and the registration stay,
  // so the account can be used again without CreateSyncTables.
  mediator.DeleteAccountRows("acc");
  EXPECT_FALSE(mediator.GetSyncInfoByPath("acc", folder.Win("Local")));
  RawDatabase raw(folder.Native("acc/sync_info.db"));
  EXPECT_EQ(raw.Scalar("SELECT COUNT(*) FROM sync_table"), "0");
  EXPECT_EQ(raw.Scalar("SELECT COUNT(*) FROM fail_table"), "0");
  EXPECT_TRUE(mediator.IsRegistered("acc"));
}

// Four readers look up a steady account while the main thread registers and releases others. It
// shows that the registry can be read during changes and that a reader's connections outlive a
// release.
TEST(SyncDatabaseMediator, LookupsGoOnWhileOtherAccountsComeAndGo) {
  TempFolder folder;
  FolderSyncDatabaseMediator mediator(folder.Win("folder_sync.db"));
  mediator.CreateSyncTables("steady", folder.Win("steady/sync_info.db"));
  std::atomic<bool> done{false};
  std::atomic<int> lookups{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!done.load()) {
        auto connections = mediator.GetAccountConnections("steady");
        // 101 is SQLite's code for a finished query: the table is empty, so the first step already
        // ends it.
        EXPECT_EQ(SelectSyncTableRowsOfFolder(connections->first, u"C:\\x", VirtualFolder::Nothing).Code(), 101);
        // The account can be released between this test and the lookup, so out_of_range is an
        // accepted outcome here. For "steady" it would fail the test.
        if (mediator.IsRegistered("moving")) {
          try {
            (void)mediator.GetAccountConnections("moving")->first.Get();
          } catch (const std::out_of_range&) {  // released in between
          }
        }
        ++lookups;
      }
    });
  }
  for (int round = 0; round < 20; ++round) {
    mediator.CreateSyncTables("moving", folder.Win("moving/sync_info.db"));
    // These accounts are not released, so the registry grows each round while "moving" comes and
    // goes.
    mediator.CreateSyncTables("n" + std::to_string(round), folder.Win("n" + std::to_string(round) + "/sync_info.db"));
    mediator.ReleaseAccount("moving");
  }
  done = true;
  // The threads use the mediator and the flags by reference, so they must end before those go out
  // of scope.
  for (std::thread& t : readers) t.join();
  // Without this the test could pass with readers that never finished a lookup.
  EXPECT_GT(lookups.load(), 0);
  EXPECT_TRUE(mediator.IsRegistered("n19"));
}
