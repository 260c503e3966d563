// A company drive mounted over FUSE against the test server: the shared
// behaviour table run on the mount and on a local folder with the same
// tree, the server requests behind listings and lookups, names left out,
// the drive's own answers, and the choice of the drive letter.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "NuExplorer/DriveService/tests/DriveTestServer.h"
#include "NuExplorer/DriveService/tests/TestManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveKind.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/FileManager/tests/TestDriveHost.h"
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"
#include "OrbCommon/Registry.h"
#include "OrbCommon/ResourceString.h"
#include "Platform/Cbfs/Storage.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Shell/ChangeNotify.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Win32/Volume.h"
#include "testsupport/TempDir.h"

namespace {

using tstest::json;
namespace fs = std::filesystem;

// At 300 bytes this is past the 255 that Linux allows for one name in a folder.
const std::string kLongName(300, 'n');

// The tree both sides of the behaviour table hold.
json Tree() {
  // Docs holds four entries, the count of 4 that several tests expect. Empty has an explicit empty
  // array, because the presence of "children" is what makes a node a folder.
  return json::array({
      {{"name", "Docs"},
       {"children",
        {{{"name", "a.txt"}, {"content", "hello"}},
         {{"name", "b.txt"}, {"content", "bee"}},
         {{"name", "tool.exe"}, {"content", "MZ"}},
         {{"name", "Sub"}, {"children", {{{"name", "c.txt"}, {"content", "c"}}}}}}}},
      {{"name", "Empty"}, {"children", json::array()}},
  });
}

// Adds to the shared tree what only the server side gets: a lock file, a folder of odd names and a
// read-only shared folder. The behaviour table lists Docs and Empty but never "My Drive" itself,
// so these extras don't disturb its rows.
json Seed() {
  json mine = Tree();
  mine.push_back({{"name", "~$a.pptx"}, {"content", "lock"}});
  mine.push_back({{"name", "Odd"},
                  {"children",
                   {{{"name", "a\\b"}, {"content", "1"}, {"uncheckedName", true}},
                    {{"name", ".."}, {"content", "1"}, {"uncheckedName", true}},
                    {{"name", "x/y"}, {"content", "1"}, {"uncheckedName", true}},
                    {{"name", kLongName}, {"content", "1"}, {"uncheckedName", true}},
                    {{"name", "fine.txt"}, {"content", "f"}}}}});
  return json{{"myDrive", mine},
              {"sharedFolders",
               {{{"name", "Team"}, {"permissionType", "READ"}, {"children", {{{"name", "r.txt"}, {"content", "r"}}}}}}}};
}

// Creates the folder before it walks the nodes, so a node with no children still leaves an empty
// folder behind. Files get exactly their content, with no newline added: "hello" is 5 bytes, the
// size the table expects.
void WriteLocalTree(const fs::path& folder, const json& nodes) {
  fs::create_directories(folder);
  for (const json& node : nodes) {
    const fs::path path = folder / node["name"].get<std::string>();
    if (node.contains("children")) {
      WriteLocalTree(path, node["children"]);
    } else {
      std::ofstream(path, std::ios::binary) << node["content"].get<std::string>();
    }
  }
}

// Only the exact value "1" counts. With the variable unset or set to anything else, a machine
// without FUSE skips these tests instead of failing them.
bool PrivilegedTestsRequired() {
  const char* value = std::getenv("KD_REQUIRE_PRIVILEGED_TESTS");
  return value && std::string(value) == "1";
}

// The names of a folder, sorted, or the errno of opendir.
struct Listing {
  int error = 0;
  std::vector<std::string> names;
};
Listing ListFolder(const std::string& path) {
  Listing out;
  DIR* dir = opendir(path.c_str());
  if (!dir) {
    out.error = errno;
    return out;
  }
  // readdir returns null both at the end and on a failure. Only errno tells them apart, so it must
  // be zero before the loop and be read before closedir can change it.
  errno = 0;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") out.names.push_back(name);
  }
  if (errno) out.error = errno;
  closedir(dir);
  // readdir promises no order. Sorting is by byte value, so capitals come first: "Sub" stands
  // before "a.txt", and expected lists must be written that way.
  std::sort(out.names.begin(), out.names.end());
  return out;
}

