// The sync processor, its download transaction and the server listing
// through the company-drive manager against the test server.
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NuExplorer/DriveService/tests/OpsFixture.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/Sync/DownloadJournal.h"
#include "NuExplorer/Sync/FolderSyncDatabaseMediator.h"
#include "NuExplorer/Sync/LastSyncError.h"
#include "NuExplorer/Sync/ServerFileAttribute.h"
#include "NuExplorer/Sync/ServerSyncFolderManager.h"
#include "NuExplorer/Sync/SyncFolderProcessorBetweenLocalAndServer.h"
#include "NuExplorer/Sync/tests/RecordingOwner.h"
#include "OrbNetwork/Session.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/Child.h"
#include "testsupport/TempDir.h"

namespace {

using OrbFileSystem::WinPath;
using tstest::json;
using Result = FileAttributesInterface::Result;

// The node the drive indexes under path, if any.
const CNode* NodeAt(CDrive& drive, const char16_t* path) { return drive.m_NodeMap.Lookup(CString(path)); }

// The paths in the folder node's child list, in order; none without a list.
std::optional<std::vector<std::string>> ChildrenOf(CDrive& drive, const char16_t* folder) {
  CNode* node = drive.m_NodeMap.Lookup(CString(folder));
  if (!node) return std::nullopt;
  // Held until the paths are copied, because a listing may change the list.
  OrbCommon::CLockGuard guard(&node->m_ListLock);
  // A null list means the folder was not listed, which the caller must be able to tell from a
  // listed folder that is empty.
  if (!node->m_pList) return std::nullopt;
  std::vector<std::string> paths;
  // GetNext returns the current entry and moves the position on; it is null after the last one.
  for (POSITION at = node->m_pList->GetHeadPosition(); at;)
    paths.push_back(Platform::Utf16ToUtf8(static_cast<CNode*>(node->m_pList->GetNext(at))->m_ClientPath.View()));
  return paths;
}

// The processor, the listing and the attribute reader work on the manager of the base fixture, and
// the checks look at the server's content, the local files, the last sync error and the drive's
// nodes. RecordingOwner stands in for the processor's owner: it holds the download journal and can
// step in when a transfer is registered.
class SyncOverDrive : public DriveOps {
 protected:
  void SetUp() override {
    Start(json::parse(R"({"myDrive":[{"name":"a.txt","content":"server a"},{"name":"b.txt","content":"server b"},
                                      {"name":"docs","children":[{"name":"c.txt","content":"c"}]}]})"));
    // Points at the manager without owning it; the base fixture decides when it is destroyed.
    m_server = std::shared_ptr<CServerManager>(std::shared_ptr<void>(), m_manager);
    m_processor = std::make_unique<SyncFolderProcessorBetweenLocalAndServer>("acct", SyncType::Beta, m_server, &m_owner);
    // Set before the first download, which needs the journal to record its steps.
    m_owner.journal = std::make_shared<DownloadJournal>(Win("download_journal.db"));
    // The last error outlives a case, so a stale one could satisfy a check.
    GetLastSyncError() = LastSyncError{};
  }
  void TearDown() override {
    // The processor goes before the drive and the manager it works on.
    m_processor.reset();
    // The time-outs are not tied to this fixture; a case that shortened them must not leave them
    // to the next.
    OrbNetwork::SetNetworkTimeouts(OrbNetwork::NETWORK_TIMEOUTS{});
    DriveOps::TearDown();
  }

  WinPath Win(const std::string& relative) const { return WinPath(Platform::FromNativePath(m_dir.File(relative))); }
  bool Exists(const std::string& relative) const {
    struct stat st;
    // lstat, so that a link with no target still counts as something left behind.
    return ::lstat(m_dir.File(relative).c_str(), &st) == 0;
  }
  bool Download(const std::string& local) {
    return m_processor->Download(u"\\My Drive\\a.txt", Win(local), 0, std::nullopt);
  }
  void ExpectError(SyncFailType type, std::int64_t code) {
    EXPECT_EQ(GetLastSyncError().type, type);
    EXPECT_EQ(GetLastSyncError().code, code);
  }
  // The bytes of a file of the personal drive as the server holds them.
  static std::string Content(const std::string& name) {
    const tstest::HttpReply reply = s_server->ControlRaw("GET", "/control/file?path=/my/" + name, "");
    // The marker keeps a deleted file apart from an empty one.
    return reply.status == 200 ? reply.body : "<missing>";
  }
  // Matches any path that contains part; an empty method counts them all.
  static int CountRequests(const std::string& part, const std::string& method = "") {
    int n = 0;
    for (const json& entry : Requests())
      if (std::string(entry["path"]).find(part) != std::string::npos && (method.empty() || entry["method"] == method))
        ++n;
    return n;
  }
  // The download of the test's file stalls this long before its reply.
  static void StallDownload(int ms) {
    // The rule is used up by one download, so a later one runs at normal speed.
    s_server->Control("PUT", "/control/faults",
                      json{{"rules",
                            {{{"path", "/download/"}, {"match", "prefix"}, {"kind", "latency"}, {"latencyMs", ms},
                              {"times", 1}}}}});
  }

