/*
 * Runs the sync_table functions on a real SQLite file: the tests insert rows, delete, rename or
 * select by path, and compare the keys left over. The fixture opens the file twice, once for the
 * tested functions and once raw, so the comparison shows what reached the database. An item's path
 * is its parent path joined with its component, so a subtree is the item's row plus the rows whose
 * parent is that path or continues it after a backslash. Results are SQLite codes: 101 is done,
 * 100 a row, 19 a constraint failure.
 */
#include "NuExplorer/Sync/SyncTable.h"

#include <gtest/gtest.h>

#include "OrbDatabase/tests/support/SqliteTestFiles.h"
#include "SyncTestSupport.h"

using OrbCommon::FileTimeFromTicks;

namespace {

constexpr VirtualFolder kNothing = VirtualFolder::Nothing;
constexpr VirtualFolder kPersonal = VirtualFolder::Personal;

class SyncTableRows : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(SyncTable::Create(db), 101); }

  // The three times are consecutive ticks, so swapped time columns show up when a row is read
  // back. An ASSERT here leaves just this helper; the calling test runs on.
  void Insert(const char16_t* base, VirtualFolder vf, const char16_t* parent, const char16_t* component,
              std::int64_t ticks = 1) {
    ASSERT_EQ(InsertSyncTableRow(db, base, vf, parent, component, true, 7, FileTimeFromTicks(ticks),
                                 FileTimeFromTicks(ticks + 1), FileTimeFromTicks(ticks + 2)),
              101);
  }
  // "base|vf|parent|component" of every row, in key order.
  std::vector<std::string> Keys() {
    return raw.Rows("SELECT local_base_path, virtual_folder, local_parent_relative_path, path_component FROM "
                    "sync_table ORDER BY 1, 2, 3, 4");
  }

  // Order matters: the folder must exist before the handles open the file in it, and both are
  // destroyed before it.
  TempFolder folder;
  OrbDatabase::SQLite3Manager db{folder.Win("sync_info.db")};
  RawDatabase raw{folder.Native("sync_info.db")};
};

}  // namespace

// Four of the eight rows go: the item a and the rows with parent a, a\b and a\b\c. Parent ab
// merely begins with the same letter.
TEST_F(SyncTableRows, DeleteRemovesTheSubtreeOnly) {
  for (const char16_t* parent : {u"", u"a", u"a\\b", u"a\\b\\c", u"ab"}) Insert(u"B", kPersonal, parent, u"x");
  Insert(u"B", kPersonal, u"", u"a");
  Insert(u"B", kNothing, u"a", u"x");
  Insert(u"C", kPersonal, u"a", u"x");
  EXPECT_EQ(SyncTable::Delete(db, u"B", kPersonal, u"", u"A"), 101);  // ASCII case ignored
  EXPECT_EQ(Keys(), (std::vector<std::string>{"B|0|a|x", "B|1||x", "B|1|ab|x", "C|1|a|x"}));
}

// Used as raw LIKE patterns, the names would reach too far: 50%\% matches the parent 500\x, and
// a_b matches axb and a|b.
TEST_F(SyncTableRows, WildcardCharactersInNamesAreLiteral) {
  Insert(u"B", kNothing, u"", u"50%");
  Insert(u"B", kNothing, u"50%", u"in");
  Insert(u"B", kNothing, u"50% off", u"other");
  Insert(u"B", kNothing, u"500\\x", u"other");
  Insert(u"B", kNothing, u"", u"a_b");
  Insert(u"B", kNothing, u"a_b", u"in");
  Insert(u"B", kNothing, u"axb", u"other");
  Insert(u"B", kNothing, u"a|b", u"other");
  EXPECT_EQ(SyncTable::Delete(db, u"B", kNothing, u"", u"50%"), 101);
  EXPECT_EQ(SyncTable::Delete(db, u"B", kNothing, u"", u"a_b"), 101);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"B|0|50% off|other", "B|0|500\\x|other", "B|0|axb|other",
                                              "B|0|a|b|other"}));
}

// The rows z and z\old must go, or the moved a would collide with the existing key of z. Parent
// a\b becomes z\b.
TEST_F(SyncTableRows, RenameMovesTheSubtreeAndClearsTheDestination) {
  Insert(u"B", kNothing, u"", u"a");
  Insert(u"B", kNothing, u"a", u"b");
  Insert(u"B", kNothing, u"a\\b", u"c");
  Insert(u"B", kNothing, u"", u"z");
  Insert(u"B", kNothing, u"z", u"old");
  Insert(u"B", kNothing, u"ab", u"keep");
  EXPECT_EQ(SyncTable::Rename(db, {u"B", kNothing, u"", u"a"}, {u"B", kNothing, u"", u"z"}), 101);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"B|0||z", "B|0|ab|keep", "B|0|z|b", "B|0|z\\b|c"}));
}

TEST_F(SyncTableRows, RenameAcrossFoldersAndBases) {
  Insert(u"B", kNothing, u"p", u"a");
  Insert(u"B", kNothing, u"p\\a", u"f");
  EXPECT_EQ(SyncTable::Rename(db, {u"B", kNothing, u"p", u"a"}, {u"C", kPersonal, u"q\\r", u"n"}), 101);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"C|1|q\\r|n", "C|1|q\\r\\n|f"}));
}

// Both names are the same key when ASCII case is ignored, so clearing the destination would delete
// the very rows to be moved.
TEST_F(SyncTableRows, ACaseOnlyRenameKeepsEveryRow) {
  Insert(u"B", kNothing, u"", u"Docs");
  Insert(u"B", kNothing, u"Docs", u"x");
  Insert(u"B", kNothing, u"Docs\\sub", u"y");
  EXPECT_EQ(SyncTable::Rename(db, {u"B", kNothing, u"", u"Docs"}, {u"B", kNothing, u"", u"docs"}), 101);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"B|0||docs", "B|0|docs|x", "B|0|docs\\sub|y"}));
}

