/*
 * Checks the caches to the millisecond on a fake clock, the base copy against an in-memory
 * manager, and the relay of progress calls. MemoryServerManager logs the calls COPY makes and
 * moves real bytes through the temporary file, so order, ranges and content can all be compared.
 * BaseCopy gives it a work folder inside a temporary directory, written as a "C:" path that
 * ToNative turns back into a native one. The progress tests gather what the callback receives in
 * g_deliveries, which each test clears before it starts relaying.
 */
#include "NuExplorer/ServerManager/ServerManager.h"

#include <stdlib.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "NuExplorer/ServerManager/ServerLastError.h"
#include "OrbNetwork/HTTPSession.h"
#include "OrbNetwork/SessionResult.h"
#include "Platform/Thread/FakeClock.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;

namespace {

// The caches measured on the fake clock.
class Caches : public ::testing::Test {
 protected:
  // The tests advance this clock instead of sleeping, which lets them stand exactly on a limit and
  // one millisecond past it.
  void SetUp() override { m_clock = &Platform::FakeClock::Install(); }
  void TearDown() override { Platform::FakeClock::Uninstall(); }
  Platform::FakeClock* m_clock = nullptr;
};

}  // namespace

TEST_F(Caches, FailedRangesByStatus) {
  ServerDataCache cache;
  cache.Insert(u"\\a.txt", 0, 99, 401);
  cache.Insert(u"\\b.txt", 0, 99, 404);
  cache.Insert(u"\\c.txt", 0, 99, 0);
  // The extra bit 0x8 shows that the flag is tested as a bit and not as the whole value; the Find
  // for this path below must miss at once.
  cache.Insert(u"\\d.txt", 0, 99, 0x20000 | 0x8);
  EXPECT_TRUE(cache.Find(u"\\a.txt", 0, 99));
  // The same path with an end of 100 instead of 99 is another range and no match.
  EXPECT_FALSE(cache.Find(u"\\a.txt", 0, 100));
  EXPECT_FALSE(cache.Find(u"\\A.txt", 0, 99));
  EXPECT_FALSE(cache.Find(u"\\d.txt", 0, 99));
  m_clock->Advance(1000);
  EXPECT_TRUE(cache.Find(u"\\b.txt", 0, 99));  // exactly at its limit
  EXPECT_TRUE(cache.Find(u"\\c.txt", 0, 99));
  m_clock->Advance(1);
  EXPECT_FALSE(cache.Find(u"\\b.txt", 0, 99));
  EXPECT_FALSE(cache.Find(u"\\c.txt", 0, 99));
  // 1000 + 1 + 58999 puts the 401 entry at an age of exactly 60000 ms, where it still holds; the
  // next millisecond ends it.
  m_clock->Advance(59000 - 1);
  EXPECT_TRUE(cache.Find(u"\\a.txt", 0, 99));
  m_clock->Advance(1);
  EXPECT_FALSE(cache.Find(u"\\a.txt", 0, 99));
}

TEST_F(Caches, NotFoundPathsLiveOneSecond) {
  PathNotFoundCache cache;
  cache.Insert(u"\\x");
  m_clock->Advance(1000);
  EXPECT_TRUE(cache.Find(u"\\x"));
  EXPECT_FALSE(cache.Find(u"\\X"));
  m_clock->Advance(1);
  EXPECT_FALSE(cache.Find(u"\\x"));
}

// The entries are stamped 0xFFFFFE0C. After 1000 ms the counter reads 500, and 500 minus the
// stamp, modulo 2^32, is 1000 again, so both entries are still at their limit; a signed or widened
// difference would give another age.
TEST(CachesAcrossTheWrap, AgesUseUnsignedTicks) {
  // 500 ms before the 32-bit tick counter wraps.
  Platform::FakeClock& clock = Platform::FakeClock::Install(0x100000000ull - 500);
  PathNotFoundCache notFound;
  ServerDataCache failures;
  notFound.Insert(u"\\x");
  failures.Insert(u"\\a.txt", 0, 99, 404);
  clock.Advance(1000);  // past the wrap
  EXPECT_TRUE(notFound.Find(u"\\x"));
  EXPECT_TRUE(failures.Find(u"\\a.txt", 0, 99));
  clock.Advance(1);
  EXPECT_FALSE(notFound.Find(u"\\x"));
  EXPECT_FALSE(failures.Find(u"\\a.txt", 0, 99));
  // This test does not use the Caches fixture, so it has to remove the clock itself.
  Platform::FakeClock::Uninstall();
}