  testsupport::TempDir m_dir{"kd-sync-drive"};
  RecordingOwner m_owner;
  std::shared_ptr<CServerManager> m_server;
  std::unique_ptr<SyncFolderProcessorBetweenLocalAndServer> m_processor;
};

TEST_F(SyncOverDrive, TheManagerOffersTheSyncOperations) {
  auto* drive = dynamic_cast<KelmoDriveServerOperations*>(m_server.get());
  // The pointer is typed as the base manager, and the sync operations are found by a cast at run
  // time.
  ASSERT_NE(drive, nullptr);
  CString id;
  EXPECT_EQ(drive->PathToID(id, u"\\My Drive\\a.txt"), 1);
  EXPECT_EQ(id, W(Id("/my/a.txt")));
  EXPECT_EQ(drive->PathToID(id, u"\\My Drive\\none.txt"), 0);
  // id still held the ID of a.txt; a failed lookup empties it, so a stale ID cannot be used by
  // mistake.
  EXPECT_TRUE(id.IsEmpty());
  EXPECT_EQ(m_processor->PathToIDForFolder2(WinPath(u"\\My Drive\\docs")), Id("/my/docs"));
}

TEST_F(SyncOverDrive, CheckUploadOfAFileLockedByAnotherUserFailsAndTheFileStays) {
  // byOther makes the lock a foreign one, which the client may not pass.
  s_server->Control("POST", "/control/lock", json{{"path", "/my/a.txt"}, {"locked", true}, {"byOther", true}});
  EXPECT_FALSE(m_processor->CheckUpload(WinPath(u"\\My Drive\\a.txt"), 3));
  EXPECT_EQ(GetLastSyncError().type, SyncFailType::Server);
  EXPECT_NE(GetLastSyncError().code, 0);
  // A failed check must not have removed the server's file to make room for the upload.
  EXPECT_EQ(CountRequests(Id("/my/a.txt"), "DELETE"), 0);
  EXPECT_EQ(Content("a.txt"), "server a");
}

TEST_F(SyncOverDrive, ARenameOntoATakenNameFailsAndBothFilesStay) {
  EXPECT_FALSE(m_processor->RenameForFolder2(WinPath(u"\\My Drive\\a.txt"), WinPath(u"\\My Drive\\b.txt")));
  EXPECT_EQ(GetLastSyncError().type, SyncFailType::Server);
  EXPECT_EQ(Content("a.txt"), "server a");
  EXPECT_EQ(Content("b.txt"), "server b");
  // The same source and a free name succeed, so the first refusal was about the taken name.
  EXPECT_TRUE(m_processor->RenameForFolder2(WinPath(u"\\My Drive\\a.txt"), WinPath(u"\\My Drive\\new.txt")))
      << GetServerLastError();
  EXPECT_EQ(Content("new.txt"), "server a");
}

TEST_F(SyncOverDrive, ADownloadLandsTheServerFile) {
  ASSERT_TRUE(Download("a.txt")) << GetLastSyncError().code;
  EXPECT_EQ(testsupport::ReadFile(m_dir.File("a.txt")), "server a");
  // A finished download leaves no journal entry that a later start would have to repair.
  EXPECT_EQ(m_owner.journal->Count(), 0u);
}

