/*
 * Mounts an in-memory disk through FUSE and checks it from both sides: ordinary system calls act
 * on the mounted folder, and the disk's recorded events, contexts and stored bytes show what they
 * caused. The fixtures give drive letter Q a temporary folder, and the mounted one then
 * initializes the disk, fills it, creates storage, mounts media and adds the mounting point, in
 * that order. Many events can arrive after the call that caused them has returned, so tests wait
 * for those before reading the record. Where no FUSE is offered, the mounting tests skip or fail
 * as the environment demands.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "Platform/Cbfs/tests/MemoryDisk.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/Privileged.h"
#include "testsupport/TempDir.h"

namespace {

// Scans the kernel's own mount list, so the answer does not depend on what the disk object
// reports. The spaces around the folder make it match a whole field: a mount at /tmp/x/Q2 does not
// pass for /tmp/x/Q. The file system type has to stand on the same line.
bool IsMountedAt(const std::string& folder) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line))
    if (line.find(" " + folder + " ") != std::string::npos && line.find("fuse.kelmodrive") != std::string::npos)
      return true;
  return false;
}

// Skips the test (fails it where privileged tests are required) when this
// kernel offers no FUSE.
#define SKIP_WITHOUT_FUSE(disk)                                                                     \
  do {                                                                                              \
    if ((disk).Initialize(u"TAVVO_KELMO_DRIVE_EXPLORER") != 0)                                      \
      KD_SKIP_UNPRIVILEGED("the kernel offers no FUSE here: " << Platform::Utf16ToUtf8((disk).GetLastErrorText())); \
  } while (0)

// Gives drive letter Q a folder inside a temporary directory but mounts nothing, for tests that go
// through the mounting steps themselves. The mapping is set through a free function and not held
// by the fixture, so TearDown has to set it again.
class DiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.Path().empty());
    folder_ = temp_.Path() + "/Q";
    Platform::SetDriveMountFolder(u'Q', Platform::Utf8ToUtf16(folder_));
  }
  void TearDown() override { Platform::SetDriveMountFolder(u'Q', u""); }

  testsupport::TempDir temp_{"kd-disk"};
  std::string folder_;
};

// Adds a mounted disk holding a.txt, Docs and Docs\b.txt. disk_ belongs to the derived class and
// so is destroyed before the base's temporary directory, which has to outlast the mount.
class MountTest : public DiskTest {
 protected:
  void SetUp() override {
    DiskTest::SetUp();
    SKIP_WITHOUT_FUSE(disk_);
    // With this setting CleanupFile has run by the time close returns, so its result can become
    // the result of close. The tests of failing cleanups depend on it.
    disk_.Config(u"SynchronousCleanupFile=True");
    disk_.Put(u"\\a.txt", {false, "hello"});
    disk_.Put(u"\\Docs", {true});
    disk_.Put(u"\\Docs\\b.txt", {false, "bee"});
    // The order matters: a mounting point is refused while there is no storage and no media.
    ASSERT_EQ(disk_.CreateStorage(), 0);
    ASSERT_EQ(disk_.MountMedia(0), 0);
    ASSERT_EQ(disk_.AddMountingPoint(u"Q:", CBFS_MOUNT_LOCAL, 0), 0) << Platform::Utf16ToUtf8(disk_.GetLastErrorText());
  }
  void TearDown() override {
    // GoogleTest runs TearDown after a skipped or failed SetUp too, so this can meet a disk that
    // was not mounted. The media goes before the base class changes the letter's folder.
    disk_.UnmountMedia(TRUE);
    DiskTest::TearDown();
  }
  std::string At(const std::string& relative) { return folder_ + "/" + relative; }

  MemoryDisk disk_;
};

// Walks one disk through its whole life by hand and brings in a second one to compete for the same
// letter. The steps build on each other, so a moved line changes what the later ones meet.
TEST_F(DiskTest, MountingPointsAndStorageFollowTheirOperations) {
  MemoryDisk disk;
  SKIP_WITHOUT_FUSE(disk);
  EXPECT_EQ(disk.GetDriverStatus(u"TAVVO_KELMO_DRIVE_EXPLORER", CBFS_MODULE_DRIVER), CBFS_DRIVER_RUNNING);
  EXPECT_EQ(disk.GetModuleVersion(u"TAVVO_KELMO_DRIVE_EXPLORER", CBFS_MODULE_DRIVER) >> 48, 3);
  // A bare name reads a setting and name=value writes it; the lower-case read below shows that
  // names are matched without regard to case.
  EXPECT_EQ(disk.Config(u"SectorSize"), u"512");
  disk.Config(u"ForceFileCloseDelay=500");
  EXPECT_EQ(disk.Config(u"forcefileclosedelay"), u"500");

  EXPECT_FALSE(disk.GetActive());
  EXPECT_NE(disk.AddMountingPoint(u"Q:", CBFS_MOUNT_LOCAL, 0), 0) << "no storage, no media";
  ASSERT_EQ(disk.CreateStorage(), 0);
  // Creating the storage is enough to be active; the media comes later.
  EXPECT_TRUE(disk.GetActive());
  ASSERT_EQ(disk.MountMedia(0), 0);
  EXPECT_EQ(disk.EventsOf("Mount", u"").size(), 1u);

  // Storage and media exist by now, so the refusal comes from the text of the mounting point and
  // not from a missing step.
  for (const char16_t* bad : {u"", u"C:", u"Q", u"QQ:"})
    EXPECT_EQ(disk.AddMountingPoint(bad, CBFS_MOUNT_LOCAL, 0), ERROR_INVALID_PARAMETER) << Platform::Utf16ToUtf8(bad);

  // The letter may be in lower case and may be followed by further fields after semicolons. Adding
  // Q: again below is a duplicate, so q: and Q: are one letter.
  ASSERT_EQ(disk.AddMountingPoint(u"q:;Tavvo Cloud;Tavvo Kelmo Drive", CBFS_MOUNT_NETWORK, 0), 0)
      << Platform::Utf16ToUtf8(disk.GetLastErrorText());
  EXPECT_TRUE(IsMountedAt(folder_));
  EXPECT_EQ(disk.AddMountingPoint(u"Q:", CBFS_MOUNT_LOCAL, 0), ERROR_ALREADY_EXISTS);

  // Storage and media belong to the disk object, so a second disk gets through both steps and
  // fails only at the folder the first one occupies.
  MemoryDisk other;
  ASSERT_EQ(other.CreateStorage(), 0);
  ASSERT_EQ(other.MountMedia(0), 0);
  EXPECT_EQ(other.AddMountingPoint(u"Q:", CBFS_MOUNT_LOCAL, 0), ERROR_ALREADY_EXISTS) << "the letter's folder is taken";

  // With -1 as the index the point is looked up by its name. Q: was added with the network flag
  // and is still found with the local one; removing it twice finds nothing the second time.
  EXPECT_EQ(disk.RemoveMountingPoint(-1, u"R:", CBFS_MOUNT_LOCAL, 0), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(disk.RemoveMountingPoint(-1, u"Q:", CBFS_MOUNT_LOCAL, 0), 0);
  EXPECT_FALSE(IsMountedAt(folder_));
  EXPECT_EQ(disk.RemoveMountingPoint(-1, u"Q:", CBFS_MOUNT_LOCAL, 0), ERROR_FILE_NOT_FOUND);

  // The folder serves the other disk now.
  EXPECT_EQ(other.AddMountingPoint(u"Q:", CBFS_MOUNT_LOCAL, 0), 0);
  EXPECT_TRUE(IsMountedAt(folder_));
  // The mounting point is still in place here: deleting the storage takes the mount away with it.
  EXPECT_EQ(other.DeleteStorage(TRUE), 0);
  EXPECT_FALSE(IsMountedAt(folder_));
  EXPECT_FALSE(other.GetActive());

  EXPECT_EQ(disk.UnmountMedia(TRUE), 0);
  EXPECT_EQ(disk.EventsOf("Unmount", u"").size(), 1u);
  EXPECT_EQ(disk.DeleteStorage(TRUE), 0);
  EXPECT_FALSE(disk.GetActive());
}

TEST_F(MountTest, ListsStatsAndReadsThroughTheEvents) {
  DIR* dir = opendir(folder_.c_str());
  ASSERT_NE(dir, nullptr);
  // A set, because the order in which readdir returns names is not part of the check.
  std::set<std::string> names;
  while (dirent* entry = readdir(dir)) names.insert(entry->d_name);
  closedir(dir);
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "Docs", "a.txt"}));
  // The kernel does not make closedir wait for the release of the directory, so both events may
  // still be on their way.
  ASSERT_TRUE(disk_.WaitFor("CloseDirectoryEnumeration", u"\\"));
  ASSERT_TRUE(disk_.WaitFor("CloseFile", u"\\"));
  const auto opens = disk_.EventsOf("OpenFile", u"\\");
  ASSERT_FALSE(opens.empty());
  // 0x10 marks a directory in the events' attributes; the CreateFile that mkdir causes carries it
  // too.
  EXPECT_EQ(opens[0].attributes, 0x10);

  struct Case {
    const char* path;
    int error;
    mode_t type;
    off_t size;
  } cases[] = {
      {"a.txt", 0, S_IFREG, 5},
      {"Docs", 0, S_IFDIR, 0},
      {"Docs/b.txt", 0, S_IFREG, 3},
      {"missing", ENOENT, 0, 0},
      {"Docs/missing/deeper", ENOENT, 0, 0},
  };
  for (const auto& c : cases) {
    struct stat st {};
    errno = 0;
    const int rc = stat(At(c.path).c_str(), &st);
    // errno means something only after a failure, so a successful call counts as 0 whatever errno
    // holds.
    EXPECT_EQ(rc == 0 ? 0 : errno, c.error) << c.path;
    if (rc != 0) continue;
    EXPECT_EQ(st.st_mode & S_IFMT, c.type) << c.path;
    if (c.type == S_IFREG) EXPECT_EQ(st.st_size, c.size) << c.path;
    // 2022-06-18 from the tree's FILETIME.
    EXPECT_EQ(st.st_mtim.tv_sec, (133000000000000000 - 116444736000000000) / 10000000) << c.path;
  }

  EXPECT_EQ(testsupport::ReadFile(At("a.txt")), "hello");
  int fd = open(At("Docs/b.txt").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char buffer[8] = {};
  // Eight bytes are asked for at offset 1 of the three-byte "bee", so the read ends at the end of
  // the file with 2 bytes.
  EXPECT_EQ(pread(fd, buffer, sizeof buffer, 1), 2);
  EXPECT_EQ(std::string(buffer, 2), "ee");
  close(fd);
}

// Follows a new file from open to close. A write past the end first announces the new size and
// then delivers the bytes, so two writes give sizes 3 and 3 + 2 = 5, each ahead of its WriteFile.
TEST_F(MountTest, AWrittenFileReachesTheEventsInOrder) {
  const std::u16string path = u"\\new.txt";
  int fd = open(At("new.txt").c_str(), O_CREAT | O_WRONLY | O_EXCL, 0644);
  ASSERT_GE(fd, 0) << strerror(errno);
  ASSERT_EQ(write(fd, "abc", 3), 3);
  ASSERT_EQ(write(fd, "de", 2), 2);
  ASSERT_EQ(close(fd), 0);
  // Cleanup is synchronous: it has run when close returns.
  EXPECT_EQ(disk_.EventsOf("CleanupFile", path).size(), 1u);
  // CleanupFile is done when close returns, but CloseFile follows in its own time and has to be
  // waited for before the sequence is compared.
  ASSERT_TRUE(disk_.WaitFor("CloseFile", path));

  // The written handle's close sets the write time before its cleanup.
  EXPECT_EQ(disk_.Sequence(path), (std::vector<std::string>{"CreateFile", "SetFileSize", "WriteFile", "SetFileSize",
                                                            "WriteFile", "SetFileAttributes", "CleanupFile",
                                                            "CloseFile"}));
  const auto sizes = disk_.EventsOf("SetFileSize", path);
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_EQ(sizes[0].value, 3);
  EXPECT_EQ(sizes[1].value, 5);
  // The context seen by the first size change is the yardstick: the file's other events, save the
  // two kinds left out below, have to carry the same pointer.
  const void* context = disk_.EventsOf("SetFileSize", path)[0].fileContext;
  EXPECT_NE(context, nullptr);
  for (const auto& e : disk_.Events())
    if (e.path == path && e.event != "CreateFile" && e.event != "GetFileInfo")
      EXPECT_EQ(e.fileContext, context) << e.event;
  EXPECT_EQ(disk_.Data(path), "abcde");

  char self[PATH_MAX];
  // readlink writes no terminator, so the path is built from the returned length. The process that
  // caused the events is this test itself.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self);
  ASSERT_GT(n, 0);
  EXPECT_EQ(disk_.LastOriginator(), Platform::FromNativePath(std::string_view(self, static_cast<size_t>(n))));
  EXPECT_EQ(disk_.GetOriginatorProcessName(), u"") << "outside an event";
}

// Covers what the kernel's page cache may keep. Unchanged pages outlive a close and spare the disk
// a second ReadFile, while a write, a change notice and a failed cleanup must each keep stale
// bytes from being read.
TEST_F(MountTest, AnUnchangedFileIsReadOnceAcrossOpensAndAWriteIsSeenAtOnce) {
  EXPECT_EQ(testsupport::ReadFile(At("a.txt")), "hello");
  EXPECT_EQ(testsupport::ReadFile(At("a.txt")), "hello");
  EXPECT_EQ(disk_.EventsOf("ReadFile", u"\\a.txt").size(), 1u) << "the second open reads the kernel's pages";
  const int fd = open(At("a.txt").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << strerror(errno);
  // One byte at offset 0 turns "hello" into "Jello", both on the disk and in the next read.
  ASSERT_EQ(pwrite(fd, "J", 1, 0), 1);
  ASSERT_EQ(close(fd), 0);
  EXPECT_EQ(disk_.Data(u"\\a.txt"), "Jello");
  EXPECT_EQ(testsupport::ReadFile(At("a.txt")), "Jello");

  // A change notice, and a close whose cleanup failed, let the next open
  // read the disk again.
  const size_t before = disk_.EventsOf("ReadFile", u"\\a.txt").size();
  EXPECT_TRUE(disk_.NotifyDirectoryChange(u"\\a.txt", CBFS_NOTIFY_ACTION_MODIFIED, nullptr));
  EXPECT_EQ(testsupport::ReadFile(At("a.txt")), "Jello");
  // The open drops the kept pages at once; the kernel's own invalidation
  // follows on the notifier thread and may land during the read, which then
  // asks again.
  EXPECT_GE(disk_.EventsOf("ReadFile", u"\\a.txt").size(), before + 1);
  MemoryItem refusing{false, "cee"};
  // The write itself is accepted; the code comes back from CleanupFile, which is why close below
  // returns -1.
  refusing.cleanupResult = 5;
  disk_.Put(u"\\c.txt", refusing);
  EXPECT_EQ(testsupport::ReadFile(At("c.txt")), "cee");
  const int written = open(At("c.txt").c_str(), O_WRONLY);
  ASSERT_GE(written, 0) << strerror(errno);
  ASSERT_EQ(pwrite(written, "C", 1, 0), 1);
  EXPECT_EQ(close(written), -1);
  disk_.Put(u"\\c.txt", refusing);  // the disk's file is what it was
  // The pages written as "Cee" must be gone, or this read would show bytes the disk did not take.
  EXPECT_EQ(testsupport::ReadFile(At("c.txt")), "cee") << "not the refused bytes";
}

// A file has one context however many handles are open on it. An OpenFile event records the
// context as it was on arrival: none for the first open, the shared one for the second, none again
// once both are closed.
TEST_F(MountTest, OpensOfOneFileShareItsContextUntilTheLastClose) {
  const std::u16string path = u"\\a.txt";
  int first = open(At("a.txt").c_str(), O_RDONLY);
  int second = open(At("a.txt").c_str(), O_RDONLY);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  auto opens = disk_.EventsOf("OpenFile", path);
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[0].fileContext, nullptr);
  EXPECT_NE(opens[1].fileContext, nullptr) << "a second open arrives with the file's context";
  close(first);
  close(second);
  // Waits for two CloseFile events, one per handle; the third open must come after the context has
  // been given up.
  ASSERT_TRUE(disk_.WaitFor("CloseFile", path, 2));
  for (const auto& e : disk_.EventsOf("CloseFile", path)) EXPECT_EQ(e.fileContext, opens[1].fileContext);
  int third = open(At("a.txt").c_str(), O_RDONLY);
  ASSERT_GE(third, 0);
  opens = disk_.EventsOf("OpenFile", path);
  ASSERT_EQ(opens.size(), 3u);
  EXPECT_EQ(opens[2].fileContext, nullptr) << "the context went with the last close";
  close(third);
}

// Runs calls that change the tree as a table: run makes the system call and check looks at the
// disk straight afterwards. The rows share one tree and run in order, so a row must not need what
// an earlier one removed, such as a.txt after the rename.
TEST_F(MountTest, ChangesOfTheTreeGoThroughTheirEvents) {
  MemoryItem locked{false, "keep"};
  locked.undeletable = true;
  disk_.Put(u"\\locked.txt", locked);
  disk_.Put(u"\\Docs2", {true});
  disk_.Put(u"\\Docs2\\x", {false, "x"});
  disk_.Put(u"\\gone.txt", {false, "bye"});
  disk_.Put(u"\\short.txt", {false, "hello"});

  struct Case {
    const char* name;
    std::function<int()> run;
    int error;
    std::function<void()> check;
  } cases[] = {
      {"rename", [&] { return rename(At("a.txt").c_str(), At("c.txt").c_str()); }, 0,
       [&] {
         EXPECT_TRUE(disk_.Has(u"\\c.txt"));
         EXPECT_FALSE(disk_.Has(u"\\a.txt"));
         EXPECT_EQ(disk_.EventsOf("RenameOrMoveFile", u"\\a.txt").size(), 1u);
       }},
      {"unlink", [&] { return unlink(At("gone.txt").c_str()); }, 0,
       [&] {
         EXPECT_FALSE(disk_.Has(u"\\gone.txt"));
         // The question whether the file may go comes before anything is removed, and DeleteFile
         // runs between cleanup and close. A refusal, as in the next row, therefore leaves the
         // file without a DeleteFile event.
         EXPECT_EQ(disk_.Sequence(u"\\gone.txt"),
                   (std::vector<std::string>{"OpenFile", "CanFileBeDeleted", "CleanupFile", "DeleteFile", "CloseFile"}));
         EXPECT_TRUE(disk_.EventsOf("OpenFile", u"\\gone.txt")[0].access & 0x10000) << "opened for deletion";
         EXPECT_TRUE(disk_.EventsOf("CloseFile", u"\\gone.txt")[0].flag) << "closed as deleted";
       }},
      {"unlink refused", [&] { return unlink(At("locked.txt").c_str()); }, EACCES,
       [&] {
         EXPECT_TRUE(disk_.Has(u"\\locked.txt"));
         EXPECT_TRUE(disk_.EventsOf("DeleteFile", u"\\locked.txt").empty());
       }},
      {"rmdir of a folder with items", [&] { return rmdir(At("Docs2").c_str()); }, ENOTEMPTY,
       [&] { EXPECT_TRUE(disk_.EventsOf("DeleteFile", u"\\Docs2").empty()); }},
      {"mkdir", [&] { return mkdir(At("New").c_str(), 0755); }, 0,
       [&] {
         const auto created = disk_.EventsOf("CreateFile", u"\\New");
         ASSERT_EQ(created.size(), 1u);
         EXPECT_EQ(created[0].attributes, 0x10);
         struct stat st {};
         ASSERT_EQ(stat(At("New").c_str(), &st), 0);
         EXPECT_TRUE(S_ISDIR(st.st_mode));
       }},
      {"truncate", [&] { return truncate(At("short.txt").c_str(), 2); }, 0,
       [&] {
         EXPECT_EQ(disk_.Data(u"\\short.txt"), "he");
         // truncate works on a path, yet the size change arrives with a file context. Cutting
         // "hello" to 2 bytes takes a single SetFileSize.
         const auto sizes = disk_.EventsOf("SetFileSize", u"\\short.txt");
         ASSERT_EQ(sizes.size(), 1u);
         EXPECT_NE(sizes[0].fileContext, nullptr) << "sizes change on an open file";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    errno = 0;
    const int rc = c.run();
    EXPECT_EQ(rc == 0 ? 0 : errno, c.error);
    c.check();
  }
}

// The write succeeds for all the codes and the result of CleanupFile shows up at close alone: 112
// makes close fail with ENOSPC, 0 lets it succeed. A program that ignores the result of close
// would miss a failed upload.
TEST_F(MountTest, TheCloseReportsWhatTheCleanupFound) {
  struct Case {
    INT code;
    int error;
  } cases[] = {{0, 0}, {112, ENOSPC}, {1295, EDQUOT}, {223, EFBIG}, {5, EACCES}, {1359, EIO}};
  for (const auto& c : cases) {
    const std::string name = "upload" + std::to_string(c.code);
    MemoryItem item{false, "x"};
    // The code is set before the item is put on the disk; each code gets a file name of its own,
    // so no result is left over from the row before.
    item.cleanupResult = c.code;
    disk_.Put(Platform::Utf8ToUtf16("\\" + name), item);
    const int fd = open(At(name).c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << strerror(errno);
    ASSERT_EQ(write(fd, "y", 1), 1);
    errno = 0;
    EXPECT_EQ(close(fd) == 0 ? 0 : errno, c.error) << c.code;
  }
}

// Checks the translation of the disk's result codes on a plain stat: an item failing with 145 is
// seen as ENOTEMPTY, for instance.
TEST_F(MountTest, ResultCodesBecomeErrnoValues) {
  struct Case {
    INT code;
    int error;
  } cases[] = {{2, ENOENT}, {5, EACCES}, {12, ENOTDIR}, {50, ENOTSUP}, {87, EINVAL}, {145, ENOTEMPTY}, {1359, EIO}};
  for (const auto& c : cases) {
    const std::string name = "fails" + std::to_string(c.code);
    MemoryItem item{false, "x"};
    item.failWith = c.code;
    disk_.Put(Platform::Utf8ToUtf16("\\" + name), item);
    struct stat st {};
    errno = 0;
    EXPECT_EQ(stat(At(name).c_str(), &st), -1) << c.code;
    EXPECT_EQ(errno, c.error) << c.code;
  }
  // An open the program refuses.
  MemoryItem refused{false, "x"};
  disk_.Put(u"\\refused", refused);
  struct stat st {};
  // The item answers a stat first, so the EACCES further down comes from the code set in between
  // and not from a missing file.
  ASSERT_EQ(stat(At("refused").c_str(), &st), 0);
  refused.failWith = 5;
  disk_.Put(u"\\refused", refused);
  errno = 0;
  EXPECT_EQ(open(At("refused").c_str(), O_RDONLY), -1);
  EXPECT_EQ(errno, EACCES);
}

// Sizes are counted in sectors: 1 << 20 blocks of 512 bytes make 512 MiB in total, and 1 << 19
// leave 256 MiB available.
TEST_F(MountTest, TheVolumeSizeAnswersStatfs) {
  struct statvfs st {};
  ASSERT_EQ(statvfs(folder_.c_str(), &st), 0);
  EXPECT_EQ(st.f_frsize, 512u);
  EXPECT_EQ(st.f_blocks, 1u << 20);
  EXPECT_EQ(st.f_bavail, 1u << 19);
}

// Changes the setting while the disk is mounted; the next statvfs already answers with it. Zero
// and text that is no number fall back to 512.
TEST_F(MountTest, ASectorSizeThatIsNoSizeCountsAs512) {
  for (const char16_t* setting : {u"SectorSize=0", u"SectorSize=abc", u"SectorSize=4096"}) {
    disk_.Config(setting);
    struct statvfs st {};
    ASSERT_EQ(statvfs(folder_.c_str(), &st), 0) << Platform::Utf16ToUtf8(setting);
    EXPECT_EQ(st.f_frsize, std::u16string(setting) == u"SectorSize=4096" ? 4096u : 512u);
  }
  EXPECT_EQ(CbfsSectorSize(u""), 512);
  // Twenty nines exceed the largest 64-bit value, so a number that overflows falls back to 512 as
  // well.
  EXPECT_EQ(CbfsSectorSize(u"99999999999999999999"), 512);
  EXPECT_EQ(CbfsSectorSize(u"2048"), 2048);
}

// Taking away the write permission sets bit 0x1. The folder's attributes have to keep 0x10 beside
// it, since they are set as a whole, while the file gets 0x1 alone.
TEST_F(MountTest, AChangeOfModeKeepsAFolderAFolder) {
  ASSERT_EQ(chmod(At("Docs").c_str(), 0555), 0);
  ASSERT_EQ(chmod(At("a.txt").c_str(), 0444), 0);
  const auto folder = disk_.EventsOf("SetFileAttributes", u"\\Docs");
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back().attributes, 0x10 | 0x1);
  const auto file = disk_.EventsOf("SetFileAttributes", u"\\a.txt");
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(file.back().attributes, 0x1);
}

// Removes the mounting point while a descriptor is still open. The sequence is compared before
// close is called and without waiting, so the cleanup and close events must have been delivered by
// the time the removal returns.
TEST_F(MountTest, RemovingTheMountingPointCutsOffAHeldFile) {
  if (geteuid() != 0) KD_SKIP_UNPRIVILEGED("only root can cut a FUSE connection; other users wait for the last close");
  int fd = open(At("a.txt").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(disk_.RemoveMountingPoint(-1, u"Q:", CBFS_MOUNT_LOCAL, 0), 0);
  EXPECT_FALSE(IsMountedAt(folder_));
  // The program hears the close the system will never send.
  EXPECT_EQ(disk_.Sequence(u"\\a.txt"), (std::vector<std::string>{"OpenFile", "CleanupFile", "CloseFile"}));
  char c;
  // The descriptor still exists in this process but its connection is gone, so the read fails; the
  // close after it merely gives the descriptor back.
  EXPECT_EQ(pread(fd, &c, 1, 0), -1);
  close(fd);
}

}  // namespace
