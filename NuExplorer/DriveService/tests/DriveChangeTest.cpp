// Deleting, renaming and moving through a company drive mounted over FUSE
// against the test server: the rows of the behaviour table on the mount and
// on a local folder, what the server then holds, and the failures.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "NuExplorer/DriveService/tests/DriveTestServer.h"
#include "NuExplorer/DriveService/tests/TestManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveKind.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/FileManager/tests/ScopedDataHome.h"
#include "NuExplorer/FileManager/tests/TestDriveHost.h"
#include "OrbCommon/SystemFolders.h"
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"
#include "Platform/Cbfs/Storage.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Win32/Tick.h"
#include "testsupport/TempDir.h"

namespace {

using tstest::json;
namespace fs = std::filesystem;

// The same tree is seeded on the server and written to the local folder, so that a row of the
// table starts from equal content on both. A node with "children" is a folder, one with "content"
// a file.
json Tree() {
  return json::array({
      {{"name", "Docs"},
       {"children",
        {{{"name", "a.txt"}, {"content", "hello world"}},
         {{"name", "b.txt"}, {"content", "bee"}},
         {{"name", "empty.xlsx"}, {"content", ""}},
         {{"name", "Sub"}, {"children", {{{"name", "c.txt"}, {"content", "sea"}}}}},
         {{"name", "Empty"}, {"children", json::array()}}}}},
      {{"name", "Other"}, {"children", json::array()}},
  });
}

// The key "children" decides between folder and file. As the folder is made before its nodes are
// visited, an empty list of children still leaves an empty folder. A file node must have
// "content"; one described by a size alone does not fit here.
void WriteLocalTree(const fs::path& folder, const json& nodes) {
  fs::create_directories(folder);
  for (const json& node : nodes) {
    const fs::path path = folder / node["name"].get<std::string>();
    if (node.contains("children"))
      WriteLocalTree(path, node["children"]);
    else
      std::ofstream(path, std::ios::binary) << node["content"].get<std::string>();
  }
}

// A file that cannot be opened gives a text with the reason and not an empty string, so it cannot
// be taken for an empty file and a failed comparison shows the errno.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string("<missing: ") + strerror(errno) + ">";
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sorted by character code, so capitals come first: "Empty", "Sub", "b.txt". A folder that cannot
// be read gives an empty list, just like a folder without entries.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Wraps the call directly, as errno has a meaning only after a failure and the next call may
// change it.
int Errno(int result) { return result == 0 ? 0 : errno; }

// One row: an action on the tree's top ("My Drive"), the errno it must give
// and what the folders must then hold.
struct ChangeRow {
  const char* name;
  // Gets the top as a parameter, so that the same action runs on the local folder and on the
  // mount.
  std::function<int(const std::string& top)> act;
  int error;
  // Runs once more after a remount without the action before it, so it may rely only on what the
  // folders hold and not on anything the action left in memory.
  std::function<void(const std::string& top)> check;
};

// The rows do not build on each other: each starts from a fresh tree, and only the order of the
// steps within a row counts.
std::vector<ChangeRow> ChangeTable() {
  using V = std::vector<std::string>;
  return {
      {"unlink", [](const std::string& t) { return Errno(unlink((t + "/Docs/a.txt").c_str())); }, 0,
       [](const std::string& t) { EXPECT_EQ(Names(t + "/Docs"), (V{"Empty", "Sub", "b.txt", "empty.xlsx"})); }},
      {"rmdir of an empty folder", [](const std::string& t) { return Errno(rmdir((t + "/Docs/Empty").c_str())); }, 0,
       [](const std::string& t) { EXPECT_FALSE(fs::exists(t + "/Docs/Empty")); }},
      {"rmdir of a full folder", [](const std::string& t) { return Errno(rmdir((t + "/Docs/Sub").c_str())); },
       ENOTEMPTY, [](const std::string& t) { EXPECT_EQ(ReadAll(t + "/Docs/Sub/c.txt"), "sea"); }},
      {"rename in a folder",
       [](const std::string& t) { return Errno(rename((t + "/Docs/a.txt").c_str(), (t + "/Docs/z.txt").c_str())); }, 0,
       [](const std::string& t) {
         EXPECT_EQ(ReadAll(t + "/Docs/z.txt"), "hello world");
         EXPECT_FALSE(fs::exists(t + "/Docs/a.txt"));
       }},
      {"move between folders",
       [](const std::string& t) { return Errno(rename((t + "/Docs/a.txt").c_str(), (t + "/Other/a.txt").c_str())); },
       0,
       [](const std::string& t) {
         EXPECT_EQ(ReadAll(t + "/Other/a.txt"), "hello world");
         EXPECT_FALSE(fs::exists(t + "/Docs/a.txt"));
       }},
      {"move and rename between folders",
       [](const std::string& t) { return Errno(rename((t + "/Docs/a.txt").c_str(), (t + "/Other/n.txt").c_str())); },
       0, [](const std::string& t) { EXPECT_EQ(ReadAll(t + "/Other/n.txt"), "hello world"); }},
      {"rename onto an existing file",
       [](const std::string& t) { return Errno(rename((t + "/Docs/a.txt").c_str(), (t + "/Docs/b.txt").c_str())); }, 0,
       [](const std::string& t) {
         EXPECT_EQ(ReadAll(t + "/Docs/b.txt"), "hello world");
         // The full list shows both that a.txt is gone and that b.txt is there once, not beside a
         // leftover of the file it replaced.
         EXPECT_EQ(Names(t + "/Docs"), (V{"Empty", "Sub", "b.txt", "empty.xlsx"}));
       }},
      {"rename of a folder with content",
       [](const std::string& t) { return Errno(rename((t + "/Docs/Sub").c_str(), (t + "/Docs/Sub2").c_str())); }, 0,
       [](const std::string& t) {
         EXPECT_EQ(ReadAll(t + "/Docs/Sub2/c.txt"), "sea");
         EXPECT_FALSE(fs::exists(t + "/Docs/Sub"));
       }},
      {"case-only rename",
       [](const std::string& t) { return Errno(rename((t + "/Docs/a.txt").c_str(), (t + "/Docs/A.TXT").c_str())); }, 0,
       [](const std::string& t) { EXPECT_EQ(Names(t + "/Docs"), (V{"A.TXT", "Empty", "Sub", "b.txt", "empty.xlsx"})); }},
      {"mv of a file another handle reads",
       [](const std::string& t) {
         // Opened before the move and read for 5 of the 11 bytes, so that the rest, " world", has
         // to come through the same handle after the path has changed.
         const int fd = open((t + "/Docs/a.txt").c_str(), O_RDONLY);
         if (fd < 0) return errno;
         char head[5] = {};
         char rest[16] = {};
         const bool first = read(fd, head, 5) == 5;
         // The error is kept at once, because the read and the close that follow can change errno.
         const int moved = Errno(rename((t + "/Docs/a.txt").c_str(), (t + "/Other/a.txt").c_str()));
         const ssize_t n = read(fd, rest, sizeof rest);
         close(fd);
         EXPECT_TRUE(first);
         // A failed read gives -1, which would become a huge length if it were cast; it is turned
         // into an empty text, and the comparison fails instead.
         EXPECT_EQ(std::string(rest, n > 0 ? static_cast<std::size_t>(n) : 0), " world") << "the reader goes on";
         return moved;
       },
       0,
       [](const std::string& t) {
         EXPECT_EQ(ReadAll(t + "/Other/a.txt"), "hello world");
         EXPECT_FALSE(fs::exists(t + "/Docs/a.txt"));
       }},
      {"rm -r of a tree",
       [](const std::string& t) {
         std::error_code error;
         fs::remove_all(t + "/Docs", error);
         // 0 when the whole tree is gone and otherwise the error number, which makes it comparable
         // with the errno of the other rows.
         return error.value();
       },
       0, [](const std::string& t) { EXPECT_EQ(Names(t), (V{"Other"})); }},
  };
}

// Only the exact value "1" counts. It turns a missing FUSE from a skipped test into a failed one,
// for machines where the tests must really run.
bool PrivilegedTestsRequired() {
  const char* value = std::getenv("KD_REQUIRE_PRIVILEGED_TESTS");
  return value && std::string(value) == "1";
}

// The tests act on the mount with ordinary file calls and judge the result in two places: through
// the mount again, and on the server through its control addresses. Between the two stands a drive
// with its own manager, which is built from the account's manager. SetUp prepares the folders and
// Remount does the rest, so that a test can start over with another seed.
class DriveChange : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_server = &DriveTestServer(); }

  void SetUp() override {
    ASSERT_FALSE(m_temp.Path().empty());
    // Registry and mount folder lie in the temporary folder, so that the test leaves the user's
    // own alone. Both settings belong to the process and are put back in TearDown.
    Platform::SetRegistryMachineRoot(m_temp.Path() + "/machine");
    Platform::SetDriveMountFolder(u'W', Platform::Utf8ToUtf16(m_temp.Path() + "/KelmoDrive-W"));
    m_host.freeLetters = u"W";
    std::string reason;
    if (!Platform::Cbfs::IsFuseUsable(&reason)) {
      // FAIL and GTEST_SKIP both return from SetUp, so Remount is not reached and m_drive stays
      // null. TearDown still runs and checks for that.
      if (PrivilegedTestsRequired()) FAIL() << "FUSE is required here: " << reason;
      GTEST_SKIP() << "no FUSE here: " << reason;
    }
    Remount();
  }

  // Takes down the present drive, if there is one, and mounts a new one over a newly seeded
  // server. Calling it again within a test forgets everything the old drive knew. The seed
  // replaces the default completely: a test that also wants the usual tree has to pass it along.
  void Remount(json seed = json{{"myDrive", Tree()}}) {
    // The order matters: the drive is unmounted while it still exists, then destroyed, and only
    // then the account's manager, from which the drive's own manager was built. The server is
    // seeded after that, so no mounted drive sees its items change underneath it.
    if (m_drive) m_drive->UnmountFileSystem(1);
    m_account.drive.reset();
    m_account.account.reset();
    m_drive = nullptr;
    s_server->Seed(seed);
    // Cleared after the seed, so the counts in a test cover the mounting and what follows, but
    // nothing of an earlier drive.
    s_server->Control("DELETE", "/control/requests");
    m_account.client.SetCookie(tstest::TestServer::kCookie);
    m_account.client.SetRegion(u"jp1");
    m_account.account = std::make_unique<TestManager>(nullptr, &m_account.client, "000000000520");
    // The drive gets a manager of its own, with its own client key and the service type for
    // mounts, built from the one of the account.
    auto* manager = new TestManager(*m_account.account, "000000000521", ServiceTypeMount);
    manager->m_strWorkFolder = CString(Platform::FromNativePath(m_temp.Path() + "/work").c_str());
    manager->m_strTransferKeyPrefix = u"change-test";
    m_account.drive = std::make_unique<CDrive>(manager);
    m_drive = m_account.drive.get();
    m_drive->m_dwDriveKind = kDriveKindKelmo;
    m_drive->m_strVolumeLabel = u"Kelmo Drive";
    m_drive->InitializeRootNode();
    m_drive->MountFileSystem(u"W:", DRIVE_TYPE_REMOVABLE, 0);
    // MountFileSystem's outcome is read from the flag. Without this check the tests would work on
    // a plain, empty folder and fail for misleading reasons.
    ASSERT_TRUE(m_drive->m_bMounted);
    // The folder that stands for W: in this process; the paths of the file calls start from it.
    m_root = Platform::GetDriveMountFolder(u'W');
  }

  // Also runs after a skipped SetUp, hence the test for null. The drive goes first, while the
  // mount folder and the registry root it was made with are still set.
  void TearDown() override {
    if (m_drive) m_drive->UnmountFileSystem(1);
    m_account.drive.reset();
    Platform::SetDriveMountFolder(u'W', u"");
    Platform::SetRegistryMachineRoot("");
    s_server->Control("DELETE", "/control/faults");
  }

  std::string Top() { return m_root + "/My Drive"; }
  // Reads past the drive, straight from the server. A file that is not there gives a text
  // beginning with "<status", which the tests look for to see that it is gone.
  static std::string ServerFile(const std::string& path) {
    const tstest::HttpReply reply = s_server->ControlRaw("GET", "/control/file?path=" + tstest::PercentEncode(path), "");
    return reply.status == 200 ? reply.body : "<status " + std::to_string(reply.status) + ">";
  }
  // Looks for the part anywhere in the path. "/files/" does not match ".../trash-files/...", since
  // a hyphen and not a slash stands before "files" there, so moves to the trash and purges are
  // counted apart.
  static std::size_t CountRequests(const std::string& method, const std::string& part) {
    std::size_t n = 0;
    for (const json& r : s_server->Control("GET", "/control/requests"))
      if (r["method"] == method && r["path"].get<std::string>().find(part) != std::string::npos) ++n;
    return n;
  }
  static json Trash() { return s_server->Control("GET", "/control/tree")["trash"]; }
  static std::string Id(const std::string& path) {
    const json ids = s_server->Control("GET", "/control/tree")["ids"];
    return ids.contains(path) ? ids[path].get<std::string>() : "<none>";
  }
  // Written through the mount; the close uploads it.
  static void Write(const std::string& path, const std::string& content) {
    // O_TRUNC empties an existing file first, so the content is exactly what is passed in. The
    // assertions end only this helper, and the test that called it goes on.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path << ": " << strerror(errno);
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ASSERT_EQ(close(fd), 0) << strerror(errno);
  }
  static int Rename(const std::string& from, const std::string& to) { return Errno(rename(from.c_str(), to.c_str())); }
  // The kind of the node's edit-save record, 0 for none.
  int RecordKind(const char16_t* path) {
    // The index knows the nodes by the drive's own paths, with backslashes and without the mount
    // folder. A path without a node also gives 0, so 0 alone does not show that the file exists.
    CNode* node = m_drive->m_NodeMap.Lookup(path);
    EditSaveInfo record;
    return node && node->m_FileManager.GetEditSave(record) ? record.kind : 0;
  }
  // A rule with "times" stops after that many hits, and "skip" lets that many matching requests
  // through first. A rule without "times" stays until TearDown deletes it.
  void Fault(json rule) { s_server->Control("PUT", "/control/faults", json{{"rules", json::array({rule})}}); }

  static inline tstest::TestServer* s_server = nullptr;
  // Declared before m_data, which takes its path from it. As members are destroyed in reverse
  // order, the folder is also removed only after the users declared below it.
  testsupport::TempDir m_temp{"kd-drive-change"};
  ScopedDataHome m_data{m_temp.Path() + "/data"};
  TestDriveHost m_host;
  // The order of the members matters: on destruction the drive goes first, then the manager it was
  // built from, and last the client whose address that manager was given.
  struct {
    CKelmoDriveClient client;
    std::unique_ptr<TestManager> account;
    std::unique_ptr<CDrive> drive;
  } m_account;
  CDrive* m_drive = nullptr;
  std::string m_root;
};