TEST_F(SyncOverDrive, ADownloadStalledPastTheIdleTimeOutFailsWithoutATemporaryFile) {
  OrbNetwork::NETWORK_TIMEOUTS shortIdle = OrbNetwork::GetNetworkTimeouts();
  // One second against a stall of four, so the time-out strikes well before the reply.
  shortIdle.idleReceiveMs = 1000;
  OrbNetwork::SetNetworkTimeouts(shortIdle);
  // An existing file shows that a failed download does not touch its target.
  ASSERT_TRUE(testsupport::WriteFile(m_dir.File("a.txt"), "old"));
  StallDownload(4000);
  EXPECT_FALSE(Download("a.txt"));
  EXPECT_EQ(GetLastSyncError().type, SyncFailType::Network);
  // The code is a set of flags, so the time-out bit is tested and others may be set with it.
  EXPECT_NE(GetLastSyncError().code & OrbNetwork::ERROR_NETWORK_TIMEOUT, 0);
  EXPECT_EQ(testsupport::ReadFile(m_dir.File("a.txt")), "old");
  EXPECT_FALSE(Exists("a.txt.downloading"));
  EXPECT_FALSE(Exists("a.txt.tmp"));
  EXPECT_EQ(m_owner.journal->Count(), 0u);
}

TEST_F(SyncOverDrive, AnAbortedDownloadEndsAsCancel) {
  ASSERT_TRUE(testsupport::WriteFile(m_dir.File("a.txt"), "old"));
  // Keeps the transfer running while it is stopped, so it cannot finish first.
  StallDownload(4000);
  // The user's stop as the running-transfer list makes it: the flag, then
  // the close of the connection.
  m_owner.onAddRunningTransfer = [](SAsyncTransfer* transfer) {
    // The flag is set before the close: the broken connection then reads as the user's stop and
    // not as a network error.
    transfer->state = 1;
    transfer->session->RequestClose();
  };
  EXPECT_FALSE(Download("a.txt"));
  ExpectError(SyncFailType::Cancel, 0);
  EXPECT_EQ(testsupport::ReadFile(m_dir.File("a.txt")), "old");
  EXPECT_FALSE(Exists("a.txt.downloading"));
  EXPECT_EQ(m_owner.journal->Count(), 0u);
}

TEST_F(SyncOverDrive, ListingsAskForModifiedFoldersOncePerTimeAndAgainAfterAFailure) {
  ServerSyncFolderManager listing(WinPath(u"\\My Drive"), VirtualFolder::Nothing, WinPath(),
                                  ExplorerLanguage::Language::English, m_server);
  // The callback answers false throughout, so the listing is not cancelled.
  auto full = listing.ListAndMakeFileAttributesMap(VirtualFolder::Nothing, WinPath(u"docs"), [] { return false; });
  EXPECT_EQ(std::get<2>(full), Result::Success);
  ASSERT_EQ(std::get<0>(full).size(), 1u);
  EXPECT_EQ(std::get<0>(full).begin()->Name().native(), u"c.txt");

  const auto since = OrbCommon::FileTimeFromTicks(116444736000000000);  // 1970: everything changed since
  auto changed = listing.ListAndMakeFileAttributesMap(VirtualFolder::Nothing, WinPath(u"docs"), since);
  ASSERT_TRUE(changed);
  EXPECT_EQ(std::get<2>(*changed), Result::Success);
  // The result is not needed; the call is made to show that the same time is not asked for twice.
  listing.ListAndMakeFileAttributesMap(VirtualFolder::Nothing, WinPath(u"docs"), since);
  EXPECT_EQ(CountRequests("/modifiedFolders"), 1);

  s_server->Control("PUT", "/control/faults",
                    json{{"rules",
                          {{{"path", "/modifiedFolders"}, {"match", "contains"}, {"kind", "error"}, {"status", 500},
                            {"code", "INTERNAL_SERVER_ERROR"}, {"description", "x"}, {"times", 1}}}}});
  // A new time, because the answer for the old one is kept and the fault would not be met.
  const auto later = since + std::chrono::seconds(1);
  auto failed = listing.ListAndMakeFileAttributesMap(VirtualFolder::Nothing, WinPath(u"docs"), later);
  ASSERT_TRUE(failed);
  EXPECT_EQ(std::get<2>(*failed), Result::ServerError);
  listing.ListAndMakeFileAttributesMap(VirtualFolder::Nothing, WinPath(u"docs"), later);
  // One request for the first time, one that failed and one repeated. The failure is not
  // remembered as an answer.
  EXPECT_EQ(CountRequests("/modifiedFolders"), 3) << "a failed question is asked again";
}

