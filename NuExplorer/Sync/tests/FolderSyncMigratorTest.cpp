/*
 * Checks the move of folder-sync settings from an older SQLite database into the newer pair table
 * and the per-account file table. The parsing and path helpers are called directly. The other
 * tests fill the old tables with raw SQL, call Run(), and read both results back with raw SQL
 * through Pairs() and SyncRows(). Time zone and config home are process-wide environment
 * variables, so a test that changes the zone must put it back, and an expected time holds only for
 * the zone set when the migration runs.
 */
#include "NuExplorer/Sync/FolderSyncMigrator.h"

#include <stdlib.h>
#include <time.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "NuCommon/ProductRegistryKey.h"
#include "OrbCommon/Registry.h"
#include "OrbDatabase/tests/support/SqliteTestFiles.h"
#include "SyncTestSupport.h"

using OrbCommon::TicksOf;
using ::testing::HasSubstr;

namespace {

constexpr char kSettingsSql[] =
    "CREATE TABLE tb_sync_conf_info (syncType INTEGER, localpath TEXT, server_path TEXT, update_base_time TEXT, "
    "tb_file_info TEXT, syncno INTEGER)";
constexpr char kFilesSql[] = "(file_name TEXT, dir_flag INTEGER, file_size INTEGER, file_time TEXT)";

// 2022-06-18 04:26:40 as a FILETIME's "low:high" text.
constexpr std::int64_t kOldTicks = 133000000000000000;
// Both halves are printed as signed 32-bit numbers, so a low half of 2^31 or more comes out
// negative. For kOldTicks the halves are 2602598400 and 30966475, which gives
// "-1692368896:30966475".
std::string OldTime(std::int64_t ticks = kOldTicks) {
  return std::to_string(static_cast<std::int32_t>(ticks & 0xFFFFFFFF)) + ":" +
         std::to_string(static_cast<std::int32_t>(ticks >> 32));
}

class Migration : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", folder.Native("config").c_str(), 1);
    OrbCommon::RegWriteDword(HKEY_CURRENT_USER, kProductRegistryKey, u"lang_id", 1033, false);
    // Old times are read as local times, so under UTC the expected output shows the same clock
    // time as the input.
    SetZone("UTC");
    std::filesystem::create_directories(folder.Native("Local/Sync"));
    std::filesystem::create_directories(folder.Native("Local/Other"));
    old.Exec(kSettingsSql);
  }
  void TearDown() override { SetZone(nullptr); }

  static void SetZone(const char* zone) {
    // A null zone removes TZ. The C library has to be told to read the variable again, or the
    // earlier zone could stay in force.
    zone ? ::setenv("TZ", zone, 1) : ::unsetenv("TZ");
    ::tzset();
  }
  std::u16string Local(const std::string& relative = "Sync") const { return folder.Win("Local/" + relative).native(); }
  std::string LocalText(const std::string& relative = "Sync") const { return U8(Local(relative)); }
  // The two paths are quoted here, but time and table enter the statement as they are, so callers
  // pass NULL or text that brings its own single quotes.
  void AddSetting(int type, const std::string& local, const std::string& server, const std::string& time,
                  const std::string& table) {
    old.Exec("INSERT INTO tb_sync_conf_info VALUES (" + std::to_string(type) + ", '" + local + "', '" + server + "', " +
             time + ", " + table + ", 7)");
  }
  // Each row is a full SQL value list in the column order of kFilesSql. The name goes between
  // double quotes unescaped, so a quote inside it must already be doubled by the caller.
  void AddFileTable(const std::string& name, const std::vector<std::string>& rows) {
    old.Exec("CREATE TABLE \"" + name + "\" " + kFilesSql);
    for (const std::string& row : rows) old.Exec("INSERT INTO \"" + name + "\" VALUES (" + row + ")");
  }
  // An empty folder list takes every setting that can be converted; a filled one limits the run to
  // those local folders.
  void Run(std::vector<WinPath> folders = {}) {
    FolderSyncMigrator().Migrate("acc", folder.Win("migration/acc_old.db"), folder.Win("Accounts"), std::move(folders));
  }
  // A pair's root row has an empty path_component and is left out, so an empty result does not
  // mean an empty table. Sorting by parent and then name puts direct children ahead of the
  // contents of "sub".
  std::vector<std::string> SyncRows() {
    return RawDatabase(folder.Native("Accounts/acc/sync_info.db"))
        .Rows("SELECT virtual_folder, local_parent_relative_path, path_component, is_directory, file_size, "
              "last_write_time FROM sync_table WHERE path_component <> '' ORDER BY 2, 3");
  }
  std::vector<std::string> Pairs() {
    return RawDatabase(folder.Native("Accounts/folder_sync.db"))
        .Rows("SELECT local_base_path, sync_on_off, language, server_base_prefix_path, virtual_folder, "
              "server_base_postfix_path, last_sync_time FROM sync_info_table ORDER BY ROWID");
  }

  TempFolder folder;
  // The comma expression creates the directory before the database inside it is opened. Members
  // are built in declaration order, so folder must stay above old; old is then also destroyed
  // first.
  RawDatabase old{(std::filesystem::create_directories(folder.Native("migration")), folder.Native("migration/acc_old.db"))};
};

}  // namespace