namespace {

// A server manager over a map of client paths to file contents, counting
// the calls the base copy makes.
class MemoryServerManager : public CServerManager {
 public:
  // The whole server: a path exists when it has a key here, and PUT creates or replaces the
  // content.
  std::map<CString, std::string> files;
  int describedRecords = 1;  // records PROPFIND gives for an existing path
  bool failDownload = false;
  std::vector<std::string> calls;
  std::vector<std::pair<INT64, INT64>> ranges;
  // Set by GET to the local file it was asked to fill; PUT compares its own source with it, which
  // proves that COPY uploads the file it downloaded.
  CString uploadedFrom;

  int GET(CString, ServerProgressCallback, void*, INT64, INT64) override { return 0; }
  int GET(CString path, CString localFile, INT64 start, INT64 end) override {
    calls.push_back("GET");
    ranges.push_back({start, end});
    uploadedFrom = localFile;
    if (failDownload || !files.count(path)) return 0;
    // An inclusive end of 4 takes 5 characters. An end of -1 takes none but still creates the
    // file, so the upload of an empty source has something to open.
    std::ofstream(ToNative(localFile), std::ios::binary) << files[path].substr(0, static_cast<size_t>(end + 1));
    return 1;
  }
  char* GET(CString, int* length, INT64, INT64) override {
    *length = 0;
    return nullptr;
  }
  int PROPFIND(CString path, CResourceObjectList& list, int depth, CPROPFINDParamater*) override {
    calls.push_back("PROPFIND");
    if (!files.count(path) || describedRecords == 0) return 0;
    CResourceObject* block = CResourceObjectList::AllocateBlock(describedRecords);
    // Just the first record of the block is filled; with describedRecords at 2 the second keeps
    // its defaults, as COPY should look no further than the count.
    block->path = path;
    block->size = static_cast<INT64>(files[path].size());
    list.Add(block, describedRecords);
    return 1;
  }
  int MKCOL(CString, CAPIParameter*) override { return 0; }
  int Delete(CString, CDeleteParameter*) override { return 0; }
  int MOVE(CString, CString, int*, CMOVEParameter*) override { return 0; }
  int PUT(CString path, CString localFile, CPUTParameter* parameter) override {
    calls.push_back("PUT");
    // COPY passes no upload parameter of its own.
    EXPECT_EQ(parameter, nullptr);
    EXPECT_EQ(localFile, uploadedFrom);
    std::ifstream in(ToNative(localFile), std::ios::binary);
    files[path] = std::string(std::istreambuf_iterator<char>(in), {});
    return 1;
  }
  int PUT(CString, const char*, int, CPUTParameter*) override { return 0; }
  CPartialUploadSession* CreatePartialUploadSession(CString, INT64, std::int32_t*, CPUTParameter*) override {
    return nullptr;
  }
  int GetVolumeSize(INT64&, INT64&, CVolumeSizeParameter*) override { return 0; }
  int GetPathRestriction(CString) override { return 0; }
  SAsyncTransfer* AsyncGET(CString, CString, INT64, INT64) override { return nullptr; }
  SAsyncTransfer* AsyncPUT(CString, CString, CAsyncPUTParameter*) override { return nullptr; }
  int CheckUpload(CString, CString, INT64, CCheckUploadParameter*) override { return 0; }
  int SetModifyTime(CString, FILETIME, CAPIParameter*) override { return 0; }

  // "C:\x" is "/x".
  static std::string ToNative(const CString& path) {
    // Drops the two characters of "C:", which SetUp put in front of the native path.
    CString native = path.Mid(2);
    native.Replace(u'\\', u'/');
    return std::string(CStringA(native).GetString());
  }
};

class BaseCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_dir.Path().empty());
    m_folder = m_dir.Path();
    fs::create_directory(m_folder / "work");
    m_manager = std::make_unique<MemoryServerManager>();
    // A native "/t/work" becomes "C:/t/work" here and "C:\t\work" on the next line, the form in
    // which COPY appends its backslash and file name.
    m_manager->m_strWorkFolder = CString(u"C:") + CString((m_folder / "work").c_str()).GetString();
    m_manager->m_strWorkFolder.Replace(u'/', u'\\');
  }
  void TearDown() override {
    // Destroys the manager, and with it the work folder, while the temporary directory around it
    // still exists. A test that has already reset the pointer loses nothing by the second reset.
    m_manager.reset();
  }
  testsupport::TempDir m_dir{"kd-manager"};
  fs::path m_folder;
  std::unique_ptr<MemoryServerManager> m_manager;
};

}  // namespace