TEST_F(SyncOverDrive, AMountedDriveShowsWhatTheListingsAndAttributesRead) {
  ServerSyncFolderManager listing(WinPath(u"\\My Drive"), VirtualFolder::Nothing, WinPath(),
                                  ExplorerLanguage::Language::English, m_server);
  auto listDocs = [&] {
    auto result = listing.ListAndMakeFileAttributesMap(VirtualFolder::Nothing, WinPath(u"docs"), [] { return false; });
    EXPECT_EQ(std::get<2>(result), Result::Success);
  };
  using Paths = std::vector<std::string>;

  listDocs();
  EXPECT_EQ(ChildrenOf(*m_drive, u"\\My Drive\\docs"), std::nullopt) << "a drive not mounted is left alone";
  EXPECT_EQ(NodeAt(*m_drive, u"\\My Drive\\docs\\c.txt"), nullptr);

  // The flag alone decides whether a listing fills the nodes; the same call left them empty above.
  m_drive->m_bMounted = 1;
  listDocs();
  EXPECT_EQ(ChildrenOf(*m_drive, u"\\My Drive\\docs"), Paths{"\\My Drive\\docs\\c.txt"});
  const CNode* c = NodeAt(*m_drive, u"\\My Drive\\docs\\c.txt");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->m_Type, NT_FILE);
  // The content "c" is one byte.
  EXPECT_EQ(c->m_ItemSize, 1u);
  EXPECT_EQ(Platform::Utf16ToUtf8(c->m_ID.View()), Id("/my/docs/c.txt"));

  // Both changes are made on the server behind the manager's back, so the nodes can learn of them
  // only through the next listing.
  s_server->Control("POST", "/control/change", json{{"op", "delete"}, {"path", "/my/docs/c.txt"}});
  s_server->Control("POST", "/control/change", json{{"op", "write"}, {"path", "/my/docs/d.txt"}, {"content", "dd"}});
  listDocs();
  // The new listing replaces the children: c.txt leaves the list as d.txt enters it.
  EXPECT_EQ(ChildrenOf(*m_drive, u"\\My Drive\\docs"), Paths{"\\My Drive\\docs\\d.txt"});

  // One item's attributes fill its node.
  ServerFileAttribute a(WinPath(u"\\My Drive\\a.txt"), m_server);
  const CNode* node = NodeAt(*m_drive, u"\\My Drive\\a.txt");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->m_Type, NT_FILE);
  // The length of "server a".
  EXPECT_EQ(node->m_ItemSize, 8u);
  EXPECT_EQ(Platform::Utf16ToUtf8(node->m_ID.View()), Id("/my/a.txt"));
  // The drive goes back to the unmounted state it had before the fixture takes it down.
  m_drive->m_bMounted = 0;
}

// The kill test: a helper process runs one download against the server,
// holds at a step (or in the body) until it is killed, and the next
// registration of the account repairs what it left.

constexpr std::int64_t kServerSeconds = 1650000000;
// Differs from the server's time, so the time alone shows which file stands.
constexpr std::int64_t kOldSeconds = 1500000000;
constexpr std::int64_t kNewSize = 200000;
constexpr std::int64_t kBodyCut = 1000;  // body bytes sent before the server stalls

// Tells the test where the helper stands and waits for the kill.
void HoldAt(const std::string& point) {
  // The text must stay the same as the readyText the parent waits for.
  std::printf("at %s\n", point.c_str());
  // Output to a pipe is buffered, so without the flush the parent would wait for a line that is
  // never sent.
  std::fflush(stdout);
  char c;
  // Blocks until the kill. If the input ends instead, because the parent has gone, the helper
  // quits rather than finish the download.
  if (::read(0, &c, 1) != 1) std::_Exit(3);
}

// Until the file in `folder` holds at least `size` bytes.
void WaitForBytes(const std::string& folder, const std::string& name, std::int64_t size) {
  const int watch = ::inotify_init1(IN_CLOEXEC);
  // The watch is set before the first look at the size, so growth between the two still wakes the
  // read.
  if (watch < 0 || ::inotify_add_watch(watch, folder.c_str(), IN_MODIFY | IN_CLOSE_WRITE) < 0) std::_Exit(4);
  const std::string path = folder + "/" + name;
  alignas(inotify_event) char events[4096];
  // The events are just a wake-up and are not examined; the size decides. A file that does not
  // exist yet counts as too short.
  for (struct stat st; ::stat(path.c_str(), &st) != 0 || st.st_size < size;)
    if (::read(watch, events, sizeof events) <= 0) std::_Exit(4);
  ::close(watch);
}

