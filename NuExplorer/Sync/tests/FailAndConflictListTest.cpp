/*
 * Checks two in-memory lists kept per account: failed sync items, with their save and load through
 * a database mediator, and conflicts. Record builds a failure and PairOf cuts out the part that
 * names its folder pair; the tests then set lookups by full path, which ignore case, against
 * lookups by exact key. Save and Load need the account's tables opened on the mediator first. A
 * saved list comes back hidden and without error code or message, so the shown count and the
 * pair's items are checked separately.
 */
#include <gtest/gtest.h>

#include "NuExplorer/Sync/ConflictList.h"
#include "NuExplorer/Sync/FolderSyncDatabaseMediator.h"
#include "NuExplorer/Sync/LocalSyncFolderManager.h"
#include "NuExplorer/Sync/SyncFailHandler.h"
#include "SyncFsFixture.h"

using OrbFileSystem::WinPath;

namespace {

constexpr auto kEnglish = ExplorerLanguage::Language::English;
const std::string kAccount = "acct";

// Records that share a base belong to one pair, since the account and the server side are fixed
// here. The sync type and both virtual folders keep their defaults unless a test sets them.
SyncFailRecord Record(const WinPath& base, const WinPath& relative, SyncResult reason = SyncResult::UploadFail,
                      std::int64_t code = 4011) {
  SyncFailRecord r;
  r.accountId = kAccount;
  r.localBasePath = base;
  r.serverBasePrefixPath = u"\\My Drive";
  r.serverBasePostfixPath = u"Docs";
  r.relativePath = relative;
  r.failReason = reason;
  r.errorCode = code;
  r.errorMessage = u"too big";
  r.isDirectory = false;
  return r;
}

// Leaves out the relative path and localVirtualFolder, so any record of a pair, even one with an
// empty relative path, yields the key for the whole pair.
SyncFailPairKey PairOf(const SyncFailRecord& r) {
  return {r.accountId, r.syncType, r.localBasePath, r.serverBasePrefixPath, r.serverVirtualFolder,
          r.serverBasePostfixPath};
}

// Keeps the order GetPairItems returns, so comparisons with its result check the order too.
std::vector<std::u16string> Relatives(SyncFailHandler& handler, const SyncFailPairKey& pair) {
  std::vector<std::u16string> out;
  for (const SyncFailPathEntry& e : handler.GetPairItems(pair)) out.push_back(e.relativePath.native());
  return out;
}

}  // namespace

class FailListTest : public ::testing::Test {
 protected:
  const WinPath base = u"C:\\Users\\ann\\Sync";
  LocalSyncFolderManager listing{base, kEnglish};
  SyncFailHandler handler;
};

