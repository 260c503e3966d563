/*
 * Takes a node's file manager through create, size, write and close, with real cache files in a
 * temporary folder and a test server on the other side. The tests check when written bytes go up
 * in blocks, how earlier content is filled in before the first write, and where the cache file
 * ends up. CreateFile comes first and SetFileSize may announce the final size; setting m_FillLimit
 * to 0 before the first write skips the fill. Upload mode and errors last until Close, which
 * readies the manager for the next round.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DriveFixture.h"
#include "ScopedDataHome.h"
#include "NuExplorer/FileManager/CacheFileManager.h"
#include "NuExplorer/FileManager/FileManager.h"
#include "OrbCommon/SystemFolders.h"
#include "OrbCommon/TimeText.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Sync/ThreadId.h"
#include "Platform/Thread/FakeClock.h"
#include "Platform/Win32/Tick.h"
#include "OrbCommon/FileUtil.h"
#include "testsupport/TempDir.h"

namespace {

constexpr INT64 MiB = 0x100000;

// The period of 251 shares no factor with the block and step sizes, which are powers of two.
// Neighbouring blocks therefore differ, and one stored at the wrong offset shows up. Sums beyond
// the range of char wrap in the cast, which still leaves 251 distinct values.
std::string Pattern(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i % 251);
  return bytes;
}

// The cache path is a Windows path, so it is translated to the host's form before the file is
// read.
std::string ReadLocal(const CString& path) {
  std::string native;
  Platform::ToNativePath(path.GetString(), native);
  return testsupport::ReadFile(native);
}

class FileManagerTest : public DriveTest {
 protected:
  void SetUp() override {
    // Has to run first, as it makes the drive and the server manager used below.
    DriveTest::SetUp();
    ASSERT_FALSE(m_temp.Path().empty());
    m_server->m_strWorkFolder = CString(Platform::FromNativePath(m_temp.Path() + "/work").c_str());
    m_node = Add(u"\\Docs\\file.bin", NT_FILE);
    m_node->m_ID = u"id-1";
  }
  CFileManager& Manager() { return m_node->m_FileManager; }

  // Writes data front to back in pieces of step bytes; false at the first failed write.
  bool WriteAll(const std::string& data, std::size_t step, bool growing) {
    for (std::size_t at = 0; at < data.size(); at += step) {
      const DWORD n = static_cast<DWORD>(std::min(step, data.size() - at));
      // The size is raised to just the end of the coming piece, so the manager never learns how
      // long the file will become.
      if (growing && !Manager().SetFileSize(static_cast<INT64>(at + n))) return false;
      DWORD written = 0;
      if (!Manager().WriteFile(static_cast<INT64>(at), data.data() + at, n, &written)) return false;
      EXPECT_EQ(written, n);
    }
    return true;
  }

  testsupport::TempDir m_temp{"kd-filemanager"};
  CNode* m_node = nullptr;
};

TEST_F(FileManagerTest, ASizedFileWrittenFromTheFrontStreamsInBlocks) {
  const std::string data = Pattern(static_cast<std::size_t>(5 * MiB), 'a');
  ASSERT_TRUE(Manager().CreateFile(u"\\Docs\\file.bin"));
  ASSERT_TRUE(Manager().SetFileSize(5 * MiB));
  Manager().m_FillLimit = 0;  // a new file: nothing to fill
  const std::size_t step = 64 * 1024;
  // Up to 1 MiB nothing is decided.
  ASSERT_TRUE(WriteAll(data.substr(0, static_cast<std::size_t>(MiB)), step, false));
  // Sixteen writes of 64 KiB make exactly 1 MiB, which is not yet past the limit. The next write
  // decides the mode.
  EXPECT_EQ(Manager().m_UploadMode, UM_NONE);
  EXPECT_TRUE(m_server->CallsOf("SESSION").empty());

  for (std::size_t at = static_cast<std::size_t>(MiB); at < data.size(); at += step) {
    DWORD written = 0;
    ASSERT_TRUE(Manager().WriteFile(static_cast<INT64>(at), data.data() + at, static_cast<DWORD>(step), &written));
    ASSERT_EQ(Manager().m_UploadMode, UM_BASIC);
    // Only whole blocks of the written prefix are on their way.
    const INT64 prefix = static_cast<INT64>(at + step);
    if (prefix < 5 * MiB) {
      // The division rounds down to whole blocks: with 2.5 MiB written, 2 MiB have gone up. The
      // last write completes the file and the session, so its result is checked after the loop.
      EXPECT_EQ(Manager().m_UploadedSize, prefix / MiB * MiB);
    }
  }
  ASSERT_EQ(m_server->uploads.size(), 1u);
  const auto& upload = *m_server->uploads[0];
  EXPECT_EQ(upload.total, 5 * MiB);
  EXPECT_EQ(upload.blocks, (std::vector<std::size_t>(5, static_cast<std::size_t>(MiB))));
  EXPECT_TRUE(upload.data == data);
  EXPECT_TRUE(upload.finished);
  EXPECT_FALSE(upload.cancelled);
  EXPECT_EQ(Manager().m_UploadedSize, 5 * MiB);
  EXPECT_EQ(Manager().m_pPartialUploadSession, nullptr);
}

TEST_F(FileManagerTest, WritesThatCannotStreamLeaveTheUploadToTheClose) {
  struct Case {
    const char* name;
    bool growing;        // the size follows every write
    bool refuseSession;  // the server opens no session
    bool rewriteStart;   // offset 0 is written again after 2 MiB went up
    bool lastWriteOk;
    bool cancelled;
  } cases[] = {
      {"growing file", true, false, false, true, false},
      {"no session", false, true, false, false, false},
      {"earlier bytes rewritten", false, false, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one server and one manager, so the uploads are cleared here and the manager
    // is closed at the end of each pass.
    m_server->uploads.clear();
    m_server->refuseUploadSessions = c.refuseSession;
    ASSERT_TRUE(Manager().CreateFile(u"\\Docs\\file.bin"));
    const std::string data = Pattern(static_cast<std::size_t>(3 * MiB), 'k');
    if (!c.growing) ASSERT_TRUE(Manager().SetFileSize(3 * MiB));
    Manager().m_FillLimit = 0;
    // Written in steps of 512 KiB, MiB + 10 takes three writes, and only the last goes past 1 MiB
    // and forces the decision. With 2 MiB + 10, two whole blocks are up before the start is
    // written again.
    const std::size_t cut = static_cast<std::size_t>(c.rewriteStart ? 2 * MiB + 10 : MiB + 10);
    bool ok = WriteAll(data.substr(0, cut), static_cast<std::size_t>(MiB / 2), c.growing);
    if (c.rewriteStart) {
      ASSERT_TRUE(ok);
      ASSERT_EQ(m_server->uploads.size(), 1u);
      EXPECT_EQ(m_server->uploads[0]->blocks.size(), 2u);
      DWORD written = 0;
      // This byte belongs to a block already sent, so the session can no longer give the right
      // file. It is cancelled, but the write itself succeeds, as the close can still upload the
      // whole cache file.
      ok = Manager().WriteFile(0, "X", 1, &written);
    }
    EXPECT_EQ(ok, c.lastWriteOk);
    EXPECT_EQ(Manager().m_UploadMode, UM_CLOSE);
    // The -1 sets an abandoned upload apart from one that has sent 0 bytes so far.
    EXPECT_EQ(Manager().m_UploadedSize, -1);
    EXPECT_EQ(Manager().m_pPartialUploadSession, nullptr);
    if (c.growing) EXPECT_TRUE(m_server->uploads.empty()) << "no session for a file whose end is unknown";
    if (!m_server->uploads.empty()) EXPECT_EQ(m_server->uploads[0]->cancelled, c.cancelled);
    Manager().Close(FALSE);
  }
}

TEST_F(FileManagerTest, TheFirstWriteFillsThePreviousContentFirst) {
  const std::string previous = Pattern(static_cast<std::size_t>(3 * MiB), 'p');
  const std::string copy = Pattern(static_cast<std::size_t>(3 * MiB), 'c');
  m_server->contents[u"\\Docs\\file.bin"] = previous;
  m_node->m_ItemSize = static_cast<ULONGLONG>(3 * MiB);
  m_node->m_LastWriteTime = 133000000000000000ULL;
  const std::string copyNative = m_temp.File("copy");
  ASSERT_TRUE(testsupport::WriteFile(copyNative, copy));
  const CString copyPath(Platform::FromNativePath(copyNative).c_str());

  // The end of the download is inclusive: for a size of 3 MiB the last byte asked for is 3 MiB -
  // 1. If the size was never set, the whole content is asked for with INT64_MAX. The stale copy is
  // registered one byte short with the right write time, so the size alone rules it out.
  struct Case {
    const char* name;
    bool registered;
    INT64 registeredSize;
    bool sizeSet;
    const std::string* expected;  // the filled content
    INT64 askedEnd;               // of the server download; 0 when none
  } cases[] = {
      {"valid registry copy", true, 3 * MiB, true, &copy, 0},
      {"stale registry copy", true, 3 * MiB - 1, true, &previous, 3 * MiB - 1},
      {"no copy", false, 0, true, &previous, 3 * MiB - 1},
      {"size never set", false, 0, false, &previous, INT64_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The server's record of calls grows over all the cases, so each one compares with the count
    // at its own start.
    const std::size_t before = m_server->CallsOf("GETFILE").size();
    m_drive->m_CacheFileManager.Clear();
    if (c.registered)
      m_drive->m_CacheFileManager.Insert(u"id-1", copyPath, c.registeredSize, m_node->m_LastWriteTime, 600);
    ASSERT_TRUE(Manager().CreateFile(u"\\Docs\\file.bin"));
    if (c.sizeSet) ASSERT_TRUE(Manager().SetFileSize(3 * MiB));
    DWORD written = 0;
    // The write lands in the middle, so the bytes before and after it can only come from the fill.
    ASSERT_TRUE(Manager().WriteFile(MiB, "0123456789", 10, &written));
    std::string expected = *c.expected;
    expected.replace(static_cast<std::size_t>(MiB), 10, "0123456789");
    EXPECT_TRUE(ReadLocal(Manager().m_CachePath) == expected);
    const auto gets = m_server->CallsOf("GETFILE");
    if (c.askedEnd == 0) {
      EXPECT_EQ(gets.size(), before);
    } else {
      ASSERT_EQ(gets.size(), before + 1);
      EXPECT_EQ(gets.back().start, 0);
      EXPECT_EQ(gets.back().end, c.askedEnd);
    }
    if (c.registered && c.registeredSize != 3 * MiB)
      EXPECT_EQ(m_drive->m_CacheFileManager.GetCacheFile(u"id-1"), nullptr) << "a stale copy leaves the registry";
    m_node->m_Attributes = 0x2;  // hidden: the close deletes the cache file
    Manager().Close(FALSE);
    // Put back so that the next case does not start with a hidden file.
    m_node->m_Attributes = 0x80;
  }
}

TEST_F(FileManagerTest, AFailedFillFailsEveryWriteUntilTheClose) {
  ASSERT_TRUE(Manager().CreateFile(u"\\Docs\\file.bin"));
  ASSERT_TRUE(Manager().SetFileSize(100));  // no content on the server for the path
  DWORD written = 0;
  // The fill comes before the caller's byte is written. As it fails here, the write fails too,
  // because the cache file would otherwise hold one new byte amid missing content.
  EXPECT_FALSE(Manager().WriteFile(0, "x", 1, &written));
  EXPECT_EQ(Manager().m_LastError, kFillFailed);
  const std::size_t gets = m_server->CallsOf("GETFILE").size();
  // The failure sticks: another offset fails as well, without asking the server again.
  EXPECT_FALSE(Manager().WriteFile(1, "y", 1, &written));
  EXPECT_EQ(m_server->CallsOf("GETFILE").size(), gets) << "no second download";
  Manager().Close(FALSE);
  EXPECT_EQ(Manager().m_LastError, 0u);
  // Close clears the error and restores the limit to its highest value, so the next open tries the
  // fill afresh.
  EXPECT_EQ(Manager().m_FillLimit, INT64_MAX);
}

TEST_F(FileManagerTest, TheClosedFileGoesToTheRegistryTheBinOrTheBackupFolder) {
  // Moves the local application data under the temporary folder, so the backups land there and not
  // in the user's own.
  ScopedDataHome data(m_temp.Path() + "/data");
  const CString backups =
      OrbCommon::GetLocalAppDataPath(CString(u"Tavvo Kelmo Drive\\Backup Files\\") + OrbCommon::FormatTime(u"%Year-%Month-%Day"));
  // The rows build on each other. The three for Report.docx share one backup folder, so each finds
  // the files of those before it and takes the next free name: "Report.docx", "Report (1).docx",
  // "Report (2).docx". An empty file or one whose name starts with "~$" leaves no backup.
  struct Case {
    const char* name;
    const char16_t* clientPath;
    const char16_t* id;
    DWORD attributes;
    BOOL backup;
    INT64 size;
    const char16_t* backupName;  // where the file lands in the backup folder; null: not there
    bool registered;
    bool byExplorer = false;
  } cases[] = {
      {"kept for later reads", u"\\Docs\\a.bin", u"id-a", 0x80, FALSE, 4, nullptr, true},
      {"kept briefly after Explorer", u"\\Docs\\x.bin", u"id-x", 0x80, FALSE, 4, nullptr, true, true},
      {"hidden", u"\\Docs\\b.bin", u"id-b", 0x2, FALSE, 4, nullptr, false},
      {"no id", u"\\Docs\\c.bin", u"", 0x80, FALSE, 4, nullptr, false},
      {"backup", u"\\Docs\\Report.docx", u"id-d", 0x80, TRUE, 4, u"Report.docx", false},
      {"backup beside one", u"\\Docs\\Report.docx", u"id-e", 0x80, TRUE, 4, u"Report (1).docx", false},
      {"backup beside two", u"\\Docs\\Report.docx", u"id-f", 0x80, TRUE, 4, u"Report (2).docx", false},
      {"backup of an empty file", u"\\Docs\\empty.docx", u"id-g", 0x80, TRUE, 0, nullptr, false},
      {"backup of a lock file", u"\\Docs\\~$Report.xlsx", u"id-h", 0x80, TRUE, 4, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Add removes the node that an earlier row left at the same path, so each row starts with a
    // new file manager.
    CNode* node = Add(c.clientPath, NT_FILE, static_cast<ULONGLONG>(c.size));
    node->m_ID = c.id;
    node->m_Attributes = c.attributes;
    // The owner decides how long the registry keeps the copy: 600 after Explorer, 28800 after
    // another program.
    node->m_SnapshotOwner = c.byExplorer ? OrbCommon::GetExplorerExePath() : CString(u"C:\\usr\\bin\\editor");
    ASSERT_TRUE(node->m_FileManager.CreateFile(c.clientPath));
    ASSERT_TRUE(node->m_FileManager.SetFileSize(c.size));
    node->m_FileManager.m_FillLimit = 0;
    DWORD written = 0;
    if (c.size) ASSERT_TRUE(node->m_FileManager.WriteFile(0, "data", 4, &written));
    // Saved now because Close empties the path, and the checks below still need it.
    const CString cachePath = node->m_FileManager.m_CachePath;
    node->m_FileManager.Close(c.backup);
    EXPECT_EQ(node->m_FileManager.m_hFile, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(node->m_FileManager.m_CachePath.IsEmpty());

    auto entry = m_drive->m_CacheFileManager.GetCacheFile(c.id);
    EXPECT_EQ(entry != nullptr, c.registered);
    if (entry) {
      EXPECT_EQ(entry->m_strLocalPath, cachePath);
      EXPECT_EQ(entry->m_dwLifetime, c.byExplorer ? 600u : 28800u);
    }
    EXPECT_EQ(GetFileAttributesW(cachePath) != INVALID_FILE_ATTRIBUTES, c.registered) << "the cache file stays only in the registry";
    if (c.backupName) EXPECT_EQ(ReadLocal(backups + u"\\" + c.backupName), "data");
    EXPECT_EQ(GetFileAttributesW(cachePath + u".pending"), INVALID_FILE_ATTRIBUTES) << "a closed file has no note";
  }
}

TEST_F(FileManagerTest, ACacheFileNeverTakesANameInUse) {
  // With the clock held still, GetTickCount gives the same value here and inside both CreateFile
  // calls, so all three would arrive at the same name.
  Platform::FakeClock::Install();
  // Its destructor removes the fake clock even when a failed ASSERT leaves the test early.
  struct Uninstall {
    ~Uninstall() { Platform::FakeClock::Uninstall(); }
  } uninstall;
  // Another node's open cache file under the name this thread and tick make.
  CString taken;
  // Thread id and tick are written in upper-case hex: 1234 and 5000 would give "4D2_1388".
  taken.Format(u"%s\\%X_%X", m_server->m_strWorkFolder.GetString(), GetCurrentThreadId(), GetTickCount());
  ::CreateDirectories(m_server->m_strWorkFolder);
  ASSERT_TRUE(::WriteFileData(taken, reinterpret_cast<const BYTE*>("theirs"), 6));
  CNode* other = Add(u"\\Docs\\other.bin", NT_FILE);
  ASSERT_TRUE(Manager().CreateFile(u"\\Docs\\file.bin"));
  // Created in the same tick on the same thread, this file has to avoid both the one on disk and
  // the one just opened.
  ASSERT_TRUE(other->m_FileManager.CreateFile(u"\\Docs\\other.bin"));
  EXPECT_NE(Manager().m_CachePath, taken);
  EXPECT_NE(other->m_FileManager.m_CachePath, taken);
  EXPECT_NE(other->m_FileManager.m_CachePath, Manager().m_CachePath);
  EXPECT_EQ(ReadLocal(taken), "theirs") << "the file in use is left alone";
  Manager().Close(FALSE);
  other->m_FileManager.Close(FALSE);
}

TEST_F(FileManagerTest, CacheFilesAKilledRunLeftGoToTheBackupFolderUnderTheirNames) {
  ScopedDataHome data(m_temp.Path() + "/data");
  const CString backups = OrbCommon::GetLocalAppDataPath(CString(u"Tavvo Kelmo Drive\\Backup Files\\") +
                                                         OrbCommon::FormatTime(u"%Year-%Month-%Day"));
  // A run that wrote two files and was killed before it closed them, and a
  // file of the registry it had closed.
  const CString base = CString(Platform::FromNativePath(m_temp.Path() + "/custom").c_str());
  for (const char16_t* name : {u"\\Notes.txt", u"\\Sub\\Plan.docx"}) {
    CNode* node = Add(CString(u"\\My Drive") + name, NT_FILE);
    m_server->m_strWorkFolder = base + u"\\20261218_080000";
    ASSERT_TRUE(node->m_FileManager.CreateFile(node->m_ClientPath));
    node->m_FileManager.m_FillLimit = 0;
    DWORD written = 0;
    ASSERT_TRUE(node->m_FileManager.WriteFile(0, "unsent", 6, &written));
    // Killed: the manager forgets the file without closing it.
    CloseHandle(node->m_FileManager.m_hFile);
    // Marks the handle as gone, so that nothing later takes the closed handle for an open file.
    node->m_FileManager.m_hFile = INVALID_HANDLE_VALUE;
  }
  // Written straight to disk and not through a file manager, so it stands for a finished file
  // among the two left unfinished.
  const CString registered = base + u"\\20261218_080000\\1_2";
  ASSERT_TRUE(::WriteFileData(registered, reinterpret_cast<const BYTE*>("server"), 6));

  // Returns the number of files moved: two of the three in the folder.
  EXPECT_EQ(RescueUnuploadedCacheFiles(base), 2);
  EXPECT_EQ(ReadLocal(backups + u"\\Notes.txt"), "unsent");
  // The name comes from the node's path and not from the cache file, and the folder "Sub" is not
  // carried over.
  EXPECT_EQ(ReadLocal(backups + u"\\Plan.docx"), "unsent");
  EXPECT_EQ(ReadLocal(registered), "server") << "a copy of server content is no backup";
  EXPECT_EQ(RescueUnuploadedCacheFiles(base), 0) << "moved once";
}

}  // namespace

namespace {

// Repeats the setup above but changes the drive's kind afterwards, so the root node has already
// been made under the earlier kind.
class UploadOnCloseTest : public FileManagerTest {
 protected:
  void SetUp() override {
    FileManagerTest::SetUp();
    m_drive->m_dwDriveKind = kDriveKindNone;
  }
};

TEST_F(UploadOnCloseTest, TheCacheFileGoesUpOnThePoolWhileTheCallerWaits) {
  struct Case {
    const char* name;
    int putResult;
    std::uint32_t putError;
    int expected;
  } cases[] = {{"accepted", 1, 0, 1}, {"refused", 0, 413, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_server->putResult = c.putResult;
    m_server->putError = c.putError;
    ASSERT_TRUE(Manager().CreateFile(u"\\Docs\\file.bin"));
    // The call returns the server's result only once the pool has finished, so the path and thread
    // recorded by the server can be read right after it.
    EXPECT_EQ(m_drive->UploadFileOnThreadPool(m_node), c.expected);
    EXPECT_EQ(m_server->PutLocalFile(), Manager().m_CachePath);
    EXPECT_NE(m_server->putThread, std::this_thread::get_id()) << "run on the drive's pool";
    // The server's error reaches the manager too: 0 when the file is accepted, 413 when it is
    // refused.
    EXPECT_EQ(Manager().m_LastError, c.putError);
    Manager().Close(FALSE);
  }
  // Without a node there is nothing to upload, and the result is the same 0 as for a refusal.
  EXPECT_EQ(m_drive->UploadFileOnThreadPool(nullptr), 0);
}

}  // namespace