TEST(OldFileTime, ReadsBothHalvesAsSigned32BitParts) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(TicksOf(*ParseOldFileTime(OldTime())), kOldTicks);
  // The low half must not carry its sign into the high half: -1 counts as 0xFFFFFFFF, so the high
  // half stays 3. Leading spaces are accepted, as are trailing characters after the digits in
  // "5x:1y".
  EXPECT_EQ(TicksOf(*ParseOldFileTime(" -1: 3")), (std::int64_t{3} << 32) | 0xFFFFFFFF);
  EXPECT_EQ(TicksOf(*ParseOldFileTime("0:0")), 0);
  EXPECT_EQ(TicksOf(*ParseOldFileTime("5x:1y")), (std::int64_t{1} << 32) | 5);
  // A missing colon gives an empty result, while a half without digits or outside the signed
  // 32-bit range throws. 2147483648 is one too large; -2147483648 is the lowest value and passes.
  EXPECT_FALSE(ParseOldFileTime("12345"));
  EXPECT_THROW(ParseOldFileTime("a:1"), std::invalid_argument);
  EXPECT_THROW(ParseOldFileTime("1:"), std::invalid_argument);
  EXPECT_THROW(ParseOldFileTime("2147483648:0"), std::out_of_range);
  EXPECT_TRUE(ParseOldFileTime("-2147483648:0"));
  ::setenv("TZ", "Asia/Seoul", 1);
  ::tzset();
  EXPECT_FALSE(ParseOldFileTime("0:0"));  // before 1601 in UTC
  ::unsetenv("TZ");
  ::tzset();
}

TEST(OldServerPaths, ConvertUnderTheLocalizedRoots) {
  FolderSyncMigrator migrator;
  struct Case {
    const char16_t* old;
    const char16_t* converted;
  } cases[] = {
      {u"\\. personal_folder", u"\\My Drive"},
      {u"\\. PERSONAL_FOLDER\\Sub", u"\\My Drive\\Sub"},
      {u"\\. personal_folder\\a\\", u"\\My Drive\\a"},
      {u"\\. personal_folder\\. shared_folder\\x\\y", u"\\Share\\Shared\\x\\y"},
      {u"\\. Personal_Folder\\. Shared_Folder", u"\\Share\\Shared"},
  };
  // The root names match in any case, the rest keeps its spelling, and a trailing backslash is
  // dropped. A shared folder directly below the personal one leaves My Drive and becomes
  // \Share\Shared.
  for (const Case& c : cases) {
    auto converted = migrator.ConvertServerBasePath(c.old);
    ASSERT_TRUE(converted) << U8(c.old);
    EXPECT_EQ(converted->native(), c.converted);
  }
  LogCapture log;
  // Forward slashes are refused, although the logged path shows backslashes. The root name must
  // also be a whole component, so an added X fails, and so does a path already in the new form.
  EXPECT_FALSE(migrator.ConvertServerBasePath(u"/. personal_folder/x"));
  EXPECT_TRUE(log.Has(2, u"Debug", u"Previous impossible path: \\. personal_folder\\x"));
  EXPECT_FALSE(migrator.ConvertServerBasePath(u"\\. personal_folderX\\y"));
  EXPECT_FALSE(migrator.ConvertServerBasePath(u"\\My Drive"));
}

// Only the first component counts, in any case and with a suffix such as " (2)". It is cut off and
// reported as the virtual folder; the same name deeper down leaves the path untouched.
TEST(OldRelativePaths, SharedFolderComponent) {
  auto [path, vf] = TakeSharedFolderComponent(u". Shared_Folder (2)\\a\\b.txt");
  EXPECT_EQ(path.native(), u"a\\b.txt");
  EXPECT_EQ(vf, VirtualFolder::ShareShared);
  auto [same, none] = TakeSharedFolderComponent(u"a\\. shared_folder\\b");
  EXPECT_EQ(same.native(), u"a\\. shared_folder\\b");
  EXPECT_EQ(none, VirtualFolder::Nothing);
}

