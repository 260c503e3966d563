// The full sync run of a registered pair on real files and rows: a first
// run both ways, folder deletions that wait for their subtree, names that
// must not be merged or sent, and a stop.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "EngineFixture.h"
#include "NuExplorer/Sync/SyncInfoTable.h"
#include "Platform/Shell/FileOperation.h"
#include "Platform/Win32/DirectoryChanges.h"
#include "SyncTestSupport.h"

namespace {

using OrbFileSystem::WinPath;
// Shared by local files, server items and uploads, so that a file that was synced has the same
// time on both sides and the next run finds it unchanged.
constexpr long kT = 1700000000;

// Opens the runs to the tests and puts a gate before the two that the engine queues by itself.
// With the gate shut, a run happens only when a test calls it, so counts of server calls are
// exact.
class RunManager : public FolderSyncManager {
 public:
  using FolderSyncManager::FolderSyncManager;
  using FolderSyncManager::DoSync;
  // The qualified call skips the override below, so this run goes ahead even while pairRuns is
  // false.
  JobProgress Advanced(WinPath base) {
    return FolderSyncManager::DoAdvancedSync(std::move(base), VirtualFolder::Nothing, WinPath());
  }
  // Has to happen in this destructor: a queued run may still enter the overrides and read
  // pairRuns, and both are gone once the base destructor begins.
  ~RunManager() override { StopEngine(); }
  // The runs Add queues for the pair do nothing until a test lets them:
  // the tests call the runs themselves, on their own thread.
  JobProgress DoAdvancedSync(WinPath base, VirtualFolder vf, WinPath relative) override {
    return pairRuns ? FolderSyncManager::DoAdvancedSync(base, vf, relative) : JobProgress::Completed;
  }
  JobProgress DoSyncFailList(WinPath base, VirtualFolder vf, WinPath relative) override {
    return pairRuns ? FolderSyncManager::DoSyncFailList(base, vf, relative) : JobProgress::Completed;
  }
  // Atomic because queued runs read it on other threads while the test's thread sets it.
  std::atomic<bool> pairRuns{false};
};

// Gives each request its own time, so a stored time can be traced to the call it came from: the
// first call returns kT + 5001, the second kT + 5002.
class TimedHost : public RecordingHost {
 public:
  // A later time at each call.
  std::int64_t GetServerTime() override { return last = kT + 5000 + ++calls; }
  std::atomic<int> calls{0};
  std::atomic<std::int64_t> last{0};
};

class SyncRunTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Whatever manager the base set-up left is destroyed before the replacement is constructed, so
    // the two never exist side by side.
    manager.reset();
    // The same object is held twice: manager owns it, and run is a plain pointer that reaches the
    // members only RunManager opens.
    run = new RunManager(Win("folder_sync.db"), &timedHost);
    manager.reset(run);
    manager->CreateSyncTables(account);
    manager->AttachSyncStatusObserver(states);
    processor = std::make_unique<SyncFolderProcessorBetweenLocalAndServer>(account, SyncType::Beta, server,
                                                                           manager.get());
    // Must be set before Add, which queues the pair's runs; a later change could miss them.
    run->pairRuns = pairRunsAtStart;
    // Taken before Add, because the moves leave the three smart pointers empty. The plain pointers
    // stay usable only as long as the pair keeps the objects.
    f1 = folder1.get();
    f2 = folder2.get();
    sf = processor.get();
    ASSERT_EQ(manager->Add(account, std::move(folder1), std::move(folder2), std::move(processor), false),
              SyncAdditionResult::Success);
  }
  JobProgress Advanced() { return run->Advanced(Win("A")); }
  std::optional<OrbCommon::FileTime> LastSyncTime() {
    return SyncInfoTable::GetLastSyncTime(manager->Mediator().MainConnection(), account, Win("A"), u"\\My Drive",
                                          VirtualFolder::Nothing, u"A");
  }
  JobProgress Run(const std::string& relative = "") {
    return run->DoSync(Win("A"), VirtualFolder::Nothing, WinPath(Platform::Utf8ToUtf16(relative)), true);
  }
  std::optional<std::string> ServerContent(const std::string& name) {
    std::u16string p = Server(Platform::Utf8ToUtf16(name));
    // Tests write names with forward slashes, while the server's items are keyed by backslash
    // paths; without the replacement a name such as sub/b.txt would not be found.
    std::replace(p.begin(), p.end(), u'/', u'\\');
    auto it = server->items.find(p);
    if (it == server->items.end()) return std::nullopt;
    return it->second.content;
  }
  bool OnServer(const std::string& name) {
    std::u16string p = Server(Platform::Utf8ToUtf16(name));
    std::replace(p.begin(), p.end(), u'/', u'\\');
    return server->items.count(p) > 0;
  }
  std::optional<SyncFailItem> FailOf(const std::string& relative) {
    return manager->FailList().Find(account, *f1, Local(relative));
  }
  // A null result means that no row is stored for the path. Rows are how a run tells a deletion
  // from an addition, so tests check them as well as the files.
  bool Row(const std::string& relative) {
    return manager->GetDatabaseFileAttribute(Local(relative), *f1, *f2, *sf) != nullptr;
  }
  void ServerFile(const std::string& name, const std::string& content, long time = kT) {
    std::u16string p = Server(Platform::Utf8ToUtf16(name));
    std::replace(p.begin(), p.end(), u'/', u'\\');
    server->AddFile(p, content, time);
  }
  void ServerFolder(const std::string& name) {
    std::u16string p = Server(Platform::Utf8ToUtf16(name));
    std::replace(p.begin(), p.end(), u'/', u'\\');
    server->AddFolder(p);
  }
  // Removes items straight from the server's map, as another client's deletion would look: no
  // engine call is made and the local rows stay.
  void EraseOnServer(const std::string& name) {
    std::u16string p = Server(Platform::Utf8ToUtf16(name));
    std::replace(p.begin(), p.end(), u'/', u'\\');
    std::erase_if(server->items, [&](const auto& item) {
      // Matches the item itself or what lies below it. The backslash is part of the compared
      // prefix, so erasing x takes x\y along but leaves a sibling named xy.
      return EqualsNoCase(item.first, p) || EqualsNoCase(item.first.substr(0, p.size() + 1), p + u"\\");
    });
  }
  bool InTrash(const std::string& relative) {
    const std::string trash = Platform::TrashFolderFor(Native("A"));
    std::error_code error;
    // With the error code overload a trash folder that does not exist yet gives an empty loop, and
    // so false, instead of an exception.
    for (const auto& e : std::filesystem::directory_iterator(trash + "/info", error)) {
      const std::string text = testsupport::ReadFile(e.path().string());
      // The newline closes the match: looking for x does not accept an entry for x/y. True
      // therefore means that the item itself was trashed, not just something inside it.
      if (text.find("Path=" + Native("A/" + relative) + "\n") != std::string::npos) return true;
    }
    return false;
  }
  // x/y/old.txt synced on both sides, with rows.
  void SyncedTree() {
    MakeFolder("A/x");
    MakeFolder("A/x/y");
    Write("A/x/y/old.txt", "old");
    // Equal to the time the server gives the upload, so old.txt later counts as unchanged and its
    // deletion on one side can be carried to the other.
    SetMtime("A/x/y/old.txt", kT);
    ASSERT_EQ(Run(), JobProgress::Completed);
    ASSERT_EQ(ServerContent("x/y/old.txt"), "old");
    ASSERT_TRUE(Row("x/y/old.txt"));
    ASSERT_TRUE(Row("x"));
  }

  TimedHost timedHost;
  bool pairRunsAtStart = false;
  RunManager* run = nullptr;
  FileAttributesInterface* f1 = nullptr;
  FileAttributesInterface* f2 = nullptr;
  SyncFolderInterface* sf = nullptr;
};