// The local folder shows that the table describes what a usual file system does; the mount then
// has to give the same. The third check, after a remount, can pass only if the change reached the
// server.
TEST_F(DriveChange, TheChangeRowsHoldOnTheMountAndOnALocalFolderAndReachTheServer) {
  const std::string local = m_temp.Path() + "/local";
  for (const ChangeRow& row : ChangeTable()) {
    SCOPED_TRACE(row.name);
    // A row changes both trees, so both are built anew before the next one.
    Remount();
    fs::remove_all(local);
    WriteLocalTree(local + "/My Drive", Tree());
    // The local folder comes first: if a row fails there too, the expectation is wrong and not the
    // drive.
    for (const std::string& top : {local + "/My Drive", Top()}) {
      SCOPED_TRACE(top);
      EXPECT_EQ(row.act(top), row.error) << strerror(row.error);
      row.check(top);
    }
    // A fresh drive over the same server shows the same result.
    m_drive->UnmountFileSystem(1);
    m_account.drive.reset();
    m_drive = nullptr;
    auto* manager = new TestManager(*m_account.account, "000000000521", ServiceTypeMount);
    // Another work folder than before, so that no file the first drive kept locally can stand in
    // for one missing on the server.
    manager->m_strWorkFolder = CString(Platform::FromNativePath(m_temp.Path() + "/work2").c_str());
    manager->m_strTransferKeyPrefix = u"change-test-2";
    m_account.drive = std::make_unique<CDrive>(manager);
    m_drive = m_account.drive.get();
    m_drive->m_dwDriveKind = kDriveKindKelmo;
    m_drive->InitializeRootNode();
    m_drive->MountFileSystem(u"W:", DRIVE_TYPE_REMOVABLE, 0);
    ASSERT_TRUE(m_drive->m_bMounted);
    SCOPED_TRACE("after a remount");
    row.check(Top());
  }
}

