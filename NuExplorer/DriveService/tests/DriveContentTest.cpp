// Contents through a company drive mounted over FUSE against the test
// server: the content rows of the behaviour table on the mount and on a
// local folder, the bytes the server holds when close returns, the read
// pipeline's requests, and what a refused or failed upload leaves.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"
#include "OrbCommon/SystemFolders.h"
#include "Platform/Cbfs/Storage.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/Child.h"
#include "testsupport/TempDir.h"

namespace {

using tstest::json;
namespace fs = std::filesystem;

// Sizes and offsets here are built from this and stay in long long until a call needs off_t or
// size_t.
constexpr long long MiB = 0x100000;

// The test server's pattern of a seeded "size" file: byte i is (31 i + 7) mod 256.
std::string Pattern(long long size) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  // Starts 7, 38, 69; at i = 8 the value is 255 and at i = 9 it wraps from 286 to 30. Must stay
  // equal to the server's formula, since reads from the mount are compared with this string.
  for (long long i = 0; i < size; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>((31 * i + 7) % 256);
  return bytes;
}

// The bytes repeat every 253, which divides no power of two: 1 MiB mod 253 is 144, so a chunk that
// lands a whole MiB or 128 KiB off shows up as a difference. The sum is narrowed to char and wraps
// for the higher seeds.
std::string Filled(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i % 253);
  return bytes;
}

// The one seed for both sides: Remount sends it to the server and WriteLocalTree writes it to
// disk. An entry with "children" is a folder, one with "size" gets Pattern bytes of that length,
// one with "content" holds that text. Tests quote these names, sizes and texts, so a change here
// changes their expected values.
json Tree() {
  return json::array({
      {{"name", "Docs"},
       {"children",
        {{{"name", "a.txt"}, {"content", "hello world"}},
         {{"name", "big.bin"}, {"size", 6 * MiB}},
         {{"name", "movie.bin"}, {"size", 10 * MiB}},
         {{"name", "huge.bin"}, {"size", 24 * MiB}},
         {{"name", "deck.pptx"}, {"content", "slides"}}}}},
  });
}

// Exactly "1" counts; unset or anything else lets SetUp skip when FUSE is not usable instead of
// failing.
bool PrivilegedTestsRequired() {
  const char* value = std::getenv("KD_REQUIRE_PRIVILEGED_TESTS");
  return value && std::string(value) == "1";
}

// Reads to the end of the file and returns what was read before a failure, so a caller can check a
// partial result. *error is written on failure and otherwise left alone: set it to 0 first,
// because an empty string alone can also mean an empty file or a failed open.
std::string ReadAll(const std::string& path, int* error = nullptr) {
  std::string out;
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    if (error) *error = errno;
    return out;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // Taken before close, which may change errno. A count of 0 is the end of the file and sets no
    // error.
    if (n < 0 && error) *error = errno;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return out;
}

// A single pread with no loop: a short count is part of the result, which is how the tests see the
// end of the file. A failed read gives an empty string, a failed open the text "open failed".
std::string ReadAt(const std::string& path, off_t at, std::size_t length) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return "open failed";
  std::string out(length, '\0');
  const ssize_t n = pread(fd, out.data(), length, at);
  close(fd);
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

// Writes the bytes at the offset with the flags; the errno of the first
// failing step (close included), 0 when all went through.
int WriteAt(const std::string& path, int flags, off_t at, const std::string& bytes) {
  // The mode 0644 has an effect just when the flags contain O_CREAT.
  const int fd = open(path.c_str(), flags, 0644);
  if (fd < 0) return errno;
  std::size_t done = 0;
  // Empty bytes skip the loop, so the open and close alone create or truncate the file. Pieces are
  // at most 1 MiB and a short write goes on where it stopped. With O_APPEND, Linux ignores
  // pwrite's offset and appends, which is why the append row can pass 0.
  while (done < bytes.size()) {
    const ssize_t n = pwrite(fd, bytes.data() + done, std::min<std::size_t>(bytes.size() - done, 1 << 20),
                             at + static_cast<off_t>(done));
    if (n <= 0) {
      // Saved before close can overwrite it; the write's error is the one to report.
      const int error = errno;
      close(fd);
      return error;
    }
    done += static_cast<std::size_t>(n);
  }
  // The close counts as a step because the drive reports a failed upload there: the fault tests
  // get EIO or EDQUOT from this line.
  return close(fd) == 0 ? 0 : errno;
}

// One content row: an action under the tree's top and the bytes the file
// must then hold (read back through the same side).
struct ContentRow {
  const char* name;
  // Relative to the top of either side and starting with "My Drive/", which the test cuts off to
  // form the server's path.
  const char* path;
  // Does the action on the full path and returns 0 or an errno.
  std::function<int(const std::string& file)> act;
  std::function<std::string()> expected;
};

