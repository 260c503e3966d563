// The engine's real-time roads against the test server: local changes as
// the watcher hands them over, and server changes as pushes refine them.
// Nothing another client or the user wrote is lost on either road.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "NuExplorer/DriveService/tests/OpsFixture.h"
#include "NuExplorer/Sync/FolderSyncHost.h"
#include "NuExplorer/Sync/FolderSyncManager.h"
#include "NuExplorer/Sync/LastSyncError.h"
#include "NuExplorer/Sync/LocalSyncFolderManager.h"
#include "NuExplorer/Sync/ServerSyncFolderManager.h"
#include "NuExplorer/Sync/SyncFolderProcessorBetweenLocalAndServer.h"
#include "NuExplorer/Sync/SyncMessages.h"
#include "NuExplorer/Sync/SyncRootGoneRecord.h"
#include "NuExplorer/Sync/SyncVocabularyText.h"
#include "NuExplorer/Sync/tests/StateLog.h"
#include "NuExplorer/Sync/tests/SyncTestSupport.h"
#include "Platform/Win32/PathMap.h"
#include "NuExplorer/ThreadPool/SharedThreadPool.h"
#include "Platform/Window/MessageQueue.h"
#include "Platform/Window/Window.h"
#include "testsupport/TempDir.h"

namespace {

using OrbFileSystem::WinPath;
using tstest::json;
using namespace std::chrono_literals;

// The one modification time of the seeded server files and of the local copies made by Synced. It
// is a whole number of seconds, so the division by 1000 in Synced loses nothing and both sides
// carry the same time.
constexpr long long kServerMillis = 1700000000000;

// The pair-level runs Add queues do nothing: the tests drive the roads.
class RealTimeManager : public FolderSyncManager {
 public:
  using FolderSyncManager::FolderSyncManager;
  // The engine must stop while this class still exists. Once this destructor has ended, a job that
  // calls DoAdvancedSync or DoSyncFailList would no longer reach the overrides below.
  ~RealTimeManager() override { StopEngine(); }

 protected:
  JobProgress DoAdvancedSync(WinPath, VirtualFolder, WinPath) override { return JobProgress::Completed; }
  JobProgress DoSyncFailList(WinPath, VirtualFolder, WinPath) override { return JobProgress::Completed; }
};

// Stands in for the program around the engine. Stop requests arrive on other threads, so they are
// stored under the mutex and announced through the condition variable, on which WaitStops sleeps
// in the test's thread.
class WindowHost : public FolderSyncHost {
 public:
  std::int64_t GetServerTime() override { return 0; }
  void RefreshSync11Setting(const std::u16string&) override {}
  // The three parts are joined with single spaces into one line, the form the capacity test
  // compares as a whole.
  void StopFolderSync(const WinPath& local, const WinPath& server, const std::u16string& reason) override {
    std::lock_guard lock(mutex);
    stops.push_back(U8(local.native()) + " " + U8(server.native()) + " " + U8(reason));
    changed.notify_all();
  }
  HWND GetMainWindow() override { return window.load(); }
  // Counts from the start of the test and accepts more than n, so a stop that came before the call
  // is not missed. After 20 seconds it returns false instead of hanging the run.
  bool WaitStops(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return stops.size() >= n; });
  }
  std::atomic<HWND> window{nullptr};  // read by the engine's threads
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> stops;
};

// Sets up one synced pair, the local folder "local" against "\My Drive\Sync" for account "acct",
// and lets the tests call the engine's handlers directly on their own thread. Synced and
// SyncedFolder make the state after a sync, Change plays another client, and Content,
// LocalContent, HasRow and FailReason read what a handler left on the server, on disk, in the
// database and in the fail list.
class RealTimeOverDrive : public DriveOps {
 protected:
  void SetUp() override {
    auto file = [](const char* name, const char* content) {
      return json{{"name", name}, {"content", content}, {"modifiedTimeInMillis", kServerMillis}};
    };
    Start(json{{"myDrive",
                {{{"name", "Sync"},
                  {"children",
                   {file("a.txt", "server a"), file("report.txt", "v1"), file("Case.txt", "upper"),
                    {{"name", "F"}, {"children", {file("f.txt", "ff")}}}}}},
                 {{"name", "Other"}, {"children", json::array()}}}}});
    // The engine's own manager, as the program makes one per account: sync
    // mode, no drive and so no drive caches.
    m_syncServer = std::make_unique<OpsManager>(*m_account, "0000000004A1", ServiceTypeSync);
    // Aliasing an empty shared_ptr gives a pointer that owns nothing, so the engine can hold it as
    // shared while m_syncServer alone deletes the manager. It must therefore not be used after
    // m_syncServer is gone.
    m_server = std::shared_ptr<CServerManager>(std::shared_ptr<void>(), m_syncServer.get());
    for (const char* folder : {"local", "other"}) ASSERT_EQ(::mkdir(m_dir.File(folder).c_str(), 0700), 0);
    FolderSyncManager::Options options;
    // A short quiet period keeps the wait for a pushed change small.
    options.analyzerQuietPeriodMs = 50;
    // The tests below call the handlers themselves; the watcher would
    // deliver the same changes only after the test.
    options.watcherQuietPeriodMs = m_watcherQuietMs;
    m_sync = std::make_unique<RealTimeManager>(Win("folder_sync.db"), &m_host, options);
    m_sync->AttachSyncStatusObserver(m_states);
    // "acct2" gets its tables here although its pair is added by just one test, the move between
    // accounts.
    for (const char* account : {"acct", "acct2"}) m_sync->CreateSyncTables(account);
    AddPair("acct", "local", u"Sync");
    // The handler list is shared with the engine's threads, so it is searched under its mutex. The
    // three raw pointers outlive the lock but belong to the pair's handler: they hold only as long
    // as the pair stays in m_sync.
    std::lock_guard lock(m_sync->Handlers().Mutex());
    auto it = m_sync->Handlers().FindByLocalBase(Win("local"));
    ASSERT_NE(it, m_sync->Handlers().End());
    f1 = it->folder1.get();
    f2 = it->folder2.get();
    sf = it->syncFolder.get();
  }
  void TearDown() override {
    // The engine goes first, because its threads may still talk to the server and the account that
    // DriveOps::TearDown takes care of.
    m_sync.reset();
    DriveOps::TearDown();
  }
  void AddPair(const std::string& account, const std::string& local, const std::u16string& server) {
    ASSERT_EQ(m_sync->Add(account, std::make_unique<LocalSyncFolderManager>(Win(local), ExplorerLanguage::English),
                          std::make_unique<ServerSyncFolderManager>(u"\\My Drive", VirtualFolder::Nothing, server,
                                                                    ExplorerLanguage::English, m_server),
                          std::make_unique<SyncFolderProcessorBetweenLocalAndServer>(account, SyncType::Beta, m_server,
                                                                                     m_sync.get()),
                          false),
              SyncAdditionResult::Success);
  }