TEST_F(SyncRunTest, AFirstRunBringsBothSidesTogetherAndStoresTheTimeFromBeforeItsListing) {
  // The in-process server stamps an upload with kT.
  Write("A/a.txt", "local a");
  SetMtime("A/a.txt", kT);
  MakeFolder("A/sub");
  Write("A/sub/b.txt", "local b");
  SetMtime("A/sub/b.txt", kT);
  ServerFile("c.txt", "server c");
  ServerFolder("s2");
  ServerFile("s2/d.txt", "server d");
  // Read after the set-up, so the difference checked below belongs to this run alone, whatever was
  // asked earlier.
  const int timesBefore = timedHost.calls.load();
  EXPECT_EQ(Run(), JobProgress::Completed);

  EXPECT_EQ(ServerContent("a.txt"), "local a");
  EXPECT_EQ(ServerContent("sub/b.txt"), "local b");
  EXPECT_EQ(Read("A/c.txt"), "server c");
  EXPECT_EQ(Read("A/s2/d.txt"), "server d");
  for (const char* name : {"a.txt", "sub", "sub/b.txt", "c.txt", "s2", "s2/d.txt"}) EXPECT_TRUE(Row(name)) << name;
  EXPECT_EQ(timedHost.calls.load(), timesBefore + 1) << "one server time, asked before the listings";
  const auto time = SyncInfoTable::GetLastSyncTime(manager->Mediator().MainConnection(), account, Win("A"),
                                                   u"\\My Drive", VirtualFolder::Nothing, u"A");
  ASSERT_TRUE(time);
  // As the run asked once, the last time given out is the one from before the listings, and that
  // is what must be stored.
  EXPECT_EQ(OrbCommon::TicksOf(*time), OrbCommon::TicksOf(OrbCommon::FileTimeFromUnixSeconds(timedHost.last)));

  // A second run finds everything in step and sends nothing.
  server->calls.clear();
  EXPECT_EQ(Run(), JobProgress::Completed);

  EXPECT_EQ(server->Count("AsyncPUT"), 0);
  EXPECT_EQ(server->Count("AsyncGET"), 0);
}