TEST_F(Migration, SettingsAndTheirFilesAreTakenOver) {
  AddSetting(0, LocalText(), "\\. personal_folder\\Docs", "'" + OldTime() + "'", "'files_1'");
  AddSetting(0, LocalText("Other"), "\\. personal_folder\\. shared_folder\\Team", "NULL", "'files_2'");
  // Four of these eight rows can be taken. The folder "sub" is 10000000 ticks later than the
  // others, which is one second, so it ends in :41.
  AddFileTable("files_1", {"'" + LocalText() + "\\a.txt', 0, 10, '" + OldTime() + "'",
                           "'" + LocalText() + "\\sub', 1, 0, '" + OldTime(kOldTicks + 10000000) + "'",
                           "'" + LocalText() + "\\sub\\b.txt', 0, 20, '" + OldTime() + "'",
                           "'" + LocalText() + "\\. shared_folder\\c.txt', 0, 30, '" + OldTime() + "'",
                           "'" + LocalText() + "\\null.txt', NULL, 1, '" + OldTime() + "'",
                           "'" + LocalText() + "\\..', 1, 0, '" + OldTime() + "'",
                           "'" + LocalText() + "\\sub\\.\\x', 0, 0, '" + OldTime() + "'",
                           "'" + LocalText("Other") + "\\outside.txt', 0, 0, '" + OldTime() + "'"});
  AddFileTable("files_2", {});
  LogCapture log;
  Run();
  EXPECT_EQ(Pairs(), (std::vector<std::string>{
                         LocalText() + "|1|1|\\|1|Docs|2022-06-18 04:26:40.0000000",
                         LocalText("Other") + "|1|1|\\|4|Team|1601-01-01 00:00:00.0000000",
                     }));
  // The ". shared_folder" component of c.txt has moved out of the path into the virtual folder
  // column as 4, so the file appears directly under the pair.
  EXPECT_EQ(SyncRows(), (std::vector<std::string>{
                            "0||a.txt|0|10|2022-06-18 04:26:40.0000000",
                            "4||c.txt|0|30|2022-06-18 04:26:40.0000000",
                            "0||sub|1|0|2022-06-18 04:26:41.0000000",
                            "0|sub|b.txt|0|20|2022-06-18 04:26:40.0000000",
                        }));
  int warnings = 0;
  for (const LogRecord& r : log.Records()) warnings += r.level == 3 ? 1 : 0;
  // The NULL dir_flag, the "..", the "." inside sub\.\x and the file outside the setting's folder
  // each cost one row and one warning. The text speaks of a null value whatever the cause.
  EXPECT_EQ(warnings, 4);
  EXPECT_TRUE(log.Has(3, u"Sync", Local() + u"\\null.txt The path previously failed because there was a null value in the DB."));
  EXPECT_TRUE(log.Has(3, u"Sync", Local() + u"\\.. The path previously failed because there was a null value in the DB."));
  EXPECT_TRUE(log.Has(3, u"Sync", Local("Other") + u"\\outside.txt The path previously failed because there was a null value in the DB."));
}

// Table 't' is never created. These settings must be turned down before their file table is
// opened, because a missing table makes the run throw.
TEST_F(Migration, SettingsThatCannotBeTakenAreSkipped) {
  AddSetting(0, LocalText(), "\\", "NULL", "'t'");
  AddSetting(1, LocalText(), "\\. personal_folder\\x", "NULL", "'t'");
  AddSetting(0, LocalText(), "/. personal_folder/x", "NULL", "'t'");
  LogCapture log;
  Run();
  EXPECT_TRUE(Pairs().empty());
  // Three settings give four messages: ConvertServerBasePath logs the slashed path with
  // backslashes, then the caller logs the original text with its sync type. The Korean suffixes
  // read "1:1 folder sync" for type 0 and "unknown sync type" for type 1, whose path alone would
  // have converted.
  EXPECT_EQ(log.Messages(u"Debug"), (std::vector<std::u16string>{
                                        u"Previous impossible path: \\(1:1 방식 폴더 동기화)",
                                        u"Previous impossible path: \\. personal_folder\\x(알수 없는 동기화 방식)",
                                        u"Previous impossible path: \\. personal_folder\\x",
                                        u"Previous impossible path: /. personal_folder/x(1:1 방식 폴더 동기화)",
                                    }));
}

// A NULL field costs only its own row, but a time without a colon drops all file rows of the
// setting, including the valid a.txt. The pair itself stays.
TEST_F(Migration, AFileTimeWithoutColonEmptiesThatSettingsFiles) {
  AddSetting(0, LocalText(), "\\. personal_folder\\Docs", "NULL", "'files'");
  AddFileTable("files", {"'" + LocalText() + "\\a.txt', 0, 10, '" + OldTime() + "'",
                         "'" + LocalText() + "\\b.txt', 0, 10, 'garbage'"});
  Run();
  EXPECT_EQ(Pairs().size(), 1u);
  EXPECT_TRUE(SyncRows().empty());
  // The pair's root row is written all the same.
  EXPECT_EQ(RawDatabase(folder.Native("Accounts/acc/sync_info.db")).Scalar("SELECT COUNT(*) FROM sync_table"), "1");
}

