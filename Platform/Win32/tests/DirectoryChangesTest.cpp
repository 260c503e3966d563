// Directory-change reads against real folders: the records of file
// operations, the statuses that end or interrupt a read, and the sharing
// check of files a child process holds open for writing.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Net/IoCompletionPort.h"
#include "Platform/Shell/PathIsUNC.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/DirectoryChanges.h"
#include "Platform/Win32/DriveType.h"
#include "Platform/Win32/File.h"
#include "Platform/Win32/FormatMessage.h"
#include "Platform/Win32/LongPathName.h"
#include "Platform/Win32/NtStatus.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Win32/SharingCheck.h"
#include "testsupport/Child.h"
#include "testsupport/Privileged.h"
#include "testsupport/TempDir.h"

namespace {

constexpr DWORD kAllChanges = 0x1F;
// Name of the folder that Mark makes last. Its ADDED record is what stops ReadUntilMarker, so a
// test must not use this name for anything else.
constexpr char kMarker[] = "zz-end";

std::u16string Win(const std::string& native) { return Platform::FromNativePath(native); }

// Appends, so an existing file keeps its content. Even with empty content the file is opened and
// closed for writing, which is why the CreateEmpty case expects a MODIFIED record.
void Touch(const std::string& path, const std::string& content = "") {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << content;
}

// An action outside the five known ones becomes "?", so it shows up as a mismatch in the compared
// records instead of being dropped.
const char* ActionName(DWORD action) {
  switch (action) {
    case FILE_ACTION_ADDED: return "ADDED";
    case FILE_ACTION_REMOVED: return "REMOVED";
    case FILE_ACTION_MODIFIED: return "MODIFIED";
    case FILE_ACTION_RENAMED_OLD_NAME: return "OLD";
    case FILE_ACTION_RENAMED_NEW_NAME: return "NEW";
  }
  return "?";
}

// Outcome of one Wait. The error is filled only when ok is false. The status comes from the
// OVERLAPPED and stays 0 when no completion was taken from the port, so a timeout has to be told
// by ok and error.
struct Completion {
  BOOL ok = FALSE;
  DWORD error = 0;
  DWORD bytes = 0;
  ULONG_PTR status = 0;
  std::vector<std::string> records;  // "ACTION name" with the name in UTF-8
};

// A watched folder with its port and one read buffer.
class Watch {
 public:
  // Opens the folder and ties it to a new port under the key 7, which Wait checks. A folder can be
  // opened only with FILE_FLAG_BACKUP_SEMANTICS, and the port needs FILE_FLAG_OVERLAPPED. If the
  // open fails, the port stays null, so callers must ask Valid() before they go on.
  explicit Watch(const std::string& folder, DWORD bufferSize = 1 << 20) : m_buffer(bufferSize) {
    m_handle = CreateFileW(Win(folder).c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (m_handle == INVALID_HANDLE_VALUE) return;
    m_port = CreateIoCompletionPort(m_handle, nullptr, 7, 0);
  }
  ~Watch() {
    // The handle is null after CloseDirectory and INVALID_HANDLE_VALUE after a failed open;
    // neither may be closed here.
    if (m_handle != INVALID_HANDLE_VALUE && m_handle) CloseHandle(m_handle);
    if (m_port) CloseHandle(m_port);
  }
  bool Valid() const { return m_handle != INVALID_HANDLE_VALUE && m_port; }
  HANDLE Handle() const { return m_handle; }
  OVERLAPPED* Overlapped() { return &m_overlapped; }
  // Closes the folder but keeps the port, so that the read pending at that moment can still be
  // collected with Wait. The null keeps the destructor from closing the handle a second time.
  void CloseDirectory() {
    CloseHandle(m_handle);
    m_handle = nullptr;
  }

  // Starts one asynchronous read that takes in subfolders. The buffer and the OVERLAPPED are
  // members because both must stay in place until the read completes, so the Watch has to outlive
  // it. Each successful Arm is meant to be followed by one Wait.
  BOOL Arm() {
    m_overlapped = {};
    return ReadDirectoryChangesW(m_handle, m_buffer.data(), static_cast<DWORD>(m_buffer.size()), TRUE, kAllChanges,
                                 nullptr, &m_overlapped, nullptr);
  }

  // Takes one completion from the port and turns the chain of records in the buffer into text. It
  // doesn't start a read itself; without an earlier Arm it runs into the timeout.
  Completion Wait(DWORD milliseconds = 20000) {
    Completion c;
    ULONG_PTR key = 0;
    OVERLAPPED* overlapped = nullptr;
    c.ok = GetQueuedCompletionStatus(m_port, &c.bytes, &key, &overlapped, milliseconds);
    // Read at once, before another call can replace the thread's last error.
    c.error = c.ok ? 0 : GetLastError();
    // Nothing was dequeued, as on a timeout, so there is neither a status nor buffer content to
    // look at.
    if (!overlapped) return c;
    EXPECT_EQ(overlapped, &m_overlapped);
    EXPECT_EQ(key, 7u);
    c.status = overlapped->Internal;
    // NextEntryOffset counts from the current record, and 0 marks the last one. With zero bytes
    // the loop is skipped, because the buffer then holds no records from this read.
    for (DWORD at = 0; c.bytes > 0 && at < c.bytes;) {
      const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(m_buffer.data() + at);
      // Each record has to start on a four-byte boundary, since its first fields are DWORDs.
      EXPECT_EQ(at % 4, 0u);
      // FileNameLength is in bytes and the name has no terminator: "a.txt" gives 10, which makes 5
      // characters.
      const std::u16string name(info->FileName, info->FileNameLength / sizeof(WCHAR));
      c.records.push_back(std::string(ActionName(info->Action)) + " " + Platform::Utf16ToUtf8(name));
      if (info->NextEntryOffset == 0) break;
      at += info->NextEntryOffset;
    }
    return c;
  }

  // Reads until the marker's addition: the records before it.
  std::vector<std::string> ReadUntilMarker() {
    // Arms and waits in turn, because the records may be spread over several reads. Records behind
    // the marker in the same buffer are dropped. On a failure the ones gathered so far are
    // returned, so the loop can't go on after the watch has ended.
    std::vector<std::string> all;
    for (;;) {
      if (!Arm()) {
        ADD_FAILURE() << "ReadDirectoryChangesW failed: " << GetLastError();
        return all;
      }
      Completion c = Wait();
      // A completion can be ok and still carry an error status, so both are looked at.
      if (!c.ok || c.status != 0) {
        ADD_FAILURE() << "read ended: error " << c.error << " status " << c.status;
        return all;
      }
      for (const std::string& r : c.records) {
        if (r == std::string("ADDED ") + kMarker) return all;
        all.push_back(r);
      }
    }
  }

 private:
  HANDLE m_handle = INVALID_HANDLE_VALUE;
  HANDLE m_port = nullptr;
  OVERLAPPED m_overlapped{};
  std::vector<BYTE> m_buffer;
};

class DirectoryChanges : public ::testing::Test {
 public:
  // The watched folder lies one level below the temporary folder. That leaves room beside it for
  // paths the watch doesn't cover, and lets the tests rename or remove the root itself.
  std::string Root() const { return m_dir.File("root"); }
  std::string In(const std::string& relative) const { return Root() + "/" + relative; }
  std::string Outside(const std::string& relative) const { return m_dir.File(relative); }
  // A folder is used because it gives a single ADDED record; a new file would add a MODIFIED one
  // after it.
  void Mark() { ASSERT_EQ(::mkdir(In(kMarker).c_str(), 0755), 0); }