// The test program starts itself again with two environment variables set. This environment then
// runs before the tests, does one download and exits, so no test runs in the helper.
class KilledDownloadHelper : public ::testing::Environment {
 public:
  void SetUp() override {
    // Not null, since the environment is registered only when the variable is set. Static, so the
    // step observer below can use it without a capture.
    static const std::string stopAt = std::getenv("KD_DRIVE_DOWNLOAD_STOP_AT");
    const std::string dir = std::getenv("KD_DRIVE_DOWNLOAD_DIR");
    CKelmoDriveClient client;
    client.SetCookie(tstest::TestServer::kCookie);
    client.SetRegion(CString(u"jp1"));
    KelmoDriveServerManager account(nullptr, &client, "000000000403");
    // Allocated with new because the drive takes ownership.
    auto* manager = new KelmoDriveServerManager(account, "000000000404", ServiceTypeMount);
    CDrive drive(manager);  // owns the manager
    // A pointer without ownership, so the drive stays the one that deletes the manager.
    const std::shared_ptr<CServerManager> server(std::shared_ptr<void>(), manager);
    RecordingOwner owner;
    owner.journal =
        std::make_shared<DownloadJournal>(WinPath(Platform::FromNativePath(dir + "/acct/download_journal.db")));
    // The hook runs once the transfer is registered and holds the caller there, while the transfer
    // itself writes the first bytes to the temporary file.
    if (stopAt == "body")
      owner.onAddRunningTransfer = [dir](SAsyncTransfer*) {
        WaitForBytes(dir, "a.txt.downloading", kBodyCut);
        HoldAt("body");
      };
    // The other stop points are step numbers reported by the processor, compared as text with the
    // variable.
    SyncFolderProcessorBetweenLocalAndServer::SetDownloadStepObserver([](int step) {
      if (stopAt == std::to_string(step)) HoldAt(stopAt);
    });
    SyncFolderProcessorBetweenLocalAndServer processor("acct", SyncType::Beta, server, &owner);
    const bool ok = processor.Download(u"\\My Drive\\a.txt", WinPath(Platform::FromNativePath(dir + "/a.txt")), 0,
                                       std::nullopt);
    // Leaves at once, without destructors or tests. 0 and 1 tell how the download ended; 3 and 4
    // come from the waiting functions.
    std::_Exit(ok ? 0 : 1);
  }
};
// Initialised before main, as an environment has to be added before the tests start. In a normal
// run the variable is not set and this is null.
[[maybe_unused]] ::testing::Environment* const g_killedDownloadHelper =
    std::getenv("KD_DRIVE_DOWNLOAD_STOP_AT") ? ::testing::AddGlobalTestEnvironment(new KilledDownloadHelper) : nullptr;

// The parent's side: it arranges the files, starts the helper, kills it at a known point and
// registers the account again. The helper does the download in a separate process because a kill
// must leave the files and the journal as they are, with no destructor tidying up.
class KilledDownloadOverDrive : public DriveOps {
 protected:
  void SetUp() override {
    // The size is large enough for the body to be cut at 1000 bytes, and the time differs from
    // that of the old file.
    Start(json{{"myDrive",
                {{{"name", "a.txt"}, {"size", kNewSize}, {"modifiedTimeInMillis", kServerSeconds * 1000}}}}});
    // The journal database lies in this folder, which the helper expects to exist.
    ASSERT_EQ(::mkdir(m_dir.File("acct").c_str(), 0700), 0);
  }
  std::string Path(const std::string& name) const { return m_dir.File(name); }
  bool Exists(const std::string& name) const {
    struct stat st;
    return ::lstat(Path(name).c_str(), &st) == 0;
  }
  // -1 when there is no such file, so an absent file cannot pass for one with a time.
  std::int64_t Mtime(const std::string& name) const {
    struct stat st {};
    return ::stat(Path(name).c_str(), &st) == 0 ? st.st_mtim.tv_sec : -1;
  }
  std::int64_t Size(const std::string& name) const {
    struct stat st {};
    return ::stat(Path(name).c_str(), &st) == 0 ? st.st_size : -1;
  }
  // The user's old file and two files of the user's that look like the
  // download's own.
  void Arrange() {
    // The rounds share one directory. The databases go together with their -wal and -shm files,
    // since a log left from the last round could bring back its entries. Files that are not there
    // are no error.
    for (const char* name : {"a.txt", "a.txt.downloading", "a.txt.tmp", "acct/download_journal.db",
                             "acct/download_journal.db-wal", "acct/download_journal.db-shm", "acct/sync_info.db",
                             "folder_sync.db"})
      ::unlink(Path(name).c_str());
    ASSERT_TRUE(testsupport::WriteFile(Path("a.txt"), "old"));
    // Set after the write, which would otherwise leave the current time.
    const struct timespec times[2] = {{kOldSeconds, 0}, {kOldSeconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Path("a.txt").c_str(), times, 0), 0);
    // These names begin like the temporary ones, so a repair that removed files by prefix would
    // delete them.
    ASSERT_TRUE(testsupport::WriteFile(Path("a.txt.downloading-notes"), "user 1"));
    ASSERT_TRUE(testsupport::WriteFile(Path("a.txt.tmp7"), "user 2"));
  }