TEST_F(DriveChange, AnEmptyOfficeFileIsPurgedAndOthersGoToTheTrash) {
  // Both files have the same name and type and differ only in size, 0 against 10240 bytes, so the
  // size alone decides what happens to them.
  Remount(json{{"myDrive", json::array({{{"name", "Empty"}, {"children", {{{"name", "Book.xlsx"}, {"content", ""}}}}},
                                        {{"name", "Full"}, {"children", {{{"name", "Book.xlsx"}, {"size", 10240}}}}}})}});
  ASSERT_EQ(unlink((Top() + "/Empty/Book.xlsx").c_str()), 0) << strerror(errno);
  EXPECT_EQ(CountRequests("DELETE", "trash-files"), 1u);
  ASSERT_EQ(unlink((Top() + "/Full/Book.xlsx").c_str()), 0) << strerror(errno);
  // Still 1: the purge of the empty file. The second delete went to the trash without a purge.
  EXPECT_EQ(CountRequests("DELETE", "trash-files"), 1u);
  const json trash = Trash();
  // One entry for two deleted files: the empty one is not in the trash.
  ASSERT_EQ(trash.size(), 1u) << trash.dump();
  EXPECT_NE(trash.dump().find("Book.xlsx"), std::string::npos) << trash.dump();
  EXPECT_EQ(ServerFile("/my/Full/Book.xlsx").rfind("<status", 0), 0u);
}