  WinPath Win(const std::string& relative) const { return WinPath(Platform::FromNativePath(m_dir.File(relative))); }
  WinPath Local(const std::string& relative) const { return Win("local/" + relative); }
  // Takes a path relative to the pair with forward slashes, so one string serves both sides:
  // "F/b.txt" becomes "\My Drive\Sync\F\b.txt".
  static WinPath Server(const std::string& relative) {
    std::u16string path = u"\\My Drive\\Sync\\" + Platform::Utf8ToUtf16(relative);
    std::replace(path.begin(), path.end(), u'/', u'\\');
    return WinPath(path);
  }
  std::string LocalContent(const std::string& relative) const {
    const std::string native = m_dir.File("local/" + relative);
    return ::access(native.c_str(), F_OK) == 0 ? testsupport::ReadFile(native) : "<none>";
  }
  void Write(const std::string& relative, const std::string& content) {
    ASSERT_TRUE(testsupport::WriteFile(m_dir.File("local/" + relative), content));
  }
  // A local copy as the engine left it: the server's bytes and time, with
  // its row.
  void Synced(const std::string& relative, const std::string& content) {
    Write(relative, content);
    const std::string native = m_dir.File("local/" + relative);
    // Writing leaves the current time on the file, so the server's time is set before the row is
    // made. Otherwise the copy would look like a local edit made after the last sync.
    const timespec times[2] = {{kServerMillis / 1000, 0}, {kServerMillis / 1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, native.c_str(), times, 0), 0);
    ASSERT_TRUE(m_sync->UpdateSyncInformation(*f1, *sf, Local(relative))) << relative;
  }
  void SyncedFolder(const std::string& relative) {
    ::mkdir(m_dir.File("local/" + relative).c_str(), 0700);
    ASSERT_TRUE(m_sync->UpdateSyncInformation(*f1, *sf, Local(relative))) << relative;
  }
  bool HasRow(const std::string& relative) {
    return m_sync->GetDatabaseFileAttribute(Local(relative), *f1, *f2, *sf) != nullptr;
  }
  // An empty optional means that the item has no entry in the fail list, so comparing with a
  // reason also fails when nothing was recorded.
  std::optional<SyncResult> FailReason(const std::string& relative) {
    const auto item = m_sync->FailList().Find("acct", *f1, Local(relative));
    return item ? std::optional(item->failReason) : std::nullopt;
  }
  static std::string Content(const std::string& controlPath) {
    const auto reply = s_server->ControlRaw("GET", "/control/file?path=" + controlPath, "");
    return reply.status == 200 ? reply.body : "<none>";
  }
  // Counts requests by method since the log began. Calls to the control interface are not among
  // them: a test can clear the faults with DELETE and still expect zero here.
  static int Sent(const std::string& method) {
    int n = 0;
    for (const json& entry : Requests()) n += entry["method"] == method;
    return n;
  }
  // Edits the server's tree behind the engine's back. The engine learns of it by asking the server
  // or when the test calls a cloud handler or passes a notice.
  static void Change(const json& change) { s_server->Control("POST", "/control/change", change); }
  // Until every job of the account queued so far, and what those queued in
  // turn, has run: a marker behind them, then the account's idle wait.
  void Settle(const std::string& account = "acct") {
    for (int round = 0; round < 2; ++round) {
      std::promise<void> passed;
      // The marker shares the account's real-time key and so waits its turn behind the jobs
      // already queued. A second round is needed for jobs which those jobs add behind the first
      // marker.
      m_sync->Dispatcher()->Add(
          MakeRealTimeJobKey(account), [&](const JobKey&, JobResult) { passed.set_value(); },
          [] { return JobProgress::Completed; });
      ASSERT_EQ(passed.get_future().wait_for(20s), std::future_status::ready);
      m_sync->Dispatcher()->WaitUntilIdle(account);
    }
  }