 protected:
  void SetUp() override { ASSERT_EQ(::mkdir(Root().c_str(), 0755), 0); }
  testsupport::TempDir m_dir{"kd-dirchanges"};
};

// One row of the table. The records are compared in full and in order, with names relative to the
// root and separated by backslashes. A null before means that nothing has to be prepared.
struct OperationCase {
  const char* name;
  std::function<void(const DirectoryChanges&)> before;  // made before the watch
  std::function<void(const DirectoryChanges&)> operation;
  std::vector<std::string> records;
};

class DirectoryChangeRecords : public DirectoryChanges, public ::testing::WithParamInterface<OperationCase> {};

TEST_P(DirectoryChangeRecords, OperationGivesItsRecords) {
  const OperationCase& c = GetParam();
  // Prepared before the watch exists, so these changes must not appear among the records.
  if (c.before) c.before(*this);
  Watch watch(Root());
  ASSERT_TRUE(watch.Valid()) << GetLastError();
  // No read is armed yet. The changes made from here on have to be kept until ReadUntilMarker asks
  // for them.
  c.operation(*this);
  Mark();
  EXPECT_EQ(watch.ReadUntilMarker(), c.records);
}

// A failed ASSERT leaves only this helper; it marks the test as failed, but the caller goes on.
void MakeDir(const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0) << p; }
void Move(const std::string& from, const std::string& to) { ASSERT_EQ(::rename(from.c_str(), to.c_str()), 0) << from; }

// A rename within one folder is expected as an OLD and NEW pair, while a move between folders is a
// REMOVED and an ADDED record. A move across the edge of the root shows only the half that lies
// inside.
const OperationCase kOperations[] = {
    {"CreateEmpty", nullptr, [](const DirectoryChanges& t) { Touch(t.In("a.txt")); }, {"ADDED a.txt", "MODIFIED a.txt"}},
    {"CreateWithContent", nullptr, [](const DirectoryChanges& t) { Touch(t.In("a.txt"), "abc"); },
     {"ADDED a.txt", "MODIFIED a.txt"}},
    {"WriteExisting", [](const DirectoryChanges& t) { Touch(t.In("a.txt"), "1"); },
     [](const DirectoryChanges& t) { Touch(t.In("a.txt"), "2"); }, {"MODIFIED a.txt"}},
    {"Chmod", [](const DirectoryChanges& t) { Touch(t.In("a.txt")); },
     [](const DirectoryChanges& t) { ASSERT_EQ(::chmod(t.In("a.txt").c_str(), 0600), 0); }, {"MODIFIED a.txt"}},
    {"TouchTimes", [](const DirectoryChanges& t) { Touch(t.In("a.txt")); },
     [](const DirectoryChanges& t) { ASSERT_EQ(::utimensat(AT_FDCWD, t.In("a.txt").c_str(), nullptr, 0), 0); },
     {"MODIFIED a.txt"}},
    {"Delete", [](const DirectoryChanges& t) { Touch(t.In("a.txt")); },
     [](const DirectoryChanges& t) { ASSERT_EQ(::unlink(t.In("a.txt").c_str()), 0); }, {"REMOVED a.txt"}},
    {"RenameInFolder", [](const DirectoryChanges& t) { Touch(t.In("a.txt")); },
     [](const DirectoryChanges& t) { Move(t.In("a.txt"), t.In("b.txt")); }, {"OLD a.txt", "NEW b.txt"}},
    {"MoveAcrossFolders",
     [](const DirectoryChanges& t) {
       // Both folders exist before the watch, so the move is the only thing recorded.
       MakeDir(t.In("d1"));
       MakeDir(t.In("d2"));
       Touch(t.In("d1/a.txt"));
     },
     [](const DirectoryChanges& t) { Move(t.In("d1/a.txt"), t.In("d2/a.txt")); },
     {"REMOVED d1\\a.txt", "ADDED d2\\a.txt"}},
    {"MoveOutOfRoot", [](const DirectoryChanges& t) { Touch(t.In("a.txt")); },
     [](const DirectoryChanges& t) { Move(t.In("a.txt"), t.Outside("a.txt")); }, {"REMOVED a.txt"}},
    {"MoveFolderOutThenChangeIt",
     [](const DirectoryChanges& t) { MakeDir(t.In("d")); },
     [](const DirectoryChanges& t) {
       // A watch on Linux follows the folder and not its path, so the moved folder could still
       // report changes. The later file must give no record once the folder has left the root.
       Move(t.In("d"), t.Outside("d"));
       Touch(t.Outside("d/later.txt"));
     },
     {"REMOVED d"}},
    {"MoveFolderIn",
     [](const DirectoryChanges& t) {
       // The file arrives along with its folder and raises no event of its own, so its ADDED
       // record can come only from looking through the new folder.
       MakeDir(t.Outside("d"));
       Touch(t.Outside("d/f.txt"));
     },
     [](const DirectoryChanges& t) { Move(t.Outside("d"), t.In("d")); }, {"ADDED d", "ADDED d\\f.txt"}},
    {"RenameFolderThenChangeInside",
     [](const DirectoryChanges& t) {
       MakeDir(t.In("d"));
       Touch(t.In("d/f.txt"));
     },
     [](const DirectoryChanges& t) {
       // The second change checks that the folder's new name is used for what happens below it:
       // the record must say e\f.txt and not d\f.txt.
       Move(t.In("d"), t.In("e"));
       Touch(t.In("e/f.txt"), "x");
     },
     {"OLD d", "NEW e", "MODIFIED e\\f.txt"}},
    {"MakeNestedFoldersWithFile", nullptr,
     [](const DirectoryChanges& t) {
       // Parents must be told before their contents. Unlike in CreateWithContent, where the file
       // lies directly in the root, no MODIFIED record is expected for f.txt.
       MakeDir(t.In("a"));
       MakeDir(t.In("a/b"));
       MakeDir(t.In("a/b/c"));
       Touch(t.In("a/b/c/f.txt"), "x");
     },
     {"ADDED a", "ADDED a\\b", "ADDED a\\b\\c", "ADDED a\\b\\c\\f.txt"}},
    {"UnrepresentableNameLeftOut", nullptr, [](const DirectoryChanges& t) { Touch(t.In("back\\slash")); }, {}},
    {"FolderEntriesGiveNoFolderRecord", [](const DirectoryChanges& t) { MakeDir(t.In("d")); },
     [](const DirectoryChanges& t) { Touch(t.In("d/f.txt")); }, {"ADDED d\\f.txt", "MODIFIED d\\f.txt"}},
};

// The row's name becomes part of the test's name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Table, DirectoryChangeRecords, ::testing::ValuesIn(kOperations),
                         [](const auto& info) { return std::string(info.param.name); });