TEST_F(DriveChange, TheFixedRootIsRefusedAndAFailedDeleteKeepsTheItem) {
  // "My Drive" itself cannot be removed. The refusal is made locally, with a dialog and without a
  // request, and gives EACCES; a delete that the server fails gives EIO further down.
  EXPECT_EQ(Errno(rmdir(Top().c_str())), EACCES);
  const auto dialogs = m_host.TextsOf("dialog");
  EXPECT_NE(std::find(dialogs.begin(), dialogs.end(), CString(u"ALERT_ROOT_FOLDER")), dialogs.end());
  EXPECT_EQ(CountRequests("DELETE", "/files/"), 0u);
  Fault({{"method", "DELETE"}, {"path", "/files/"}, {"match", "contains"}, {"kind", "error"}, {"status", 500}});
  EXPECT_EQ(Errno(unlink((Top() + "/Docs/a.txt").c_str())), EIO);
  // The file must be back in view on the mount as well as kept on the server, or the user would
  // believe it deleted.
  EXPECT_EQ(ReadAll(Top() + "/Docs/a.txt"), "hello world");
  EXPECT_EQ(ServerFile("/my/Docs/a.txt"), "hello world");
}

TEST_F(DriveChange, AFailedReplacingMoveGivesTheDestinationBack) {
  // Read once, so that the drive already knows the destination when the rename starts.
  ASSERT_EQ(ReadAll(Top() + "/Docs/b.txt"), "bee");
  // The aside step is a rename; the move of the source is the second one.
  Fault({{"method", "POST"}, {"path", "/rename"}, {"match", "contains"}, {"kind", "error"}, {"status", 500},
         {"skip", 1}, {"times", 1}});
  // With "skip" 1 and "times" 1 the first rename, which puts b.txt aside, goes through, the
  // second, the move of a.txt, is refused, and the third is free again. That third one is needed
  // to give b.txt its name back.
  EXPECT_EQ(Errno(rename((Top() + "/Docs/a.txt").c_str(), (Top() + "/Docs/b.txt").c_str())), EACCES);
  EXPECT_EQ(ServerFile("/my/Docs/b.txt"), "bee");
  EXPECT_EQ(ServerFile("/my/Docs/a.txt"), "hello world");
  // The old destination was only put aside and not yet deleted when the move failed.
  EXPECT_EQ(Trash().dump().find("b.txt"), std::string::npos);
}

