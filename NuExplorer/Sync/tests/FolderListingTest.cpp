/*
 * Checks how a sync folder's children are listed, from the local disk and from the server, and
 * which entries are left out or handed back separately. A manager joins its base with a relative
 * path, lists the direct children and returns keys, attributes by key, a result and, for local
 * folders, the case-only duplicates. A stop callback as third argument asks for a full listing; a
 * file time asks for an incremental one, which the local manager refuses. The server tests read
 * the fake's call record to see how often it was asked.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "FakeServerManager.h"
#include "NuExplorer/Sync/LocalSyncFolderManager.h"
#include "NuExplorer/Sync/ServerSyncFolderManager.h"
#include "SyncFsFixture.h"
#include "SyncTestSupport.h"
#include "testsupport/Privileged.h"

using Result = FileAttributesInterface::Result;
using OrbFileSystem::WinPath;

namespace {

constexpr auto kEnglish = ExplorerLanguage::Language::English;

// The listing is a tuple: 0 holds the keys in order, 1 the attributes by key, 2 the result and 3
// the paths dropped as case-only duplicates.
std::vector<std::u16string> Names(const FileAttributesInterface::Listing& listing) {
  std::vector<std::u16string> out;
  for (const UniformPathComponent& key : std::get<0>(listing)) out.push_back(key.Name().native());
  return out;
}

// A stop callback that lets the listing run to its end.
auto Never() {
  return [] { return false; };
}

}  // namespace

class LocalListingTest : public SyncFsTest {
 protected:
  LocalSyncFolderManager Manager() { return LocalSyncFolderManager(Win(), kEnglish); }
};

TEST_F(LocalListingTest, ListsDirectChildrenWithTheirAttributes) {
  Write("b.txt", "123");
  MakeFolder("sub");
  Write("sub/deep.txt", "x");
  auto manager = Manager();
  auto listing = manager.ListAndMakeFileAttributesMap(VirtualFolder::Nothing, WinPath(), Never());
  EXPECT_EQ(std::get<2>(listing), Result::Success);
  EXPECT_EQ(Names(listing), (std::vector<std::u16string>{u"b.txt", u"sub"}));
  const auto& attributes = std::get<1>(listing);
  const FileAttributeInterface& b = *attributes.at(UniformPathComponent(WinPath(u"b.txt")));
  EXPECT_EQ(b.GetFileSize(), 3u);
  EXPECT_EQ(b.GetPath(), Win("b.txt"));
  // The key was made from "sub" and is found as "SUB", since components compare without case.
  EXPECT_TRUE(attributes.at(UniformPathComponent(WinPath(u"SUB")))->IsDirectory());

  auto sub = manager.ListAndMakeFileAttributesMap(VirtualFolder::Nothing, WinPath(u"sub"), Never());
  EXPECT_EQ(Names(sub), std::vector<std::u16string>{u"deep.txt"});
}

TEST_F(LocalListingTest, MissingTargetsAndFilesGiveEmptySuccess) {
  Write("file", "x");
  auto manager = Manager();
  // A missing folder, a path below one and a file used as a folder all give the same empty
  // success, so a caller cannot tell them apart by the result.
  for (const char16_t* relative : {u"none", u"none\\deeper", u"file"}) {
    auto listing = manager.ListAndMakeFileAttributesMap(VirtualFolder::Nothing, WinPath(relative), Never());
    EXPECT_EQ(std::get<2>(listing), Result::Success) << Platform::Utf16ToUtf8(relative);
    EXPECT_TRUE(std::get<0>(listing).empty() && std::get<1>(listing).empty());
  }
  EXPECT_THROW(manager.ListAndMakeFileAttributesMap(VirtualFolder::Nothing, WinPath(), OrbCommon::FileTime()),
               std::runtime_error);
}

TEST_F(LocalListingTest, UnreadableFolderIsAccessDenied) {
  testsupport::PermissionBitsApply bits;  // root too is refused
  ASSERT_TRUE(bits.ok());
  MakeFolder("closed");
  // Mode 0300 leaves write and search but takes read: the folder can be reached, and it is the
  // reading of its entries that is refused. The mode is restored before the checks so that cleanup
  // works even if they fail.
  ASSERT_EQ(::chmod(Native("closed").c_str(), 0300), 0);
  LogCapture log;
  auto listing = Manager().ListAndMakeFileAttributesMap(VirtualFolder::Nothing, WinPath(u"closed"), Never());
  ::chmod(Native("closed").c_str(), 0755);
  EXPECT_EQ(std::get<2>(listing), Result::AccessDenied);
}

// Needs a file system that tells case apart. Upper case letters have the lower code units, so the
// order is A.TXT, A.txt, a.txt: the first is listed and the other two are handed back.
TEST_F(LocalListingTest, CaseOnlyDuplicatesListTheFirstInCodeUnitOrderAndHandBackTheOthers) {
  Write("a.txt", "lower");
  Write("A.txt", "upper");
  Write("A.TXT", "both");
  Write("other", "x");
  auto manager = Manager();
  auto listing = manager.ListAndMakeFileAttributesMap(VirtualFolder::Nothing, WinPath(), Never());
  ASSERT_EQ(std::get<1>(listing).size(), 2u);
  EXPECT_EQ(std::get<1>(listing).at(UniformPathComponent(WinPath(u"a.txt")))->GetPath(), Win("A.TXT"));
  std::vector<std::u16string> duplicates;
  for (const WinPath& p : std::get<3>(listing)) duplicates.push_back(p.native());
  // Sorted so that the check does not depend on the order in which the duplicates were met.
  std::sort(duplicates.begin(), duplicates.end());
  EXPECT_EQ(duplicates, (std::vector<std::u16string>{Win("A.txt").native(), Win("a.txt").native()}));

  EXPECT_TRUE(manager.HasCaseOnlySibling(Win("a.txt")));
  EXPECT_FALSE(manager.HasCaseOnlySibling(Win("other")));
  EXPECT_FALSE(manager.HasCaseOnlySibling(Win("missing")));
}

// The callback is asked at the 1000th entry, before that entry is added, so a stop leaves 999. A
// run to the end of 2500 entries asks at 1000 and at 2000.
TEST_F(LocalListingTest, StopIsAskedEveryThousandEntries) {
  MakeFolder("many");
  for (int i = 0; i < 2500; ++i) Write("many/" + std::to_string(i), "");
  int asked = 0;
  auto listing = Manager().ListAndMakeFileAttributesMap(VirtualFolder::Nothing, WinPath(u"many"), [&] {
    ++asked;
    return true;
  });
  EXPECT_EQ(asked, 1);
  // A stopped listing still reports success, so whoever stops it must remember that the list is
  // partial.
  EXPECT_EQ(std::get<2>(listing), Result::Success);
  EXPECT_EQ(std::get<0>(listing).size(), 999u);

  asked = 0;
  auto full = Manager().ListAndMakeFileAttributesMap(VirtualFolder::Nothing, WinPath(u"many"), [&] {
    ++asked;
    return false;
  });
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(std::get<0>(full).size(), 2500u);
}

TEST_F(LocalListingTest, LongTargetIsListedWithPlainPaths) {
  // A relative path that brings the target to exactly 250 characters.
  const std::size_t base = Win().native().size() + 1;
  // Keeps the unsigned subtraction below from wrapping when the test folder's own path is long.
  ASSERT_LT(base + 10, 250u);
  // base counts the separator as well. With a test folder of 40 characters it is 41, the name gets
  // 209, and 40 + 1 + 209 makes 250.
  const std::string name(250 - base, 'n');
  MakeFolder(name);
  Write(name + "/x", "1");
  auto listing = Manager().ListAndMakeFileAttributesMap(VirtualFolder::Nothing,
                                                        WinPath(Platform::Utf8ToUtf16(name)), Never());
  ASSERT_EQ(Win(name).native().size(), 250u);
  EXPECT_EQ(std::get<2>(listing), Result::Success);
  ASSERT_EQ(std::get<1>(listing).size(), 1u);
  // The child's path is 252 characters long and must come back in the same plain form as a short
  // one, with no long-path prefix.
  EXPECT_EQ(std::get<1>(listing).begin()->second->GetPath(), Win(name + "\\x"));
}

TEST_F(LocalListingTest, GeneratorYieldsChildrenOrTheFileItself) {
  Write("f", "1");
  MakeFolder("d");
  Write("d/one", "1");
  Write("d/two", "22");
  auto manager = Manager();
  // A set, because the order in which the generator yields is not part of the check.
  std::set<std::u16string> seen;
  auto children = manager.GenerateFileAttribute(Win("d"));
  while (auto item = children.Next()) seen.insert((*item)->GetPath().native());
  EXPECT_EQ(seen, (std::set<std::u16string>{Win("d\\one").native(), Win("d\\two").native()}));

  // For a file the generator yields that file once and then ends; for a missing path it ends at
  // once.
  auto single = manager.GenerateFileAttribute(Win("f"));
  auto only = single.Next();
  ASSERT_TRUE(only);
  EXPECT_EQ((*only)->GetPath(), Win("f"));
  EXPECT_FALSE(single.Next());
  EXPECT_FALSE(manager.GenerateFileAttribute(Win("missing")).Next());
}

class ServerListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server->AddFolder(u"\\My Drive");
    server->AddFolder(u"\\My Drive\\docs");
  }
  // The prefix is the server side of the pair, and relative paths are joined to it: "docs" under
  // the default becomes "\My Drive\docs". The server is shared with the fixture, so a test can
  // change it after the manager is made.
  ServerSyncFolderManager Manager(const WinPath& prefix = WinPath(u"\\My Drive")) {
    return ServerSyncFolderManager(prefix, VirtualFolder::Nothing, WinPath(), kEnglish, server);
  }
  std::shared_ptr<FakeServerManager> server = std::make_shared<FakeServerManager>();
};

// The unfinished half.bin is dropped. The locked secret.txt.zovid is keyed as secret.txt, so it
// can meet the local file of that name, and its attribute says that it is encrypted.
TEST_F(ServerListingTest, OnlyFinishedUploadsAreListedAndLockedNamesLoseTheirAddedExtension) {
  server->AddFile(u"\\My Drive\\docs\\a.txt", "abc");
  server->AddFile(u"\\My Drive\\docs\\half.bin", "x");
  server->items[u"\\My Drive\\docs\\half.bin"].uploaded = false;
  server->AddFile(u"\\My Drive\\docs\\secret.txt.zovid", "x");
  server->items[u"\\My Drive\\docs\\secret.txt.zovid"].passwordLocked = true;
  auto manager = Manager();
  auto listing = manager.ListAndMakeFileAttributesMap(VirtualFolder::Nothing, WinPath(u"docs"), Never());
  EXPECT_EQ(std::get<2>(listing), Result::Success);
  EXPECT_EQ(Names(listing), (std::vector<std::u16string>{u"a.txt", u"secret.txt"}));
  EXPECT_TRUE(std::get<1>(listing).at(UniformPathComponent(WinPath(u"secret.txt")))->IsEncrypted());
  EXPECT_EQ(std::get<1>(listing).at(UniformPathComponent(WinPath(u"a.txt")))->GetFileSize(), 3u);

  std::vector<std::u16string> generated;
  // The generator takes a full server path, not a relative one, and leaves out the locked file
  // that the listing above includes.
  auto gen = manager.GenerateFileAttribute(WinPath(u"\\My Drive\\docs"));
  while (auto item = gen.Next()) generated.push_back((*item)->GetPath().native());
  EXPECT_EQ(generated, std::vector<std::u16string>{u"\\My Drive\\docs\\a.txt"});
}

TEST_F(ServerListingTest, RecordsWithUnusableNamesAreSkippedWithAnError) {
  server->AddFile(u"\\My Drive\\docs\\ok", "1");
  // The names are a dot, two dots, one with a backslash, one with a slash and one with a zero
  // character. The last needs its length given, 15 for the folder part and 3 for the name, because
  // a plain literal would end at the zero.
  server->extraChildren[u"\\My Drive\\docs"] = {u"\\My Drive\\docs\\.", u"\\My Drive\\docs\\..",
                                                 u"\\My Drive\\docs\\a\\b", u"\\My Drive\\docs\\a/b",
                                                 std::u16string(u"\\My Drive\\docs\\n\0l", 18)};
  LogCapture log;
  auto listing = Manager().ListAndMakeFileAttributesMap(VirtualFolder::Nothing, WinPath(u"docs"), Never());
  EXPECT_EQ(Names(listing), std::vector<std::u16string>{u"ok"});
  int errors = 0;
  // One error for each bad record, so a bad name neither fails the listing nor goes unnoticed.
  for (const LogRecord& r : log.Records()) errors += r.level == 4 && r.tag == u"Sync";
  EXPECT_EQ(errors, 5);
}

TEST_F(ServerListingTest, FailedCallOrNoManagerIsFailure) {
  server->failures["PROPFIND"] = 4023;
  EXPECT_EQ(std::get<2>(Manager().ListAndMakeFileAttributesMap(VirtualFolder::Nothing, WinPath(u"docs"), Never())),
            Result::Failure);
  // A manager built without a server reports failure like a refused call.
  ServerSyncFolderManager none(WinPath(u"\\My Drive"), VirtualFolder::Nothing, WinPath(), kEnglish, nullptr);
  EXPECT_EQ(std::get<2>(none.ListAndMakeFileAttributesMap(VirtualFolder::Nothing, WinPath(), Never())),
            Result::Failure);
}

// The first call for a time fetches the list of updated folders and later calls with that time
// reuse it, so the three listings cost one request. The folder matches although the server spells
// it in another case. An empty optional means that nothing changed there.
TEST_F(ServerListingTest, IncrementalListingAsksOncePerTimeAndListsOnlyChangedFolders) {
  server->AddFile(u"\\My Drive\\docs\\a.txt", "abc");
  server->updatedFolders = {WinPath(u"\\my drive\\DOCS")};
  auto manager = Manager();
  const auto since = OrbCommon::FileTimeFromTicks(133000000000000000);
  auto changed = manager.ListAndMakeFileAttributesMap(VirtualFolder::Nothing, WinPath(u"docs"), since);
  ASSERT_TRUE(changed);
  EXPECT_EQ(Names(*changed), std::vector<std::u16string>{u"a.txt"});
  // A child of an updated folder counts as changed too; another folder not.
  server->AddFolder(u"\\My Drive\\docs\\inner");
  EXPECT_TRUE(manager.ListAndMakeFileAttributesMap(VirtualFolder::Nothing, WinPath(u"docs\\inner"), since));
  EXPECT_FALSE(manager.ListAndMakeFileAttributesMap(VirtualFolder::Nothing, WinPath(u"other"), since));
  EXPECT_EQ(server->Count("GetUpdateList"), 1);
  // One second later is a different time, so the kept list no longer applies.
  manager.ListAndMakeFileAttributesMap(VirtualFolder::Nothing, WinPath(u"docs"), since + std::chrono::seconds(1));
  EXPECT_EQ(server->Count("GetUpdateList"), 2);
}

TEST_F(ServerListingTest, FailedUpdateListIsServerErrorAndAskedAgain) {
  server->failures["GetUpdateList"] = 4023;
  auto manager = Manager();
  const auto since = OrbCommon::FileTimeFromTicks(133000000000000000);
  auto failed = manager.ListAndMakeFileAttributesMap(VirtualFolder::Nothing, WinPath(u"docs"), since);
  // The failure comes back as a listing with an error, not as an empty optional, which would read
  // as "unchanged".
  ASSERT_TRUE(failed);
  EXPECT_EQ(std::get<2>(*failed), Result::ServerError);
  EXPECT_TRUE(std::get<0>(*failed).empty());
  server->failures.clear();
  // The time is the same as before, but a failed answer is not kept, so the server is asked again.
  // Its list is now empty and the folder counts as unchanged.
  EXPECT_FALSE(manager.ListAndMakeFileAttributesMap(VirtualFolder::Nothing, WinPath(u"docs"), since));
  EXPECT_EQ(server->Count("GetUpdateList"), 2);
}

TEST_F(ServerListingTest, RootTargetAsksForThePersonalDrive) {
  // With the bare root as prefix and an empty relative path, the question goes out for "\My Drive"
  // and not for "\".
  auto manager = Manager(WinPath(u"\\"));
  manager.ListAndMakeFileAttributesMap(VirtualFolder::Nothing, WinPath(), OrbCommon::FileTimeFromTicks(1));
  EXPECT_EQ(server->Count("GetUpdateList \\My Drive"), 1);
}