// Folders made while the watch reads: each entry is told once, whether the
// scan of its new folder or its own event found it first.
TEST_F(DirectoryChanges, NestedFoldersMadeWhileReadingComeOnceEach) {
  Watch watch(Root());
  ASSERT_TRUE(watch.Valid());
  std::vector<std::string> got;
  // Reading starts before the first folder is made, so that scans of new folders and events from
  // inside them can overlap.
  std::thread reader([&] { got = watch.ReadUntilMarker(); });
  std::vector<std::string> expected;
  std::string path;
  for (const char* name : {"a", "b", "c", "d"}) {
    // Grows to a, a/b, a/b/c and a/b/c/d, with one file in each, which makes eight additions.
    path += (path.empty() ? "" : "/") + std::string(name);
    MakeDir(In(path));
    Touch(In(path + "/f.txt"), "x");
  }
  Mark();
  // The reader thread fills got without a lock; it may be looked at only after the join.
  reader.join();
  // Only additions are counted. Whether a file also gives a MODIFIED record depends on when its
  // folder came under watch, so those are left out.
  std::map<std::string, int> additions;
  for (const std::string& r : got)
    if (r.rfind("ADDED ", 0) == 0) ++additions[r.substr(6)];
  EXPECT_EQ(additions, (std::map<std::string, int>{{"a", 1},
                                                   {"a\\f.txt", 1},
                                                   {"a\\b", 1},
                                                   {"a\\b\\f.txt", 1},
                                                   {"a\\b\\c", 1},
                                                   {"a\\b\\c\\f.txt", 1},
                                                   {"a\\b\\c\\d", 1},
                                                   {"a\\b\\c\\d\\f.txt", 1}}));
}