TEST_F(Migration, TheListOfFoldersChoosesSettingsInAnyCase) {
  AddSetting(0, LocalText(), "\\. personal_folder\\A", "NULL", "'files'");
  AddSetting(0, LocalText("Other"), "\\. personal_folder\\B", "NULL", "'files'");
  AddFileTable("files", {});
  std::u16string upper = Local();
  for (char16_t& c : upper)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  Run({WinPath(upper)});
  const auto pairs = Pairs();
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_THAT(pairs[0], HasSubstr("|A|"));
}

TEST_F(Migration, AnExistingPairIsOnlySwitchedOn) {
  AddSetting(0, LocalText(), "\\. personal_folder\\New", "NULL", "'files'");
  AddFileTable("files", {});
  Run();
  // The second run finds the pair by its local folder and sets only sync_on_off back to 1. The
  // changed server path is not taken over, so "New" remains.
  RawDatabase(folder.Native("Accounts/folder_sync.db")).Exec("UPDATE sync_info_table SET sync_on_off = 0");
  old.Exec("UPDATE tb_sync_conf_info SET server_path = '\\. personal_folder\\Changed'");
  Run();
  EXPECT_EQ(Pairs(), (std::vector<std::string>{LocalText() + "|1|1|\\|1|New|1601-01-01 00:00:00.0000000"}));
}

// Seoul is nine hours ahead of UTC, so 04:26:40 on the 18th is stored as 19:26:40 on the 17th, for
// the file time and the pair's last sync time alike.
TEST_F(Migration, OldTimesAreLocalTimesOfTheCurrentZone) {
  SetZone("Asia/Seoul");
  AddSetting(0, LocalText(), "\\. personal_folder\\Docs", "'" + OldTime() + "'", "'files'");
  AddFileTable("files", {"'" + LocalText() + "\\a.txt', 0, 10, '" + OldTime() + "'"});
  Run();
  EXPECT_EQ(SyncRows(), (std::vector<std::string>{"0||a.txt|0|10|2022-06-17 19:26:40.0000000"}));
  EXPECT_THAT(Pairs()[0], HasSubstr("2022-06-17 19:26:40.0000000"));
}

TEST_F(Migration, ATableNameFromTheFileIsNeverSql) {
  AddSetting(0, LocalText(), "\\. personal_folder\\Docs", "NULL", "'x\"\"; DROP TABLE tb_sync_conf_info; --'");
  old.Exec("UPDATE tb_sync_conf_info SET tb_file_info = 'x\"; DROP TABLE tb_sync_conf_info; --'");
  // The stored text has to be looked up as one table name, quote included. No such table exists
  // yet, so the run throws and the settings table keeps its row.
  EXPECT_THROW(Run(), std::runtime_error);
  EXPECT_EQ(old.Scalar("SELECT COUNT(*) FROM tb_sync_conf_info"), "1");
  // A table of that very name is read as a table.
  AddFileTable("x\"\"; DROP TABLE tb_sync_conf_info; --", {"'" + LocalText() + "\\a.txt', 0, 1, '" + OldTime() + "'"});
  Run();
  EXPECT_EQ(SyncRows().size(), 1u);
  EXPECT_EQ(old.Scalar("SELECT COUNT(*) FROM tb_sync_conf_info"), "1");
}

TEST_F(Migration, MissingDatabasesTablesAndBadAccountIdsAreErrors) {
  FolderSyncMigrator migrator;
  EXPECT_THROW(migrator.Migrate("acc", folder.Win("migration/none.db"), folder.Win("Accounts"), {}), std::runtime_error);
  // SQLite creates a missing file by default when opening it, so the source must be opened in a
  // way that does not.
  EXPECT_FALSE(std::filesystem::exists(folder.Native("migration/none.db")));
  // The explicit length 3 keeps the NUL inside the last id; without it the string would end at "a"
  // and be a valid id.
  for (const std::string& id : {std::string(), std::string("."), std::string(".."), std::string("a\\b"),
                                std::string("a/b"), std::string("c:"), std::string("a\0b", 3)})
    EXPECT_THROW(migrator.Migrate(id, folder.Win("migration/acc_old.db"), folder.Win("Accounts"), {}),
                 std::invalid_argument);
  // None of the failed calls may leave an output directory, so the source and the id are checked
  // before anything is created.
  EXPECT_FALSE(std::filesystem::exists(folder.Native("Accounts")));
  old.Exec("DROP TABLE tb_sync_conf_info");
  EXPECT_THROW(Run(), std::runtime_error);
}