std::vector<ContentRow> ContentTable() {
  // The lambdas below capture this string by value, as the rows outlive this function. "MIDDLE" at
  // 1 MiB - 3 puts three bytes on each side of the 1 MiB boundary; truncating a.txt up from 11 to
  // 20 bytes must add nine zeros.
  const std::string big = Pattern(6 * MiB);
  return {
      {"a new file is written and read back", "My Drive/Docs/new.txt",
       [](const std::string& f) { return WriteAt(f, O_CREAT | O_WRONLY | O_EXCL, 0, "fresh bytes"); },
       [] { return std::string("fresh bytes"); }},
      {"an empty file", "My Drive/Docs/empty.txt",
       [](const std::string& f) { return WriteAt(f, O_CREAT | O_WRONLY, 0, ""); }, [] { return std::string(); }},
      {"append", "My Drive/Docs/a.txt",
       [](const std::string& f) { return WriteAt(f, O_WRONLY | O_APPEND, 0, "!!"); },
       [] { return std::string("hello world!!"); }},
      {"overwrite the middle", "My Drive/Docs/big.bin",
       [](const std::string& f) { return WriteAt(f, O_WRONLY, static_cast<off_t>(MiB - 3), "MIDDLE"); },
       [big] { return std::string(big).replace(MiB - 3, 6, "MIDDLE"); }},
      {"O_TRUNC", "My Drive/Docs/a.txt",
       [](const std::string& f) { return WriteAt(f, O_WRONLY | O_TRUNC, 0, "short"); },
       [] { return std::string("short"); }},
      {"truncate down", "My Drive/Docs/big.bin",
       [](const std::string& f) { return truncate(f.c_str(), 5 * MiB + 7) == 0 ? 0 : errno; },
       [big] { return big.substr(0, 5 * MiB + 7); }},
      {"truncate up", "My Drive/Docs/a.txt",
       [](const std::string& f) { return truncate(f.c_str(), 20) == 0 ? 0 : errno; },
       [] { return std::string("hello world") + std::string(9, '\0'); }},
      {"20 MiB copied in", "My Drive/Docs/copy.bin",
       [](const std::string& f) { return WriteAt(f, O_CREAT | O_WRONLY | O_TRUNC, 0, Filled(20 * MiB, 'c')); },
       [] { return Filled(20 * MiB, 'c'); }},
  };
}

// Recurses into entries with "children", creating each folder before its contents. The same tree
// as the server's then exists as ordinary files.
void WriteLocalTree(const fs::path& folder, const json& nodes) {
  fs::create_directories(folder);
  for (const json& node : nodes) {
    const fs::path path = folder / node["name"].get<std::string>();
    if (node.contains("children")) {
      WriteLocalTree(path, node["children"]);
    } else {
      // The temporary stream is closed at the end of the statement, so the file is complete before
      // the next step. Binary mode keeps the bytes as they are.
      std::ofstream(path, std::ios::binary)
          << (node.contains("size") ? Pattern(node["size"].get<long long>()) : node["content"].get<std::string>());
    }
  }
}

// Member order matters: destruction runs backwards, so the drive goes first, then the account, and
// last the client whose address the account was given.
struct AccountDrive {
  CKelmoDriveClient client;
  std::unique_ptr<TestManager> account;
  std::unique_ptr<CDrive> drive;
};