// One row of the shared behaviour table: an operation on a path below the
// tree's top and what it must give. Rows marked driveOnly hold where the
// drive differs from a local folder by design.
struct Row {
  const char* name;
  enum Op { kList, kStat, kRmdir, kOpenRead, kStatFs } op;
  const char* path;
  int error;                       // expected errno, 0 for success
  std::vector<std::string> names;  // kList
  // At -1 the size is not compared, which the folder row uses since a directory's size depends on
  // the file system.
  long long size = -1;             // kStat of a file
  bool folder = false;             // kStat
  bool driveOnly = false;
};

const std::vector<Row>& BehaviourTable() {
  // Values are positional: the ending "0, {}, 5, false, true" means no error, no names, size 5,
  // not a folder, drive only. The rmdir row is expected to fail, so running the table leaves the
  // tree as it was for later rows.
  static const std::vector<Row> rows = {
      {"a folder lists its children", Row::kList, "My Drive/Docs", 0, {"Sub", "a.txt", "b.txt", "tool.exe"}},
      {"an empty folder lists nothing", Row::kList, "My Drive/Empty", 0, {}},
      {"a file is no folder to list", Row::kList, "My Drive/Docs/a.txt", ENOTDIR, {}},
      {"a missing folder", Row::kList, "My Drive/Nowhere", ENOENT, {}},
      {"a file's size", Row::kStat, "My Drive/Docs/a.txt", 0, {}, 5},
      {"a folder", Row::kStat, "My Drive/Docs/Sub", 0, {}, -1, true},
      {"a deeper file", Row::kStat, "My Drive/Docs/Sub/c.txt", 0, {}, 1},
      {"a missing file", Row::kStat, "My Drive/Docs/missing.txt", ENOENT, {}},
      {"below a file", Row::kStat, "My Drive/Docs/a.txt/x", ENOTDIR, {}},
      {"a full folder is not removed", Row::kRmdir, "My Drive/Docs", ENOTEMPTY, {}},
      {"a missing file is not opened", Row::kOpenRead, "My Drive/Docs/missing.txt", ENOENT, {}},
      {"the drive ignores case", Row::kStat, "My Drive/docs/A.TXT", 0, {}, 5, false, true},
      {"1 EiB, all of it free", Row::kStatFs, "", 0, {}, -1, false, true},
  };
  return rows;
}

// Runs a row under root; "" when it holds, else what differed.
std::string RunRow(const Row& row, const std::string& root) {
  const std::string path = root + "/" + row.path;
  // Gives the empty string when the errno matches, which is how a row reports success, and a
  // readable difference otherwise.
  auto expectErrno = [&](int got) {
    return got == row.error ? std::string()
                            : "errno " + std::to_string(got) + " where " + std::to_string(row.error) + " was expected";
  };
  switch (row.op) {
    case Row::kList: {
      const Listing listing = ListFolder(path);
      if (listing.error != row.error) return expectErrno(listing.error);
      // Names are compared only in rows that expect success. The comparison includes the order, so
      // a missing, extra or misplaced name fails the row.
      if (!row.error && listing.names != row.names) {
        std::string text = "listed:";
        for (const auto& n : listing.names) text += " " + n;
        return text;
      }
      return "";
    }
    case Row::kStat: {
      struct stat st {};
      const int error = stat(path.c_str(), &st) == 0 ? 0 : errno;
      if (error != row.error) return expectErrno(error);
      // An expected failure ends here, because st was never filled in and has no kind or size to
      // check.
      if (error) return "";
      if (row.folder != S_ISDIR(st.st_mode)) return "wrong kind";
      if (row.size >= 0 && st.st_size != row.size) return "size " + std::to_string(st.st_size);
      return "";
    }
    case Row::kRmdir:
      return expectErrno(rmdir(path.c_str()) == 0 ? 0 : errno);
    case Row::kOpenRead: {
      const int fd = open(path.c_str(), O_RDONLY);
      // errno is saved before close, which could overwrite it.
      const int error = fd < 0 ? errno : 0;
      if (fd >= 0) close(fd);
      return expectErrno(error);
    }
    case Row::kStatFs: {
      struct statvfs st {};
      if (statvfs(root.c_str(), &st) != 0) return expectErrno(errno);
      // f_blocks and f_bavail count units of f_frsize bytes, so both are multiplied by it. The
      // cast comes first to keep the product in 64 bits. With units of 4096 bytes, for example,
      // 2^48 blocks make the expected 2^60 bytes.
      const unsigned long long total = static_cast<unsigned long long>(st.f_blocks) * st.f_frsize;
      const unsigned long long free = static_cast<unsigned long long>(st.f_bavail) * st.f_frsize;
      return total == (1ull << 60) && free == total ? "" : "size " + std::to_string(total);
    }
  }
  return "unknown operation";
}