// The second Set replaces reason and code in place. The shown count must stay 1, so a replacement
// may not be counted as an addition.
TEST_F(FailListTest, SetTwiceKeepsOneItemWithTheSecondValues) {
  handler.Set(Record(base, u"a.txt", SyncResult::UploadFail, 1));
  handler.Set(Record(base, u"a.txt", SyncResult::MaxFileSize, 2));
  EXPECT_EQ(handler.GetPairItems(PairOf(Record(base, u"a.txt"))).size(), 1u);
  auto found = handler.Find(kAccount, listing, WinPath(u"C:\\Users\\ann\\Sync\\a.txt"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->failReason, SyncResult::MaxFileSize);
  EXPECT_EQ(found->errorCode, 2);
  EXPECT_TRUE(found->shown);
  EXPECT_EQ(handler.ShownCount(kAccount), 1);
}

// Find, Take and Remove match a full path in any case. Contains and Dismiss need the relative path
// exactly as stored, so dir\a.txt misses the item stored as Dir\A.txt.
TEST_F(FailListTest, PathMatchingIgnoresCaseButExactKeysDoNot) {
  handler.Set(Record(base, u"Dir\\A.txt"));
  const WinPath other = u"c:\\users\\ANN\\sync\\dir\\a.TXT";
  EXPECT_TRUE(handler.Find(kAccount, listing, other));
  SyncFailRecord exact = Record(base, u"dir\\a.txt");
  EXPECT_FALSE(handler.Contains(PairOf(exact), {VirtualFolder::Nothing, exact.relativePath}));
  EXPECT_FALSE(handler.Dismiss(exact));
  EXPECT_TRUE(handler.Contains(PairOf(exact), {VirtualFolder::Nothing, WinPath(u"Dir\\A.txt")}));
  EXPECT_FALSE(handler.Find("other account", listing, other));

  // Take hands out the item and removes it from the list and the count, so the Remove that follows
  // finds nothing and returns false.
  auto taken = handler.Take(kAccount, listing, other);
  ASSERT_TRUE(taken);
  EXPECT_FALSE(handler.Find(kAccount, listing, other));
  EXPECT_EQ(handler.ShownCount(kAccount), 0);
  EXPECT_FALSE(handler.Remove(kAccount, listing, other));
}

// A plain prefix test would also catch older\c.txt, which starts with "old". Matching must stop at
// a separator, while the case of the given OLD does not matter.
TEST_F(FailListTest, RenameMovesTheFolderAndItsSubtreeButNotANamesakeSibling) {
  for (const char16_t* p : {u"old", u"old\\a.txt", u"old\\deep\\b.txt", u"older\\c.txt", u"other.txt"})
    handler.Set(Record(base, p));
  handler.Rename(kAccount, listing, listing, WinPath(u"C:\\Users\\ann\\Sync\\OLD"),
                 WinPath(u"C:\\Users\\ann\\Sync\\new"));
  EXPECT_EQ(Relatives(handler, PairOf(Record(base, u""))),
            (std::vector<std::u16string>{u"new", u"new\\a.txt", u"new\\deep\\b.txt", u"older\\c.txt", u"other.txt"}));
  // Rename does not recount; the moved items keep their shown flags.
  EXPECT_EQ(handler.ShownCount(kAccount), 5);
}

TEST_F(FailListTest, DismissHidesFromTheShownListAndCountOnly) {
  handler.Set(Record(base, u"first"));
  handler.Set(Record(base, u"second"));
  const auto shown = handler.GetShownItems(kAccount, kEnglish);
  ASSERT_EQ(shown.size(), 2u);
  // Not a strict comparison, because two items set one right after the other may carry the same
  // time.
  EXPECT_GE(shown[0].recordedTime, shown[1].recordedTime);
  EXPECT_EQ(shown[0].displayPath.substr(0, base.native().size()), base.native());

  ASSERT_TRUE(handler.Dismiss(Record(base, u"first")));
  EXPECT_EQ(handler.ShownCount(kAccount), 1);
  const auto after = handler.GetShownItems(kAccount, kEnglish);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].relativePath.native(), u"second");
  EXPECT_EQ(after[0].displayPath, u"C:\\Users\\ann\\Sync\\second");
  // Dismiss clears the item from view but keeps it in the pair: Contains still finds it and the
  // pair still has two items, while the shown count fell to 1.
  EXPECT_TRUE(handler.Contains(PairOf(Record(base, u"")), {VirtualFolder::Nothing, WinPath(u"first")}));
  EXPECT_EQ(handler.GetPairItems(PairOf(Record(base, u""))).size(), 2u);

  // One shown and one dismissed item are left here; RemovePair must drop both and bring the count
  // from 1 to 0.
  handler.RemovePair(PairOf(Record(base, u"")));
  EXPECT_TRUE(handler.GetPairItems(PairOf(Record(base, u""))).empty());
  EXPECT_EQ(handler.ShownCount(kAccount), 0);
}

// Adds a mediator on a database file. SetUp leaves the account's own tables unopened, so a test
// that saves or loads calls Register first.
class FailListFileTest : public SyncFsTest {
 protected:
  void SetUp() override {
    SyncFsTest::SetUp();
    mediator = std::make_unique<FolderSyncDatabaseMediator>(Win("folder_sync.db"));
  }
  void Register() {
    // The account's database lies in a folder of its own, which is made before the tables are
    // created in it.
    MakeFolder("acct");
    mediator->CreateSyncTables(kAccount, Win("acct\\sync_info.db"));
  }
  std::unique_ptr<FolderSyncDatabaseMediator> mediator;
};