// Each test gets its own temporary folder, host and mounted drive on W:, while the server is
// shared by the suite. SetUp redirects the platform's paths and then calls Remount, which seeds
// the server; TearDown undoes the settings that outlive the fixture object.
class DriveContent : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_server = &DriveTestServer(); }

  void SetUp() override {
    ASSERT_FALSE(m_temp.Path().empty());
    // The registry root and W:'s folder are set before Remount, so the drive is built and mounted
    // with paths inside the temporary folder.
    Platform::SetRegistryMachineRoot(m_temp.Path() + "/machine");
    Platform::SetDriveMountFolder(u'W', Platform::Utf8ToUtf16(m_temp.Path() + "/KelmoDrive-W"));
    m_host.freeLetters = u"W";
    std::string reason;
    // Both FAIL and GTEST_SKIP leave SetUp before a drive exists. TearDown still runs then, which
    // is why it tests m_drive for null.
    if (!Platform::Cbfs::IsFuseUsable(&reason)) {
      if (PrivilegedTestsRequired()) FAIL() << "FUSE is required here: " << reason;
      GTEST_SKIP() << "no FUSE here: " << reason;
    }
    Remount();
  }

  // A new drive over a new seed (the server's ids change with the seed),
  // or over what the server holds.
  void Remount(bool reseed = true) {
    // The order is unmount, drive, account: the mount must stop before its drive is destroyed, and
    // the drive goes before the account it was built over. m_drive is cleared so that it does not
    // dangle while the new drive is made.
    if (m_drive) m_drive->UnmountFileSystem(1);
    m_account.drive.reset();
    m_account.account.reset();
    m_drive = nullptr;
    if (reseed) s_server->Seed(json{{"myDrive", Tree()}});
    // Empties the request log, so later counts start with this mount and do not include an earlier
    // one.
    s_server->Control("DELETE", "/control/requests");
    m_account.client.SetCookie(tstest::TestServer::kCookie);
    m_account.client.SetRegion(u"jp1");
    m_account.account = std::make_unique<TestManager>(nullptr, &m_account.client, "000000000520");
    auto* manager = new TestManager(*m_account.account, "000000000521", ServiceTypeMount);
    // Inside the temporary folder; the full-disk test mounts its small tmpfs on this same path.
    manager->m_strWorkFolder = CString(Platform::FromNativePath(m_temp.Path() + "/work").c_str());
    manager->m_strTransferKeyPrefix = u"content-test";
    m_account.drive = std::make_unique<CDrive>(manager);
    m_drive = m_account.drive.get();
    m_drive->m_dwDriveKind = kDriveKindKelmo;
    m_drive->m_strVolumeLabel = u"Kelmo Drive";
    m_drive->InitializeRootNode();
    m_drive->MountFileSystem(u"W:", DRIVE_TYPE_REMOVABLE, 0);
    ASSERT_TRUE(m_drive->m_bMounted);
    // The native folder that stands for W:; At puts paths under it, so the tests go through the
    // kernel like any other program.
    m_root = Platform::GetDriveMountFolder(u'W');
  }

  void TearDown() override {
    if (m_drive) m_drive->UnmountFileSystem(1);
    m_account.drive.reset();
    // After the drive is gone, as it works in this folder. MNT_DETACH detaches the tmpfs even if
    // something still holds it, so the temporary folder can be removed.
    if (m_tmpfs) umount2((m_temp.Path() + "/work").c_str(), MNT_DETACH);
    // This setting and the registry root belong to the process, and the faults to the shared
    // server; left in place they would reach the next test.
    Platform::SetDriveMountFolder(u'W', u"");
    Platform::SetRegistryMachineRoot("");
    s_server->Control("DELETE", "/control/faults");
  }

  std::string At(const std::string& path) { return m_root + "/" + path; }
  // Takes the server's own path, such as "/my/Docs/a.txt". A reply other than 200 becomes text
  // like "<status 404>", so a missing file fails a comparison visibly and can also be the expected
  // value.
  static std::string ServerFile(const std::string& path) {
    const tstest::HttpReply reply = s_server->ControlRaw("GET", "/control/file?path=" + tstest::PercentEncode(path), "");
    return reply.status == 200 ? reply.body : "<status " + std::to_string(reply.status) + ">";
  }
  static json Requests() { return s_server->Control("GET", "/control/requests"); }
  // The method must match exactly and the path needs only to contain the part, so ids in the path
  // do not matter.
  static std::size_t CountRequests(const std::string& method, const std::string& part) {
    std::size_t n = 0;
    for (const json& r : Requests())
      if (r["method"] == method && r["path"].get<std::string>().find(part) != std::string::npos) ++n;
    return n;
  }
  // Sends a list holding just this rule. Remount does not clear it; a test that mounts again must
  // delete the faults itself.
  void Fault(json rule) { s_server->Control("PUT", "/control/faults", json{{"rules", json::array({rule})}}); }
  // Files of that name kept in "Backup Files" (any day).
  static std::vector<fs::path> Backups(const std::string& name) {
    std::string folder;
    Platform::ToNativePath(OrbCommon::GetLocalAppDataPath(u"Tavvo Kelmo Drive\\Backup Files").GetString(), folder);
    // A file counts if it has the exact name or starts with the stem and " (": for "a.txt" that is
    // "a (", so "a (2).txt" is found too. A folder that does not exist gives an empty list.
    std::vector<fs::path> found;
    std::error_code ignored;
    if (fs::exists(folder, ignored))
      for (const auto& entry : fs::recursive_directory_iterator(folder, ignored))
        if (entry.path().filename() == name ||
            entry.path().filename().string().rfind(name.substr(0, name.find('.')) + " (", 0) == 0)
          found.push_back(entry.path());
    return found;
  }

  static inline tstest::TestServer* s_server = nullptr;
  testsupport::TempDir m_temp{"kd-drive-content"};
  // Declared after m_temp because its path is built from it; it is also destroyed first, while the
  // folder still exists.
  ScopedDataHome m_data{m_temp.Path() + "/data"};
  TestDriveHost m_host;
  AccountDrive m_account;
  // Borrowed from m_account.drive, which owns it; valid until the next Remount or TearDown.
  CDrive* m_drive = nullptr;
  std::string m_root;
  // Set once the tmpfs is mounted, so TearDown detaches it even when a later assertion ends the
  // test.
  bool m_tmpfs = false;
};