// One account's drive over its own managers.
struct AccountDrive {
  // Members are destroyed in reverse order, so the client goes last, after the drive and the
  // manager that was given its address.
  CKelmoDriveClient client;
  std::unique_ptr<TestManager> account;
  std::unique_ptr<CDrive> drive;
};

// Gives each test a newly seeded server tree, its own mount folders and its own machine registry
// root, all below a temporary folder. The server is shared by the suite, and much of the rest is
// process-wide state, so whatever SetUp or a test changes there has to be put back in TearDown.
class DriveMount : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_server = &DriveTestServer(); }

  void SetUp() override {
    ASSERT_FALSE(m_temp.Path().empty());
    // The path is global, so the old one is kept for TearDown. The icon test expects the value set
    // here at the front of the icon's registry entry.
    m_savedResource = OrbCommon::g_strResourcePath;
    OrbCommon::g_strResourcePath = u"C:\\opt\\kelmodrive\\lang.dll";
    Platform::SetRegistryMachineRoot(m_temp.Path() + "/machine");
    // Each letter a test may be given gets a host folder of its own, for example W becomes
    // KelmoDrive-W in the temporary folder. Root() later turns a drive's letter back into that
    // folder.
    for (char16_t letter : std::u16string(u"WXYZD"))
      Platform::SetDriveMountFolder(letter, Platform::Utf8ToUtf16(m_temp.Path() + "/KelmoDrive-" +
                                                                 static_cast<char>(letter)));
    std::string reason;
    // A skip or a failure here keeps the test body from running, but TearDown still runs.
    if (!Platform::Cbfs::IsFuseUsable(&reason)) {
      if (PrivilegedTestsRequired()) FAIL() << "FUSE is required here: " << reason;
      GTEST_SKIP() << "no FUSE here: " << reason;
    }
    m_ids = s_server->Seed(Seed());
    // Empties the request log after seeding, so that counts start from here.
    s_server->Control("DELETE", "/control/requests");
  }

  void TearDown() override {
    // Drives are unmounted before they are destroyed and before their letters lose their folders.
    // Some tests have already unmounted a drive by then, so a second unmount must do no harm.
    for (auto& account : m_drives)
      if (account->drive) account->drive->UnmountFileSystem(1);
    m_drives.clear();
    // The overrides are reset here even though some tests do it themselves, because a failed
    // ASSERT leaves the test body early.
    Platform::SetMountInfoSource(nullptr);
    Platform::Cbfs::SetFuseDevice("");
    for (char16_t letter : std::u16string(u"WXYZD")) Platform::SetDriveMountFolder(letter, u"");
    Platform::SetRegistryMachineRoot("");
    OrbCommon::g_strResourcePath = m_savedResource;
    // A fault rule that was not used up would otherwise hit a request of the next test.
    s_server->Control("DELETE", "/control/faults");
  }

  // A drive made the way sign-in makes it, not mounted yet.
  CDrive* NewDrive() {
    auto account = std::make_unique<AccountDrive>();
    account->client.SetCookie(tstest::TestServer::kCookie);
    account->client.SetRegion(u"jp1");
    // Each drive takes two numbers, so no two managers in a test share one: the first drive gets
    // 410 and 411, the second 412 and 413. This relies on the drive being added to m_drives only
    // at the end.
    const std::string number = std::to_string(410 + m_drives.size() * 2);
    account->account = std::make_unique<TestManager>(nullptr, &account->client, "000000000" + number);
    auto* manager = new TestManager(*account->account, "000000000" + std::to_string(411 + m_drives.size() * 2),
                                    ServiceTypeMount);
    account->drive = std::make_unique<CDrive>(manager);
    account->drive->m_dwDriveKind = kDriveKindKelmo;
    account->drive->m_strVolumeLabel = u"Kelmo Drive";
    account->drive->InitializeRootNode();
    m_drives.push_back(std::move(account));
    // The pointer stays valid when m_drives grows, since only the owning pointers move. It ends
    // with the clear in TearDown.
    return m_drives.back()->drive.get();
  }
  // Returns the drive whether or not the mount worked, since some tests expect a failure. Callers
  // must check m_bMounted before they use Root().
  CDrive* Mounted(const char16_t* preferred = u"W:") {
    CDrive* drive = NewDrive();
    drive->MountFileSystem(preferred, DRIVE_TYPE_REMOVABLE, 0);
    return drive;
  }
  // Uses the letter the drive really got, which may differ from the preferred one: "X:" leads to
  // the folder set for X.
  std::string Root(CDrive* drive) {
    return Platform::GetDriveMountFolder(drive->m_strDriveLetter[0]);
  }
  static json Requests() { return s_server->Control("GET", "/control/requests"); }
  // Tests compare counts taken at different moments, so the control calls that fetch the log must
  // not show up in it.
  static std::size_t RequestCount() { return Requests().size(); }

  static inline tstest::TestServer* s_server = nullptr;
  testsupport::TempDir m_temp{"kd-drive-mount"};
  TestDriveHost m_host;
  std::map<std::string, std::string> m_ids;
  std::vector<std::unique_ptr<AccountDrive>> m_drives;
  CString m_savedResource;
};

