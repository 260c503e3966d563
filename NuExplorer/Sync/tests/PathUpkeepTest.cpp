// Row upkeep, guarded deletions on either side, and the checks that decide
// whether an item may sync.
#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "EngineFixture.h"
#include "NuExplorer/Sync/LocalFileAttribute.h"
#include "NuExplorer/Sync/ServerFileAttribute.h"
#include "Platform/Shell/FileOperation.h"

namespace {

using OrbFileSystem::WinPath;
constexpr long kServerSeconds = 1700000000;

class PathUpkeepTest : public EngineTest {
 protected:
  // A local file whose row matches the server file of the same name.
  void SyncedFile(const std::string& relative, const std::string& content) {
    Write("A/" + relative, content);
    SetMtime("A/" + relative, kServerSeconds);
    std::u16string server = Server(Platform::Utf8ToUtf16(relative));
    std::replace(server.begin(), server.end(), u'/', u'\\');
    this->server->AddFile(server, content, kServerSeconds);
    StoreRow(relative);
  }
  void SyncedFolder(const std::string& relative) {
    MakeFolder("A/" + relative);
    std::u16string server = Server(Platform::Utf8ToUtf16(relative));
    std::replace(server.begin(), server.end(), u'/', u'\\');
    this->server->AddFolder(server);
    StoreRow(relative);
  }
  // Whether the trash holds an entry for the native path.
  bool InTrash(const std::string& relative) {
    const std::string trash = Platform::TrashFolderFor(Native("A"));
    DIR* dir = ::opendir((trash + "/info").c_str());
    if (!dir) return false;
    bool found = false;
    while (dirent* e = ::readdir(dir)) {
      std::ifstream in(trash + "/info/" + e->d_name);
      std::stringstream text;
      text << in.rdbuf();
      if (text.str().find("Path=" + Native("A/" + relative) + "\n") != std::string::npos) found = true;
    }
    ::closedir(dir);
    return found;
  }
  bool OnServer(const std::u16string& relative) { return server->items.count(Server(relative)) > 0; }
};

TEST_F(PathUpkeepTest, ADeletionTakesOnlyWhatStillMatchesItsRow) {
  enum Side { LocalSide, ServerSide };
  enum Shape { UnchangedFile, ChangedFile, UnchangedFolder, FolderWithANewChild, FolderWithAChangedChild };
  struct Case {
    Side side;
    Shape shape;
  } cases[] = {{LocalSide, UnchangedFile},        {LocalSide, ChangedFile},
               {LocalSide, UnchangedFolder},      {LocalSide, FolderWithANewChild},
               {LocalSide, FolderWithAChangedChild}, {ServerSide, UnchangedFile},
               {ServerSide, ChangedFile},         {ServerSide, UnchangedFolder},
               {ServerSide, FolderWithANewChild}, {ServerSide, FolderWithAChangedChild}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "c" + std::to_string(n++);
    const std::u16string wname = Platform::Utf8ToUtf16(name);
    SCOPED_TRACE(name + (c.side == LocalSide ? " local" : " server") + " shape " + std::to_string(c.shape));
    const bool folder = c.shape != UnchangedFile && c.shape != ChangedFile;
    const std::string item = folder ? name : name + ".txt";
    const std::u16string witem = Platform::Utf8ToUtf16(item);
    if (folder) {
      SyncedFolder(item);
      SyncedFile(item + "/kept-in-step.txt", "same");
    } else {
      SyncedFile(item, "same");
    }
    // What changed on the side that keeps the item.
    const bool local = c.side == LocalSide;
    const std::string changedFile = folder ? item + "/other.txt" : item;
    if (c.shape == ChangedFile || c.shape == FolderWithAChangedChild) {
      if (c.shape == FolderWithAChangedChild) SyncedFile(changedFile, "same");
      if (local) Write("A/" + changedFile, "edited by the user");
      else server->AddFile(Server(Platform::Utf8ToUtf16(changedFile == item ? item : item + "\\other.txt")),
                           "edited elsewhere", kServerSeconds + 60);
    }
    if (c.shape == FolderWithANewChild) {
      if (local) Write("A/" + item + "/new.txt", "new");
      else server->AddFile(Server(witem + u"\\new.txt"), "new");
    }
    // The other side's deletion that brought the call.
    if (local) {
      for (const std::u16string& p : {Server(witem + u"\\kept-in-step.txt"), Server(witem + u"\\other.txt"),
                                      Server(witem)})
        server->items.erase(p);
    } else {
      if (folder) {
        ::unlink(Native("A/" + item + "/kept-in-step.txt").c_str());
        ::unlink(Native("A/" + item + "/other.txt").c_str());
        ::rmdir(Native("A/" + item).c_str());
      } else {
        ::unlink(Native("A/" + item).c_str());
      }
    }
    const int deletesBefore = server->Count("Delete");

    const bool unchanged = c.shape == UnchangedFile || c.shape == UnchangedFolder;
    const bool result =
        local ? manager->DeleteFolder1Path(Local(item), *folder1, *folder2, *processor, nullptr, true, true)
              : manager->DeleteFolder2Path(Local(item), Server(witem), *folder1, *folder2, *processor, nullptr, true);
    EXPECT_EQ(result, unchanged);
    EXPECT_FALSE(HasRow(item)) << "the rows go either way";
    if (folder) EXPECT_FALSE(HasRow(item + "/kept-in-step.txt"));
    if (unchanged) {
      EXPECT_EQ(states.get()->Last(Local(item)), "Deleted");
      EXPECT_FALSE(FailItem(item));
      if (local) {
        EXPECT_FALSE(Exists("A/" + item));
        EXPECT_TRUE(InTrash(item));
      } else {
        EXPECT_FALSE(OnServer(witem));
        EXPECT_EQ(server->Count("Delete"), deletesBefore + 1);
      }
      continue;
    }
    EXPECT_EQ(states.get()->Last(Local(item)), "FailedDelete");
    EXPECT_EQ(FailReason(item), local ? SyncResult::LocalPathRemoveFail : SyncResult::CloudPathRemoveFail);
    if (local) {
      ASSERT_TRUE(Exists("A/" + item));
      if (c.shape == ChangedFile || c.shape == FolderWithAChangedChild)
        EXPECT_EQ(Read("A/" + changedFile), "edited by the user");
      if (c.shape == FolderWithANewChild) EXPECT_EQ(Read("A/" + item + "/new.txt"), "new");
      if (folder) {
        EXPECT_FALSE(Exists("A/" + item + "/kept-in-step.txt")) << "what matched went on its own";
        EXPECT_TRUE(InTrash(item + "/kept-in-step.txt"));
      }
    } else {
      EXPECT_TRUE(OnServer(witem));
      if (c.shape == ChangedFile) EXPECT_EQ(server->items[Server(witem)].content, "edited elsewhere");
      if (c.shape == FolderWithAChangedChild)
        EXPECT_EQ(server->items[Server(witem + u"\\other.txt")].content, "edited elsewhere");
      if (c.shape == FolderWithANewChild) EXPECT_TRUE(OnServer(witem + u"\\new.txt"));
      if (folder) {
        EXPECT_FALSE(OnServer(witem + u"\\kept-in-step.txt")) << "what matched went on its own";
        EXPECT_EQ(server->Count("Delete " + U8(Server(witem)) + " "), 0) << "the folder itself was not asked for";
      } else {
        EXPECT_EQ(server->Count("Delete"), deletesBefore);
      }
    }
  }
}

TEST_F(PathUpkeepTest, ALockedServerFileKeepsNothingButItsRowsGo) {
  SyncedFile("a.txt", "same");
  ::unlink(Native("A/a.txt").c_str());
  server->failures["Delete"] = 4049;
  EXPECT_FALSE(manager->DeleteFolder2Path(Local("a.txt"), Server(u"a.txt"), *folder1, *folder2, *processor, nullptr,
                                          true));
  EXPECT_FALSE(HasRow("a.txt"));
  EXPECT_EQ(FailReason("a.txt"), SyncResult::CloudPathRemoveFail);
  EXPECT_EQ(FailItem("a.txt")->errorCode, 4049);
}

TEST_F(PathUpkeepTest, AMalwareCopyGoesOnlyWhenItIsTheEnginesOwn) {
  SyncedFile("own.txt", "same");
  SyncedFile("edited.txt", "same");
  Write("A/edited.txt", "the user's work");
  for (const char16_t* name : {u"own.txt", u"edited.txt"}) server->items[Server(name)].blocked = true;
  for (const std::string name : {"own.txt", "edited.txt"}) {
    SCOPED_TRACE(name);
    const std::u16string wname = Platform::Utf8ToUtf16(name);
    const ServerFileAttribute serverItem(Server(wname), server);
    ASSERT_TRUE(serverItem.IsVirus());
    EXPECT_FALSE(manager->CheckServerPath(Local(name), Server(wname), *folder1, *folder2, *processor, serverItem));
    EXPECT_EQ(FailReason(name), SyncResult::Malware);
    EXPECT_EQ(FailItem(name)->errorCode, 4029);
    const LocalFileAttribute localItem(Local(name));
    const bool own = name == "own.txt";
    EXPECT_EQ(manager->DeleteFolder1PathForEncryption(Local(name), *folder1, *folder2, *processor, localItem,
                                                      serverItem),
              own);
    EXPECT_EQ(Exists("A/" + name), !own);
    EXPECT_EQ(states.get()->Last(Local(name)), own ? "DeletedRestrictedFile" : "FailedDelete");
    if (!own) {
      EXPECT_EQ(Read("A/edited.txt"), "the user's work");
      EXPECT_EQ(FailReason(name), SyncResult::Malware) << "the edited copy keeps its malware item";
    }
  }
}

TEST_F(PathUpkeepTest, RowUpkeepWritesNoRowFromAFailedQueryAndDeletesBelowAFolder) {
  EXPECT_FALSE(manager->UpdateDatabasePath(Local("missing.txt"), *folder1, *folder2, *processor));
  EXPECT_FALSE(HasRow("missing.txt"));
  EXPECT_EQ(FailReason("missing.txt"), SyncResult::LocalPathAttributeGetFail);
  EXPECT_EQ(states.get()->Last(Local("missing.txt")), "Failed");

  MakeFolder("A/f");
  Write("A/f/x.txt", "x");
  ASSERT_TRUE(manager->UpdateDatabasePath(Local("f"), *folder1, *folder2, *processor));
  ASSERT_TRUE(manager->UpdateDatabasePath(Local("f/x.txt"), *folder1, *folder2, *processor));
  EXPECT_TRUE(manager->DeleteDatabasePath(Local("f"), *folder1, *folder2, *processor, true));
  EXPECT_FALSE(HasRow("f"));
  EXPECT_FALSE(HasRow("f/x.txt"));
}

TEST_F(PathUpkeepTest, TheChecksOfAnItem) {
  // An excluded name is refused with its kind.
  Write("A/desktop.ini", "x");
  EXPECT_FALSE(manager->IsValidPath(Local("desktop.ini"), Server(u"desktop.ini"), *folder1, *folder2, *processor));
  EXPECT_EQ(FailReason("desktop.ini"), SyncResult::NotAllowedPath);
  EXPECT_EQ(FailItem("desktop.ini")->isDirectory, std::optional<bool>(false));
  EXPECT_TRUE(manager->IsValidPath(Local("a.txt"), Server(u"a.txt"), *folder1, *folder2, *processor));

  // An encrypted item is left alone without an item or a state.
  const ServerFileAttribute locked(Server(u"l.txt"), false, 1, {}, {}, true, false, false);
  EXPECT_FALSE(manager->CheckServerPath(Local("l.txt"), Server(u"l.txt"), *folder1, *folder2, *processor, locked));
  EXPECT_FALSE(FailItem("l.txt"));
  EXPECT_TRUE(states.get()->Of(Local("l.txt")).empty());
  // A copyrighted item passes outside the received shares.
  const ServerFileAttribute marked(Server(u"m.txt"), false, 1, {}, {}, false, true, false);
  EXPECT_TRUE(manager->CheckServerPath(Local("m.txt"), Server(u"m.txt"), *folder1, *folder2, *processor, marked));
  EXPECT_FALSE(manager->CheckServerPath(Local("m.txt"), u"\\Share\\Shared\\m.txt", *folder1, *folder2, *processor,
                                        marked));
  EXPECT_EQ(FailReason("m.txt"), SyncResult::MultimediaDownloadRestrict);

  // A denied local listing carries code 5.
  EXPECT_FALSE(manager->ValidateFolder1Attributes(FileAttributesInterface::Result::AccessDenied, Local("d"), *folder1,
                                                  *folder2, *processor));
  EXPECT_EQ(FailReason("d"), SyncResult::LocalPathAttributeGetFail);
  EXPECT_EQ(FailItem("d")->errorCode, 5);
  EXPECT_TRUE(manager->ValidateFolder2Attributes(FileAttributesInterface::Result::Success, Local("d"), *folder1,
                                                 *folder2, *processor));
  EXPECT_FALSE(manager->ValidateFolder2Attributes(FileAttributesInterface::Result::ServerError, Local("e"), *folder1,
                                                  *folder2, *processor));
  EXPECT_EQ(FailReason("e"), SyncResult::CloudPathAttributeGetFail);
}

}  // namespace