TEST_F(DriveContent, TheContentRowsHoldOnTheMountAndOnALocalFolderAndTheServerHasTheBytesAtClose) {
  const std::string local = m_temp.Path() + "/local";
  for (const ContentRow& row : ContentTable()) {
    SCOPED_TRACE(row.name);
    // Rows change the same files, a.txt in three of them, so each starts from a fresh seed and a
    // fresh local folder.
    Remount();
    fs::remove_all(local);
    WriteLocalTree(local + "/My Drive", Tree());
    const std::string expected = row.expected();
    // The local folder runs first as the reference: a row that fails there has a wrong
    // expectation, not a drive fault.
    for (const std::string& side : {local, m_root}) {
      const std::string file = side + "/" + row.path;
      ASSERT_EQ(row.act(file), 0) << side << ": " << strerror(errno);
      int error = 0;
      const std::string back = ReadAll(file, &error);
      EXPECT_EQ(error, 0) << side;
      EXPECT_EQ(back.size(), expected.size()) << side;
      // Compared inside EXPECT_TRUE so that a failure does not print megabytes; the size check
      // before it gives the useful number.
      EXPECT_TRUE(back == expected) << side << ": the bytes differ";
      struct stat st {};
      // The size comes from the file's attributes, a different path from the read, and must agree
      // with it.
      ASSERT_EQ(stat(file.c_str(), &st), 0);
      EXPECT_EQ(st.st_size, static_cast<off_t>(expected.size())) << side;
    }
    // What close returned for is on the server.
    const std::string server = ServerFile(std::string("/my/") + (row.path + std::string("My Drive/").size()));
    EXPECT_EQ(server.size(), expected.size()) << server.substr(0, 40);
    EXPECT_TRUE(server == expected) << "the server's bytes differ";
  }
  // Checked once after the loop: Remount keeps the host's notices, so this covers the uploads of
  // every row.
  EXPECT_TRUE(m_host.TextsOf("progress").empty()) << "fast uploads show no progress";
}

TEST_F(DriveContent, ReadsAcrossBlockAndWindowBoundariesAndPastTheEnd) {
  const std::string big = Pattern(6 * MiB);
  const std::string file = At("My Drive/Docs/big.bin");
  struct Case {
    const char* name;
    off_t at;
    std::size_t length;
  } cases[] = {
      {"4 KiB at 1,048,000: blocks 0 and 1", 1048000, 4096},
      {"across the 4 MiB window", static_cast<off_t>(5 * MiB - 100), 200},
      {"the last bytes", static_cast<off_t>(6 * MiB - 10), 10},
      {"past the end gets the bytes up to it", static_cast<off_t>(6 * MiB - 10), 4096},
      {"at the end nothing", static_cast<off_t>(6 * MiB), 100},
  };
  for (const Case& c : cases) {
    // The bytes the file can still give: at 6 MiB - 10 a request for 4096 yields 10, at 6 MiB it
    // yields 0. The first case takes 576 bytes from before the 1 MiB boundary and 3520 after it.
    // The start passed to substr is capped at the size, as a larger one would throw.
    const std::size_t available = c.at >= static_cast<off_t>(big.size()) ? 0 : std::min(c.length, big.size() - c.at);
    EXPECT_TRUE(ReadAt(file, c.at, c.length) == big.substr(std::min<std::size_t>(c.at, big.size()), available))
        << c.name;
  }
}

TEST_F(DriveContent, ASequentialReadIsBlockZeroDirectAndOneSessionForTheRest) {
  const std::string file = At("My Drive/Docs/movie.bin");
  // Shows that the mount answers before the log is emptied, so this file's own download is not
  // counted below.
  ASSERT_EQ(ReadAll(At("My Drive/Docs/a.txt")), "hello world");
  s_server->Control("DELETE", "/control/requests");
  EXPECT_TRUE(ReadAll(file) == Pattern(10 * MiB));
  // Block 0 direct, one session for the rest; the kernel's read-ahead may
  // ask for the last block (read directly) before the session is there.
  EXPECT_GE(CountRequests("GET", "/download"), 2u);
  EXPECT_LE(CountRequests("GET", "/download"), 3u) << Requests().dump();
  CNode* node = m_drive->m_NodeMap.Lookup(u"\\My Drive\\Docs\\movie.bin");
  ASSERT_NE(node, nullptr);
  // Emptied again so that the second read is counted alone; a single download would mean the cache
  // was missed.
  s_server->Control("DELETE", "/control/requests");
  EXPECT_TRUE(ReadAll(file) == Pattern(10 * MiB));
  EXPECT_EQ(CountRequests("GET", "/download"), 0u) << "read again from the read cache";
}

