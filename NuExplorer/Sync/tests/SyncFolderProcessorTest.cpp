/*
 * Runs the processor that carries out single sync steps against real files in a test folder, for
 * the local side (Folder1), and a fake server, for the other side (Folder2). Each step returns
 * whether it worked and leaves the cause in the thread's last error, which the tests read next.
 * The fake server logs its calls and can be told to fail one kind of them, so tests also check
 * what was not sent. Local changes must leave entries in the owner's self-change registry, by
 * which the watcher's own events are hidden.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "FakeServerManager.h"
#include "Platform/Win32/Error.h"
#include "NuExplorer/Sync/LastSyncError.h"
#include "NuExplorer/Sync/SyncFolderProcessorBetweenLocalAndServer.h"
#include "RecordingOwner.h"
#include "SyncFsFixture.h"
#include "SyncTestSupport.h"

using OrbFileSystem::WinPath;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

class ProcessorTest : public SyncFsTest {
 protected:
  void SetUp() override {
    // The base fixture has to be set up first, since the folder made next lies in its test folder.
    // Pointing XDG_DATA_HOME there sends trashed files to the test's own Trash. The last error
    // belongs to the thread and would otherwise carry over from the test before.
    SyncFsTest::SetUp();
    MakeFolder("xdg");
    ::setenv("XDG_DATA_HOME", Native("xdg").c_str(), 1);
    server->AddFolder(u"\\My Drive");
    GetLastSyncError() = LastSyncError{};
  }
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }
  void ExpectError(SyncFailType type, std::int64_t code) {
    EXPECT_EQ(GetLastSyncError().type, type);
    EXPECT_EQ(GetLastSyncError().code, code);
  }

  // The processor is built from the server and the owner and holds them, so it is declared last:
  // members are built in this order and destroyed in reverse.
  std::shared_ptr<FakeServerManager> server = std::make_shared<FakeServerManager>();
  RecordingOwner owner;
  SyncFolderProcessorBetweenLocalAndServer processor{"acct", SyncType::Beta, server, &owner};
};

TEST_F(ProcessorTest, CheckUploadOfALockedFileFailsAndDeletesNothing) {
  server->AddFile(u"\\My Drive\\a.txt", "theirs");
  server->failures["CheckUpload"] = 1058;
  EXPECT_FALSE(processor.CheckUpload(u"\\My Drive\\a.txt", 3));
  ExpectError(SyncFailType::Server, 1058);
  EXPECT_EQ(GetLastSyncError().message, u"refused");
  EXPECT_EQ(server->Count("Delete"), 0);
  EXPECT_TRUE(server->items.count(u"\\My Drive\\a.txt"));
}

TEST_F(ProcessorTest, CheckUploadMakesAMissingServerParent) {
  // 100006 stands for a missing parent here. The processor makes the folder and reports success
  // without asking a second time, hence the count of 1.
  server->failures["CheckUpload"] = 100006;
  EXPECT_TRUE(processor.CheckUpload(u"\\My Drive\\new\\a.txt", 3));
  EXPECT_EQ(server->Count("CheckUpload"), 1);
  EXPECT_TRUE(server->items.count(u"\\My Drive\\new"));
  server->failures["MKCOL"] = 4023;
  // When the parent cannot be made, the error of that attempt (4023) is reported, not the 100006
  // that led to it.
  EXPECT_FALSE(processor.CheckUpload(u"\\My Drive\\other\\a.txt", 3));
  ExpectError(SyncFailType::Server, 4023);
}

TEST_F(ProcessorTest, ServerRenameNeverReplacesAndATakenDestinationFailsWithBothKept) {
  server->AddFile(u"\\My Drive\\a.txt", "a");
  server->AddFile(u"\\My Drive\\b.txt", "b");
  EXPECT_FALSE(processor.RenameForFolder2(u"\\My Drive\\a.txt", u"\\My Drive\\b.txt"));
  ExpectError(SyncFailType::Server, 4046);
  EXPECT_EQ(server->items[u"\\My Drive\\a.txt"].content, "a");
  EXPECT_EQ(server->items[u"\\My Drive\\b.txt"].content, "b");
  EXPECT_TRUE(processor.RenameForFolder2(u"\\My Drive\\a.txt", u"\\My Drive\\c.txt"));
  // The refused rename and the one to a free name both reached the server. Each has to carry
  // replace=0, since the server, not a check beforehand, is what protects the target.
  EXPECT_EQ(server->Count("MOVE"), 2);
  for (const std::string& call : server->calls)
    if (call.rfind("MOVE", 0) == 0) EXPECT_THAT(call, HasSubstr("replace=0"));
}

TEST_F(ProcessorTest, ServerRenameOfAnOverlongDestinationIsReportedAsSuch) {
  server->AddFile(u"\\My Drive\\a", "a");
  // Both destinations lie under a parent that does not exist, so the server's error would be the
  // same. Up to 400 characters it is passed on as 100006; from 401 on the length is reported
  // instead, as 4012.
  struct Case {
    std::size_t length;
    std::int64_t code;
  } cases[] = {{400, 100006}, {401, 4012}};
  for (const Case& c : cases) {
    std::u16string to = u"\\missing\\";
    to.resize(c.length, u'x');
    EXPECT_FALSE(processor.RenameForFolder2(u"\\My Drive\\a", to));
    ExpectError(SyncFailType::Server, c.code);
  }
}

TEST_F(ProcessorTest, LocalRenameNeverReplacesAnExistingTarget) {
  Write("a.txt", "mine");
  Write("b.txt", "other");
  EXPECT_FALSE(processor.RenameForFolder1(Win("a.txt"), Win("b.txt")));
  ExpectError(SyncFailType::System, ERROR_ALREADY_EXISTS);
  EXPECT_EQ(Read("a.txt"), "mine");
  EXPECT_EQ(Read("b.txt"), "other");

  MakeFolder("sub");
  EXPECT_TRUE(processor.RenameForFolder1(Win("a.txt"), Win("sub\\a.txt")));
  EXPECT_EQ(Read("sub/a.txt"), "mine");
  // from, to and the target folder each hide one watcher event (a.txt one
  // more for the refused rename).
  EXPECT_TRUE(owner.registry.Consume(Win("a.txt")));
  for (const char* p : {"a.txt", "sub\\a.txt", "sub"}) {
    // True and then false means exactly one finished entry. One left in progress would go on
    // answering true and hide real changes.
    EXPECT_TRUE(owner.registry.Consume(Win(p))) << p;
    EXPECT_FALSE(owner.registry.Consume(Win(p))) << p;
  }
}

TEST_F(ProcessorTest, ServerFolderCreationKeepsAServerFileOfThatName) {
  server->AddFile(u"\\My Drive\\docs", "a file");
  // A file is in the way of the folder. It must not be deleted to make room, so the call fails
  // with a code of its own.
  EXPECT_FALSE(processor.CreateDirectoriesForFolder2(u"\\My Drive\\docs"));
  ExpectError(SyncFailType::Server, kServerSameNameFileExists);
  EXPECT_EQ(server->Count("Delete"), 0);
  EXPECT_FALSE(server->items[u"\\My Drive\\docs"].folder);

  server->AddFolder(u"\\My Drive\\there");
  EXPECT_TRUE(processor.CreateDirectoriesForFolder2(u"\\My Drive\\there"));
  EXPECT_TRUE(processor.CreateDirectoriesForFolder2(u"\\My Drive\\new"));
  // Only "new" needed an MKCOL; the folder already there counts as success without one, and the
  // blocked name sent none.
  EXPECT_EQ(server->Count("MKCOL"), 1);
  // The root cannot be created, which is reported as a Logic error without a code.
  EXPECT_FALSE(processor.CreateDirectoriesForFolder2(u"\\"));
  ExpectError(SyncFailType::Logic, 0);
}

TEST_F(ProcessorTest, ServerTimeIsSetOnTheServerEvenWhereALocalFolderSharesThePath) {
  MakeFolder("shadow");
  // If the processor chose the side by looking at the disk, this path would change the local
  // folder's time. The count of server calls shows that it does not.
  const WinPath serverPath = Win("shadow");  // maps to a local folder
  const auto time = OrbCommon::FileTimeFromTicks(133000000000000000);
  EXPECT_TRUE(processor.LastWriteTimeForFolder2(serverPath, time));
  EXPECT_EQ(server->Count("SetModifyTime"), 1);
  server->failures["SetModifyTime"] = 4023;
  EXPECT_FALSE(processor.LastWriteTimeForFolder2(serverPath, time));
  ExpectError(SyncFailType::Server, 4023);
  EXPECT_EQ(server->Count("SetModifyTime"), 2);
}

TEST_F(ProcessorTest, ServerDeleteTreatsAMissingItemAsDoneAndPurgesWithoutUndo) {
  server->AddFile(u"\\My Drive\\a", "a");
  // The second argument asks for an undoable delete; without it the server is told to purge.
  EXPECT_TRUE(processor.DeleteForFolder2(u"\\My Drive\\a", false, true));
  EXPECT_EQ(server->Count("Delete \\My Drive\\a purge=1"), 1);
  // The item is already gone, and the delete still succeeds. Other refusals are passed on, as 4023
  // below shows.
  EXPECT_TRUE(processor.DeleteForFolder2(u"\\My Drive\\a", true, false));
  server->failures["Delete"] = 4023;
  EXPECT_FALSE(processor.DeleteForFolder2(u"\\My Drive\\a", true, false));
  ExpectError(SyncFailType::Server, 4023);
}

TEST_F(ProcessorTest, LocalFolderCreation) {
  MakeFolder("there");
  // The single-folder call fails on an existing folder, with system code 0, whereas the call that
  // makes a whole chain accepts one.
  EXPECT_FALSE(processor.CreateDirectoryForFolder1(Win("there")));
  ExpectError(SyncFailType::System, 0);
  EXPECT_TRUE(processor.CreateDirectoryForFolder1(Win("one")));
  EXPECT_TRUE(processor.CreateDirectoriesForFolder1(Win("a\\b\\c")));
  EXPECT_TRUE(Exists("a/b/c"));
  EXPECT_TRUE(processor.CreateDirectoriesForFolder1(Win("a\\b")));
  EXPECT_TRUE(owner.registry.Consume(Win("a\\b")));
}

TEST_F(ProcessorTest, LocalTimeIsSetOnFilesAndFolders) {
  Write("f", "1");
  MakeFolder("d");
  const std::int64_t seconds = 1600000000;
  // File times count 100 ns ticks from 1601, Unix times seconds from 1970, and the added number is
  // the distance in ticks. 1600000000 s becomes 132444736000000000.
  const auto time = OrbCommon::FileTimeFromTicks(seconds * 10000000 + 116444736000000000);
  EXPECT_TRUE(processor.LastWriteTimeForFolder1(Win("f"), time));
  EXPECT_TRUE(processor.LastWriteTimeForFolder1(Win("d"), time));
  EXPECT_EQ(Mtime("f"), seconds);
  EXPECT_EQ(Mtime("d"), seconds);
  EXPECT_FALSE(processor.LastWriteTimeForFolder1(Win("missing"), time));
  ExpectError(SyncFailType::System, ERROR_FILE_NOT_FOUND);
}

TEST_F(ProcessorTest, UploadOfAFolderOrAMissingFile) {
  MakeFolder("dir");
  // Uploading a folder only makes the folder on the server.
  EXPECT_TRUE(processor.Upload(Win("dir"), u"\\My Drive\\dir"));
  EXPECT_TRUE(server->items[u"\\My Drive\\dir"].folder);
  EXPECT_FALSE(processor.Upload(Win("none"), u"\\My Drive\\none"));
  ExpectError(SyncFailType::System, ERROR_FILE_NOT_FOUND);
}

TEST_F(ProcessorTest, UploadMakesAMissingParentOnceAndStoresTheNewId) {
  Write("a.txt", "content");
  EXPECT_TRUE(processor.Upload(Win("a.txt"), u"\\My Drive\\new\\a.txt"));
  EXPECT_EQ(server->items[u"\\My Drive\\new\\a.txt"].content, "content");
  // The first PUT fails for lack of the parent, the processor makes it, and the second PUT
  // succeeds.
  EXPECT_EQ(server->Count("AsyncPUT"), 2);
  EXPECT_EQ(server->Count("SetIDToPath \\My Drive\\new\\a.txt 0 new-id"), 1);
  EXPECT_THAT(owner.Calls(), Contains(::testing::StartsWith("RemoveRunningTransfer")));

  // The parent cannot be made: no second attempt.
  server->failures["MKCOL"] = 4023;
  EXPECT_FALSE(processor.Upload(Win("a.txt"), u"\\My Drive\\other\\a.txt"));
  // Only one more PUT than before: with MKCOL refused a retry could not succeed.
  EXPECT_EQ(server->Count("AsyncPUT"), 3);
}

TEST_F(ProcessorTest, UploadRepliesThatRefuse) {
  Write("a.txt", "content");
  // Status 200 alone is not success; the body decides too. A known error name gives its number as
  // a ServerResponse error, text that is not JSON a Logic error, and JSON of the wrong shape a
  // Server error with code 0. Any other status, like 500, becomes the code itself.
  struct Case {
    DWORD status;
    std::string reply;
    SyncFailType type;
    std::int64_t code;
  } cases[] = {
      {200, R"({"code":"OVER_MAX_FILE_SIZE"})", SyncFailType::ServerResponse, 4011},
      {200, "not json", SyncFailType::Logic, 0},
      {200, "[1]", SyncFailType::Server, 0},
      {500, "", SyncFailType::Server, 500},
  };
  for (const Case& c : cases) {
    server->uploadStatus = c.status;
    server->uploadReply = c.reply;
    // Cleared for each case, so that a code left by the one before cannot satisfy the check.
    GetLastSyncError() = LastSyncError{};
    EXPECT_FALSE(processor.Upload(Win("a.txt"), u"\\My Drive\\a.txt")) << c.reply;
    ExpectError(c.type, c.code);
  }
  // None of the refused uploads may store an id for the path.
  EXPECT_EQ(server->Count("SetIDToPath"), 0);
}

TEST_F(ProcessorTest, IdsAndHashes) {
  EXPECT_EQ(processor.PathToIDForFolder2(u"\\"), "<Virtual Root>");
  EXPECT_EQ(processor.PathToIDForFolder2(u"\\My Drive\\a"), "id-\\My Drive\\a");
  server->AddFile(u"\\My Drive\\a", "abc");
  std::u16string hash;
  EXPECT_TRUE(processor.GetFileHashForFolder2(u"\\My Drive\\a", hash));
  // The SHA-1 of "abc" in lower-case hex.
  EXPECT_EQ(hash, u"a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST_F(ProcessorTest, LocalDeleteOfAMissingPathIsDone) {
  EXPECT_TRUE(processor.DeleteForFolder1(Win("none"), false));
  EXPECT_TRUE(processor.DeleteForFolder1(Win("none\\deeper"), true));
  // A missing path is no error, so the record is still as SetUp left it.
  ExpectError(SyncFailType::Unknown, 0);
}

TEST_F(ProcessorTest, UndoableDeleteMovesIntoTheTrashWithItsRecord) {
  MakeFolder("docs");
  Write("docs/a b%.txt", "keep me");
  ASSERT_TRUE(processor.DeleteForFolder1(Win("docs\\a b%.txt"), true));
  EXPECT_FALSE(Exists("docs/a b%.txt"));
  EXPECT_EQ(Read("xdg/Trash/files/a b%.txt"), "keep me");
  const std::string info = Read("xdg/Trash/info/a b%.txt.trashinfo");
  // The percent sign has to be encoded before the blank. The other way round, the % of each %20
  // would be encoded again; in this order "a b%.txt" becomes "a%20b%25.txt".
  const std::string encoded = std::regex_replace(std::regex_replace(Native("docs/a b%.txt"), std::regex("%"), "%25"),
                                                 std::regex(" "), "%20");
  EXPECT_TRUE(std::regex_match(info, std::regex("\\[Trash Info\\]\nPath=" + encoded +
                                                "\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n")))
      << info;

  // A second item of the same name gets a name of its own.
  Write("docs/a b%.txt", "second");
  ASSERT_TRUE(processor.DeleteForFolder1(Win("docs\\a b%.txt"), true));
  // The number goes after the whole name, and the record takes the same name plus .trashinfo, so
  // that file and record stay a pair.
  EXPECT_EQ(Read("xdg/Trash/files/a b%.txt.2"), "second");
  EXPECT_TRUE(Exists("xdg/Trash/info/a b%.txt.2.trashinfo"));
  EXPECT_TRUE(owner.registry.Consume(Win("docs\\a b%.txt")));
}

TEST_F(ProcessorTest, PermanentDeleteOfAFolderNeverFollowsItsLinks) {
  MakeFolder("outside");
  Write("outside/precious", "data");
  MakeFolder("victim");
  MakeFolder("victim/inner");
  Write("victim/inner/f", "x");
  // One link leads to a folder and sits at the top level, the other leads to a file and sits one
  // level down, so both kinds are met during the recursive delete. Only the links themselves may
  // go.
  ASSERT_EQ(::symlink(Native("outside").c_str(), Native("victim/link").c_str()), 0);
  ASSERT_EQ(::symlink(Native("outside/precious").c_str(), Native("victim/inner/filelink").c_str()), 0);
  ASSERT_TRUE(processor.DeleteForFolder1(Win("victim"), false));
  EXPECT_FALSE(Exists("victim"));
  EXPECT_EQ(Read("outside/precious"), "data");
}