TEST_F(BaseCopy, DownloadsIntoTheWorkFolderAndUploads) {
  m_manager->files[u"\\My Drive\\a.txt"] = "hello";
  // A stale code from an earlier operation, so that the 0 expected afterwards shows that COPY
  // cleared it.
  SetServerLastError(77);
  EXPECT_EQ(m_manager->COPY(u"\\My Drive\\a.txt", u"\\My Drive\\b.txt", nullptr), 1);
  EXPECT_EQ(GetServerLastError(), 0u);
  EXPECT_EQ(m_manager->files[u"\\My Drive\\b.txt"], "hello");
  EXPECT_EQ(m_manager->calls, (std::vector<std::string>{"PROPFIND", "GET", "PUT"}));
  EXPECT_EQ(m_manager->ranges[0], (std::pair<INT64, INT64>(0, 4)));
  const CString temporary = m_manager->uploadedFrom;
  EXPECT_EQ(temporary.Left(m_manager->m_strWorkFolder.GetLength() + 1), m_manager->m_strWorkFolder + u"\\");
  EXPECT_EQ(temporary.Right(10), u"_COPY_TEMP");
  // The 11 is the backslash after the folder plus the ten characters of "_COPY_TEMP"; what remains
  // is the address and tick in hexadecimal.
  const CString hex = temporary.Mid(m_manager->m_strWorkFolder.GetLength() + 1,
                                    temporary.GetLength() - m_manager->m_strWorkFolder.GetLength() - 11);
  // SpanIncluding returns the leading run of listed characters, so equality means that no other
  // character occurs.
  EXPECT_EQ(hex.SpanIncluding(u"0123456789ABCDEF"), hex);
  EXPECT_TRUE(fs::is_empty(m_folder / "work"));  // the temporary file is gone
}

// The size 0 minus 1 gives an end of -1, and COPY still downloads and uploads instead of treating
// the empty file as a failure.
TEST_F(BaseCopy, AnEmptyFileDownloadsTheRangeZeroToMinusOne) {
  m_manager->files[u"\\e"] = "";
  EXPECT_EQ(m_manager->COPY(u"\\e", u"\\f", nullptr), 1);
  EXPECT_EQ(m_manager->ranges[0], (std::pair<INT64, INT64>(0, -1)));
}

TEST_F(BaseCopy, NothingHappensUnlessTheSourceIsOneRecord) {
  // With 0 the fake PROPFIND fails and leaves the list empty; with 2 it succeeds with one record
  // too many. Both must stop COPY before GET, as the single logged call shows.
  for (int records : {0, 2}) {
    m_manager->calls.clear();
    m_manager->files[u"\\s"] = "x";
    m_manager->describedRecords = records;
    EXPECT_EQ(m_manager->COPY(u"\\s", u"\\d", nullptr), 0) << records;
    EXPECT_EQ(m_manager->calls, std::vector<std::string>{"PROPFIND"});
    EXPECT_FALSE(m_manager->files.count(u"\\d"));
  }
  m_manager->calls.clear();
  EXPECT_EQ(m_manager->COPY(u"\\missing", u"\\d", nullptr), 0);
  EXPECT_EQ(m_manager->calls, std::vector<std::string>{"PROPFIND"});
}

TEST_F(BaseCopy, AFailedDownloadLeavesTheTemporaryFileToTheDestructor) {
  m_manager->files[u"\\s"] = "x";
  m_manager->failDownload = true;
  // The fake GET writes nothing when it fails, so this file plays the leftover of a broken
  // download.
  std::ofstream(MemoryServerManager::ToNative(m_manager->m_strWorkFolder) + "/partial") << "p";
  EXPECT_EQ(m_manager->COPY(u"\\s", u"\\d", nullptr), 0);
  EXPECT_EQ(m_manager->calls, (std::vector<std::string>{"PROPFIND", "GET"}));
  // Runs the destructor, which must remove the folder although it is not empty.
  m_manager.reset();
  EXPECT_FALSE(fs::exists(m_folder / "work"));
}