TEST_F(DriveContent, ASessionCutMidDownloadGivesTheRightBytesOrAnErrorNeverWrongBytes) {
  const std::string file = At("My Drive/Docs/huge.bin");
  ASSERT_EQ(ReadAll(At("My Drive/Docs/a.txt")), "hello world");
  // With skip 1 the first download, normally block 0 read directly, passes, and one later download
  // is cut after 3 MiB.
  Fault({{"path", "/download"}, {"match", "contains"}, {"method", "GET"}, {"kind", "truncate"},
         {"truncateAfter", 3 * MiB}, {"skip", 1}, {"times", 1}});
  int error = 0;
  const std::string bytes = ReadAll(file, &error);
  const std::string expected = Pattern(24 * MiB);
  // Both outcomes are allowed, because a cut may be recovered from or reported. What must hold is
  // that the bytes handed out are a correct prefix, or the whole file when no error came.
  if (error == 0) {
    EXPECT_TRUE(bytes == expected) << "a read that succeeds has the file's bytes";
  } else {
    EXPECT_EQ(error, EACCES);
    EXPECT_TRUE(expected.compare(0, bytes.size(), bytes) == 0) << "what was read before the error is right";
  }
}

TEST_F(DriveContent, NewFoldersAndFilesAreMadeOnTheServerAndTheRootRefusesThem) {
  ASSERT_EQ(mkdir(At("My Drive/Docs/Made").c_str(), 0755), 0) << strerror(errno);
  struct stat st {};
  ASSERT_EQ(stat(At("My Drive/Docs/Made").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  const json tree = s_server->Control("GET", "/control/tree");
  EXPECT_TRUE(tree["ids"].contains("/my/Docs/Made")) << tree["ids"].dump();
  ASSERT_EQ(WriteAt(At("My Drive/Docs/Made/x.txt"), O_CREAT | O_WRONLY, 0, "x"), 0);
  EXPECT_EQ(ServerFile("/my/Docs/Made/x.txt"), "x");
  // Times are the server's, in whole seconds.
  ASSERT_EQ(stat(At("My Drive/Docs/Made").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_nsec, 0);

  m_host.ClearNotices();
  // Cleared so that the check below sees the errno of this open and not a leftover.
  errno = 0;
  EXPECT_LT(open(At("loose.txt").c_str(), O_CREAT | O_WRONLY, 0644), 0);
  EXPECT_EQ(errno, ENOTSUP);
  EXPECT_NE(mkdir(At("Loose").c_str(), 0755), 0);
  EXPECT_EQ(errno, ENOTSUP);
  EXPECT_TRUE(m_host.TextsOf("dialog").empty()) << "another program than the file manager is refused silently";
  EXPECT_EQ(m_drive->m_NodeMap.Lookup(u"\\loose.txt"), nullptr);
}

TEST_F(DriveContent, ANewFileTheServerRefusesIsAccessDeniedAndLeavesNoNode) {
  ASSERT_EQ(ReadAll(At("My Drive/Docs/a.txt")), "hello world");
  // The refusal comes at open, not at close: creating a file already asks the server with a POST.
  Fault({{"path", "/v1/files"}, {"match", "contains"}, {"method", "POST"}, {"kind", "error"}, {"status", 403},
         {"code", "ACCESS_DENIED"}, {"description", "no"}});
  errno = 0;
  EXPECT_LT(open(At("My Drive/Docs/no.txt").c_str(), O_CREAT | O_WRONLY, 0644), 0);
  EXPECT_EQ(errno, EACCES);
  // A node left behind would keep showing a file the server does not have.
  EXPECT_EQ(m_drive->m_NodeMap.Lookup(u"\\My Drive\\Docs\\no.txt"), nullptr);
  const auto dialogs = m_host.TextsOf("dialog");
  EXPECT_NE(std::find(dialogs.begin(), dialogs.end(), CString(u"ALERT_READ_ONLY")), dialogs.end());
}

TEST_F(DriveContent, UploadFaultsAtCloseTable) {
  struct Case {
    const char* name;
    json rule;
    int closeError;       // what close gives
    bool newBytesOnServer;  // else the old ones stay
    const char* alert;    // a dialog that must be among the notices, or null
  } cases[] = {
      {"PUT 503 twice then ok", {{"kind", "error"}, {"status", 503}, {"code", "INTERNAL_ERROR"}, {"times", 2}}, 0, true,
       nullptr},
      {"PUT cut mid-body, retried", {{"kind", "drop"}, {"times", 1}}, 0, true, nullptr},
      {"503 every round", {{"kind", "error"}, {"status", 503}, {"code", "INTERNAL_ERROR"}}, EIO, false,
       "alert_virtual_networks_disconnect"},
      {"the account's upload limit", {{"kind", "error"}, {"status", 400}, {"code", "EXCEED_CAPACITY"},
                                      {"description", "full"}}, EDQUOT, false, "alert_upload_limit_capa"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Remount();
    m_host.ClearNotices();
    // Copies kept by an earlier case would spoil the count of exactly one below.
    for (const fs::path& kept : Backups("a.txt")) fs::remove(kept);
    ASSERT_EQ(ReadAll(At("My Drive/Docs/a.txt")), "hello world");
    json rule = c.rule;
    // The table gives the kind of fault; the target, PUT requests to an upload path, is the same
    // for each case and is added here.
    rule["path"] = "/upload";
    rule["match"] = "contains";
    rule["method"] = "PUT";
    Fault(rule);
    EXPECT_EQ(WriteAt(At("My Drive/Docs/a.txt"), O_WRONLY | O_TRUNC, 0, "new content"), c.closeError);
    // Removed before the next case, since Remount would leave the rule active and the new mount
    // would start with it.
    s_server->Control("DELETE", "/control/faults");
    EXPECT_EQ(ServerFile("/my/Docs/a.txt"), c.newBytesOnServer ? "new content" : "hello world") << Requests().dump();
    if (c.alert) {
      const auto dialogs = m_host.TextsOf("dialog");
      EXPECT_NE(std::find(dialogs.begin(), dialogs.end(), CString(Platform::Utf8ToUtf16(c.alert).c_str())),
                dialogs.end());
    }
    const auto kept = Backups("a.txt");
    if (c.newBytesOnServer) {
      EXPECT_TRUE(kept.empty());
    } else {
      ASSERT_EQ(kept.size(), 1u) << "the new bytes are kept in Backup Files";
      std::ifstream in(kept[0], std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new content");
      fs::remove(kept[0]);
      // The drive shows the server's file again.
      EXPECT_EQ(ReadAll(At("My Drive/Docs/a.txt")), "hello world");
    }
  }
}

TEST_F(DriveContent, AReadWhileAnotherHandleWritesSeesTheWrittenBytes) {
  const std::string file = At("My Drive/Docs/a.txt");
  const int writer = open(file.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(pwrite(writer, "HELLO", 5, 0), 5);
  int error = 0;
  // Read while the writer is still open: the five new bytes lie over the old content, so " world"
  // must still be there although just the start was written.
  EXPECT_EQ(ReadAll(file, &error), "HELLO world");
  EXPECT_EQ(error, 0);
  ASSERT_EQ(close(writer), 0);
  EXPECT_EQ(ServerFile("/my/Docs/a.txt"), "HELLO world");
}

TEST_F(DriveContent, EveryRoundOfAFailingUploadIsTriedAndTheCloseTellsTheFailure) {
  ASSERT_EQ(ReadAll(At("My Drive/Docs/a.txt")), "hello world");
  Fault({{"path", "/upload"}, {"match", "contains"}, {"method", "PUT"}, {"kind", "error"}, {"status", 503},
         {"code", "INTERNAL_ERROR"}});
  // Emptied after the first read so that the count below covers the failing uploads.
  s_server->Control("DELETE", "/control/requests");
  EXPECT_EQ(WriteAt(At("My Drive/Docs/a.txt"), O_WRONLY, 0, "HELLO"), EIO);
  EXPECT_EQ(CountRequests("PUT", "/upload"), 8u) << "8 rounds, no more";
  const auto dialogs = m_host.TextsOf("dialog");
  // Find returning 0 means the text starts with that name. Rounds 5, 6 and 7 each show it, and the
  // eighth and last failure shows the disconnect alert instead, which is why that one is at the
  // back.
  EXPECT_EQ(std::count_if(dialogs.begin(), dialogs.end(),
                          [](const CString& text) { return text.Find(u"ALERT_ERROR_UPLOAD_TRYAGAIN") == 0; }),
            3) << "after rounds 5 to 7";
  ASSERT_FALSE(dialogs.empty());
  EXPECT_EQ(dialogs.back(), u"alert_virtual_networks_disconnect");
  EXPECT_EQ(ServerFile("/my/Docs/a.txt"), "hello world");
  ASSERT_EQ(Backups("a.txt").size(), 1u);
}

TEST_F(DriveContent, AFileSizedFirstAndWrittenFromTheFrontStreamsAsOneUpload) {
  struct Case {
    const char* name;
    std::string extra;  // written past the size set first
  } cases[] = {{"the size it was given", ""}, {"grown past it: sent whole at the close", "tail"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Remount();
    const std::string file = At("My Drive/Docs/stream.bin");
    // 3 MiB + 123 makes 24 full chunks of 128 KiB and a last one of 123 bytes, so the end of the
    // stream is not on a chunk boundary.
    const std::string bytes = Filled(3 * MiB + 123, 's');
    const int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0) << strerror(errno);
    // Setting the size first announces the length before the data, which lets the drive send the
    // bytes as they arrive in order.
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(bytes.size())), 0);
    for (std::size_t at = 0; at < bytes.size(); at += 128 * 1024) {
      const std::size_t n = std::min<std::size_t>(128 * 1024, bytes.size() - at);
      ASSERT_EQ(pwrite(fd, bytes.data() + at, n, static_cast<off_t>(at)), static_cast<ssize_t>(n));
    }
    if (!c.extra.empty()) {
      // The 4 is the length of "tail", written directly after the announced end.
      ASSERT_EQ(pwrite(fd, c.extra.data(), c.extra.size(), static_cast<off_t>(bytes.size())), 4);
    }
    ASSERT_EQ(close(fd), 0) << strerror(errno);
    EXPECT_TRUE(ServerFile("/my/Docs/stream.bin") == bytes + c.extra);
    // The number of uploads is checked just for the file that kept its size; the grown one is sent
    // again, so a count of one does not apply.
    if (c.extra.empty()) {
      EXPECT_EQ(CountRequests("PUT", "/upload"), 1u) << "the stream was the upload";
    }
  }
}

TEST_F(DriveContent, ADecoratedFoldersDesktopIniStaysInMemory) {
  // Set before Remount so that the new drive is mounted with it.
  m_host.privateFolder = true;
  Remount();
  const std::string ini = At("My Drive/desktop.ini");
  const std::string text = "[.ShellClassInfo]\r\nIconResource=x,1\r\n";
  s_server->Control("DELETE", "/control/requests");
  ASSERT_EQ(WriteAt(ini, O_CREAT | O_WRONLY | O_TRUNC, 0, text), 0) << strerror(errno);
  EXPECT_EQ(ReadAll(ini), text);
  EXPECT_EQ(CountRequests("PUT", "/upload"), 0u);
  EXPECT_EQ(CountRequests("POST", "/v1/files/"), 0u) << "no upload check";
  // The 37 bytes above are kept, 5000 are refused. The error may come from the write or the close,
  // as WriteAt reports whichever fails first.
  EXPECT_EQ(WriteAt(ini, O_WRONLY | O_TRUNC, 0, std::string(5000, 'x')), EFBIG) << "too large to keep";
}

TEST_F(DriveContent, AFullCacheDiskRefusesTheWriteAndLeavesTheServerAlone) {
  const std::string work = m_temp.Path() + "/work";
  fs::create_directories(work);
  // Mounted over the drive's work folder, so the cache file written next is limited to 16 MiB.
  // This needs the right to mount.
  ASSERT_EQ(mount("tmpfs", work.c_str(), "tmpfs", 0, "size=16m"), 0) << strerror(errno);
  m_tmpfs = true;
  const std::string file = At("My Drive/Docs/full.bin");
  const int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0) << strerror(errno);
  const std::string chunk = Filled(1 << 20, 'f');
  int error = 0;
  // Up to 20 MiB into 16 MiB, so the disk is full before the loop runs out; it stops at the first
  // error.
  for (int i = 0; i < 20 && !error; ++i)
    if (write(fd, chunk.data(), chunk.size()) < 0) error = errno;
  EXPECT_EQ(error, ENOSPC);
  // The failed write is remembered: close reports ENOSPC as well, so a program that ignored the
  // write's result still learns of it.
  EXPECT_NE(close(fd), 0);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(ServerFile("/my/Docs/full.bin"), "<status 404>") << "nothing reached the server";
  struct statvfs st {};
  ASSERT_EQ(statvfs(work.c_str(), &st), 0);
  // More than 15 of the 16 MiB free means the partial cache file was removed.
  EXPECT_GT(static_cast<long long>(st.f_bavail) * st.f_frsize, 15 * MiB) << "the cache disk is free again";
  EXPECT_EQ(Backups("full.bin").size(), 1u) << "what was written is kept";
}

TEST_F(DriveContent, AnUnmountDuringAWriteKeepsTheBytesAndTellsTheUser) {
  m_host.toasts = true;
  const int fd = open(At("My Drive/Docs/a.txt").c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0) << strerror(errno);
  ASSERT_EQ(write(fd, "unsent", 6), 6);
  // Unmounts with the handle still open and its six bytes not yet uploaded.
  m_drive->UnmountFileSystem(1);
  // The result is not checked, as the mount behind the handle is gone.
  close(fd);
  const auto toasts = m_host.TextsOf("toast");
  EXPECT_NE(std::find(toasts.begin(), toasts.end(), CString(u"NOTI_DISABLE_MOUNT")), toasts.end());
  // Neither the truncation nor the new bytes reached the server; both wait for a close that never
  // got there.
  EXPECT_EQ(ServerFile("/my/Docs/a.txt"), "hello world");
  const auto kept = Backups("a.txt");
  ASSERT_EQ(kept.size(), 1u) << testing::PrintToString(kept);
  std::ifstream in(kept[0], std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "unsent");
}

TEST_F(DriveContent, APowerPointLockFileBringsItsDocumentIntoTheCacheOnce) {
  // Looks the document up first, so the requests for that are out of the log before the lock file
  // is written.
  ASSERT_EQ(access(At("My Drive/Docs/deck.pptx").c_str(), F_OK), 0);
  s_server->Control("DELETE", "/control/requests");
  // The lock file's name is "~$" in front of the document's name; creating it is what triggers the
  // fetch.
  ASSERT_EQ(WriteAt(At("My Drive/Docs/~$deck.pptx"), O_CREAT | O_WRONLY, 0, "lock"), 0) << strerror(errno);
  EXPECT_EQ(CountRequests("GET", "/download"), 1u) << "the document is fetched whole";
  CNode* deck = m_drive->m_NodeMap.Lookup(u"\\My Drive\\Docs\\deck.pptx");
  ASSERT_NE(deck, nullptr);
  EXPECT_TRUE(deck->HasFlag(NF_CACHED));
  EXPECT_NE(m_drive->m_CacheFileManager.GetCacheFile(deck->m_ID), nullptr);
  EXPECT_EQ(ReadAll(At("My Drive/Docs/deck.pptx")), "slides");
  ASSERT_EQ(WriteAt(At("My Drive/Docs/~$deck.pptx"), O_WRONLY | O_TRUNC, 0, "lock2"), 0);
  EXPECT_EQ(CountRequests("GET", "/download"), 1u) << "read from the cache file; a second lock fetches nothing";
}

// 48 MiB at 8 MiB per second takes about six seconds. After one second roughly a sixth is sent,
// well under half, so the progress must appear and its first value must be below 50.
TEST_F(DriveContent, ASlowUploadShowsItsProgressUntilItEnds) {
  Fault({{"path", "/upload"}, {"match", "contains"}, {"method", "PUT"}, {"kind", "throttle"},
         {"bytesPerSecond", 8 * MiB}});
  const std::string bytes = Filled(48 * MiB, 'p');
  ASSERT_EQ(WriteAt(At("My Drive/Docs/slow.bin"), O_CREAT | O_WRONLY, 0, bytes), 0) << strerror(errno);
  EXPECT_TRUE(ServerFile("/my/Docs/slow.bin") == bytes);
  const auto shown = m_host.TextsOf("progress");
  ASSERT_FALSE(shown.empty()) << "an upload still under half sent after a second is shown";
  // The notice's text starts with the percentage, which stoi reads.
  EXPECT_LT(std::stoi(Platform::Utf16ToUtf8(shown.front().GetString())), 50);
  EXPECT_TRUE(m_host.WaitForNotice("progress closed", CString())) << "and the display ends with it";
}

TEST_F(DriveContent, TwentyMiBCopiedInAndOutWithCpComeBackTheSame) {
  const std::string bytes = Filled(20 * MiB, 'k');
  const std::string in = m_temp.Path() + "/in.bin", out = m_temp.Path() + "/out.bin";
  ASSERT_EQ(WriteAt(in, O_CREAT | O_WRONLY | O_TRUNC, 0, bytes), 0);
  // Returns an empty string on success and otherwise the child's description, so comparing with ""
  // prints the reason for a failure. The wait is limited to 120 seconds.
  auto cp = [](const std::string& from, const std::string& to) {
    testsupport::Child copy;
    if (!copy.Start({.argv = {"cp", from, to}})) return copy.Describe();
    return copy.Wait(std::chrono::seconds(120)) == 0 ? std::string() : copy.Describe();
  };
  EXPECT_EQ(cp(in, At("My Drive/Docs/copied.bin")), "");
  EXPECT_TRUE(ServerFile("/my/Docs/copied.bin") == bytes) << "on the server when cp ends";
  // A new drive has none of it cached: the copy out comes from the server.
  Remount(false);
  EXPECT_EQ(cp(At("My Drive/Docs/copied.bin"), out), "");
  EXPECT_TRUE(ReadAll(out) == bytes) << "the same bytes, so the same SHA-256";
  // Remount emptied the log, so the downloads counted here come from the copy out.
  EXPECT_GE(CountRequests("GET", "/download"), 1u) << "read through the read pipeline";
}

}  // namespace