TEST_F(DriveMount, TheBehaviourTableHoldsOnTheMountAndOnALocalFolder) {
  CDrive* drive = Mounted();
  ASSERT_TRUE(drive->m_bMounted);
  const std::string mount = Root(drive);
  const std::string local = m_temp.Path() + "/local";
  // The local copy sits below a "My Drive" folder because the paths in the table start with that
  // name.
  WriteLocalTree(local + "/My Drive", Tree());
  for (const Row& row : BehaviourTable()) {
    EXPECT_EQ(RunRow(row, mount), "") << "mount: " << row.name;
    if (!row.driveOnly) {
      EXPECT_EQ(RunRow(row, local), "") << "local folder: " << row.name;
    }
  }
  const Listing top = ListFolder(mount);
  EXPECT_EQ(top.error, 0);
  // Only the presence of the two names is checked, so further entries at the top would not fail
  // the test.
  EXPECT_NE(std::find(top.names.begin(), top.names.end(), "My Drive"), top.names.end());
  EXPECT_NE(std::find(top.names.begin(), top.names.end(), "Collaborative Drive"), top.names.end());
}

TEST_F(DriveMount, AFolderIsListedFromTheServerOnceUntilItIsCleared) {
  CDrive* drive = Mounted();
  ASSERT_TRUE(drive->m_bMounted);
  const std::string docs = Root(drive) + "/My Drive/Docs";
  // Listing the parent first and then emptying the log keeps the parent's requests out of the
  // count for Docs.
  ASSERT_EQ(ListFolder(Root(drive) + "/My Drive").error, 0);
  s_server->Control("DELETE", "/control/requests");
  ASSERT_EQ(ListFolder(docs).names.size(), 4u);
  const std::size_t first = RequestCount();
  EXPECT_GE(first, 1u) << "the folder is asked of the server";
  EXPECT_EQ(ListFolder(docs).names.size(), 4u);
  EXPECT_EQ(RequestCount(), first) << "a second ls asks nothing";
  // The drive's own paths start at its top and use backslashes, unlike the mount paths given to
  // the system calls.
  drive->ResetCache(u"\\My Drive\\Docs");
  EXPECT_EQ(ListFolder(docs).names.size(), 4u);
  EXPECT_GT(RequestCount(), first) << "a cleared list is asked again";
}