TEST_F(FailListFileTest, SaveThenLoadRestoresItemsHiddenWithoutMessages) {
  Register();
  const WinPath base = u"C:\\sync";
  SyncFailHandler handler;
  SyncFailRecord dir = Record(base, u"folder");
  dir.isDirectory = true;
  dir.localVirtualFolder = VirtualFolder::Shared;
  SyncFailRecord unknown = Record(base, u"x.bin", SyncResult::HttpError);
  // An unknown kind has to survive the round trip as empty, and not come back as false.
  unknown.isDirectory.reset();
  handler.Set(dir);
  handler.Set(unknown);
  handler.Set(Record(WinPath(u"C:\\other"), u"y"));
  ASSERT_TRUE(handler.Save(*mediator, kAccount));

  SyncFailHandler loaded;
  // Load replaces what the list held: this item must be missing from the names compared below.
  loaded.Set(Record(base, u"dropped by the load"));
  loaded.Load(*mediator, kAccount);
  EXPECT_EQ(loaded.ShownCount(kAccount), 0);
  EXPECT_TRUE(loaded.GetShownItems(kAccount, kEnglish).empty());
  // The order after a load is not the order of the Set calls: folder was set first but comes
  // second. The item y belongs to the base C:\other and so to another pair.
  EXPECT_EQ(Relatives(loaded, PairOf(Record(base, u""))), (std::vector<std::u16string>{u"x.bin", u"folder"}));
  LocalSyncFolderManager listing(base, kEnglish);
  auto item = loaded.Find(kAccount, listing, WinPath(u"C:\\sync\\x.bin"));
  ASSERT_TRUE(item);
  EXPECT_FALSE(item->isDirectory.has_value());
  EXPECT_EQ(item->failReason, SyncResult::HttpError);
  // Record gave code 4011 and a message; neither comes back from the table, so the loaded item has
  // code 0 and an empty text.
  EXPECT_EQ(item->errorCode, 0);
  EXPECT_TRUE(item->errorMessage.empty());
  EXPECT_FALSE(item->shown);
  EXPECT_TRUE(loaded.Contains(PairOf(dir), {VirtualFolder::Shared, WinPath(u"folder")}));
  // The front item is x.bin, which has Nothing, while folder came back with Shared. The local
  // virtual folder is thus stored per item and not per pair.
  EXPECT_EQ(loaded.GetPairItems(PairOf(dir)).front().localVirtualFolder, VirtualFolder::Nothing);

  // An empty list empties the table.
  ASSERT_TRUE(SyncFailHandler().Save(*mediator, kAccount));
  SyncFailHandler empty;
  empty.Load(*mediator, kAccount);
  EXPECT_TRUE(empty.GetPairItems(PairOf(dir)).empty());
}

// Register is not called here. Save reports the absent databases by returning false, whereas Load
// throws, so callers have to handle the two differently.
TEST_F(FailListFileTest, SaveWithoutOpenDatabasesFailsAndLoadThrows) {
  SyncFailHandler handler;
  handler.Set(Record(WinPath(u"C:\\sync"), u"a"));
  EXPECT_FALSE(handler.Save(*mediator, kAccount));
  EXPECT_THROW(handler.Load(*mediator, kAccount), std::out_of_range);
}

// The first and third entries differ only in the case of the original path. Both are kept, giving
// a count of 3, and Find returns the later one with copy (3).
TEST(ConflictList, ListIsNewestFirstAndFindTakesTheNewestInAnyCase) {
  ConflictList list;
  list.Add(kAccount, u"C:\\s\\a.txt", u"C:\\s\\a (1).txt", {}, u"C:\\s\\a (2).txt", {});
  list.Add(kAccount, u"C:\\s\\b.txt", u"C:\\s\\b (1).txt", {}, u"C:\\s\\b (2).txt", {});
  list.Add(kAccount, u"C:\\s\\A.txt", u"C:\\s\\a (3).txt", {}, u"C:\\s\\a (4).txt", {});
  const auto items = list.List(kAccount);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].firstCopy.native(), u"C:\\s\\a (3).txt");
  EXPECT_EQ(items[2].firstCopy.native(), u"C:\\s\\a (1).txt");
  auto found = list.Find(kAccount, u"c:\\S\\a.TXT");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->firstCopy.native(), u"C:\\s\\a (3).txt");
  EXPECT_FALSE(list.Find("nobody", u"C:\\s\\a.txt"));
  EXPECT_EQ(list.Count(kAccount), 3);
}

// Clear returns false when the account has nothing to clear. Equal entries are not merged on Add,
// so one Remove with all three paths matching in any case takes both twins and returns 2, leaving
// the entry whose first copy is C:\s\other.
TEST(ConflictList, RemoveNeedsAllThreePathsAndClearZeroesTheCount) {
  ConflictList list;
  EXPECT_FALSE(list.Clear(kAccount));
  EXPECT_EQ(list.Count(kAccount), 0);
  for (int i = 0; i < 2; ++i) list.Add(kAccount, u"C:\\s\\a", u"C:\\s\\a1", {}, u"C:\\s\\a2", {});
  list.Add(kAccount, u"C:\\s\\a", u"C:\\s\\other", {}, u"C:\\s\\a2", {});
  EXPECT_EQ(list.Remove(kAccount, u"C:\\s\\a", u"C:\\s\\wrong", u"C:\\s\\a2"), 0u);
  EXPECT_EQ(list.Count(kAccount), 3);
  EXPECT_EQ(list.Remove(kAccount, u"c:\\S\\A", u"C:\\S\\A1", u"c:\\s\\a2"), 2u);
  EXPECT_EQ(list.Count(kAccount), 1);
  EXPECT_EQ(list.Remove("nobody", u"C:\\s\\a", u"C:\\s\\a1", u"C:\\s\\a2"), 0u);
  EXPECT_TRUE(list.Clear(kAccount));
  EXPECT_EQ(list.Count(kAccount), 0);
  EXPECT_TRUE(list.List(kAccount).empty());
}