TEST_F(DirectoryChanges, RecordsThatDoNotFitWaitForTheNextRead) {
  // A record has 12 bytes before its name, and four characters take 8 more, so one record needs 20
  // bytes. Two would need 40, more than the 32 given here.
  Watch watch(Root(), 32);  // one record of a short name at a time
  ASSERT_TRUE(watch.Valid());
  MakeDir(In("aaaa"));
  MakeDir(In("bbbb"));
  ASSERT_TRUE(watch.Arm());
  // The second folder exists already, but its record has to be held back and not lost.
  EXPECT_EQ(watch.Wait().records, std::vector<std::string>{"ADDED aaaa"});
  ASSERT_TRUE(watch.Arm());
  EXPECT_EQ(watch.Wait().records, std::vector<std::string>{"ADDED bbbb"});
}

TEST_F(DirectoryChanges, RecordLargerThanTheBufferGivesEnumDir) {
  // The name has 29 characters, so its record needs 12 + 58 = 70 bytes and can't fit in 24 on any
  // read.
  Watch watch(Root(), 24);
  ASSERT_TRUE(watch.Valid());
  MakeDir(In("a-name-longer-than-the-buffer"));
  ASSERT_TRUE(watch.Arm());
  Completion c = watch.Wait();
  EXPECT_TRUE(c.ok);
  // Success with zero bytes tells the caller to list the folder again, as the changes themselves
  // can't be given.
  EXPECT_EQ(c.bytes, 0u);
  EXPECT_EQ(LsaNtStatusToWinError(static_cast<NTSTATUS>(c.status)), static_cast<ULONG>(ERROR_NOTIFY_ENUM_DIR));
}