TEST_F(SyncRunTest, AFolderDeletedOnTheServerStaysForWhatWasAddedInsideIt) {
  SyncedTree();
  EraseOnServer("x");
  // Unlike old.txt, this file has no row, so it counts as added here and not as deleted there.
  // Uploading it needs x and x/y on the server again, which is why the fate of a folder cannot be
  // settled before its contents are compared.
  Write("A/x/y/new.txt", "added here");
  EXPECT_EQ(Run(), JobProgress::Completed);

  EXPECT_EQ(ServerContent("x/y/new.txt"), "added here");
  EXPECT_EQ(Read("A/x/y/new.txt"), "added here");
  EXPECT_TRUE(Exists("A/x/y"));
  EXPECT_FALSE(Exists("A/x/y/old.txt")) << "what the server deleted unchanged goes";
  EXPECT_EQ(server->Count("Delete"), 0);
}

TEST_F(SyncRunTest, AFolderDeletedOnTheServerGoesAfterItsSubtreeWhenNothingIsNew) {
  SyncedTree();
  EraseOnServer("x");
  EXPECT_EQ(Run(), JobProgress::Completed);
  EXPECT_FALSE(Exists("A/x"));
  EXPECT_TRUE(InTrash("x"));
  // The rows must go with the files; rows left behind would make a later x on the server look like
  // one deleted here.
  EXPECT_FALSE(Row("x"));
  EXPECT_FALSE(Row("x/y/old.txt"));
}

TEST_F(SyncRunTest, AFolderDeletedHereStaysOnTheServerForWhatWasAddedThere) {
  SyncedTree();
  std::filesystem::remove_all(Native("A/x"));
  // No row exists for this file, so its absence here means that it is new on the server. The
  // folder comes back for it, while old.txt, which has a row, is deleted there.
  ServerFile("x/y/new.txt", "added there");
  EXPECT_EQ(Run(), JobProgress::Completed);
  EXPECT_EQ(Read("A/x/y/new.txt"), "added there");
  EXPECT_TRUE(OnServer("x/y"));
  EXPECT_EQ(ServerContent("x/y/new.txt"), "added there");
  EXPECT_FALSE(OnServer("x/y/old.txt"));

  // With nothing new the server folder goes after its subtree.
  std::filesystem::remove_all(Native("A/x"));
  // The run above stored a row for new.txt, so this time its absence here is a deletion, and
  // nothing is left to keep x.
  EXPECT_EQ(Run(), JobProgress::Completed);
  EXPECT_FALSE(OnServer("x"));
  EXPECT_FALSE(Row("x"));
}

