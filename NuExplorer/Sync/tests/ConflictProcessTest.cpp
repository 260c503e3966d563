// Settling an item changed on both sides: equal contents, two copies on
// each side, taken names, folders, and a failing step undone.
#include <gtest/gtest.h>

#include "EngineFixture.h"
#include "NuExplorer/Sync/ConflictCopyPath.h"
#include "NuExplorer/Sync/LocalFileAttribute.h"
#include "NuExplorer/Sync/ServerFileAttribute.h"

namespace {

using OrbFileSystem::WinPath;
constexpr long kServerSeconds = 1700000000;

class ConflictProcessTest : public EngineTest {
 protected:
  // report.docx changed on both sides.
  void BothChanged(const std::string& local, const std::string& server) {
    // The local side is an hour older than the server's, far beyond the two seconds within which
    // times count as equal. The parameter server hides the fixture's member of that name, hence
    // this->.
    Write("A/report.docx", local);
    SetMtime("A/report.docx", kServerSeconds - 3600);
    this->server->AddFile(Server(u"report.docx"), server, kServerSeconds);
  }
  // Calls the conflict step directly, with both attributes read at the moment of the call; no
  // decision table comes before it. A test must therefore have prepared both sides first.
  bool Settle(const std::string& name = "report.docx") {
    const std::u16string wname = Platform::Utf8ToUtf16(name);
    const LocalFileAttribute local(Local(name));
    const ServerFileAttribute remote(Server(wname), server);
    return manager->ConflictProcess(*folder1, *folder2, *processor, local, remote, u"Scenario_9");
  }
  // Uses count, so that asking for an absent name does not add an item to the map.
  bool OnServer(const std::u16string& name) { return server->items.count(Server(name)) > 0; }
  std::string ServerContent(const std::u16string& name) { return server->items[Server(name)].content; }
};

TEST(ConflictCopyPath, NamesWithAndWithoutANumber) {
  // Without a number the prefix is joined to the name directly; with one, the number stands in
  // parentheses inside the prefix, as in Conflict_Server(2)_. The folder part stays as it is for
  // local and server paths alike.
  EXPECT_EQ(MakeConflictCopyPath(WinPath(u"C:\\Sync\\report.docx"), kConflictLocalPrefix).native(),
            u"C:\\Sync\\Conflict_Local_report.docx");
  EXPECT_EQ(MakeConflictCopyPath(WinPath(u"\\My Drive\\report.docx"), kConflictServerPrefix, 2).native(),
            u"\\My Drive\\Conflict_Server(2)_report.docx");
}

TEST_F(ConflictProcessTest, EqualContentsTakeTheServersTimeAndMakeNoCopies) {
  BothChanged("same bytes", "same bytes");
  EXPECT_TRUE(Settle());
  // The local file was an hour behind and now carries the server's time, so the next comparison
  // finds both sides alike.
  EXPECT_EQ(Mtime("A/report.docx"), kServerSeconds);
  EXPECT_TRUE(HasRow("report.docx"));
  EXPECT_EQ(states.get()->Last(Local("report.docx")), "Done");
  EXPECT_FALSE(Exists("A/Conflict_Local_report.docx"));
  EXPECT_EQ(manager->Conflicts().Count(account), 0);
}

TEST_F(ConflictProcessTest, DifferentContentsEndAsTwoCopiesOnBothSides) {
  BothChanged("local work", "server work!");
  EXPECT_TRUE(Settle());
  // The original name disappears from both sides only because both versions live on as copies;
  // each side ends up with both of them.
  EXPECT_FALSE(Exists("A/report.docx"));
  EXPECT_FALSE(OnServer(u"report.docx"));
  EXPECT_EQ(Read("A/Conflict_Local_report.docx"), "local work");
  EXPECT_EQ(Read("A/Conflict_Server_report.docx"), "server work!");
  EXPECT_EQ(Mtime("A/Conflict_Server_report.docx"), kServerSeconds);
  EXPECT_EQ(ServerContent(u"Conflict_Local_report.docx"), "local work");
  EXPECT_EQ(ServerContent(u"Conflict_Server_report.docx"), "server work!");
  EXPECT_TRUE(HasRow("Conflict_Local_report.docx"));
  EXPECT_TRUE(HasRow("Conflict_Server_report.docx"));
  EXPECT_FALSE(HasRow("report.docx"));
  EXPECT_EQ(manager->Conflicts().Count(account), 1);
  EXPECT_EQ(states.get()->Last(Local("report.docx")), "DoneConflictProcessing");
}

TEST_F(ConflictProcessTest, TakenNamesMoveToTheNextNumberOnBothSides) {
  BothChanged("local work", "server work!");
  // Both copies of a conflict share one number, and a name taken on either side rules out the
  // whole set. The plain set falls to this local file and set 1 to the server file on the next
  // line, so set 2 is the first one free.
  Write("A/Conflict_Local_report.docx", "an older copy");
  server->AddFile(Server(u"Conflict_Server(1)_report.docx"), "another");
  EXPECT_TRUE(Settle());
  EXPECT_EQ(Read("A/Conflict_Local_report.docx"), "an older copy") << "what stood there stays";
  EXPECT_EQ(ServerContent(u"Conflict_Server(1)_report.docx"), "another");
  EXPECT_EQ(Read("A/Conflict_Local(2)_report.docx"), "local work");
  EXPECT_EQ(ServerContent(u"Conflict_Server(2)_report.docx"), "server work!");

  // All 101 sets taken: nothing is settled.
  BothChanged("local again", "server again!");
  // The plain name and the numbers 1 to 100 make 101 sets. Taking the Conflict_Local name on the
  // server is enough to rule out each of them, although most of the Conflict_Server names are
  // free.
  server->AddFile(Server(u"Conflict_Local_report.docx"), "x");
  for (int n = 1; n <= 100; ++n)
    server->AddFile(Server(u"Conflict_Local(" + Platform::Utf8ToUtf16(std::to_string(n)) + u")_report.docx"), "x");
  EXPECT_FALSE(Settle());
  EXPECT_EQ(states.get()->Last(Local("report.docx")), "FailedConflictProcessing");
  EXPECT_EQ(FailReason("report.docx"), SyncResult::ConflictProcessFail);
  // Giving up leaves the original under its own name, so no work is lost and the item can be tried
  // again.
  EXPECT_EQ(Read("A/report.docx"), "local again");
}

TEST_F(ConflictProcessTest, AnUnreadableCandidateBlocksEverySetAndNothingIsReplaced) {
  BothChanged("local work", "server work!");
  server->AddFile(Server(u"Conflict_Server_report.docx"), "someone's file");
  // A candidate that cannot be read has to count as taken, not as free. The plain set is skipped
  // and set 1 is used on both sides; otherwise someone's file would be overwritten.
  server->unreadable.insert(Server(u"Conflict_Server_report.docx"));
  EXPECT_TRUE(Settle());
  server->unreadable.clear();
  EXPECT_EQ(ServerContent(u"Conflict_Server_report.docx"), "someone's file");
  EXPECT_EQ(ServerContent(u"Conflict_Server(1)_report.docx"), "server work!");
  EXPECT_EQ(Read("A/Conflict_Local(1)_report.docx"), "local work");
}

TEST_F(ConflictProcessTest, FoldersAreNeverCopiedAndAFolderAgainstAFileFails) {
  MakeFolder("A/f");
  SetMtime("A/f", kServerSeconds - 3600);
  server->AddFolder(Server(u"f"));
  // Dated an hour after the local folder, so the times differ as for a changed file. Folders are
  // still settled by a row alone, without copies.
  server->items[Server(u"f")].modified = kServerSeconds;
  EXPECT_TRUE(Settle("f"));
  EXPECT_TRUE(HasRow("f"));
  EXPECT_FALSE(Exists("A/Conflict_Local_f"));

  // A folder and a file of the same name cannot be merged, so the item fails with both sides left
  // in place.
  MakeFolder("A/g");
  server->AddFile(Server(u"g"), "a file");
  EXPECT_FALSE(Settle("g"));
  EXPECT_EQ(FailReason("g"), SyncResult::ConflictProcessFail);
  EXPECT_TRUE(Exists("A/g"));
  EXPECT_EQ(ServerContent(u"g"), "a file");
  // Counts over both halves of the test: neither the settled folder nor the failed pair was
  // renamed on the server.
  EXPECT_EQ(server->Count("MOVE"), 0);
}

TEST_F(ConflictProcessTest, AFailingUploadOfTheLocalCopyUndoesEverything) {
  BothChanged("local work", "server work!");
  // Makes uploads fail while the other operations go on working. Steps already taken have to be
  // reversed: the original is back on both sides, none of the four copies is left and no conflict
  // is recorded.
  server->failures["AsyncPUT"] = 1000;
  EXPECT_FALSE(Settle());
  EXPECT_EQ(Read("A/report.docx"), "local work");
  EXPECT_EQ(ServerContent(u"report.docx"), "server work!");
  EXPECT_FALSE(Exists("A/Conflict_Local_report.docx"));
  EXPECT_FALSE(Exists("A/Conflict_Server_report.docx"));
  EXPECT_FALSE(OnServer(u"Conflict_Server_report.docx"));
  EXPECT_FALSE(OnServer(u"Conflict_Local_report.docx"));
  EXPECT_EQ(FailReason("report.docx"), SyncResult::ConflictProcessFail);
  EXPECT_EQ(manager->Conflicts().Count(account), 0);
}

}  // namespace