TEST_F(DriveChange, ARefusedAsideStepChangesNothing) {
  ASSERT_EQ(ReadAll(Top() + "/Docs/b.txt"), "bee");
  // Without "skip" the first rename is already refused, so b.txt never leaves its name and there
  // is nothing to undo.
  Fault({{"method", "POST"}, {"path", "/rename"}, {"match", "contains"}, {"kind", "error"}, {"status", 500}});
  EXPECT_EQ(Errno(rename((Top() + "/Docs/a.txt").c_str(), (Top() + "/Docs/b.txt").c_str())), EACCES);
  EXPECT_EQ(ServerFile("/my/Docs/b.txt"), "bee");
  EXPECT_EQ(ServerFile("/my/Docs/a.txt"), "hello world");
  // The destination may be deleted only after the source has taken its place; here it never came
  // to that.
  EXPECT_EQ(CountRequests("DELETE", "/files/"), 0u);
}

TEST_F(DriveChange, AFileBelowAFolderWhoseRmdirFailedIsStillDeletedOnTheServer) {
  // The failed attempt must not leave Sub marked as being deleted, or the delete of c.txt would be
  // held back as part of the folder's and never be sent.
  EXPECT_EQ(Errno(rmdir((Top() + "/Docs/Sub").c_str())), ENOTEMPTY);
  ASSERT_EQ(unlink((Top() + "/Docs/Sub/c.txt").c_str()), 0) << strerror(errno);
  // The 1 is the delete of c.txt; the refused rmdir sent none.
  EXPECT_EQ(CountRequests("DELETE", "/files/"), 1u);
  EXPECT_EQ(ServerFile("/my/Docs/Sub/c.txt").rfind("<status", 0), 0u);
  // With its only file gone the folder is empty, and the same call now succeeds.
  EXPECT_EQ(rmdir((Top() + "/Docs/Sub").c_str()), 0) << strerror(errno);
}