TEST_F(SyncRunTest, NamesThatDifferOnlyByCaseAreNotMerged) {
  // The two texts differ, so either file overwriting the other would show in the checks below.
  Write("A/A.txt", "upper");
  Write("A/a.txt", "lower!");
  EXPECT_EQ(Run(), JobProgress::Completed);
  // The first name in code-unit order syncs; the other is a fail item.
  const auto item = FailOf("a.txt");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->failReason, SyncResult::SameNameFileExist);
  // The upload was A.txt, since A (0x41) sorts before a (0x61). Asking for a.txt still finds it,
  // because the server's items ignore letter case.
  EXPECT_EQ(ServerContent("a.txt"), "upper");
  EXPECT_EQ(server->Count("AsyncPUT"), 1);
  EXPECT_EQ(Read("A/A.txt"), "upper");
  EXPECT_EQ(Read("A/a.txt"), "lower!");
  // A second run changes nothing of either.
  EXPECT_EQ(Run(), JobProgress::Completed);
  EXPECT_TRUE(FailOf("a.txt"));
  // The calls were not cleared between the runs, so one upload is the total for both.
  EXPECT_EQ(server->Count("AsyncPUT"), 1);
  EXPECT_EQ(Read("A/A.txt"), "upper");
  EXPECT_EQ(Read("A/a.txt"), "lower!");
}

// Names that look like unfinished downloads are left where they are: not uploaded, not fetched,
// and not removed as leftovers, even when a user made them.
TEST_F(SyncRunTest, AUsersDownloadingNamedFileSurvivesARunOnBothSides) {
  Write("A/film.downloading", "my film");
  ServerFile("clip.mbdownload1", "their clip");
  EXPECT_EQ(Run(), JobProgress::Completed);
  EXPECT_EQ(Read("A/film.downloading"), "my film");
  EXPECT_FALSE(OnServer("film.downloading"));
  EXPECT_EQ(ServerContent("clip.mbdownload1"), "their clip");
  EXPECT_FALSE(Exists("A/clip.mbdownload1"));
  EXPECT_EQ(server->Count("Delete"), 0);
}

TEST_F(SyncRunTest, AStoppedPairEndsTheRunWithoutComparingItsItems) {
  Write("A/a.txt", "a");
  manager->SetSyncStopped(account, Win("A"), u"\\My Drive\\A");
  EXPECT_EQ(Run(), JobProgress::Stopped);
  EXPECT_FALSE(OnServer("a.txt"));
  // No stored time and a zero time both pass. A real time here would let the next advanced run ask
  // only for later changes and pass over the items this run never compared.
  EXPECT_FALSE(SyncInfoTable::GetLastSyncTime(manager->Mediator().MainConnection(), account, Win("A"), u"\\My Drive",
                                              VirtualFolder::Nothing, u"A")
                   .value_or(OrbCommon::FileTime{})
                   .time_since_epoch()
                   .count());
}

TEST_F(SyncRunTest, AnUnregisteredBaseFailsAndAFileStartPathEndsAfterItsComparison) {
  EXPECT_EQ(run->DoSync(Win("elsewhere"), VirtualFolder::Nothing, WinPath(), true), JobProgress::Failed);
  Write("A/one.txt", "1");
  // The start path is a file, so there is no folder to list below it and the comparison is the
  // whole run.
  EXPECT_EQ(Run("one.txt"), JobProgress::Completed);
  EXPECT_EQ(ServerContent("one.txt"), "1");
}

TEST_F(SyncRunTest, TheFirstAdvancedRunIsAFullOneAndLaterOnesListOnlyChangedServerFolders) {
  Write("A/a.txt", "a");
  SetMtime("A/a.txt", kT);
  EXPECT_EQ(Advanced(), JobProgress::Completed);
  EXPECT_EQ(ServerContent("a.txt"), "a");
  ASSERT_TRUE(LastSyncTime());
  EXPECT_EQ(OrbCommon::TicksOf(*LastSyncTime()),
            OrbCommon::TicksOf(OrbCommon::FileTimeFromUnixSeconds(timedHost.last)));

  // The server reports no change: what changed there is not seen, what
  // changed here goes up, and a fail-listed file waits for its own run.
  ServerFile("theirs.txt", "theirs");
  Write("A/mine.txt", "mine");
  SetMtime("A/mine.txt", kT);
  Write("A/failed.txt", "failed");
  SetMtime("A/failed.txt", kT);
  GetLastSyncError() = LastSyncError{};
  // failed.txt is as new as mine.txt and would go up with it; the fail-list entry alone holds it
  // back.
  manager->SetSyncFailItem(SyncResult::UploadFail, Local("failed.txt"), *f1, *f2, *sf, false);
  server->calls.clear();
  // Kept before the run, which may store a newer time; the server must have been asked for changes
  // since this older one.
  const auto firstTime = LastSyncTime();
  EXPECT_EQ(Advanced(), JobProgress::Completed);
  EXPECT_EQ(ServerContent("mine.txt"), "mine");
  EXPECT_FALSE(Exists("A/theirs.txt"));
  EXPECT_FALSE(OnServer("failed.txt"));
  EXPECT_EQ(server->Count("PROPFIND 1"), 0) << "no server folder listed";
  ASSERT_EQ(server->askedSince.size(), 1u);
  EXPECT_EQ(OrbCommon::TicksOf(server->askedSince.back()), OrbCommon::TicksOf(*firstTime));

  // The server reports the folder changed: the change comes down.
  server->updatedFolders.insert(WinPath(u"\\My Drive\\A"));
  // theirs.txt was already there during the previous run. Only the reported folder makes this run
  // list the server side and find it.
  EXPECT_EQ(Advanced(), JobProgress::Completed);
  EXPECT_EQ(Read("A/theirs.txt"), "theirs");
}

