/*
 * Runs the Win32 file calls against a real folder tree on a POSIX host. The file tests lay out
 * their input natively with WriteNative and std::filesystem, act through the Win32 call on a path
 * built by W(), and then check the result, GetLastError and what is natively on disk, so that both
 * views must agree. Last-error is shared between calls, so it has to be read straight after the
 * call it belongs to. The fixture compares the number of open handles before and after a test,
 * which obliges a test body to close what it opens. Mask matching and FILETIME conversion are
 * checked directly, without going through files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>

#include "Platform/Win32/Error.h"
#include "Platform/Win32/File.h"
#include "Platform/Win32/FileSystem.h"
#include "TempRoot.h"

namespace {

// Adds a leak check to the temporary root. A body that leaves early through a failed ASSERT while
// holding a handle will report a leak as well, so read the first failure before the one from
// TearDown.
class FileLayer : public TempRoot {
 protected:
  // The base goes first, so handles it may open belong to the baseline. TearDown mirrors this and
  // compares before the base cleans up.
  void SetUp() override {
    TempRoot::SetUp();
    handlesBefore_ = Platform::OpenHandleCount();
  }
  void TearDown() override {
    EXPECT_EQ(Platform::OpenHandleCount(), handlesBefore_) << "a handle was left open";
    TempRoot::TearDown();
  }
  // Shares reading, writing and deleting, so that a sharing conflict is not what makes an open
  // fail. The last parameter carries both attributes for a new file and open flags such as
  // FILE_FLAG_BACKUP_SEMANTICS.
  HANDLE Open(std::u16string_view rel, DWORD access, DWORD disposition, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
    return CreateFileW(W(rel).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       disposition, flags, nullptr);
  }
  // Set anew for every test, because gtest builds a fresh fixture object each time.
  std::size_t handlesBefore_ = 0;
};

// Widens byte by byte, which is right for ASCII only; "f0" becomes u"f0", but a UTF-8 sequence
// would be split into separate units.
std::u16string U(const char* s) { return std::u16string(s, s + std::strlen(s)); }

}  // namespace

// The error depends on where the path stops resolving: if the parent is a folder and only the last
// name is absent it is 2, otherwise 3. Open, attribute query, delete, search and move must agree
// on this.
TEST_F(FileLayer, MissingNameIs2AndMissingFolderIs3) {
  WriteNative("file.txt", "x");
  std::filesystem::create_directory(N("dir"));
  struct Case {
    const char16_t* rel;
    DWORD error;
  };
  // In the last row file.txt exists but cannot hold children. POSIX calls report ENOTDIR there
  // rather than ENOENT, and both have to end up as ERROR_PATH_NOT_FOUND.
  const Case cases[] = {
      {u"dir\\missing.txt", ERROR_FILE_NOT_FOUND},
      {u"nodir\\missing.txt", ERROR_PATH_NOT_FOUND},
      {u"nodir\\deeper\\missing.txt", ERROR_PATH_NOT_FOUND},
      {u"file.txt\\inside", ERROR_PATH_NOT_FOUND},  // a file on the way
  };
  for (const Case& c : cases) {
    // Narrowed only for the failure messages; the names are ASCII, so one char per unit is enough.
    std::string rel(c.rel, c.rel + std::char_traits<char16_t>::length(c.rel));
    std::u16string path = W(c.rel);
    // Cleared before each call. All five calls expect the same code, so a stale value from the
    // previous one would otherwise pass the check.
    SetLastError(0);
    EXPECT_EQ(Open(c.rel, GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error) << "CreateFileW " << rel;
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), c.error) << "GetFileAttributesW " << rel;
    SetLastError(0);
    EXPECT_FALSE(DeleteFileW(path.c_str()));
    EXPECT_EQ(GetLastError(), c.error) << "DeleteFileW " << rel;
    WIN32_FIND_DATAW fd;
    SetLastError(0);
    EXPECT_EQ(FindFirstFileW(path.c_str(), &fd), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error) << "FindFirstFileW " << rel;
    SetLastError(0);
    // The target's folder exists, so the source is the only thing that can be at fault.
    EXPECT_FALSE(MoveFileExW(path.c_str(), W(u"dir\\target").c_str(), 0));
    EXPECT_EQ(GetLastError(), c.error) << "MoveFileExW " << rel;
  }
  // Creating can only miss the folder.
  SetLastError(0);
  EXPECT_EQ(Open(u"nodir\\new.txt", GENERIC_WRITE, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_FALSE(CreateDirectoryW(W(u"nodir\\sub").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // An existing folder gives ERROR_ALREADY_EXISTS, while CREATE_NEW on an existing file gives
  // ERROR_FILE_EXISTS; callers can tell the two apart.
  EXPECT_FALSE(CreateDirectoryW(W(u"dir").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
}

// Each disposition runs once without the file and once with it holding "old". The last column
// tells truncation from preservation: CREATE_ALWAYS leaves "", OPEN_ALWAYS leaves "old".
TEST_F(FileLayer, DispositionsCreateTruncateAndReportExisting) {
  struct Case {
    DWORD disposition;
    bool exists;
    bool opens;
    DWORD lastError;
    // Compared only if the file exists afterwards, so it has no effect in the rows where nothing
    // is created.
    std::string contentAfter;
  };
  const Case cases[] = {
      {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, ""},
      {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, ""},
      {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
  };
  int i = 0;
  for (const Case& c : cases) {
    // A fresh name per row keeps the rows independent. Since i is advanced here, the row using f0
    // appears as "case 1" in the messages.
    std::string name = "f" + std::to_string(i++);
    if (c.exists) WriteNative(name, "old");
    // A nonzero marker shows that a successful open writes last-error too: the rows expecting
    // ERROR_SUCCESS fail if the call leaves 12345 in place. The two ALWAYS dispositions succeed
    // and still report ERROR_ALREADY_EXISTS.
    SetLastError(12345);
    HANDLE h = Open(U(name.c_str()), GENERIC_READ | GENERIC_WRITE, c.disposition);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << "case " << i;
    // Read before CloseHandle, which could change the value.
    EXPECT_EQ(GetLastError(), c.lastError) << "case " << i;
    if (h != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(h));
    }
    // The file must be there if it was before or if the open succeeded. A refused OPEN_EXISTING or
    // TRUNCATE_EXISTING must not leave an empty file behind.
    EXPECT_EQ(std::filesystem::exists(N(name)), c.exists || c.opens) << "case " << i;
    if (std::filesystem::exists(N(name))) {
      EXPECT_EQ(ReadNative(name), c.contentAfter) << "case " << i;
    }
  }
}

// Follows one handle through plain and positioned transfers. The steps depend on each other,
// because each leaves the file pointer or the size that the next one starts from.
TEST_F(FileLayer, ReadWriteSeekAndExplicitOffsets) {
  HANDLE h = Open(u"data.bin", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
  EXPECT_EQ(n, 10u);
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 10);

  // An OVERLAPPED on a synchronous handle only supplies the offset. Starting at 4 and reading 3
  // bytes gives "456" and leaves the pointer at 7, hence the "789" that follows.
  OVERLAPPED at{};
  at.u.s.Offset = 4;
  char buf[16] = {};
  ASSERT_TRUE(ReadFile(h, buf, 3, &n, &at));
  EXPECT_EQ(std::string(buf, n), "456");
  // The positioned read moved the file pointer behind what it read.
  ASSERT_TRUE(ReadFile(h, buf, 16, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "789");
  // At the end: a plain read gives 0 bytes, a positioned one ERROR_HANDLE_EOF.
  EXPECT_TRUE(ReadFile(h, buf, 16, &n, nullptr));
  EXPECT_EQ(n, 0u);
  // 10 equals the file size, so this is the first offset with nothing to read.
  at.u.s.Offset = 10;
  EXPECT_FALSE(ReadFile(h, buf, 16, &n, &at));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HANDLE_EOF));

  LARGE_INTEGER move, pos;
  // Three back from the end: 10 - 3 = 7.
  move.QuadPart = -3;
  ASSERT_TRUE(SetFilePointerEx(h, move, &pos, FILE_END));
  EXPECT_EQ(pos.QuadPart, 7);
  // From 7 this would land on -1, which is refused instead of being clamped to the start.
  move.QuadPart = -8;
  EXPECT_FALSE(SetFilePointerEx(h, move, &pos, FILE_CURRENT));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  // SetEndOfFile cuts at the current pointer, so moving to 2 first is what shortens the file to
  // two bytes.
  EXPECT_EQ(SetFilePointer(h, 2, nullptr, FILE_BEGIN), 2u);
  ASSERT_TRUE(SetEndOfFile(h));
  EXPECT_EQ(GetFileSize(h, nullptr), 2u);

  // A positioned write far out leaves a hole and a 64-bit size.
  at.u.s.Offset = 0x10;
  // The high half counts units of 2^32. One byte at 0x1'00000010 makes the size 0x1'00000011,
  // which GetFileSize returns as low part 0x11 and high part 1.
  at.u.s.OffsetHigh = 1;  // 4 GiB + 16
  ASSERT_TRUE(WriteFile(h, "Z", 1, &n, &at));
  DWORD high = 0;
  EXPECT_EQ(GetFileSize(h, &high), 0x11u);
  EXPECT_EQ(high, 1u);
  EXPECT_TRUE(FlushFileBuffers(h));
  EXPECT_TRUE(CloseHandle(h));

  // The variable still holds the old value after the close; using it must fail as an invalid
  // handle and not reach another open file.
  SetLastError(0);
  EXPECT_FALSE(ReadFile(h, buf, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// A folder is refused with ERROR_ACCESS_DENIED unless the caller passes
// FILE_FLAG_BACKUP_SEMANTICS. Even then the handle serves for metadata such as times, not for
// reading data.
TEST_F(FileLayer, FoldersOpenOnlyWithBackupSemantics) {
  std::filesystem::create_directory(N("dir"));
  SetLastError(0);
  EXPECT_EQ(Open(u"dir", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  HANDLE h = Open(u"dir", FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILETIME created{}, written{};
  EXPECT_TRUE(GetFileTime(h, &created, nullptr, &written));
  EXPECT_NE(Platform::FileTimeToUInt64(written), 0u);
  char c;
  DWORD n;
  EXPECT_FALSE(ReadFile(h, &c, 1, &n, nullptr));
  EXPECT_TRUE(CloseHandle(h));
}

// The attribute is kept as missing write permission on the native file, and it has to block every
// way of changing or losing the content that is tried here: delete, open for writing, replace by
// move, and overwrite by copy.
TEST_F(FileLayer, ReadOnlyFilesRefuseWritesDeletesAndReplacement) {
  WriteNative("ro.txt", "keep");
  WriteNative("other.txt", "new");
  const std::u16string ro = W(u"ro.txt");
  ASSERT_TRUE(SetFileAttributesW(ro.c_str(), FILE_ATTRIBUTE_READONLY));
  // Compared for equality: FILE_ATTRIBUTE_NORMAL is valid only on its own, so it must not be
  // reported next to READONLY.
  EXPECT_EQ(GetFileAttributesW(ro.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  struct stat st;
  ASSERT_EQ(::stat(N("ro.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);  // every write bit is gone

  SetLastError(0);
  // POSIX lets a file be unlinked or renamed over if its folder is writable, whatever the file's
  // own mode. The refusal here and in the move below therefore cannot come from the file's
  // permission bits alone.
  EXPECT_FALSE(DeleteFileW(ro.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(Open(u"ro.txt", GENERIC_WRITE, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(MoveFileExW(W(u"other.txt").c_str(), ro.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // FALSE permits overwriting, so the attribute is the only ground for refusal.
  EXPECT_FALSE(CopyFileW(W(u"other.txt").c_str(), ro.c_str(), FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // None of the four refused calls may have truncated or replaced the file on its way to failing.
  EXPECT_EQ(ReadNative("ro.txt"), "keep");
  HANDLE h = Open(u"ro.txt", GENERIC_READ, OPEN_EXISTING);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);  // reading is fine
  CloseHandle(h);

  // NORMAL clears the attribute and brings the write permission back; without this step the delete
  // below would still be denied.
  ASSERT_TRUE(SetFileAttributesW(ro.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(ro.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(DeleteFileW(ro.c_str()));

  // A new file created with the attribute is read-only at once.
  h = Open(u"made-ro.txt", GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_READONLY);
  // The creating open is granted GENERIC_WRITE although the file it makes is read-only.
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_TRUE(GetFileAttributesW(W(u"made-ro.txt").c_str()) & FILE_ATTRIBUTE_READONLY);
}

// The refused moves come first and must leave a.txt in place, because the successful replacement
// further down still needs it as its source.
TEST_F(FileLayer, MoveRefusesToOverwriteWithoutTheFlag) {
  WriteNative("a.txt", "A");
  WriteNative("b.txt", "B");
  std::filesystem::create_directory(N("dir"));
  SetLastError(0);
  // A plain POSIX rename silently replaces an existing target, so without the flag the call must
  // fail and leave b.txt as it was.
  EXPECT_FALSE(MoveFileExW(W(u"a.txt").c_str(), W(u"b.txt").c_str(), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(ReadNative("b.txt"), "B");
  EXPECT_FALSE(MoveFileExW(W(u"a.txt").c_str(), W(u"dir").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));  // a folder is never replaced
  // The source exists, so the error describes the target's folder.
  EXPECT_FALSE(MoveFileExW(W(u"a.txt").c_str(), W(u"nodir\\a.txt").c_str(), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  EXPECT_TRUE(MoveFileExW(W(u"a.txt").c_str(), W(u"b.txt").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(ReadNative("b.txt"), "A");
  EXPECT_FALSE(std::filesystem::exists(N("a.txt")));
  EXPECT_TRUE(MoveFileW(W(u"dir").c_str(), W(u"dir2").c_str()));  // folders move too
  EXPECT_TRUE(std::filesystem::is_directory(N("dir2")));
}

// Needs a case-sensitive file system below; on any other the second WriteNative would overwrite
// the first file.
TEST_F(FileLayer, NamesDifferingInCaseStayApart) {
  WriteNative("Report.txt", "upper");
  WriteNative("report.txt", "lower");
  HANDLE h = Open(u"REPORT.TXT", GENERIC_READ, OPEN_EXISTING);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);  // exact names only: nothing is merged
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // Passes no replace flag. If names were compared without case, either report.txt or the source
  // itself would count as an existing target and the move would fail.
  EXPECT_TRUE(MoveFileExW(W(u"Report.txt").c_str(), W(u"REPORT.txt").c_str(), 0));
  EXPECT_EQ(ReadNative("REPORT.txt"), "upper");
  EXPECT_EQ(ReadNative("report.txt"), "lower");
  // Only the exact spelling goes; the file renamed above must survive.
  EXPECT_TRUE(DeleteFileW(W(u"report.txt").c_str()));
  EXPECT_EQ(ReadNative("REPORT.txt"), "upper");
}

// Links are removed as links: neither the folder nor the file they point to may lose anything.
TEST_F(FileLayer, FolderRemovalAndLinks) {
  std::filesystem::create_directories(N("full/sub"));
  std::filesystem::create_directory(N("outside"));
  WriteNative("outside/precious.txt", "keep");
  WriteNative("plain.txt", "x");
  std::filesystem::create_directory_symlink(N("outside"), N("link-to-dir"));
  std::filesystem::create_symlink(N("plain.txt"), N("link-to-file"));

  SetLastError(0);
  // "full" still contains "sub". Once "sub" is gone, the same call succeeds a few lines down.
  EXPECT_FALSE(RemoveDirectoryW(W(u"full").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
  EXPECT_FALSE(RemoveDirectoryW(W(u"plain.txt").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
  // A trailing backslash is accepted and does not change which folder is meant.
  EXPECT_TRUE(RemoveDirectoryW(W(u"full\\sub\\").c_str()));
  EXPECT_TRUE(RemoveDirectoryW(W(u"full").c_str()));

  // The directory bit follows the target's kind, and the reparse bit marks the link itself. A link
  // to a file has the reparse bit alone, without FILE_ATTRIBUTE_NORMAL.
  EXPECT_EQ(GetFileAttributesW(W(u"link-to-dir").c_str()),
            static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
  EXPECT_EQ(GetFileAttributesW(W(u"link-to-file").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT));
  EXPECT_FALSE(DeleteFileW(W(u"link-to-dir").c_str()));  // a folder link is not a file
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // POSIX rmdir fails with ENOTDIR on a symbolic link, so a folder link needs different handling
  // from a real folder.
  EXPECT_TRUE(RemoveDirectoryW(W(u"link-to-dir").c_str()));
  EXPECT_TRUE(DeleteFileW(W(u"link-to-file").c_str()));
  // symlink_status looks at the link itself, so even a dangling link would count as still present.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(N("link-to-dir"))));
  EXPECT_EQ(ReadNative("outside/precious.txt"), "keep");
  EXPECT_EQ(ReadNative("plain.txt"), "x");
}

// Gives the source a write time well in the past, so a copy that merely got the current time would
// be noticed.
TEST_F(FileLayer, CopyKeepsContentAndWriteTime) {
  WriteNative("src.txt", "content");
  // FILE_WRITE_ATTRIBUTES is enough to set times; no right to write data is asked for.
  HANDLE h = Open(u"src.txt", FILE_WRITE_ATTRIBUTES, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // 123456700 ns is 1234567 ticks of 100 ns, a whole number, so nothing is lost in the conversion
  // and equality can be demanded.
  const FILETIME when = Platform::FileTimeFromUnix(1704067200, 123456700);
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &when));
  CloseHandle(h);

  // TRUE means fail if the target exists. It passes here because dst.txt is new, and the same call
  // is refused further down.
  ASSERT_TRUE(CopyFileW(W(u"src.txt").c_str(), W(u"dst.txt").c_str(), TRUE));
  EXPECT_EQ(ReadNative("dst.txt"), "content");
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExW(W(u"dst.txt").c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(Platform::FileTimeToUInt64(data.ftLastWriteTime), Platform::FileTimeToUInt64(when));
  EXPECT_EQ(data.nFileSizeLow, 7u);
  EXPECT_EQ(data.nFileSizeHigh, 0u);

  SetLastError(0);
  EXPECT_FALSE(CopyFileW(W(u"src.txt").c_str(), W(u"dst.txt").c_str(), TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  // The new text is also seven bytes long, so only the content, not the size, shows that the copy
  // took place.
  WriteNative("src.txt", "changed");
  EXPECT_TRUE(CopyFileW(W(u"src.txt").c_str(), W(u"dst.txt").c_str(), FALSE));
  EXPECT_EQ(ReadNative("dst.txt"), "changed");
  EXPECT_FALSE(CopyFileW(W(u"none.txt").c_str(), W(u"x.txt").c_str(), FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// Wildcard masks ignore ASCII case, while a name without wildcards must match exactly. Files whose
// names differ only in case are listed separately.
TEST_F(FileLayer, ListingMatchesMasksWithoutCase) {
  std::filesystem::create_directory(N("list"));
  // The last name contains a real backslash, which is legal natively but would read as a separator
  // in a Windows path. No listing below contains it, not even the one for "*.*".
  for (const char* name : {"a.txt", "B.TXT", "b.txt", "c.log", "noext", ".hidden", "back\\slash.txt"})
    WriteNative(std::string("list/") + name, "x");
  // A folder with a file-like name: masks select by name, so "*.txt" returns it too.
  std::filesystem::create_directory(N("list/sub.txt"));
  WIN32_FIND_DATAW fd0;
  // Collects the names one mask yields, or an empty set if the search does not start. A set is
  // used because the order of entries is not part of what is checked.
  auto list = [&](std::u16string_view mask) {
    std::set<std::u16string> names;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(W(u"list\\" + std::u16string(mask)).c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return names;
    // FindFirstFileW already delivers the first entry, so it is stored before FindNextFileW is
    // asked for another.
    do names.insert(fd.cFileName);
    while (FindNextFileW(h, &fd));
    // Checked before FindClose so that the code is the one that ended the loop, which tells a
    // normal end from a failure.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(h));
    return names;
  };
  using Set = std::set<std::u16string>;
  EXPECT_EQ(list(u"*.txt"), (Set{u"a.txt", u"B.TXT", u"b.txt", u"sub.txt"}));
  // "?" takes exactly one character: "a.txt" fits, "sub.txt" does not.
  EXPECT_EQ(list(u"?.TXT"), (Set{u"a.txt", u"B.TXT", u"b.txt"}));
  // "*.*" also takes names without a dot, such as "noext", and includes the "." and ".." entries.
  EXPECT_EQ(list(u"*.*"), (Set{u".", u"..", u"a.txt", u"B.TXT", u"b.txt", u"c.log", u"noext", u".hidden", u"sub.txt"}));
  EXPECT_EQ(list(u"*"), list(u"*.*"));
  EXPECT_EQ(list(u"noext.*"), (Set{u"noext"}));
  EXPECT_EQ(list(u"c.l?g"), (Set{u"c.log"}));
  EXPECT_EQ(list(u"*b*"), (Set{u"B.TXT", u"b.txt", u"sub.txt"}));
  // B.TXT is left out although the mask "*b*" finds it.
  EXPECT_EQ(list(u"b.txt"), (Set{u"b.txt"}));  // no wildcard: that one entry
  // The "?" of a long-path prefix is not taken for a wildcard.
  HANDLE longForm = FindFirstFileW((u"\\\\?\\" + W(u"list\\c.*")).c_str(), &fd0);
  ASSERT_NE(longForm, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::u16string(fd0.cFileName), u"c.log");
  FindClose(longForm);

  WIN32_FIND_DATAW fd;
  SetLastError(0);
  // An existing folder without a match gives 2 and a missing folder gives 3, the same split as for
  // single files.
  EXPECT_EQ(FindFirstFileW(W(u"list\\*.none").c_str(), &fd), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(FindFirstFileW(W(u"missing\\*").c_str(), &fd), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  HANDLE h = FindFirstFileW(W(u"list\\.hidden").c_str(), &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // A leading dot in the name is reported as the hidden attribute.
  EXPECT_EQ(fd.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
  // A name without wildcards yields one entry and then ends.
  EXPECT_FALSE(FindNextFileW(h, &fd));
  FindClose(h);
  h = FindFirstFileW(W(u"list\\sub.txt").c_str(), &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(fd.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  // Folders report size zero, whatever size the native directory has.
  EXPECT_EQ(fd.nFileSizeLow, 0u);
  FindClose(h);
}

// A closing ".*" may match nothing, so "x.*" takes "x" and "x.y"; it does not take "xy", where
// other text follows directly. "*a*a" on "banana" needs the first star to stop at an earlier "a"
// so that the last one is left for the end of the mask.
TEST_F(FileLayer, MaskMatching) {
  struct Case {
    std::u16string_view mask, name;
    bool match;
  };
  const Case cases[] = {
      {u"*", u"anything", true},      {u"*.*", u"noext", true},    {u"*.txt", u"A.TXT", true},
      {u"*.txt", u"a.txt.bak", false}, {u"a?c", u"abc", true},     {u"a?c", u"ac", false},
      {u"*a*a", u"banana", true},     {u"*x", u"banana", false},   {u"x.*", u"x", true},
      {u"x.*", u"x.y", true},         {u"x.*", u"xy", false},      {u"\u00c4*", u"\u00e4b", false},  // ASCII folding only
  };
  for (const Case& c : cases)
    EXPECT_EQ(Platform::MatchFileMask(c.mask, c.name), c.match)
        << std::string(c.mask.begin(), c.mask.end()) << " / " << std::string(c.name.begin(), c.name.end());
}

TEST_F(FileLayer, FileTimesComeFromStatAndCanBeSet) {
  WriteNative("t.txt", "x");
  HANDLE h = Open(u"t.txt", GENERIC_WRITE, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const FILETIME access = Platform::FileTimeFromUnix(1000000000);
  // 500 ns is 5 ticks, which shows that the part below a second survives both setting and reading.
  const FILETIME write = Platform::FileTimeFromUnix(1100000000, 500);
  // The null creation time means leave it alone.
  ASSERT_TRUE(SetFileTime(h, nullptr, &access, &write));
  FILETIME c{}, a{}, w{};
  ASSERT_TRUE(GetFileTime(h, &c, &a, &w));
  EXPECT_EQ(Platform::FileTimeToUInt64(a), Platform::FileTimeToUInt64(access));
  EXPECT_EQ(Platform::FileTimeToUInt64(w), Platform::FileTimeToUInt64(write));
  EXPECT_NE(Platform::FileTimeToUInt64(c), 0u);  // birth time, or the write time without one
  CloseHandle(h);
}

// FILETIME counts 100 ns ticks from 1601, and Unix time counts seconds from 1970. The gap is
// 11644473600 s, or 116444736000000000 ticks.
TEST(FileTime, ConversionsMatchTheWindowsEpoch) {
  EXPECT_EQ(Platform::FileTimeToUInt64(Platform::FileTimeFromUnix(0)), 116444736000000000ull);
  // (1704067200 + 11644473600) * 10^7 = 133485408000000000, and 123 ms adds 1230000 ticks.
  EXPECT_EQ(Platform::FileTimeToUInt64(Platform::FileTimeFromUnix(1704067200, 123000000)),
            133485408001230000ull);
  std::uint32_t ns = 0;
  EXPECT_EQ(Platform::UnixFromFileTime(Platform::FileTimeFromUInt64(133485408001230000ull), &ns), 1704067200);
  EXPECT_EQ(ns, 123000000u);
  // The seconds cancel the gap exactly, so the 100 ns left over make one tick.
  EXPECT_EQ(Platform::FileTimeToUInt64(Platform::FileTimeFromUnix(-11644473600, 100)), 1u);  // 1601-01-01
  // One second earlier would be negative. The result stops at 0 instead of wrapping to a huge
  // unsigned value.
  EXPECT_EQ(Platform::FileTimeToUInt64(Platform::FileTimeFromUnix(-11644473601)), 0u);  // before 1601

  struct Case {
    ULONGLONG ticks;
    // The third number is the day of the week with Sunday as 0, not the day: {2024, 2, 4, 29} is
    // Thursday, 29 February.
    SYSTEMTIME st;
  };
  // The last row is the largest tick count that is accepted; the next value up is refused further
  // down.
  const Case cases[] = {
      {0, {1601, 1, 1, 1, 0, 0, 0, 0}},
      {133485408001230000ull, {2024, 1, 1, 1, 0, 0, 0, 123}},
      {133536384000000000ull, {2024, 2, 4, 29, 0, 0, 0, 0}},  // a leap day
      {116444736000000000ull, {1970, 1, 4, 1, 0, 0, 0, 0}},
      {0x7FFFFFFFFFFFFFFFull, {30828, 9, 4, 14, 2, 48, 5, 477}},
  };
  for (const Case& c : cases) {
    FILETIME ft = Platform::FileTimeFromUInt64(c.ticks);
    SYSTEMTIME st{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
    EXPECT_EQ(std::tie(st.wYear, st.wMonth, st.wDayOfWeek, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds),
              std::tie(c.st.wYear, c.st.wMonth, c.st.wDayOfWeek, c.st.wDay, c.st.wHour, c.st.wMinute, c.st.wSecond,
                       c.st.wMilliseconds))
        << c.ticks;
    // The way back accepts years up to 30827 only, so the 30828 row is converted in one direction.
    if (c.st.wYear <= 30827) {
      FILETIME back{};
      ASSERT_TRUE(SystemTimeToFileTime(&st, &back));
      // SYSTEMTIME ends at milliseconds, 10000 ticks each, so anything finer is dropped on the way
      // back.
      EXPECT_EQ(Platform::FileTimeToUInt64(back), c.ticks - c.ticks % 10000);
    }
  }
  FILETIME tooBig = Platform::FileTimeFromUInt64(0x8000000000000000ull);
  SYSTEMTIME st{};
  EXPECT_FALSE(FileTimeToSystemTime(&tooBig, &st));
  // 2023 is not a leap year; the date has to be rejected, not rolled over to 1 March.
  SYSTEMTIME feb29{2023, 2, 0, 29, 0, 0, 0, 0};
  FILETIME out{};
  EXPECT_FALSE(SystemTimeToFileTime(&feb29, &out));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Only relations between the values are checked, since the disk differs from host to host. Space
// available to the caller may be less than the total free space, for example where blocks are
// reserved.
TEST_F(FileLayer, DiskFreeSpaceOfAFolder) {
  ULARGE_INTEGER freeToMe{}, total{}, totalFree{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(root_.c_str(), &freeToMe, &total, &totalFree));
  EXPECT_GT(total.QuadPart, 0u);
  EXPECT_LE(freeToMe.QuadPart, totalFree.QuadPart);
  EXPECT_LE(totalFree.QuadPart, total.QuadPart);
  EXPECT_FALSE(GetDiskFreeSpaceExW(W(u"missing\\").c_str(), &freeToMe, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}