  JobProgress Added(const std::string& r) { return m_sync->AddedLocalFileActionHandler(*f1, *f2, *sf, Local(r), Server(r)); }
  JobProgress Modified(const std::string& r) {
    return m_sync->ModifiedLocalFileActionHandler(*f1, *f2, *sf, Local(r), Server(r));
  }
  JobProgress Removed(const std::string& r) {
    return m_sync->RemovedLocalFileActionHandler(*f1, *f2, *sf, Local(r), Server(r));
  }

  // One minute keeps the watcher out of the tests that call the handlers. SetUp copies the value
  // into the options, so a derived fixture has to change it before calling this SetUp.
  DWORD m_watcherQuietMs = 60000;
  // Members are destroyed in reverse order, so the directory with the database and the synced
  // files goes after the engine, and the host outlives the engine that points to it.
  testsupport::TempDir m_dir{"kd-real-time"};
  WindowHost m_host;
  std::shared_ptr<StateLog> m_states = std::make_shared<StateLog>();
  std::unique_ptr<OpsManager> m_syncServer;
  std::shared_ptr<CServerManager> m_server;
  std::unique_ptr<RealTimeManager> m_sync;
  // Borrowed from the pair's handler: f1 is the local side, f2 the server side and sf the pair
  // itself.
  FileAttributesInterface* f1 = nullptr;
  FileAttributesInterface* f2 = nullptr;
  SyncFolderInterface* sf = nullptr;
};

