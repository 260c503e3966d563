// Upload and Download of one item: states, rows, fail items, and the
// user's saves made while a transfer runs.
#include <dirent.h>

#include <gtest/gtest.h>

#include "EngineFixture.h"
#include "NuExplorer/Sync/LocalFileAttribute.h"
#include "NuExplorer/Sync/ServerFileAttribute.h"

namespace {

using OrbFileSystem::WinPath;
using Strings = std::vector<std::string>;

class ItemTransfersTest : public EngineTest {
 protected:
  // The attribute is read before Upload starts and describes the file as it was then, which is
  // what lets a save made during the transfer be noticed.
  bool Up(const std::string& relative) {
    const LocalFileAttribute attribute(Local(relative));
    return manager->Upload(Local(relative), Server(Platform::Utf8ToUtf16(relative)), *folder1, *folder2, *processor,
                           attribute);
  }
  // The server path is passed separately because it needs backslashes where the local one has
  // slashes. The parameter hides the fixture's server, hence this->server.
  bool Down(const std::string& relative, const std::u16string& server) {
    const ServerFileAttribute attribute(server, this->server);
    EXPECT_TRUE(attribute.IsValid() && attribute.Exists());
    return manager->Download(Local(relative), server, *folder1, *folder2, *processor, attribute);
  }
  // Names in the local folder besides the expected ones (temporaries).
  Strings Names(const std::string& folder) {
    Strings names;
    // A folder that cannot be opened gives an empty list. readdir() returns names in no fixed
    // order, so they are sorted before comparison.
    if (DIR* dir = ::opendir(Native(folder).c_str())) {
      while (dirent* e = ::readdir(dir))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
      ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(ItemTransfersTest, AnUploadWritesTheRowItStartedFrom) {
  Write("A/a.txt", "content");
  SetMtime("A/a.txt", 1600000000);
  EXPECT_TRUE(Up("a.txt"));
  EXPECT_EQ(server->items[Server(u"a.txt")].content, "content");
  EXPECT_EQ(states.get()->Of(Local("a.txt")), (Strings{"PendingUpload", "Uploading", "Uploaded"}));
  const auto row = manager->GetDatabaseFileAttribute(Local("a.txt"), *folder1, *folder2, *processor);
  ASSERT_TRUE(row);
  // "content" is 7 bytes long; size and time in the row must be those of the file as it was when
  // the upload began.
  EXPECT_EQ(row->GetFileSize(), 7u);
  EXPECT_EQ(OrbCommon::TicksOf(row->GetLastWriteTime()),
            OrbCommon::TicksOf(OrbCommon::FileTimeFromUnixSeconds(1600000000)));
}

TEST_F(ItemTransfersTest, ASaveDuringTheUploadGetsNoRowAndTheNextUploadCarriesIt) {
  Write("A/a.txt", "first");
  SetMtime("A/a.txt", 1600000000);
  server->onUploadBody = [&](const std::u16string&) {
    server->onUploadBody = nullptr;
    Write("A/a.txt", "the user's later save");
  };
  EXPECT_TRUE(Up("a.txt"));
  // The bytes sent no longer match the file, so the upload ends as canceled, yet still returns
  // true. With neither a row nor a fail item, the next upload treats the file as not yet synced
  // and sends the later save.
  EXPECT_EQ(states.get()->Last(Local("a.txt")), "CanceledUpload");
  EXPECT_FALSE(HasRow("a.txt")) << "no row claims the saved bytes";
  EXPECT_FALSE(FailItem("a.txt"));
  EXPECT_EQ(Read("A/a.txt"), "the user's later save");
  EXPECT_TRUE(Up("a.txt"));
  EXPECT_EQ(server->items[Server(u"a.txt")].content, "the user's later save");
  EXPECT_TRUE(HasRow("a.txt"));
}

// Cancelling counts as done and returns true; a server failure returns false and publishes
// FailedUpload. Neither outcome writes a row.
TEST_F(ItemTransfersTest, ACancelledUploadIsDoneWithoutAFailItemAndAFailedOneRecordsIt) {
  Write("A/a.txt", "content");
  server->cancelUpload = true;
  EXPECT_TRUE(Up("a.txt"));
  EXPECT_EQ(states.get()->Last(Local("a.txt")), "CanceledUpload");
  EXPECT_FALSE(FailItem("a.txt"));
  EXPECT_FALSE(HasRow("a.txt"));

  server->cancelUpload = false;
  server->failures["AsyncPUT"] = 4011;
  LogCapture log;
  // Both names fail in the same way and publish the same state. They differ only afterwards: the
  // name starting with a tilde is neither recorded as a fail item nor logged.
  for (const std::string name : {"b.txt", "~$b.docx"}) {
    SCOPED_TRACE(name);
    Write("A/" + name, "content");
    EXPECT_FALSE(Up(name));
    EXPECT_EQ(states.get()->Last(Local(name)), "FailedUpload");
  }
  EXPECT_EQ(FailReason("b.txt"), SyncResult::OverUploadQuota) << "UploadFail refined by the server's code";
  EXPECT_FALSE(FailItem("~$b.docx")) << "a tilde name makes no fail item";
  int warned = 0;
  // rfind() with position 0 can match only at the start, so this counts the messages that begin
  // with the given text.
  for (const auto& message : log.Messages(u"Sync")) warned += message.rfind(u"Upload failed(", 0) == 0;
  EXPECT_EQ(warned, 1) << "the tilde name's failure is not logged";
}

// The stored row makes the folder count as known. It is still created on the server, but no state
// is published, not even a pending one.
TEST_F(ItemTransfersTest, AFolderWithAFolderRowPublishesNothingOnSuccess) {
  MakeFolder("A/f");
  StoreRow("f");
  EXPECT_TRUE(Up("f"));
  EXPECT_TRUE(server->items.count(Server(u"f")));
  EXPECT_TRUE(states.get()->Of(Local("f")).empty());
}

TEST_F(ItemTransfersTest, ADownloadLandsWithItsRow) {
  server->AddFile(Server(u"a.txt"), "server bytes", 1650000000);
  EXPECT_TRUE(Down("a.txt", Server(u"a.txt")));
  EXPECT_EQ(Read("A/a.txt"), "server bytes");
  // The local file takes the server's modification time, not the time of the download.
  EXPECT_EQ(Mtime("A/a.txt"), 1650000000);
  EXPECT_EQ(states.get()->Of(Local("a.txt")), (Strings{"PendingDownload", "Downloading", "Downloaded"}));
  EXPECT_TRUE(HasRow("a.txt"));
}

TEST_F(ItemTransfersTest, ASaveBeforeTheSetAsideStepSurvivesTheDownload) {
  Write("A/a.txt", "old");
  SetMtime("A/a.txt", 1500000000);
  StoreRow("a.txt");
  server->AddFile(Server(u"a.txt"), "server bytes", 1650000000);
  // The save happens while the body is arriving, after the decision to download was made from the
  // old file. The download must then give up instead of replacing the file.
  server->onDownloadBody = [&](const std::u16string&) { Write("A/a.txt", "the user's save"); };
  EXPECT_FALSE(Down("a.txt", Server(u"a.txt")));
  EXPECT_EQ(Read("A/a.txt"), "the user's save");
  EXPECT_EQ(Names("A"), (Strings{"a.txt"})) << "no temporary is left";
  EXPECT_EQ(FailReason("a.txt"), SyncResult::DownloadFail);
  EXPECT_EQ(states.get()->Last(Local("a.txt")), "FailedDownload");
  const auto row = manager->GetDatabaseFileAttribute(Local("a.txt"), *folder1, *folder2, *processor);
  ASSERT_TRUE(row);
  // "old" has 3 bytes and the save has 15, so row and file keep differing and the save can still
  // be recognized as a local change.
  EXPECT_EQ(row->GetFileSize(), 3u) << "the row still describes the old file, not the save";
  server->onDownloadBody = nullptr;

  // A file that appears where the decision saw none stays as well.
  server->AddFile(Server(u"b.txt"), "server bytes");
  server->onDownloadBody = [&](const std::u16string&) { Write("A/b.txt", "made meanwhile"); };
  EXPECT_FALSE(Down("b.txt", Server(u"b.txt")));
  EXPECT_EQ(Read("A/b.txt"), "made meanwhile");
  // With no earlier row to keep, the refused download must not create one, or the row would claim
  // a file that never came from the server.
  EXPECT_FALSE(HasRow("b.txt"));
}

TEST_F(ItemTransfersTest, AFolderUnderTwoMissingParentsIsMadeTopFirstEachWithItsRow) {
  server->AddFolder(Server(u"p"));
  server->AddFolder(Server(u"p\\q"));
  server->AddFolder(Server(u"p\\q\\r"));
  // One level is made at a time, so the lower ones exist only when the upper
  // ones were made first.
  EXPECT_TRUE(Down("p/q/r", Server(u"p\\q\\r")));
  for (const char* folder : {"A/p", "A/p/q", "A/p/q/r"}) EXPECT_TRUE(Exists(folder)) << folder;
  // Only the lowest folder was requested, so Download itself has to store the rows of both parents
  // as well.
  for (const char* folder : {"p", "p/q", "p/q/r"}) EXPECT_TRUE(HasRow(folder)) << folder;
  EXPECT_EQ(states.get()->Last(Local("p/q/r")), "Downloaded");

  // An existing folder is reported downloaded and gets no row.
  MakeFolder("A/s");
  server->AddFolder(Server(u"s"));
  EXPECT_TRUE(Down("s", Server(u"s")));
  EXPECT_FALSE(HasRow("s"));
  EXPECT_EQ(states.get()->Last(Local("s")), "Downloaded");
}

}  // namespace