  testsupport::TempDir m_dir{"kd-sync-drive-kill"};
};

TEST_F(KilledDownloadOverDrive, AfterTheNextRegistrationTheOldOrTheWholeNewFileStandsAndNothingElse) {
  struct Case {
    const char* stopAt;
    // Up to step 4 the old file must stand, and from step 5 the new one: the replacement takes
    // effect between the two.
    bool expectNew;
  } cases[] = {{"body", false}, {"1", false}, {"2", false}, {"3", false},
               {"4", false},    {"5", true},  {"6", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stopAt);
    Arrange();
    // Removes the rule of an earlier round, so the step cases get a whole body.
    s_server->Control("DELETE", "/control/faults");
    if (std::string(c.stopAt) == "body")
      // The body stops after its first bytes for a while, then the
      // connection ends; the helper holds either way until it is killed.
      s_server->Control("PUT", "/control/faults",
                        json{{"rules",
                              {{{"path", "/download/"}, {"match", "prefix"}, {"kind", "truncate"},
                                {"truncateAfter", kBodyCut}, {"latencyMs", 2000}, {"times", 1}}}}});

    testsupport::Child helper;
    // Start waits for the ready text, so the kill comes when the helper is held at its point and
    // not before.
    ASSERT_TRUE(helper.Start({.argv = {testsupport::SelfExe()},
                              .env = {"KD_DRIVE_DOWNLOAD_STOP_AT=" + std::string(c.stopAt),
                                      "KD_DRIVE_DOWNLOAD_DIR=" + m_dir.Path()},
                              .readyText = "at " + std::string(c.stopAt) + "\n"}))
        << helper.Describe();
    // Exactly the bytes sent before the stall, so the kill really falls within the body.
    if (std::string(c.stopAt) == "body") EXPECT_EQ(Size("a.txt.downloading"), kBodyCut);
    helper.Signal(SIGKILL);
    // Proves that the helper died by the signal and did not exit by itself, and that it is gone
    // before the repair opens its files.
    ASSERT_EQ(helper.Wait(), testsupport::KilledBy(SIGKILL)) << helper.Describe();

    {
      // Creating the account's tables is the registration that works through the journal. The
      // block closes the databases before the files are checked and before the next round deletes
      // them.
      FolderSyncDatabaseMediator mediator(WinPath(Platform::FromNativePath(Path("folder_sync.db"))));
      mediator.CreateSyncTables("acct", WinPath(Platform::FromNativePath(Path("acct/sync_info.db"))));
      ASSERT_TRUE(mediator.GetDownloadJournal("acct"));
      EXPECT_EQ(mediator.GetDownloadJournal("acct")->Count(), 0u);
    }
    if (c.expectNew) {
      // The content and the size are checked along with the server's time, so a file with the
      // right name but half its bytes would not pass.
      EXPECT_TRUE(FileHoldsPattern(Path("a.txt"), kNewSize));
      EXPECT_EQ(Mtime("a.txt"), kServerSeconds);
    } else {
      EXPECT_EQ(testsupport::ReadFile(Path("a.txt")), "old");
      EXPECT_EQ(Mtime("a.txt"), kOldSeconds);
    }
    EXPECT_FALSE(Exists("a.txt.downloading"));
    EXPECT_FALSE(Exists("a.txt.tmp"));
    EXPECT_EQ(testsupport::ReadFile(Path("a.txt.downloading-notes")), "user 1");
    EXPECT_EQ(testsupport::ReadFile(Path("a.txt.tmp7")), "user 2");
  }
}

}  // namespace