// The prefix 😀é is two characters to SQLite but three UTF-16 units. Cutting by units would lose
// the backslash and turn 😀é\ü into 新ü.
TEST_F(SyncTableRows, RenameKeepsNonBmpNamesAndDoesNotFoldOtherLetters) {
  Insert(u"B", kNothing, u"", u"😀é");
  Insert(u"B", kNothing, u"😀é", u"x");
  Insert(u"B", kNothing, u"😀é\\ü", u"y");
  Insert(u"B", kNothing, u"", u"Ä");
  Insert(u"B", kNothing, u"Ä", u"kept");
  EXPECT_EQ(SyncTable::Rename(db, {u"B", kNothing, u"", u"😀é"}, {u"B", kNothing, u"", u"新"}), 101);
  // "ä" is another name than "Ä": its subtree is a destination of its own.
  EXPECT_EQ(SyncTable::Rename(db, {u"B", kNothing, u"", u"x"}, {u"B", kNothing, u"", u"ä"}), 101);
  // No top-level row is named x, so the second rename moves nothing and still returns 101.
  EXPECT_EQ(Keys(), (std::vector<std::string>{"B|0||Ä", "B|0||新", "B|0|Ä|kept", "B|0|新|x", "B|0|新\\ü|y"}));
}

TEST_F(SyncTableRows, InsertReplacesAKeyThatDiffersOnlyInAsciiCase) {
  Insert(u"C:\\Sync", kNothing, u"Dir", u"File.txt", 10);
  Insert(u"c:\\sync", kNothing, u"dir", u"file.TXT", 20);
  Insert(u"C:\\Sync", kNothing, u"Dir", u"Ä.txt", 30);
  Insert(u"C:\\Sync", kNothing, u"Dir", u"ä.txt", 40);
  EXPECT_EQ(raw.Scalar("SELECT COUNT(*) FROM sync_table"), "3");
  // A third spelling finds the one row, with the values of the second insert: creation 20, last
  // access 20 + 2 = 22.
  auto cursor = SelectSyncTableRow(db, u"C:\\SYNC", kNothing, u"DIR", u"FILE.txt");
  ASSERT_EQ(cursor.Code(), 100);
  const SyncTableRow row = ReadSyncTableRow(cursor);
  EXPECT_EQ(row.pathComponent.native(), u"file.TXT");
  EXPECT_EQ(OrbCommon::TicksOf(row.creationTime), 20);
  EXPECT_EQ(OrbCommon::TicksOf(row.lastAccessTime), 22);
  EXPECT_TRUE(row.isDirectory);
  EXPECT_EQ(row.fileSize, 7u);
  cursor.Next();
  EXPECT_EQ(cursor.Code(), 101);
}

TEST_F(SyncTableRows, Selects) {
  Insert(u"B", kNothing, u"", u"top");
  Insert(u"B", kNothing, u"d", u"x");
  Insert(u"B", kPersonal, u"d", u"y");
  Insert(u"B", kPersonal, u"d\\e", u"z");
  Insert(u"C", kPersonal, u"d", u"w");
  auto names = [](auto cursor) {
    std::vector<std::u16string> out;
    for (; cursor.HasRow(); cursor.Next()) out.push_back(ReadSyncTableRow(cursor).pathComponent.native());
    std::sort(out.begin(), out.end());
    return out;
  };
  // The first select takes every depth of one virtual folder, the second direct children only, so
  // z under d\e is missing, and the third spans virtual folders.
  EXPECT_EQ(names(SelectSyncTableRowsOfFolder(db, u"B", kPersonal)), (std::vector<std::u16string>{u"y", u"z"}));
  EXPECT_EQ(names(SelectSyncTableChildren(db, u"B", kPersonal, u"d")), (std::vector<std::u16string>{u"y"}));
  EXPECT_EQ(names(SelectSyncTableRowsOfParent(db, u"B", u"d")), (std::vector<std::u16string>{u"x", u"y"}));
  EXPECT_EQ(SelectSyncTableRowsOfFolder(db, u"none", kNothing).Code(), 101);
  EXPECT_EQ(DeleteSyncTableRows(db, u"b"), 101);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"C|1|d|w"}));
  EXPECT_EQ(SyncTable::DeleteAll(db), 101);
  EXPECT_TRUE(Keys().empty());
  EXPECT_EQ(SyncTable::Drop(db), 101);
  EXPECT_EQ(raw.Scalar("SELECT COUNT(*) FROM sqlite_master"), "0");
}

TEST_F(SyncTableRows, ARenameOntoAnOccupiedKeyThatStepOneSparedFails) {
  // Case-only renames skip the destination delete; an occupied key then
  // fails the move with the constraint code.
  raw.Exec("DROP INDEX parent_path_index");
  // Names must now be unique byte for byte in the whole table: Docs and docs can both be inserted,
  // but renaming the first to docs meets the row under x.
  raw.Exec("CREATE UNIQUE INDEX exact_names ON sync_table (path_component COLLATE BINARY)");
  Insert(u"B", kNothing, u"", u"Docs");
  Insert(u"B", kNothing, u"x", u"docs");
  LogCapture log;
  EXPECT_EQ(SyncTable::Rename(db, {u"B", kNothing, u"", u"Docs"}, {u"B", kNothing, u"", u"docs"}), 19);
  EXPECT_TRUE(log.Has(3, u"Sync", u"Failed to rename in the synchronization table. Error: constraint failed(19)"));
}