TEST_F(DriveMount, AFailedListingIsAnIoErrorAndTheNextListingAsksAgain) {
  CDrive* drive = Mounted();
  ASSERT_TRUE(drive->m_bMounted);
  // With the parent listed beforehand, the single fault set next is left for the listing of Empty.
  ASSERT_EQ(ListFolder(Root(drive) + "/My Drive").error, 0);
  s_server->Control("PUT", "/control/faults",
                    json{{"rules",
                          {{{"path", "/v1/files"}, {"match", "contains"}, {"method", "GET"}, {"kind", "error"},
                            {"status", 500}, {"code", "INTERNAL_ERROR"}, {"times", 1}}}}});
  EXPECT_EQ(ListFolder(Root(drive) + "/My Drive/Empty").error, EIO);
  // The rule applied once and is used up. Success here also shows that the failed attempt was not
  // kept as the folder's list.
  EXPECT_EQ(ListFolder(Root(drive) + "/My Drive/Empty").error, 0);
}

TEST_F(DriveMount, NamesThatAreNoLocalNamesAndLockFilesAreLeftOutAndTheirNeighboursListed) {
  CDrive* drive = Mounted();
  ASSERT_TRUE(drive->m_bMounted);
  // Of the five names seeded in Odd, those with a backslash or a slash, the ".." and the 300-byte
  // one are dropped. Comparing the whole list proves that they go and that fine.txt survives them.
  EXPECT_EQ(ListFolder(Root(drive) + "/My Drive/Odd").names, std::vector<std::string>{"fine.txt"});
  const Listing mine = ListFolder(Root(drive) + "/My Drive");
  EXPECT_EQ(std::count(mine.names.begin(), mine.names.end(), "~$a.pptx"), 0);
  struct stat st {};
  // Being left out of the list is not enough: asking for the lock file by its name must fail as
  // well.
  EXPECT_NE(stat((Root(drive) + "/My Drive/~$a.pptx").c_str(), &st), 0);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(DriveMount, AnItemAnotherClientMadeInAFolderNotListedYetIsFoundByOneLookup) {
  CDrive* drive = Mounted();
  ASSERT_TRUE(drive->m_bMounted);
  const std::string docs = Root(drive) + "/My Drive/Docs";
  ASSERT_EQ(ListFolder(Root(drive) + "/My Drive").error, 0);
  // The change is made on the server behind the drive's back while Docs is still unlisted. The log
  // is emptied afterwards, so only the lookup is counted.
  s_server->Control("POST", "/control/change", json{{"op", "write"}, {"path", "/my/Docs/late.txt"}, {"content", "late"}});
  s_server->Control("DELETE", "/control/requests");
  struct stat st {};
  ASSERT_EQ(stat((docs + "/late.txt").c_str(), &st), 0) << strerror(errno);
  EXPECT_EQ(st.st_size, 4);
  // One lookup of the item: its id by its path, then the item.
  const std::size_t asked = RequestCount();
  EXPECT_EQ(asked, 2u) << Requests().dump();
  // The lookup has put the item into the node map, which is why the second stat needs no request.
  ASSERT_NE(drive->m_NodeMap.Lookup(u"\\My Drive\\Docs\\late.txt"), nullptr);
  ASSERT_EQ(stat((docs + "/late.txt").c_str(), &st), 0);
  EXPECT_EQ(RequestCount(), asked) << "known from then on";
}

TEST_F(DriveMount, ReadOnlyItemsHaveNoWriteBitsAndKeepTheirSize) {
  CDrive* drive = Mounted();
  ASSERT_TRUE(drive->m_bMounted);
  const std::string team = Root(drive) + "/Collaborative Drive/Team";
  const Listing listing = ListFolder(team);
  ASSERT_EQ(listing.error, 0) << strerror(listing.error);
  ASSERT_EQ(listing.names, std::vector<std::string>{"r.txt"});
  struct stat st {};
  ASSERT_EQ(stat((team + "/r.txt").c_str(), &st), 0);
  // 0222 covers the write bits of owner, group and others. Team was seeded with the READ
  // permission.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  EXPECT_NE(truncate((team + "/r.txt").c_str(), 0), 0);
  EXPECT_EQ(errno, EACCES);
  // The size is read again to show that the refused truncate did not cut the file: "r" is still 1
  // byte.
  ASSERT_EQ(stat((team + "/r.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1);
}

TEST_F(DriveMount, TimesAreKeptToTheSecondAndAFolderStaysAFolder) {
  CDrive* drive = Mounted();
  ASSERT_TRUE(drive->m_bMounted);
  const std::string file = Root(drive) + "/My Drive/Docs/a.txt";
  ASSERT_EQ(ListFolder(Root(drive) + "/My Drive/Docs").error, 0);
  // The fraction is above one half so that cutting and rounding give different results: cutting
  // keeps 1766059200, rounding would give 1766059201.
  const timespec times[2] = {{1766059200, 750000000}, {1766059200, 750000000}};  // 12:00:00.75
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << strerror(errno);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1766059200);
  EXPECT_EQ(st.st_mtim.tv_nsec, 0);
  const std::string sub = Root(drive) + "/My Drive/Docs/Sub";
  // chmod carries permission bits only, so the drive has to keep the directory type itself. If it
  // were lost, the folder could no longer be listed.
  ASSERT_EQ(chmod(sub.c_str(), 0555), 0) << strerror(errno);
  ASSERT_EQ(stat(sub.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(ListFolder(sub).names, std::vector<std::string>{"c.txt"});
}

TEST_F(DriveMount, OpensTheDriveRefusesLeaveNoTraceAndAFullFolderStaysUntouched) {
  // Set before the mount, this makes the drive refuse to open tool.exe for writing.
  m_host.restricted = {u"exe"};
  CDrive* drive = Mounted();
  ASSERT_TRUE(drive->m_bMounted);
  const std::string docs = Root(drive) + "/My Drive/Docs";
  // Listing Docs puts its children into the node map, which the Lookup of tool.exe below depends
  // on.
  ASSERT_EQ(ListFolder(docs).error, 0);
  EXPECT_LT(open((docs + "/tool.exe").c_str(), O_WRONLY), 0);
  EXPECT_EQ(errno, EACCES);
  // A refused open gets no matching close, so a count raised by it would never come down again.
  EXPECT_EQ(drive->m_NodeMap.Lookup(u"\\My Drive\\Docs\\tool.exe")->m_OpenCount.load(), 0);

  EXPECT_NE(rmdir((Root(drive) + "/Collaborative Drive").c_str()), 0);
  EXPECT_EQ(errno, EACCES);
  const auto dialogs = m_host.TextsOf("dialog");
  EXPECT_NE(std::find(dialogs.begin(), dialogs.end(), CString(u"ALERT_ROOT_FOLDER")), dialogs.end());

  // The folder's children are already known from the listing above, so the drive can answer
  // ENOTEMPTY without a request.
  const std::size_t before = RequestCount();
  EXPECT_NE(rmdir(docs.c_str()), 0);
  EXPECT_EQ(errno, ENOTEMPTY);
  EXPECT_EQ(RequestCount(), before) << "the server is not touched";
  EXPECT_EQ(ListFolder(docs).names.size(), 4u);
}

TEST_F(DriveMount, TheLetterIsThePreferredOneWhenFreeElseTheNextFreeOne) {
  CDrive* first = Mounted(u"W:");
  ASSERT_TRUE(first->m_bMounted);
  EXPECT_EQ(first->m_strDriveLetter, u"W:");
  EXPECT_NE(Platform::LogicalDriveList().find(u"W:\\"), std::u16string::npos);

  CDrive* second = Mounted(u"W:");
  ASSERT_TRUE(second->m_bMounted);
  EXPECT_EQ(second->m_strDriveLetter, u"X:") << "W: is taken";

  // The system's list no longer shows the two mounts: the kit's own answer
  // (183) moves the drive on.
  Platform::SetMountInfoSource([] { return std::string(); });
  CDrive* third = Mounted(u"W:");
  ASSERT_TRUE(third->m_bMounted);
  EXPECT_EQ(third->m_strDriveLetter, u"Y:");
  Platform::SetMountInfoSource(nullptr);

  // C: is not on offer, so the search starts at W. W, X and Y are held by the three drives above,
  // which leaves Z.
  CDrive* unknown = Mounted(u"C:");
  ASSERT_TRUE(unknown->m_bMounted);
  EXPECT_EQ(unknown->m_strDriveLetter, u"Z:") << "a letter not among the free ones starts the search at W";

  // With no letters to offer, the mount must fail cleanly: no mounting point is left and the user
  // gets a message box.
  m_host.freeLetters = CString();
  CDrive* none = Mounted(u"W:");
  EXPECT_FALSE(none->m_bMounted);
  EXPECT_EQ(none->m_bMountingPointAdded, 0);
  const auto boxes = m_host.TextsOf("box");
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back(), u"There are not enough drive letters for mounting disk!");

  second->UnmountFileSystem(1);
  EXPECT_FALSE(second->m_bMounted);
  second->UnmountFileSystem(1);  // harmless
  EXPECT_EQ(Platform::LogicalDriveList().find(u"X:\\"), std::u16string::npos);
}

TEST_F(DriveMount, TheDriveIconsAreWrittenForItsLetterAndGoAtTheUnmount) {
  const CString icon = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\DriveIcons\\W\\DefaultIcon";
  const CString label = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\DriveIcons\\W\\DefaultLabel";
  // Drops notices recorded earlier, so the one found below comes from this mount.
  Platform::ClearRecordedShellChanges();
  CDrive* drive = Mounted(u"W:");
  ASSERT_TRUE(drive->m_bMounted);
  const auto notices = Platform::RecordedShellChanges();
  EXPECT_TRUE(std::any_of(notices.begin(), notices.end(), [](const Platform::ShellChangeNotice& n) {
    return n.eventId == SHCNE_DRIVEADD && n.path == u"W:";
  })) << "the shell hears of the new drive";
  EXPECT_EQ(OrbCommon::RegQueryString(HKEY_LOCAL_MACHINE, icon, CString(), u"<none>"),
            u"C:\\opt\\kelmodrive\\lang.dll,-4012");
  EXPECT_EQ(OrbCommon::RegQueryString(HKEY_LOCAL_MACHINE, label, CString(), u"<none>"), u"Kelmo Drive");
  drive->UnmountFileSystem(1);
  EXPECT_EQ(OrbCommon::RegQueryString(HKEY_LOCAL_MACHINE, label, CString(), u"<none>"), u"<none>");
  EXPECT_EQ(OrbCommon::RegQueryString(HKEY_LOCAL_MACHINE, icon, CString(), u"<none>"), u"");
}

TEST_F(DriveMount, WithoutFuseTheDriveStaysUnmountedAndTheUserIsTold) {
  // Nothing creates this path in the new temporary folder, so the mount finds no device although
  // SetUp found FUSE usable.
  Platform::Cbfs::SetFuseDevice(m_temp.Path() + "/no-fuse-here");
  CDrive* drive = Mounted(u"W:");
  EXPECT_FALSE(drive->m_bMounted);
  EXPECT_FALSE(drive->GetActive());
  const auto dialogs = m_host.TextsOf("dialog");
  EXPECT_NE(std::find(dialogs.begin(), dialogs.end(), CString(u"alert_virtual_rerun")), dialogs.end());
  Platform::Cbfs::SetFuseDevice("");
  // The second attempt uses a new drive in the same process, so the earlier failure must not leave
  // anything behind that blocks it.
  CDrive* later = Mounted(u"W:");
  EXPECT_TRUE(later->m_bMounted) << "the process goes on and mounts once FUSE is there";
}

}  // namespace