TEST_F(DriveChange, AReaderOfAMovedFileGoesOn) {
  const int fd = open((Top() + "/Docs/a.txt").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char head[5] = {};
  ASSERT_EQ(read(fd, head, 5), 5);
  ASSERT_EQ(rename((Top() + "/Docs/a.txt").c_str(), (Top() + "/Other/a.txt").c_str()), 0) << strerror(errno);
  char rest[16] = {};
  // 11 bytes less the 5 already read. The handle keeps its file and its position although the path
  // it was opened by no longer exists.
  EXPECT_EQ(read(fd, rest, sizeof rest), 6);
  EXPECT_EQ(std::string(rest, 6), " world");
  close(fd);
  EXPECT_EQ(ServerFile("/my/Other/a.txt"), "hello world");
}

TEST_F(DriveChange, RefusedAndFailedDeletesKeepTheItem) {
  // Locked by another client before the drive lists it.
  s_server->Control("POST", "/control/lock", json{{"path", "/my/Docs/b.txt"}, {"locked", true}, {"byOther", true}});
  // The drive knows the lock from its listing and refuses by itself with EACCES. In the second
  // half the lock is news from the server's reply, which gives EIO and a dialog.
  EXPECT_EQ(Errno(unlink((Top() + "/Docs/b.txt").c_str())), EACCES);
  EXPECT_EQ(ServerFile("/my/Docs/b.txt"), "bee");
  Fault({{"method", "DELETE"}, {"path", "/files/"}, {"match", "contains"}, {"kind", "error"}, {"status", 400},
         {"code", "LOCKED_FILE"}, {"description", "locked"}});
  EXPECT_EQ(Errno(unlink((Top() + "/Docs/a.txt").c_str())), EIO);
  const auto dialogs = m_host.TextsOf("dialog");
  EXPECT_NE(std::find(dialogs.begin(), dialogs.end(), CString(u"alert_lock_delete_limit")), dialogs.end());
  EXPECT_EQ(ReadAll(Top() + "/Docs/a.txt"), "hello world");
  EXPECT_EQ(ServerFile("/my/Docs/a.txt"), "hello world");
  // Counted at the end over both deletes: the one of b.txt never left the drive.
  EXPECT_EQ(CountRequests("DELETE", "/files/"), 1u) << "only the refused one";
}

TEST_F(DriveChange, ARenameOntoAnEmptyFilePurgesItAndOntoAFullOneTrashesIt) {
  ASSERT_EQ(Rename(Top() + "/Docs/a.txt", Top() + "/Docs/empty.xlsx"), 0) << strerror(errno);
  // The replaced empty.xlsx had no content, so it was purged. The count stays at 1 after the next
  // rename, because b.txt had content and goes to the trash.
  EXPECT_EQ(CountRequests("DELETE", "trash-files"), 1u);
  ASSERT_EQ(Rename(Top() + "/Docs/Sub/c.txt", Top() + "/Docs/b.txt"), 0) << strerror(errno);
  EXPECT_EQ(CountRequests("DELETE", "trash-files"), 1u);
  EXPECT_EQ(ReadAll(Top() + "/Docs/empty.xlsx"), "hello world");
  EXPECT_EQ(ReadAll(Top() + "/Docs/b.txt"), "sea");
  const std::string trash = Trash().dump();
  EXPECT_NE(trash.find("b.txt"), std::string::npos) << trash;
  EXPECT_EQ(trash.find("empty.xlsx"), std::string::npos) << trash;
  // No temporary name is left from putting the old files aside, and Sub is still there although
  // its file has moved out.
  EXPECT_EQ(Names(Top() + "/Docs"), (std::vector<std::string>{"Empty", "Sub", "b.txt", "empty.xlsx"}));
}

// The word processor's save: the document renamed to its backup name, the
// new content written to a temporary file renamed onto the document, the
// backup deleted. The document keeps its server item.
TEST_F(DriveChange, AWordProcessorsSaveKeepsTheDocumentsServerItem) {
  Remount(json{{"myDrive", json::array({{{"name", "Docs"},
                                          {"children", {{{"name", "Report.docx"}, {"content", "old words"}}}}}})}});
  // How a rename is carried out depends on the program that asks for it, so the test has to pass
  // for the word processor.
  m_drive->SetOriginatorOverride(u"C:\\opt\\Microsoft Office\\root\\Office16\\WINWORD.EXE");
  const std::string docs = Top() + "/Docs";
  // Taken before the save starts, as the value to compare with at each stage.
  const std::string id = Id("/my/Docs/Report.docx");
  ASSERT_EQ(ReadAll(docs + "/Report.docx"), "old words");
  ASSERT_EQ(Rename(docs + "/Report.docx", docs + "/~WRL0001.tmp"), 0) << strerror(errno);
  // Mount and server differ at this point: the mount shows only the backup name, as the program
  // expects, while the server still holds the document under its own name and id.
  EXPECT_EQ(Names(docs), (std::vector<std::string>{"~WRL0001.tmp"}));
  EXPECT_EQ(Id("/my/Docs/Report.docx"), id) << "the backup is a copy";
  Write(docs + "/~WRD0000.tmp", "new words, longer");
  ASSERT_EQ(Rename(docs + "/~WRD0000.tmp", docs + "/Report.docx"), 0) << strerror(errno);
  ASSERT_EQ(unlink((docs + "/~WRL0001.tmp").c_str()), 0) << strerror(errno);
  // The new text has arrived in the old item, not in a new one that took its name.
  EXPECT_EQ(Id("/my/Docs/Report.docx"), id);
  EXPECT_EQ(ServerFile("/my/Docs/Report.docx"), "new words, longer");
  EXPECT_EQ(Names(docs), (std::vector<std::string>{"Report.docx"}));
  struct stat st {};
  ASSERT_EQ(stat((docs + "/Report.docx").c_str(), &st), 0);
  // "new words, longer" has 17 bytes and "old words" 9, so the node's size has followed the new
  // content.
  EXPECT_EQ(st.st_size, 17);
  EXPECT_EQ(ReadAll(docs + "/Report.docx"), "new words, longer");
  // Two copies for the whole save, the first of them being the backup.
  EXPECT_EQ(CountRequests("POST", "/copy"), 2u);
  EXPECT_EQ(CountRequests("DELETE", "trash-files"), 2u) << "the temporary file and the backup";
  // "WR" occurs in both helper names, ~WRL0001.tmp and ~WRD0000.tmp, so one search shows that
  // neither was left in the trash.
  EXPECT_EQ(Trash().dump().find("WR"), std::string::npos) << Trash().dump();
}

// The server copied, but the copy cannot be read back at once: the rename
// happened, so it succeeds, and the next look reads the item again.
TEST_F(DriveChange, AChangeWhoseItemCannotBeReadBackStillSucceeds) {
  // Under this program's name a rename to a backup name is done as a copy on the server, which is
  // the case needed here.
  m_drive->SetOriginatorOverride(u"C:\\opt\\Microsoft Office\\root\\Office16\\WINWORD.EXE");
  const std::string docs = Top() + "/Docs";
  ASSERT_EQ(ReadAll(docs + "/a.txt"), "hello world");
  s_server->Control("DELETE", "/control/requests");
  // The item's own record by id; the name lookups before the copy ask by path.
  Fault({{"method", "GET"}, {"path", "/v1/files/"}, {"match", "contains"}, {"kind", "error"}, {"status", 404},
         {"code", "NOT_FOUND"}, {"description", "gone"}, {"times", 1}});
  ASSERT_EQ(Rename(docs + "/a.txt", docs + "/~WRL0001.tmp"), 0) << strerror(errno);
  EXPECT_EQ(CountRequests("POST", "/copy"), 1u);
  // The rule began with 1 and has 0 left, so the read-back really was refused and the rename did
  // not succeed merely because nothing went wrong.
  EXPECT_EQ(s_server->Control("GET", "/control/faults")[0]["times"], 0) << "the read-back was refused";
  // The refusal is used up, so this look can fetch the item that was missing before.
  EXPECT_EQ(ReadAll(docs + "/~WRL0001.tmp"), "hello world");
  EXPECT_EQ(ServerFile("/my/Docs/~WRL0001.tmp"), "hello world");
}

// An application moves its document away, writes the new one under the
// name and deletes the moved one: the document's item takes the new
// content and its name back.
TEST_F(DriveChange, ASaveByMoveAndDeleteKeepsTheDocumentsServerItem) {
  m_drive->SetOriginatorOverride(u"C:\\opt\\editor\\edit");
  const std::string docs = Top() + "/Docs";
  const std::string id = Id("/my/Docs/a.txt");
  ASSERT_EQ(Rename(docs + "/a.txt", docs + "/a.txt.old"), 0) << strerror(errno);
  // The move leaves a record on the node. It is what links the file under the old name with the
  // moved one when the latter is deleted.
  EXPECT_EQ(RecordKind(u"\\My Drive\\Docs\\a.txt.old"), EM_RENAME_OR_MOVE);
  Write(docs + "/a.txt", "hello again");
  // This delete completes the save. Afterwards the first item stands under a.txt with the new
  // content, and the name a.txt.old is gone from mount and server.
  ASSERT_EQ(unlink((docs + "/a.txt.old").c_str()), 0) << strerror(errno);
  EXPECT_EQ(Id("/my/Docs/a.txt"), id);
  EXPECT_EQ(ServerFile("/my/Docs/a.txt"), "hello again");
  EXPECT_EQ(Id("/my/Docs/a.txt.old"), "<none>");
  EXPECT_EQ(ReadAll(docs + "/a.txt"), "hello again");
  EXPECT_FALSE(fs::exists(docs + "/a.txt.old"));
}

// Each rename starts from the name the one before it left, so the order of the steps cannot be
// changed. Three cases leave no record: the file manager, the copy tool and a file created within
// the last minute. The last step is the counterpart that leaves one.
TEST_F(DriveChange, OnlyOtherProgramsRenamesOfOlderFilesLeaveARenameRecord) {
  const std::string docs = Top() + "/Docs";
  m_drive->SetOriginatorOverride(std::u16string(OrbCommon::GetExplorerExePath().View()));
  ASSERT_EQ(Rename(docs + "/a.txt", docs + "/a2.txt"), 0) << strerror(errno);
  EXPECT_EQ(RecordKind(u"\\My Drive\\Docs\\a2.txt"), 0) << "the file manager";
  m_drive->SetOriginatorOverride(std::u16string(OrbCommon::GetRobocopyExePath().View()));
  ASSERT_EQ(Rename(docs + "/a2.txt", docs + "/a3.txt"), 0) << strerror(errno);
  EXPECT_EQ(RecordKind(u"\\My Drive\\Docs\\a3.txt"), 0) << "the copy tool";
  m_drive->SetOriginatorOverride(u"C:\\opt\\editor\\edit");
  Write(docs + "/new.txt", "fresh");
  ASSERT_EQ(Rename(docs + "/new.txt", docs + "/new2.txt"), 0) << strerror(errno);
  EXPECT_EQ(RecordKind(u"\\My Drive\\Docs\\new2.txt"), 0) << "created here within the last minute";
  {
    // The kit's threads read the tick after they took the index's lock.
    OrbCommon::CLockGuard guard(m_drive->m_NodeMap.Lock());
    // Moves the creation 60001 ms back, one millisecond past the minute, instead of waiting for
    // it.
    m_drive->m_NodeMap.Lookup(u"\\My Drive\\Docs\\new2.txt")->m_CreateTick = GetTickCount() - 60001;
  }
  ASSERT_EQ(Rename(docs + "/new2.txt", docs + "/new3.txt"), 0) << strerror(errno);
  EXPECT_EQ(RecordKind(u"\\My Drive\\Docs\\new3.txt"), EM_RENAME_OR_MOVE) << "created over a minute ago";
}

TEST_F(DriveChange, RenamesBelowAClassifyingFolderAreRefused) {
  {
    // The drive is already mounted and may use the set from its own threads, so the set is changed
    // under its lock.
    OrbCommon::CLockGuard guard(&m_drive->m_ClassifyingFolderLock);
    m_drive->m_ClassifyingFolderSet.insert(u"\\My Drive\\Other");
  }
  // It is enough that the destination lies below such a folder; the source in Docs is an ordinary
  // file. The refusal comes before any move is sent.
  EXPECT_EQ(Rename(Top() + "/Docs/a.txt", Top() + "/Other/a.txt"), ENOTSUP);
  EXPECT_EQ(ReadAll(Top() + "/Docs/a.txt"), "hello world");
  EXPECT_EQ(CountRequests("POST", "/move"), 0u);
}

TEST_F(DriveChange, AFolderRenameTakesBothPathsOffTheDeletionList) {
  ASSERT_EQ(ReadAll(Top() + "/Docs/Sub/c.txt"), "sea");
  // Both names are put on the list by hand: the old one, which ceases to exist, and the new one,
  // which would otherwise be treated as being deleted although a folder now lives there.
  m_drive->m_FolderList.Update(u"\\My Drive\\Docs\\Sub", false);
  m_drive->m_FolderList.Update(u"\\My Drive\\Docs\\Sub2", false);
  ASSERT_EQ(Rename(Top() + "/Docs/Sub", Top() + "/Docs/Sub2"), 0) << strerror(errno);
  // The list does its work in rounds of its own, so one is awaited, for at most 10 seconds, before
  // it is examined.
  ASSERT_TRUE(m_drive->m_FolderList.WaitForRounds(1, 10000));
  EXPECT_FALSE(m_drive->m_FolderList.Contains(u"\\My Drive\\Docs\\Sub"));
  EXPECT_FALSE(m_drive->m_FolderList.Contains(u"\\My Drive\\Docs\\Sub2"));
}

TEST_F(DriveChange, AMoveIntoAnotherRootCopiesAndTheSourceStays) {
  json seed{{"myDrive", Tree()}};
  seed["sharedFolders"] = json::array({{{"name", "Team"}, {"sharedFolderId", "sf-team"}, {"children", json::array()}}});
  Remount(seed);
  // Shared folders appear below "Collaborative Drive" on the mount and under "/sf" on the server.
  const std::string team = m_root + "/Collaborative Drive/Team";
  ASSERT_TRUE(fs::is_directory(team));
  // The call reports success although only a copy is made. Both the mount and the server must go
  // on showing the source, so that the user does not lose sight of a file that still exists.
  ASSERT_EQ(Rename(Top() + "/Docs/a.txt", team + "/a.txt"), 0) << strerror(errno);
  EXPECT_EQ(ReadAll(team + "/a.txt"), "hello world");
  EXPECT_EQ(ReadAll(Top() + "/Docs/a.txt"), "hello world");
  EXPECT_EQ(ServerFile("/sf/Team/a.txt"), "hello world");
  EXPECT_EQ(ServerFile("/my/Docs/a.txt"), "hello world");
}

// A file manager that opens a full folder for deletion deletes its items
// locally; the folder's own delete is the one request. When that delete
// fails, the items it hid are deleted by themselves: the application saw
// them go.
TEST_F(DriveChange, AFolderOpenedForDeletionSendsOneDelete) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the folder's delete fails" : "the folder's delete succeeds");
    // Both rounds delete the same folder, so the second needs it back.
    Remount();
    ASSERT_EQ(ReadAll(Top() + "/Docs/Sub/c.txt"), "sea");
    // The events are fired at the drive directly, because the open has to carry these access and
    // attribute values for the folder to come onto the deletion list.
    CBFSOpenFileEventParams open;
    open.FileName = u"\\My Drive\\Docs\\Sub";
    open.DesiredAccess = 0x110000;
    open.Attributes = 0x12;
    open.ShareMode = 7;
    ASSERT_EQ(m_drive->FireOpenFile(&open), 0);
    ASSERT_TRUE(m_drive->m_FolderList.Contains(u"\\My Drive\\Docs\\Sub"));
    CBFSDeleteFileEventParams child;
    child.FileName = u"\\My Drive\\Docs\\Sub\\c.txt";
    ASSERT_EQ(m_drive->FireDeleteFile(&child), 0);
    // The item is hidden locally and the server has not been asked yet.
    EXPECT_EQ(CountRequests("DELETE", "/files/"), 0u);
    // With "times" 1 only the folder's own delete is refused. The delete of c.txt that follows it
    // must get through.
    if (fails)
      Fault({{"method", "DELETE"}, {"path", "/files/"}, {"match", "contains"}, {"kind", "error"}, {"status", 500},
             {"times", 1}});
    CBFSDeleteFileEventParams folder;
    folder.FileName = u"\\My Drive\\Docs\\Sub";
    // The context from the open ties the delete, and later the close, to the same open folder.
    folder.FileContext = open.FileContext;
    EXPECT_EQ(m_drive->FireDeleteFile(&folder), fails ? kErrorInternal : 0);
    // 1 is the folder's delete, which takes c.txt along. 2 is that delete, refused, and then the
    // one for c.txt by itself.
    EXPECT_EQ(CountRequests("DELETE", "/files/"), fails ? 2u : 1u);
    // Off the list in both cases: after a failure a leftover entry would hold back later deletes
    // below the folder.
    EXPECT_FALSE(m_drive->m_FolderList.Contains(u"\\My Drive\\Docs\\Sub"));
    EXPECT_EQ(ServerFile("/my/Docs/Sub/c.txt").rfind("<status", 0), 0u);
    // The folder is still on the server exactly when its delete failed, while c.txt is gone either
    // way.
    EXPECT_EQ(Id("/my/Docs/Sub") != "<none>", fails);
    if (fails) EXPECT_TRUE(Names(Top() + "/Docs/Sub").empty());
    CBFSCloseFileEventParams close;
    close.FileName = u"\\My Drive\\Docs\\Sub";
    close.FileContext = open.FileContext;
    m_drive->FireCloseFile(&close);
    // TearDown runs only after both rounds, so the rule is taken off here.
    s_server->Control("DELETE", "/control/faults");
  }
}

}  // namespace