TEST_F(DirectoryChanges, MoreChangesThanTheQueueHoldsGiveEnumDir) {
  std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
  // Stays in use when the file can't be opened. With 16384 the loop below makes 8256 files and so
  // 16512 events, 128 more than the queue holds.
  long limit = 16384;
  limitFile >> limit;
  Watch watch(Root());
  ASSERT_TRUE(watch.Valid());
  // Two events a file (creation, close after writing), no read armed.
  for (long i = 0; i < limit / 2 + 64; ++i) Touch(In("f" + std::to_string(i)));
  ASSERT_TRUE(watch.Arm());
  Completion c = watch.Wait();
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(c.bytes, 0u);
  EXPECT_EQ(c.status, STATUS_NOTIFY_ENUM_DIR);
  EXPECT_EQ(LsaNtStatusToWinError(static_cast<NTSTATUS>(c.status)), 1022u);
  // Watching goes on with the changes after the overflow.
  Mark();
  // The files lost in the overflow are not told afterwards, so nothing comes before the marker.
  EXPECT_EQ(watch.ReadUntilMarker(), std::vector<std::string>{});
}

TEST_F(DirectoryChanges, CancelAndCloseCompleteThePendingRead) {
  Watch watch(Root());
  ASSERT_TRUE(watch.Valid());
  // No read has been started, so there is nothing to cancel.
  EXPECT_FALSE(CancelIoEx(watch.Handle(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));

  ASSERT_TRUE(watch.Arm());
  EXPECT_FALSE(watch.Arm());  // one read at a time
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  ASSERT_TRUE(CancelIoEx(watch.Handle(), watch.Overlapped()));
  // A cancelled read still posts its completion, with ok false, and it has to be collected before
  // the next one is armed.
  Completion cancelled = watch.Wait();
  EXPECT_FALSE(cancelled.ok);
  EXPECT_EQ(cancelled.error, 995u);
  EXPECT_EQ(LsaNtStatusToWinError(static_cast<NTSTATUS>(cancelled.status)), 995u);

  ASSERT_TRUE(watch.Arm());
  // Closing the folder differs from cancelling: the pending read completes with ok true and zero
  // bytes, and only the status tells why. The port is still open, so Wait can fetch it.
  watch.CloseDirectory();
  Completion closed = watch.Wait();
  EXPECT_TRUE(closed.ok);
  EXPECT_EQ(closed.bytes, 0u);
  EXPECT_EQ(LsaNtStatusToWinError(static_cast<NTSTATUS>(closed.status)), 745u);
}

// The watched folder itself going away ends the watching; it never turns
// into removals of what was below it.
TEST_F(DirectoryChanges, RootGoneEndsWatching) {
  MakeDir(Outside("elsewhere"));
  struct Case {
    const char* name;
    std::function<void(DirectoryChanges&)> remove;
  };
  const Case cases[] = {
      {"moved away", [](DirectoryChanges& t) { Move(t.Root(), t.Outside("elsewhere/root")); }},
      {"renamed in place", [](DirectoryChanges& t) { Move(t.Root(), t.Outside("root2")); }},
      {"deleted", [](DirectoryChanges& t) { ASSERT_EQ(::rmdir(t.Root().c_str()), 0); }},
  };
  // Each round needs a root that exists. The first one finds the folder from SetUp, where mkdir
  // fails and its result is ignored; later rounds make the folder anew after it was moved or
  // deleted.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::mkdir(Root().c_str(), 0755);
    Watch watch(Root());
    ASSERT_TRUE(watch.Valid());
    // The root goes away while no read is armed, so the end of the watching has to be remembered
    // until a read asks.
    c.remove(*this);
    ASSERT_TRUE(watch.Arm());
    Completion first = watch.Wait();
    EXPECT_TRUE(first.ok);
    EXPECT_TRUE(first.records.empty());
    EXPECT_EQ(first.status, STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(LsaNtStatusToWinError(static_cast<NTSTATUS>(first.status)), 2u);
    // Later reads end the same way.
    ASSERT_TRUE(watch.Arm());
    EXPECT_EQ(watch.Wait().status, STATUS_OBJECT_NAME_NOT_FOUND);
  }
}

TEST_F(DirectoryChanges, UnmountedRootEndsWatching) {
  if (::mount("tmpfs", Root().c_str(), "tmpfs", 0, nullptr) != 0) KD_SKIP_UNPRIVILEGED("mounting a tmpfs needs root");
  struct Unmounted {  // also when the test stops early
    std::string at;
    // Declared before the watch, so it runs after the watch has closed its handles. When the test
    // has already unmounted the folder this call fails, and the result is ignored.
    ~Unmounted() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmounted{Root()};
  Touch(In("a.txt"));
  Watch watch(Root());
  ASSERT_TRUE(watch.Valid());
  // Without MNT_DETACH an unmount fails while a descriptor is open on the file system, so this
  // step also requires that the watch holds none there.
  ASSERT_EQ(::umount2(Root().c_str(), 0), 0);
  ASSERT_TRUE(watch.Arm());
  Completion c = watch.Wait();
  EXPECT_TRUE(c.records.empty());
  EXPECT_EQ(c.status, STATUS_VOLUME_DISMOUNTED);
  EXPECT_EQ(LsaNtStatusToWinError(static_cast<NTSTATUS>(c.status)), static_cast<ULONG>(ERROR_NOT_READY));
}

TEST_F(DirectoryChanges, RootWithContentMovedAwayGivesNoRemovals) {
  MakeDir(In("d"));
  Touch(In("d/f.txt"));
  Touch(In("g.txt"));
  Watch watch(Root());
  ASSERT_TRUE(watch.Valid());
  // The watches on the root and on d follow the folders to their new place, so the write below
  // could still raise events. None of them may turn into a record.
  Move(Root(), Outside("gone"));
  Touch(Outside("gone/d/f.txt"), "later");
  ASSERT_TRUE(watch.Arm());
  Completion c = watch.Wait();
  EXPECT_TRUE(c.records.empty());
  EXPECT_EQ(c.status, STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(DirectoryChanges, WatchLimitIsAnErrorStatusNotAnOverflow) {
  MakeDir(In("a"));
  MakeDir(In("b"));
  // The root, a and b are three folders, one more than this limit.
  Platform::SetDirectoryWatchLimit(2);
  Watch watch(Root());
  // The limit is not tied to one watch, so it is reset before an assertion can leave the test and
  // pass it on to later ones.
  Platform::SetDirectoryWatchLimit(0);
  ASSERT_TRUE(watch.Valid());
  ASSERT_TRUE(watch.Arm());
  Completion c = watch.Wait();
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(c.status, STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(LsaNtStatusToWinError(static_cast<NTSTATUS>(c.status)), static_cast<ULONG>(ERROR_NO_SYSTEM_RESOURCES));
}

TEST_F(DirectoryChanges, ReadsNeedAPortAndAnOverlapped) {
  // Opened without FILE_FLAG_OVERLAPPED. That is refused as an invalid handle, whereas the handle
  // below has the flag but no port and gives an invalid parameter.
  HANDLE plain = CreateFileW(Win(Root()).c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(plain, INVALID_HANDLE_VALUE);
  BYTE buffer[256];
  OVERLAPPED overlapped{};
  EXPECT_FALSE(ReadDirectoryChangesW(plain, buffer, sizeof buffer, TRUE, kAllChanges, nullptr, &overlapped, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(plain);

  HANDLE watched = CreateFileW(Win(Root()).c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(watched, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(ReadDirectoryChangesW(watched, buffer, sizeof buffer, TRUE, kAllChanges, nullptr, &overlapped, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));  // no port yet
  HANDLE port = CreateIoCompletionPort(watched, nullptr, 0, 0);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(CreateIoCompletionPort(watched, port, 0, 0), nullptr);  // one port only
  // The handle now has its port, so the missing OVERLAPPED is the only thing left to refuse.
  EXPECT_FALSE(ReadDirectoryChangesW(watched, buffer, sizeof buffer, TRUE, kAllChanges, nullptr, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  CloseHandle(watched);
  CloseHandle(port);
}

// A child holds the file open for writing until it reads a line.
bool StartWriter(testsupport::Child& child, const std::string& path) {
  // The path is passed as $0 and not written into the script, so it needs no quoting. The shell
  // prints ready only after the data is written, and descriptor 3 stays open until it exits.
  return child.Start({.argv = {"/bin/sh", "-c", "exec 3>>\"$0\"; printf data >&3; echo ready; read line", path},
                      .readyText = "ready\n"});
}

DWORD SharingOf(const std::string& path) {
  HANDLE file = CreateFileW(Win(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A failed open gives its own error code, so a test that expects ERROR_SUCCESS fails instead of
  // taking it for a free file.
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  const DWORD result = Platform::SharingCheckForRead(file);
  CloseHandle(file);
  return result;
}

TEST_F(DirectoryChanges, SharingCheckRefusesWhileAnotherProcessWrites) {
  Touch(In("a.txt"));
  EXPECT_EQ(SharingOf(In("a.txt")), static_cast<DWORD>(ERROR_SUCCESS));
  testsupport::Child writer;
  ASSERT_TRUE(StartWriter(writer, In("a.txt"))) << writer.Describe();
  EXPECT_EQ(SharingOf(In("a.txt")), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  // Readers do not count.
  testsupport::Child reader;
  writer.Send("\n");
  // Waiting for the exit makes sure the writer's descriptor is closed before the file is checked
  // again.
  ASSERT_EQ(writer.Wait(), 0);
  ASSERT_TRUE(reader.Start({.argv = {"/bin/sh", "-c", "exec 3<\"$0\"; echo ready; read line", In("a.txt")},
                            .readyText = "ready\n"}));
  EXPECT_EQ(SharingOf(In("a.txt")), static_cast<DWORD>(ERROR_SUCCESS));
  reader.Send("\n");
  EXPECT_EQ(reader.Wait(), 0);
}

TEST_F(DirectoryChanges, WriteWithoutCloseIsSeenUntilTheClose) {
  Touch(In("a.txt"));
  Watch watch(Root());
  ASSERT_TRUE(watch.Valid());
  testsupport::Child writer;
  ASSERT_TRUE(StartWriter(writer, In("a.txt"))) << writer.Describe();
  ASSERT_TRUE(watch.Arm());
  // The write alone gives a first MODIFIED record. The close at the writer's exit gives a second
  // one, and after it the file no longer counts as being written.
  EXPECT_EQ(watch.Wait().records, std::vector<std::string>{"MODIFIED a.txt"});
  EXPECT_TRUE(Platform::WriteSeenWithoutClose(In("a.txt")));
  writer.Send("\n");
  ASSERT_EQ(writer.Wait(), 0);
  ASSERT_TRUE(watch.Arm());
  EXPECT_EQ(watch.Wait().records, std::vector<std::string>{"MODIFIED a.txt"});
  EXPECT_FALSE(Platform::WriteSeenWithoutClose(In("a.txt")));
}

// Where leases are refused (here: a file of another owner, checked by a
// thread without CAP_LEASE), a write seen without its close counts.
TEST_F(DirectoryChanges, SharingCheckFallsBackToWritesSeenWhereLeasesAreRefused) {
  if (::geteuid() != 0) KD_SKIP_UNPRIVILEGED("needs root to give the file away");
  Touch(In("a.txt"));
  ASSERT_EQ(::chown(In("a.txt").c_str(), 65534, 65534), 0);
  auto checkWithoutLeaseRight = [&] {
    // Stays at 0, the value of ERROR_SUCCESS, if a capability call fails; the failed ASSERT still
    // marks the test.
    DWORD result = 0;
    // Linux keeps capabilities per thread, so a short-lived thread can give up the right while the
    // rest of the test process keeps it.
    std::thread([&] {
      __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
      __user_cap_data_struct data[2]{};
      ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
      // Version 3 spreads the capabilities over two 32-bit words. CAP_LEASE is 28, so this clears
      // bit 28 of the first word.
      data[CAP_LEASE / 32].effective &= ~(1u << (CAP_LEASE % 32));
      ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);  // this thread only
      result = SharingOf(In("a.txt"));
    }).join();
    return result;
  };
  Watch watch(Root());
  ASSERT_TRUE(watch.Valid());
  EXPECT_EQ(checkWithoutLeaseRight(), static_cast<DWORD>(ERROR_SUCCESS));
  testsupport::Child writer;
  ASSERT_TRUE(StartWriter(writer, In("a.txt"))) << writer.Describe();
  // The fallback knows only what the watch has seen, so the write, and later the close, must be
  // read before each check.
  ASSERT_TRUE(watch.Arm());
  EXPECT_EQ(watch.Wait().records, std::vector<std::string>{"MODIFIED a.txt"});
  EXPECT_EQ(checkWithoutLeaseRight(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  writer.Send("\n");
  ASSERT_EQ(writer.Wait(), 0);
  ASSERT_TRUE(watch.Arm());
  EXPECT_EQ(watch.Wait().records, std::vector<std::string>{"MODIFIED a.txt"});
  EXPECT_EQ(checkWithoutLeaseRight(), static_cast<DWORD>(ERROR_SUCCESS));
}

TEST(LongPathName, ExistingPathIsItsOwnLongForm) {
  testsupport::TempDir dir("kd-longpath");
  Touch(dir.File("a.txt"));
  const std::u16string path = Win(dir.File("a.txt"));
  WCHAR buffer[MAX_PATH + 1];
  // On success the length leaves out the terminator; with a buffer that is too small it counts it,
  // hence the + 1 below.
  EXPECT_EQ(GetLongPathNameW(path.c_str(), buffer, MAX_PATH + 1), path.size());
  EXPECT_EQ(std::u16string(buffer), path);
  EXPECT_EQ(GetLongPathNameW(path.c_str(), buffer, 3), path.size() + 1);  // the size needed
  EXPECT_EQ(GetLongPathNameW(Win(dir.File("none.txt")).c_str(), buffer, MAX_PATH + 1), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // Here the folder is missing and not just the last name, which gives a different error.
  EXPECT_EQ(GetLongPathNameW(Win(dir.File("none/a.txt")).c_str(), buffer, MAX_PATH + 1), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST(PathIsUNC, Forms) {
  const std::pair<const char16_t*, BOOL> cases[] = {
      {u"\\\\server\\share\\a", TRUE}, {u"\\\\?\\UNC\\server\\share", TRUE}, {u"\\\\?\\C:\\a", FALSE},
      {u"\\\\.\\pipe\\x", FALSE},          {u"C:\\a", FALSE},                          {u"\\a", FALSE},
  };
  for (const auto& [path, unc] : cases) EXPECT_EQ(PathIsUNCW(path), unc) << Platform::Utf16ToUtf8(path);
}

TEST(DriveType, LocalFoldersAreNotRemote) {
  testsupport::TempDir dir("kd-drivetype");
  const UINT type = GetDriveTypeW(Win(dir.Path()).c_str());
  // The temporary folder may lie on a disk or in memory, so both kinds are accepted.
  EXPECT_TRUE(type == DRIVE_FIXED || type == DRIVE_RAMDISK) << type;
  EXPECT_EQ(GetDriveTypeW(Win(dir.File("none")).c_str()), DRIVE_NO_ROOT_DIR);
}

TEST(FormatMessage, TextsWithLineEndAndMissingCodes) {
  LPWSTR text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the function stores the address of its own buffer in text,
  // hence the cast of &text. The buffer has to be given back with LocalFree, after the message is
  // copied.
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                          FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                      nullptr, 1022, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                      reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  // Also guards the subtraction of 2 from the size further down.
  ASSERT_GT(length, 2u);
  const std::u16string message(text, length);
  LocalFree(text);
  EXPECT_EQ(message.substr(message.size() - 2), u"\r\n");
  EXPECT_EQ(message.rfind(u"A notify change request", 0), 0u);
  WCHAR small[8];
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 12345678, 0, small, 8, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
}

}  // namespace