TEST_F(SyncRunTest, AChangeOnTheServerDuringARunIsAskedForByTheNext) {
  Write("A/a.txt", "a");
  SetMtime("A/a.txt", kT);
  // While the run uploads (after it listed the folder) another client
  // adds a file; the run's time is the server's from before its listing.
  server->onUploadBody = [&](const std::u16string&) {
    server->onUploadBody = nullptr;
    ServerFile("late.txt", "late");
  };
  EXPECT_EQ(Advanced(), JobProgress::Completed);
  // Saved now because the next run asks for the time again and moves last on.
  const std::int64_t firstRun = timedHost.last;
  EXPECT_FALSE(Exists("A/late.txt"));
  server->updatedFolders.insert(WinPath(u"\\My Drive\\A"));
  EXPECT_EQ(Advanced(), JobProgress::Completed);
  ASSERT_FALSE(server->askedSince.empty());
  // late.txt arrived after this time but before the first run ended. Had the run stored a time
  // from its end, the question would start too late and the file could be missed.
  EXPECT_EQ(OrbCommon::TicksOf(server->askedSince.front()),
            OrbCommon::TicksOf(OrbCommon::FileTimeFromUnixSeconds(firstRun)));
  EXPECT_EQ(Read("A/late.txt"), "late");
}

TEST_F(SyncRunTest, AnAdvancedRunKeepsAFolderTheServerDeletedForWhatWasAddedTwoLevelsDown) {
  SyncedTree();
  EraseOnServer("x");
  // Without this report the run would not list the root on the server and could not see that x is
  // gone.
  server->updatedFolders.insert(WinPath(u"\\My Drive\\A"));
  Write("A/x/y/new.txt", "added here");
  EXPECT_EQ(Advanced(), JobProgress::Completed);
  EXPECT_EQ(ServerContent("x/y/new.txt"), "added here");
  EXPECT_EQ(Read("A/x/y/new.txt"), "added here");

  // Nothing new: the folder goes after its subtree, to the trash.
  EraseOnServer("x");
  std::filesystem::remove(Native("A/x/y/new.txt"));
  // Drops the row as well, so that new.txt leaves no trace on either side or in the database, and
  // x holds nothing that could keep it.
  manager->DeleteTuples(account, *f1, Local("x/y/new.txt"));
  EXPECT_EQ(Advanced(), JobProgress::Completed);
  EXPECT_FALSE(Exists("A/x"));
  EXPECT_TRUE(InTrash("x"));
  EXPECT_EQ(server->Count("Delete"), 0);
}

TEST_F(SyncRunTest, AnAdvancedRunKeepsAFolderDeletedHereForWhatTheServerAddedInside) {
  SyncedTree();
  std::filesystem::remove_all(Native("A/x"));
  ServerFile("x/y/new.txt", "added there");
  // The server reports no change of the root: the folder only in the rows
  // has its server side listed whole.
  EXPECT_EQ(Advanced(), JobProgress::Completed);
  EXPECT_EQ(Read("A/x/y/new.txt"), "added there");
  EXPECT_TRUE(OnServer("x/y/new.txt"));

  std::filesystem::remove_all(Native("A/x"));
  // new.txt now has a row from the run above, so nothing inside x counts as added and the server
  // folder can go.
  EXPECT_EQ(Advanced(), JobProgress::Completed);
  EXPECT_FALSE(OnServer("x"));
}