TEST_F(RealTimeOverDrive, ALocalSaveOverAnotherClientsEditKeepsBothVersionsOnBothSides) {
  struct Case {
    const char* name;
    bool synced;  // a row of the last sync exists
  } cases[] = {{"report.txt", true}, {"new.txt", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    if (c.synced) Synced(name, "v1");
    // Both edits come after the row, if there is one, so neither side matches the last sync and no
    // side can be taken as the newer version of the other.
    Change({{"op", "write"}, {"path", "/my/Sync/" + name}, {"content", "their edit"}});
    Write(name, "my edit");
    // With a row the change is a modification, without one an addition; both have to end in the
    // same conflict copies.
    EXPECT_EQ(c.synced ? Modified(name) : Added(name), JobProgress::Completed);
    EXPECT_EQ(Content("/my/Sync/Conflict_Local_" + name), "my edit");
    EXPECT_EQ(Content("/my/Sync/Conflict_Server_" + name), "their edit");
    EXPECT_EQ(LocalContent("Conflict_Local_" + name), "my edit");
    EXPECT_EQ(LocalContent("Conflict_Server_" + name), "their edit");
    // Both versions now have conflict names, so the plain name is gone from the server; leaving it
    // would make a third copy.
    EXPECT_EQ(Content("/my/Sync/" + name), "<none>");
  }
}

TEST_F(RealTimeOverDrive, AModificationInStepUploadsNothingAndOneFromTheRowUploads) {
  Synced("a.txt", "server a");
  // Content and time equal the row and the server's copy, so the handler has to find out by
  // comparing that the report means nothing.
  EXPECT_EQ(Modified("a.txt"), JobProgress::Completed);
  EXPECT_EQ(Sent("PUT") + Sent("POST"), 0) << Requests().dump();

  // Changes the content and, by writing, the time, while the server still matches the row. That
  // makes it a one-sided edit, which goes up under the same name without a conflict.
  Write("a.txt", "edited here");
  EXPECT_EQ(Modified("a.txt"), JobProgress::Completed);
  EXPECT_EQ(Content("/my/Sync/a.txt"), "edited here");
  EXPECT_TRUE(HasRow("a.txt"));
}

TEST_F(RealTimeOverDrive, ARemovalOfAnItemMadeAnewSendsNoDelete) {
  Synced("a.txt", "server a");
  ASSERT_EQ(::unlink(m_dir.File("local/a.txt").c_str()), 0);
  Write("a.txt", "made anew");  // before the removal's job ran
  // The handler looks at the disk before it acts on the report. The file is there again, so its
  // new content goes up in place of a delete.
  EXPECT_EQ(Removed("a.txt"), JobProgress::Completed);
  EXPECT_EQ(Sent("DELETE"), 0);
  EXPECT_EQ(Content("/my/Sync/a.txt"), "made anew");
}

TEST_F(RealTimeOverDrive, ARemovedFolderWhoseServerCopyGotANewChildComesBackWithIt) {
  SyncedFolder("F");
  Synced("F/f.txt", "ff");
  // new.txt has no row here, which marks it as something this side has not seen. Deleting F as a
  // whole would take it along, so the folder's items are judged one by one.
  Change({{"op", "write"}, {"path", "/my/Sync/F/new.txt"}, {"content", "their new file"}});
  std::filesystem::remove_all(m_dir.File("local/F"));
  EXPECT_EQ(Removed("F"), JobProgress::Completed);
  // Jobs that the handler queued in turn must finish before either side is read.
  Settle();
  EXPECT_EQ(Content("/my/Sync/F/new.txt"), "their new file");
  EXPECT_EQ(Content("/my/Sync/F/f.txt"), "<none>") << "the unchanged file goes";
  EXPECT_EQ(LocalContent("F/new.txt"), "their new file");
  EXPECT_EQ(LocalContent("F/f.txt"), "<none>");
}

TEST_F(RealTimeOverDrive, ARemovedItemGoesOnlyWhileTheServerCopyMatchesItsRow) {
  Synced("a.txt", "server a");
  Synced("report.txt", "v1");
  // The server's report.txt now differs from its row while a.txt still matches, so the two
  // removals below must end differently: one delete on the server, one download back.
  Change({{"op", "write"}, {"path", "/my/Sync/report.txt"}, {"content", "their edit"}});
  for (const char* name : {"a.txt", "report.txt"}) ASSERT_EQ(::unlink(m_dir.File(std::string("local/") + name).c_str()), 0);
  EXPECT_EQ(Removed("a.txt"), JobProgress::Completed);
  EXPECT_EQ(Content("/my/Sync/a.txt"), "<none>");
  EXPECT_FALSE(HasRow("a.txt"));
  EXPECT_EQ(Removed("report.txt"), JobProgress::Completed);
  EXPECT_EQ(Content("/my/Sync/report.txt"), "their edit");
  EXPECT_EQ(LocalContent("report.txt"), "their edit") << "the changed copy comes back";
}

TEST_F(RealTimeOverDrive, AFailedItemsRemovalDeletesNothingWhileTheServerCannotBeRead) {
  Write("a.txt", "x");
  // SetSyncFailItem is given a reason but no error code, so the server error is put in place
  // before the call.
  SetLastSyncError(SyncFailType::Server, 500);
  m_sync->SetSyncFailItem(SyncResult::UploadFail, Local("a.txt"), *f1, *f2, *sf, false);
  ASSERT_EQ(::unlink(m_dir.File("local/a.txt").c_str()), 0);
  // The rule has no "times", so each request whose path contains "/v1/files" fails until the
  // faults are deleted. The handler cannot learn the state of the server's copy.
  s_server->Control("PUT", "/control/faults",
                    json{{"rules",
                          {{{"path", "/v1/files"}, {"match", "contains"}, {"kind", "error"}, {"status", 500},
                            {"code", "INTERNAL_SERVER_ERROR"}, {"description", "x"}}}}});
  EXPECT_EQ(Removed("a.txt"), JobProgress::Failed);
  s_server->Control("DELETE", "/control/faults");
  EXPECT_EQ(Sent("DELETE"), 0);
  EXPECT_EQ(Content("/my/Sync/a.txt"), "server a");
  // The new reason replaces UploadFail. The removal stays recorded as a failure and is not taken
  // as done.
  EXPECT_EQ(FailReason("a.txt"), SyncResult::CloudPathAttributeGetFail);
}

TEST_F(RealTimeOverDrive, ANameBesideItsCaseTwinIsAFailItemAndSendsNothing) {
  Synced("Case.txt", "upper");
  // The local disk keeps "Case.txt" and "case.txt" apart, but on the server both would be one
  // item. Uploading the second would overwrite "upper" with "lower".
  Write("case.txt", "lower");
  EXPECT_EQ(Added("case.txt"), JobProgress::Failed);
  EXPECT_EQ(FailReason("case.txt"), SyncResult::SameNameFileExist);
  EXPECT_EQ(Content("/my/Sync/Case.txt"), "upper");
  EXPECT_EQ(Sent("PUT") + Sent("POST") + Sent("DELETE"), 0) << Requests().dump();
  EXPECT_EQ(LocalContent("case.txt"), "lower");
  // Nor is an item renamed onto the twin's server item.
  Synced("a.txt", "server a");
  ASSERT_EQ(::rename(m_dir.File("local/a.txt").c_str(), m_dir.File("local/cASE.txt").c_str()), 0);
  // The name differs from the twin in case alone, so the server rename is not tried either, and
  // a.txt keeps its name there.
  EXPECT_EQ(m_sync->RenamedLocalFileActionHandler(*f1, *f2, *sf, Local("a.txt"), Local("cASE.txt"), Server("cASE.txt")),
            JobProgress::Failed);
  EXPECT_EQ(FailReason("cASE.txt"), SyncResult::SameNameFileExist);
  EXPECT_EQ(Content("/my/Sync/Case.txt"), "upper");
  EXPECT_EQ(Content("/my/Sync/a.txt"), "server a");
  // The name in step still syncs.
  Write("Case.txt", "upper, edited");
  EXPECT_EQ(Modified("Case.txt"), JobProgress::Completed);
  EXPECT_EQ(Content("/my/Sync/Case.txt"), "upper, edited");
}

TEST_F(RealTimeOverDrive, RenamesAndMovesGoByTheServerRename) {
  Synced("a.txt", "server a");
  SyncedFolder("F");
  ASSERT_EQ(::rename(m_dir.File("local/a.txt").c_str(), m_dir.File("local/b.txt").c_str()), 0);
  EXPECT_EQ(m_sync->RenamedLocalFileActionHandler(*f1, *f2, *sf, Local("a.txt"), Local("b.txt"), Server("b.txt")),
            JobProgress::Completed);
  // The parent folder decides the wording: the same parent gives the Rename states, another parent
  // the Move states further down. The order of the three is part of what is checked.
  EXPECT_EQ(m_states->Of(Local("b.txt")), (std::vector<std::string>{"PendingRename", "Renaming", "Renamed"}));
  ASSERT_EQ(::rename(m_dir.File("local/b.txt").c_str(), m_dir.File("local/F/b.txt").c_str()), 0);
  EXPECT_EQ(m_sync->RenamedLocalFileActionHandler(*f1, *f2, *sf, Local("b.txt"), Local("F/b.txt"), Server("F/b.txt")),
            JobProgress::Completed);
  EXPECT_EQ(m_states->Of(Local("F/b.txt")), (std::vector<std::string>{"PendingMove", "Moving", "Moved"}));
  EXPECT_EQ(Content("/my/Sync/F/b.txt"), "server a");
  EXPECT_EQ(Sent("PUT"), 0) << "a rename, not an upload";
  EXPECT_TRUE(HasRow("F/b.txt"));
  EXPECT_FALSE(HasRow("a.txt"));

  // From outside every synced folder: not uploaded by this job.
  Write("in.txt", "from outside");
  // The old path lies in no pair, so there is no server item to rename. The handler records the
  // failure and does not fall back to an upload.
  EXPECT_EQ(m_sync->RenamedLocalFileActionHandler(*f1, *f2, *sf, Win("elsewhere/in.txt"), Local("in.txt"),
                                                  Server("in.txt")),
            JobProgress::Failed);
  EXPECT_EQ(FailReason("in.txt"), SyncResult::CloudPathRenameFail);
  EXPECT_EQ(Content("/my/Sync/in.txt"), "<none>");
}

TEST_F(RealTimeOverDrive, ARenameOntoATakenServerNameNeverReplacesItsContent) {
  Synced("a.txt", "server a");
  // report.txt exists on the server but was not synced here, so the local rename succeeds and the
  // clash shows up only when the server is asked.
  ASSERT_EQ(::rename(m_dir.File("local/a.txt").c_str(), m_dir.File("local/report.txt").c_str()), 0);
  EXPECT_EQ(m_sync->RenamedLocalFileActionHandler(*f1, *f2, *sf, Local("a.txt"), Local("report.txt"),
                                                  Server("report.txt")),
            JobProgress::Failed);
  EXPECT_EQ(Content("/my/Sync/report.txt"), "v1");
  EXPECT_EQ(Content("/my/Sync/a.txt"), "server a");
  // After the refusal the local side is put back in step: the file returns to its old name and the
  // freed name receives the server's own item.
  EXPECT_EQ(LocalContent("a.txt"), "server a") << "the old name back";
  EXPECT_EQ(LocalContent("report.txt"), "v1") << "the server's item of the new name";
  EXPECT_EQ(FailReason("report.txt"), SyncResult::DuplicateName) << "the server's refusal";
}

TEST_F(RealTimeOverDrive, AMovedItemThatNeverWentUpGoesUpButNeverOverANameTakenThere) {
  // Renames on disk first and then calls the handler, the order in which a real change would
  // arrive. It returns the handler's result so that each move can be checked.
  auto move = [&](const std::string& from, const std::string& to) {
    EXPECT_EQ(::rename(m_dir.File("local/" + from).c_str(), m_dir.File("local/" + to).c_str()), 0);
    return m_sync->RenamedLocalFileActionHandler(*f1, *f2, *sf, Local(from), Local(to), Server(to));
  };
  // Made here and moved before it went up: the server has nothing to move.
  SyncedFolder("F");
  // Written without Synced, so the file has no row and no server copy. The move must turn into an
  // upload under the new name.
  Write("F/new.txt", "made here");
  EXPECT_EQ(move("F/new.txt", "fresh.txt"), JobProgress::Completed);
  EXPECT_EQ(Content("/my/Sync/fresh.txt"), "made here");
  EXPECT_TRUE(HasRow("fresh.txt"));

  // The same onto a name another client took on the server: both versions stay.
  Write("F/mine.txt", "mine");
  // The server's report.txt has no row here, so it is another client's content and the upload
  // becomes a conflict with both copies kept.
  EXPECT_EQ(move("F/mine.txt", "report.txt"), JobProgress::Completed);
  EXPECT_EQ(LocalContent("Conflict_Local_report.txt"), "mine");
  EXPECT_EQ(LocalContent("Conflict_Server_report.txt"), "v1");
  EXPECT_EQ(Content("/my/Sync/Conflict_Server_report.txt"), "v1");
  EXPECT_EQ(Content("/my/Sync/report.txt"), "<none>");
}

TEST_F(RealTimeOverDrive, AMoveIntoAnotherAccountsPairIsAnUploadThereAndARemovalHere) {
  AddPair("acct2", "other", u"Other");
  Synced("a.txt", "server a");
  ASSERT_EQ(::rename(m_dir.File("local/a.txt").c_str(), m_dir.File("other/a.txt").c_str()), 0);
  FileAttributesInterface *o1, *o2;
  SyncFolderInterface* osf;
  {
    // f1, f2 and sf belong to the first pair. The handler needs those of the pair that received
    // the file, looked up under the same lock as in SetUp.
    std::lock_guard lock(m_sync->Handlers().Mutex());
    auto it = m_sync->Handlers().FindByLocalBase(Win("other"));
    o1 = it->folder1.get();
    o2 = it->folder2.get();
    osf = it->syncFolder.get();
  }
  // The old path belongs to "acct", the interfaces and the new path to "acct2". The server rename
  // cannot cross accounts, so the file goes up on this side.
  EXPECT_EQ(m_sync->RenamedLocalFileActionHandler(*o1, *o2, *osf, Local("a.txt"), Win("other/a.txt"),
                                                  WinPath(u"\\My Drive\\Other\\a.txt")),
            JobProgress::Completed);
  // The removal on the old side runs as a job of the account that lost the file, so that account
  // is the one to wait for.
  Settle("acct");
  EXPECT_EQ(Content("/my/Other/a.txt"), "server a");
  EXPECT_EQ(Content("/my/Sync/a.txt"), "<none>");
  EXPECT_FALSE(HasRow("a.txt"));
}

TEST_F(RealTimeOverDrive, AFolderAddedWithContentGoesUpBreadthFirst) {
  for (const char* folder : {"T", "T/U", "T/U/V"}) ASSERT_EQ(::mkdir(m_dir.File(std::string("local/") + folder).c_str(), 0700), 0);
  Write("T/one.txt", "1");
  Write("T/U/two.txt", "2");
  Write("T/desktop.ini", "never");
  // The counters run on through the process, so the test compares differences.
  const auto before = GetSyncJobCounters().finished.load();
  EXPECT_EQ(m_sync->RecursiveAddedLocalFileActionHandler(*f1, *f2, *sf, Local("T"), Server("T")),
            JobProgress::Completed);
  EXPECT_EQ(Content("/my/Sync/T/one.txt"), "1");
  EXPECT_EQ(Content("/my/Sync/T/U/two.txt"), "2");
  EXPECT_EQ(Content("/my/Sync/T/desktop.ini"), "<none>");
  EXPECT_TRUE(HasRow("T/U/V"));
  // The five are T, T/U, T/U/V, T/one.txt and T/U/two.txt; desktop.ini is skipped and not counted.
  EXPECT_EQ(GetSyncJobCounters().finished.load() - before, 5) << "one per entry";
}

TEST_F(RealTimeOverDrive, AFolderAddedThroughTheLocalRoadCountsOneJobQueuedAndSixFinished) {
  for (const char* folder : {"T", "T/U", "T/U/V"}) ASSERT_EQ(::mkdir(m_dir.File(std::string("local/") + folder).c_str(), 0700), 0);
  Write("T/one.txt", "1");
  Write("T/U/two.txt", "2");
  Write("T/desktop.ini", "never");
  // Jobs queued by SetUp must be done before the counters are read, or they would be counted with
  // the folder's.
  Settle();
  const auto queued = GetSyncJobCounters().queued.load();
  const auto finished = GetSyncJobCounters().finished.load();
  m_sync->AddLocalAction(RefinedAction{FileAction::RecursiveAdded, {}, Local("T")});
  // The markers of Settle go straight to the dispatcher and do not show in either counter, so the
  // differences belong to the added folder.
  Settle();
  EXPECT_EQ(Content("/my/Sync/T/U/two.txt"), "2");
  EXPECT_EQ(Content("/my/Sync/T/desktop.ini"), "<none>");
  EXPECT_EQ(GetSyncJobCounters().queued.load() - queued, 1) << "the one job";
  EXPECT_EQ(GetSyncJobCounters().finished.load() - finished, 6) << "its five entries and its callback";
}

TEST_F(RealTimeOverDrive, AServerAddOverALocallyEditedFileKeepsBothVersions) {
  Synced("report.txt", "v1");
  Write("report.txt", "my edit");
  Change({{"op", "write"}, {"path", "/my/Sync/report.txt"}, {"content", "their edit"}});
  // The local file differs from its row and so does the server's, which rules out a plain
  // download: it would overwrite "my edit".
  EXPECT_EQ(m_sync->AddedCloudFileActionHandler("acct", Server("report.txt"), false), JobProgress::Completed);
  EXPECT_EQ(LocalContent("Conflict_Local_report.txt"), "my edit");
  EXPECT_EQ(LocalContent("Conflict_Server_report.txt"), "their edit");
  EXPECT_EQ(Content("/my/Sync/Conflict_Local_report.txt"), "my edit");

  // Unchanged here: the server's copy comes down.
  Synced("a.txt", "server a");
  Change({{"op", "write"}, {"path", "/my/Sync/a.txt"}, {"content", "newer"}});
  EXPECT_EQ(m_sync->AddedCloudFileActionHandler("acct", Server("a.txt"), false), JobProgress::Completed);
  EXPECT_EQ(LocalContent("a.txt"), "newer");
}

TEST_F(RealTimeOverDrive, AServerDeleteKeepsAndUploadsWhatChangedHere) {
  Synced("a.txt", "server a");
  Synced("report.txt", "v1");
  SyncedFolder("F");
  Synced("F/f.txt", "ff");
  Write("report.txt", "my edit");
  Write("F/mine.txt", "new here");
  // The items are really deleted on the server before the handlers hear of it, so any of them
  // found there afterwards was uploaded again.
  for (const char* path : {"/my/Sync/a.txt", "/my/Sync/report.txt", "/my/Sync/F"}) Change({{"op", "delete"}, {"path", path}});
  // The last argument tells whether the item is a folder. For F, f.txt matches its row and is
  // deleted, while mine.txt has no row, so it stays and goes up together with its folder.
  for (const char* name : {"a.txt", "report.txt", "F"})
    m_sync->RemovedCloudFileActionHandler("acct", Server(name), std::string(name) == "F");
  Settle();
  EXPECT_EQ(LocalContent("a.txt"), "<none>");
  EXPECT_EQ(LocalContent("report.txt"), "my edit");
  EXPECT_EQ(Content("/my/Sync/report.txt"), "my edit");
  EXPECT_EQ(LocalContent("F/mine.txt"), "new here");
  EXPECT_EQ(Content("/my/Sync/F/mine.txt"), "new here");
  EXPECT_EQ(LocalContent("F/f.txt"), "<none>") << "the unchanged file goes";
}

TEST_F(RealTimeOverDrive, AServerDeleteOfAnItemThatNeverReachedTheServerKeepsAndUploadsIt) {
  Synced("a.txt", "server a");
  Write("a.txt", "failed to go up");
  SetLastSyncError(SyncFailType::Server, 500);
  // The fail entry says that the local content did not reach the server. The deletion there
  // concerns an older version and must not take this one.
  m_sync->SetSyncFailItem(SyncResult::UploadFail, Local("a.txt"), *f1, *f2, *sf, false);
  Change({{"op", "delete"}, {"path", "/my/Sync/a.txt"}});
  EXPECT_EQ(m_sync->RemovedCloudFileActionHandler("acct", Server("a.txt"), false), JobProgress::Completed);
  EXPECT_EQ(LocalContent("a.txt"), "failed to go up");
  EXPECT_EQ(Content("/my/Sync/a.txt"), "failed to go up");
  // The upload has succeeded, so the entry must be gone from the fail list too.
  EXPECT_FALSE(FailReason("a.txt"));
}

TEST_F(RealTimeOverDrive, ADeletedOrMovedServerRootSwitchesItsPairOffAndDeletesNothing) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &DefWindowProcW;
  wc.lpszClassName = u"KdSyncRootGoneTest";
  RegisterClassExW(&wc);
  // A message-only window is enough: the engine posts to it, and the test reads the queue on the
  // thread that made it.
  const HWND window =
      CreateWindowExW(0, u"KdSyncRootGoneTest", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  m_host.window = window;
  Synced("a.txt", "server a");
  // The same pair goes through both passes, so the first one must leave it in a state in which it
  // can report its root again.
  for (const bool moved : {false, true}) {
    SCOPED_TRACE(moved ? "moved" : "deleted");
    const WinPath root(u"\\My Drive\\Sync");
    // To the pair, a root moved elsewhere on the server is as lost as a deleted one, so both calls
    // expect the same message and the same untouched files and rows.
    if (moved)
      EXPECT_EQ(m_sync->RenamedCloudFileActionHandler("acct", root, WinPath(u"\\My Drive\\Elsewhere"), true),
                JobProgress::Completed);
    else
      EXPECT_EQ(m_sync->RemovedCloudFileActionHandler("acct", root, true), JobProgress::Completed);
    Settle();
    MSG message{};
    ASSERT_TRUE(PeekMessageW(&message, nullptr, UM_SYNC_ROOT_GONE, UM_SYNC_ROOT_GONE, PM_REMOVE));
    // The message carries a heap object in wParam, and whoever takes the message owns it. The
    // unique_ptr frees it at the end of the pass.
    std::unique_ptr<SyncRootGoneRecord> record(reinterpret_cast<SyncRootGoneRecord*>(message.wParam));
    EXPECT_EQ(record->serverRoot, root);
    EXPECT_EQ(record->localRoot, Win("local"));
    EXPECT_EQ(record->accountId, "acct");
    EXPECT_FALSE(PeekMessageW(&message, nullptr, UM_SYNC_ROOT_GONE, UM_SYNC_ROOT_GONE, PM_REMOVE)) << "one post";
    EXPECT_EQ(LocalContent("a.txt"), "server a");
    EXPECT_TRUE(HasRow("a.txt"));
  }
  // Cleared before the window is destroyed, so that the engine's threads do not post to a dead
  // handle.
  m_host.window = nullptr;
  DestroyWindow(window);
}

TEST_F(RealTimeOverDrive, AServerRenameRenamesTheLocalItemAndItsRow) {
  SyncedFolder("F");
  Synced("a.txt", "server a");
  // The server has already moved the item when the handler runs, so only the local file and its
  // row have to follow.
  Change({{"op", "move"}, {"path", "/my/Sync/a.txt"}, {"to", "/my/Sync/F"}});
  EXPECT_EQ(m_sync->RenamedCloudFileActionHandler("acct", Server("a.txt"), Server("F/a.txt"), false),
            JobProgress::Completed);
  EXPECT_EQ(LocalContent("F/a.txt"), "server a");
  EXPECT_EQ(LocalContent("a.txt"), "<none>");
  EXPECT_TRUE(HasRow("F/a.txt"));
  EXPECT_FALSE(HasRow("a.txt"));
  EXPECT_EQ(m_states->Of(Local("F/a.txt")).back(), "Moved");
  // Done already here: nothing is renamed again.
  EXPECT_EQ(m_sync->RenamedCloudFileActionHandler("acct", Server("a.txt"), Server("F/a.txt"), false),
            JobProgress::Completed);
  EXPECT_EQ(LocalContent("F/a.txt"), "server a");
  EXPECT_EQ(m_states->Of(Local("F/a.txt")).back(), "Renamed");
}

TEST_F(RealTimeOverDrive, APushComesDownThroughTheAnalyzerAndTheEnginesOwnIsDropped) {
  LogCapture log;
  {
    // Before the engine starts a push goes without a word.
    FolderSyncManager idle(Win("idle.db"), nullptr);
    ServerNotice early;
    early.action = "add";
    early.clientKey = idle.GetInstanceId();
    idle.ApplyNotifyData(early);
    early.clientKey = "another client";
    idle.ApplyNotifyData(early);
    for (const std::u16string& message : log.Messages(u"Sync"))
      EXPECT_EQ(message.find(u"'add'"), std::u16string::npos) << U8(message);
  }
  ServerNotice own;
  own.action = "add";
  // A notice with the engine's own instance id reports what this engine did itself. Acting on it
  // would fetch its own upload back.
  own.clientKey = m_sync->GetInstanceId();
  own.userIdNo = u"acct";
  own.path = Server("mine.txt");
  m_sync->ApplyNotifyData(own);
  EXPECT_TRUE(log.Has(2, u"Sync", u"The action of 'add' is not about sync action!"));

  Change({{"op", "write"}, {"path", "/my/Sync/pushed.txt"}, {"content", "pushed"}});
  // Copying the dropped notice leaves the client key, the resource type and the path as the
  // differences. The file is put on the server first, so that there is something to download.
  ServerNotice push = own;
  push.clientKey = "another client";
  push.resourceType = u"file";
  push.path = Server("pushed.txt");
  m_sync->ApplyNotifyData(push);
  // ApplyNotifyData hands the notice to the analyzer and the download runs on other threads, so
  // the test waits for the state before it reads the file.
  ASSERT_TRUE(m_states->WaitFor(Local("pushed.txt"), "Downloaded", 20s));
  EXPECT_EQ(LocalContent("pushed.txt"), "pushed");
}

TEST_F(RealTimeOverDrive, OnlyTheExactCapacityErrorStopsThePair) {
  // stops is the running total and not a count per row. A trailing space or a small first letter
  // leaves it at 0; the two exact texts bring it to 1 and 2.
  struct Case {
    const char* description;
    std::size_t stops;
  } cases[] = {{"Data capacity exceeds limit. ", 0}, {"data capacity exceeds limit.", 0},
               {"Data capacity exceeds limit.", 1}, {"Data capacity exceeds limit.", 2}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    // A new name for each row keeps the fail entry of the row before out of the next upload.
    const std::string name = "big" + std::to_string(n++) + ".txt";
    Write(name, "bytes");
    s_server->Control("PUT", "/control/faults",
                      json{{"rules",
                            {{{"path", "/upload"}, {"match", "contains"}, {"kind", "error"}, {"status", 400},
                              {"code", "EXCEED_CAPACITY"}, {"description", c.description}}}}});
    EXPECT_EQ(Added(name), JobProgress::Failed);
    s_server->Control("DELETE", "/control/faults");
    // That no stop came cannot be waited for. The first two rows are covered by the total of two
    // after the pool has drained.
    if (c.stops) {
      ASSERT_TRUE(m_host.WaitStops(c.stops));
    }
  }
  // Once the pool is drained no further stop is on its way, so the list can be read without the
  // mutex.
  GetSharedThreadPool().Drain();
  ASSERT_EQ(m_host.stops.size(), 2u);
  EXPECT_EQ(m_host.stops[0], U8(Win("local").native()) + " \\My Drive\\Sync alert_capacity_exceed");
}

// The watcher hands the changes over itself.
class WatchedOverDrive : public RealTimeOverDrive {
 protected:
  void SetUp() override {
    // Must come before the base SetUp, which copies the value into the options and creates the
    // engine.
    m_watcherQuietMs = 100;
    RealTimeOverDrive::SetUp();
  }
};

TEST_F(WatchedOverDrive, LocalChangesReachTheServerThroughTheWatcher) {
  Write("live.txt", "written here");
  // Each step waits for its state before the next change, so the watcher sees an addition, a
  // rename and a removal and not one merged change.
  ASSERT_TRUE(m_states->WaitFor(Local("live.txt"), "Uploaded", 20s));
  EXPECT_EQ(Content("/my/Sync/live.txt"), "written here");
  // The rename below depends on this row: an item without one would be uploaded as new and not
  // renamed on the server.
  ASSERT_TRUE(HasRow("live.txt"));

  ASSERT_EQ(::rename(m_dir.File("local/live.txt").c_str(), m_dir.File("local/renamed.txt").c_str()), 0);
  ASSERT_TRUE(m_states->WaitFor(Local("renamed.txt"), "Renamed", 20s));
  EXPECT_EQ(Content("/my/Sync/renamed.txt"), "written here");
  EXPECT_EQ(Content("/my/Sync/live.txt"), "<none>");

  ASSERT_EQ(::unlink(m_dir.File("local/renamed.txt").c_str()), 0);
  ASSERT_TRUE(m_states->WaitFor(Local("renamed.txt"), "Deleted", 20s));
  EXPECT_EQ(Content("/my/Sync/renamed.txt"), "<none>");
}

}  // namespace