TEST(ServerManagerBase, Constants) {
  MemoryServerManager manager;
  EXPECT_EQ(manager.GetImplementationFlag(), 0);
  EXPECT_EQ(manager.GetPendingSessionLifetime(), 86400);
  const INT64 before = static_cast<INT64>(std::time(nullptr));
  const INT64 now = manager.GetServerTime(nullptr);
  EXPECT_GE(now, before);
  // Leaves five seconds for a slow run between the two clock readings.
  EXPECT_LE(now, before + 5);
  EXPECT_EQ(manager.m_pDrive, nullptr);
  EXPECT_TRUE(manager.m_strWorkFolder.IsEmpty());
}

// Runs the destructor with the current directory set to a folder holding a file, so that an empty
// path resolved against that directory would cost the file and fail the test.
TEST(ServerManagerBase, AnEmptyWorkFolderLeavesTheDiskAlone) {
  testsupport::TempDir dir("kd-cwd");
  ASSERT_FALSE(dir.Path().empty());
  const fs::path folder = dir.Path();
  std::ofstream(folder / "keep") << "k";
  const fs::path saved = fs::current_path();
  fs::current_path(folder);
  { MemoryServerManager manager; }
  // The current directory belongs to the whole process, so it goes back before later tests run and
  // before the temporary folder is removed.
  fs::current_path(saved);
  EXPECT_TRUE(fs::exists(folder / "keep"));
}

namespace {

struct Delivery {
  INT64 offset;
  std::string data;
  DWORD length;
  DWORD mode;
};
std::vector<Delivery> g_deliveries;
void* g_userData = nullptr;

int Record(OrbNetwork::CSession*, void* userData, INT64 offset, const char* data, DWORD length, DWORD mode) {
  g_userData = userData;
  // A failure comes without data, which is stored as an empty string; the length is kept
  // separately because it then carries error flags and not a byte count.
  g_deliveries.push_back({offset, data ? std::string(data, length) : std::string(), length, mode});
  return 0;
}

}  // namespace

TEST(GetProgress, RelaysAndFreesTheContextAfterTheTerminalCall) {
  for (DWORD terminal : {OrbNetwork::PROGRESS_PHASE_COMPLETE, OrbNetwork::PROGRESS_PHASE_ERROR}) {
    g_deliveries.clear();
    CProgressSessionResult result;
    OrbNetwork::CHTTPSession session(1);
    session.m_pResult = &result;
    int user = 0;
    // The context must come from new, because GetProgress deletes it at the terminal call.
    result.m_pProgressContext = new SProgressContext{&user, &Record};
    GetProgress(&session, 0, "abc", 3, OrbNetwork::PROGRESS_PHASE_DATA);
    EXPECT_NE(result.m_pProgressContext, nullptr);  // mode 0 keeps it
    // A completed transfer still delivers its last bytes, here 2 at offset 3 after "abc"; a
    // failure passes null and flags of 0x20 in place of a length.
    if (terminal == OrbNetwork::PROGRESS_PHASE_COMPLETE)
      GetProgress(&session, 3, "de", 2, terminal);
    else
      GetProgress(&session, 3, nullptr, 0x20, terminal);
    EXPECT_EQ(result.m_pProgressContext, nullptr);  // freed
    ASSERT_EQ(g_deliveries.size(), 2u);
    EXPECT_EQ(g_userData, &user);
    EXPECT_EQ(g_deliveries[0].data, "abc");
    EXPECT_EQ(g_deliveries[1].offset, 3);
    EXPECT_EQ(g_deliveries[1].mode, terminal);
    if (terminal == OrbNetwork::PROGRESS_PHASE_ERROR) EXPECT_EQ(g_deliveries[1].length, 0x20u);
    // Detaches the result, which lives on the stack, before the session is destroyed.
    session.m_pResult = nullptr;
  }
}

// The plain result fails the cast inside GetProgress, while the empty one passes it but has a null
// context; both must return without calling back, even for a terminal mode.
TEST(GetProgress, AResultWithoutAContextIsLeftAlone) {
  g_deliveries.clear();
  OrbNetwork::CHTTPSessionResult plain;
  CProgressSessionResult empty;
  OrbNetwork::CHTTPSession session(1);
  for (OrbNetwork::CHTTPSessionResult* result : {static_cast<OrbNetwork::CHTTPSessionResult*>(&plain),
                                                 static_cast<OrbNetwork::CHTTPSessionResult*>(&empty)}) {
    session.m_pResult = result;
    GetProgress(&session, 0, nullptr, 8, OrbNetwork::PROGRESS_PHASE_ERROR);
  }
  session.m_pResult = nullptr;
  EXPECT_TRUE(g_deliveries.empty());
}