TEST_F(SyncRunTest, ARetryOfALocalPathUploadsThatPath) {
  Write("A/r.txt", "retry me");
  manager->RetrySync(Local("r.txt"), *f1, *f2, *sf, 0);
  EXPECT_EQ(manager->Dispatcher()->DelayedJobCount(), 0u) << "no retry left: nothing queued";
  manager->RetrySync(Local("r.txt"), *f1, *f2, *sf, 1);
  EXPECT_EQ(manager->Dispatcher()->DelayedJobCount(), 1u);
  // The upload happens on the queue, so the test waits for its state. The retry is not one of the
  // gated runs: it goes through although pairRuns is false.
  ASSERT_TRUE(states->WaitFor(Local("r.txt"), "Uploaded", std::chrono::seconds(30)));
  EXPECT_EQ(ServerContent("r.txt"), "retry me");
}

TEST_F(SyncRunTest, AStoredListingThatThrowsEndsTheRunAfterItsComparisonsDrained) {
  Write("A/a.txt", "a");
  MakeFolder("A/sub");
  Write("A/sub/b.txt", "b");
  // While the root's comparison job uploads, the account's databases go:
  // the row write fails on the queue, and the folder below cannot be read.
  server->onUploadBody = [&](const std::u16string&) {
    server->onUploadBody = nullptr;
    manager->Mediator().ReleaseAccount(account);
  };
  EXPECT_THROW(Run(), std::out_of_range);
  // Checked without waiting: the exception may leave the run only after the queued comparison has
  // finished, otherwise a job would still be working after its run had ended.
  EXPECT_EQ(ServerContent("a.txt"), "a");
  EXPECT_FALSE(OnServer("sub/b.txt"));
  // The tables must be opened again before the next run, as the upload hook released the account.
  manager->CreateSyncTables(account);
  EXPECT_EQ(Run(), JobProgress::Completed);
  EXPECT_EQ(ServerContent("sub/b.txt"), "b");
}

// The pair's own runs, and its watcher with its reads held until a test
// lets them in.
class WatchedPairTest : public SyncRunTest {
 protected:
  void SetUp() override {
    // Both switches come before the base set-up, because that registers the pair, which queues its
    // first run and starts its watcher.
    pairRunsAtStart = true;
    Platform::HoldDirectoryChangeReads(true);
    SyncRunTest::SetUp();
  }
  void TearDown() override {
    // Lets the reads go before the base tears down, so the watcher is not still held while the
    // engine is being stopped.
    Platform::HoldDirectoryChangeReads(false);
    SyncRunTest::TearDown();
  }
};

TEST_F(WatchedPairTest, AnOverflowRestartsThePairAndWhatWasMadeMeanwhileReachesTheServer) {
  LogCapture log;
  ASSERT_TRUE(log.WaitFor(
      [](const LogRecord& r) { return r.message.starts_with(u"DoAdvancedSync(") && r.message.ends_with(u"Complete!"); },
      std::chrono::seconds(60)))
      << "the pair's first run";
  // More events than the queue holds, with names no run sends, and one
  // file the restart's run must bring across.
  std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
  long limit = 16384;
  // If the file cannot be opened, the extraction leaves limit at 16384.
  limitFile >> limit;
  // Enough files to pass the limit at two events each: with 16384 that is 8256 files and 16512
  // events.
  for (long i = 0; i < limit / 2 + 64; ++i) Write("A/f" + std::to_string(i) + ".downloading", "");
  // Written last, when the queue is already full, so its own event is lost and only the run after
  // the restart can find the file.
  Write("A/meanwhile.txt", "made during the overflow");
  SetMtime("A/meanwhile.txt", kT);
  Platform::HoldDirectoryChangeReads(false);
  ASSERT_TRUE(log.WaitFor(
      [](const LogRecord& r) { return r.message.starts_with(u"Restart folder sync ("); }, std::chrono::seconds(60)));
  ASSERT_TRUE(states->WaitFor(Local("meanwhile.txt"), "Uploaded", std::chrono::seconds(120)));
  EXPECT_EQ(ServerContent("meanwhile.txt"), "made during the overflow");
  EXPECT_FALSE(OnServer("f0.downloading"));
  // A restart stops the pair and starts it again; a stop request left standing would end its later
  // runs early.
  EXPECT_FALSE(manager->IsStopRequested(SyncPairKey{account, Win("A"), u"\\My Drive\\A"}));
}

}  // namespace
