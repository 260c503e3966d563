// The stored rows of one folder of a pair, read from a real sync_table.
#include "NuExplorer/Sync/SyncTableRows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "OrbDatabase/tests/support/SqliteTestFiles.h"
#include "SyncTestSupport.h"

namespace {

using VF = VirtualFolder;

// Works on real database files in a temporary folder: the mediator creates the account's tables,
// tests insert rows through its connection, and the generator reads them back.
class GenerateSyncTableRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mediator.CreateSyncTables("acct", folder.Win("acct\\sync_info.db"));
    db = mediator.GetAccountConnections("acct");
  }
  void Insert(VF vf, const char16_t* parent, const char16_t* component, const char16_t* base = u"C:\\Sync") {
    ASSERT_EQ(InsertSyncTableRow(db->first, base, vf, parent, component, false, 1, {}, {}, {}), 101);
  }
  // "vf|parent|component" of every row yielded, sorted.
  std::vector<std::string> Rows(VF vf, const char16_t* relative) {
    std::vector<std::string> out;
    auto rows = GenerateSyncTableRows(db, u"C:\\Sync", vf, relative);
    while (auto row = rows.Next())
      out.push_back(std::to_string(static_cast<int>(row->virtualFolder)) + "|" +
                    U8(row->localParentRelativePath.native()) + "|" + U8(row->pathComponent.native()));
    // Next gives nothing both at the end and after a failure, so the error has to be asked for
    // separately, or a broken query would pass as a folder with few rows.
    EXPECT_FALSE(rows.Error());
    // Sorting keeps the tests independent of the order in which the database returns the rows.
    std::sort(out.begin(), out.end());
    return out;
  }

  // The order of these members matters: the mediator's path comes from the folder, and destruction
  // runs backwards, so db and the mediator are released before the folder.
  TempFolder folder;
  FolderSyncDatabaseMediator mediator{folder.Win("folder_sync.db")};
  std::shared_ptr<AccountConnections> db;
};

TEST_F(GenerateSyncTableRowsTest, EachFolderYieldsItsChildren) {
  Insert(VF::Nothing, u"", u"");  // the pair's own row
  Insert(VF::Nothing, u"", u"a.txt");
  Insert(VF::Nothing, u"docs", u"b.txt");
  Insert(VF::Nothing, u"docs\\deep", u"c.txt");
  for (VF root : {VF::Personal, VF::Share, VF::Shared, VF::Collaborative, VF::MessageRoom}) Insert(root, u"", u"");
  Insert(VF::ShareShared, u"", u"");
  // A ShareShared row with a parent but no component is a root of its own and is listed inside
  // Share, unlike the Personal row below with the same shape.
  Insert(VF::ShareShared, u"Team", u"");
  Insert(VF::ShareShared, u"Team", u"t.txt");
  Insert(VF::Personal, u"", u"p.txt");
  Insert(VF::Personal, u"Sub", u"q.txt");
  Insert(VF::Personal, u"Sub", u"");  // no component: skipped
  // Belongs to another base path and must not turn up in any case.
  Insert(VF::Nothing, u"", u"elsewhere.txt", u"C:\\Other");

  struct Case {
    VF vf;
    const char16_t* relative;
    std::vector<std::string> rows;
  } cases[] = {
      // The top: ordinary items and the virtual roots, never a ShareShared root.
      {VF::Nothing, u"", {"0||a.txt", "1||", "2||", "3||", "5||", "6||"}},
      // Inside Share the ShareShared roots, whatever the path.
      {VF::Share, u"", {"4|Team|", "4||"}},
      {VF::Share, u"Team\\x", {"4|Team|", "4||"}},
      {VF::Personal, u"", {"1||p.txt"}},
      {VF::Personal, u"Sub", {"1|Sub|q.txt"}},
      // A parent differing in ASCII case only.
      {VF::Personal, u"sUB", {"1|Sub|q.txt"}},
      {VF::Nothing, u"DOCS", {"0|docs|b.txt"}},
      {VF::Nothing, u"docs\\DEEP", {"0|docs\\deep|c.txt"}},
      {VF::ShareShared, u"team", {"4|Team|t.txt"}},
      {VF::Shared, u"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.vf));
    SCOPED_TRACE(U8(c.relative));
    EXPECT_EQ(Rows(c.vf, c.relative), c.rows);
  }
}

TEST_F(GenerateSyncTableRowsTest, NothingRunsBeforeTheFirstRequestAndTheRowsComeWhole) {
  auto rows = GenerateSyncTableRows(db, u"C:\\Sync", VF::Nothing, u"docs");
  // Inserted after the generator was made but before its first Next. A query run at creation would
  // miss the row. The three times differ, so exchanged columns would show.
  ASSERT_EQ(InsertSyncTableRow(db->first, u"C:\\Sync", VF::Nothing, u"docs", u"late.txt", true, 42,
                               OrbCommon::FileTimeFromTicks(10), OrbCommon::FileTimeFromTicks(20),
                               OrbCommon::FileTimeFromTicks(30)),
            101);
  auto row = rows.Next();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->localBasePath.native(), u"C:\\Sync");
  EXPECT_TRUE(row->isDirectory);
  EXPECT_EQ(row->fileSize, 42u);
  EXPECT_EQ(row->creationTime, OrbCommon::FileTimeFromTicks(10));
  EXPECT_EQ(row->lastWriteTime, OrbCommon::FileTimeFromTicks(20));
  EXPECT_EQ(row->lastAccessTime, OrbCommon::FileTimeFromTicks(30));
  // The row comes once, and then the generator is at its end.
  EXPECT_FALSE(rows.Next());
}

}  // namespace
