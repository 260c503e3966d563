// The sync pairs and the engine's lifecycle: registration, lookups,
// removal, the database operations, running transfers and teardown, with
// real databases and real folders under the watcher.
#include "NuExplorer/Sync/FolderSyncManager.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FakeServerManager.h"
#include "NuExplorer/ServerManager/AsyncTransfer.h"
#include "NuExplorer/ThreadPool/SharedThreadPool.h"
#include "NuExplorer/Sync/LastSyncError.h"
#include "NuExplorer/Sync/FailTable.h"
#include "NuExplorer/Sync/LocalSyncFolderManager.h"
#include "NuExplorer/Sync/ServerSyncFolderManager.h"
#include "NuExplorer/Sync/SyncFolderProcessorBetweenLocalAndServer.h"
#include "NuCommon/ProductFolders.h"
#include "OrbCommon/SystemFolders.h"
#include "OrbNetwork/NetworkLibrary.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/TempDir.h"
#include "OrbDatabase/tests/support/SqliteTestFiles.h"
#include "Platform/Sync/Event.h"
#include "SyncDataHome.h"
#include "SyncFsFixture.h"
#include "SyncTestSupport.h"
#include "testsupport/Gate.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Gate;
constexpr auto kEnglish = ExplorerLanguage::English;

// What the manager's pair runs and real-time jobs did, with the results
// their callbacks got. Lives outside the manager, so that jobs that run
// while it is destroyed find it.
struct Journal {
  // Jobs on worker threads, the watcher and the test thread may all add entries. The notification
  // goes out under the lock, and a waiter checks its predicate again after waking.
  void Add(std::string entry) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(entry));
    changed.notify_all();
  }
  // Returns a copy, so a test can search and index the entries while jobs still running add more.
  std::vector<std::string> Get() {
    std::lock_guard lock(mutex);
    return entries;
  }
  // Counts matching entries from the start of the journal, not from the time of the call. To see a
  // run happen again a test passes the total it expects, such as 2 for "advanced A" after a
  // restart. Gives false when 20 seconds pass without reaching the count.
  bool WaitFor(const std::string& entry, long times = 1) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return std::count(entries.begin(), entries.end(), entry) >= times; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> entries;
  // Both gate pointers are taken with exchange(nullptr), so one armed gate holds exactly one
  // caller and later runs pass freely. The gate must stay alive until the held caller has left it.
  std::atomic<Gate*> holdAdvanced{nullptr};  // the next advanced run waits here
  std::atomic<Gate*> holdLocalAction{nullptr};  // the watcher's next delivery waits here
  std::atomic<bool> realFailList{false};  // the engine's own fail-list sync runs
  // DoSync counts this down before it compares with zero. From 2 the values are 1 and then 0, so
  // the second sync stops the pair; from 0 the first sync gives -1 and no stop happens.
  std::atomic<int> stopAfterSyncs{0};     // the pair of a full run stops after that many
  std::atomic<bool> failListFails{false};  // the recorded fail-list sync ends Failed
};

// Replaces the work of the jobs with journal entries and preset results, while registration,
// queueing and the database code of the base class run for real. The overrides are called on the
// engine's threads, so what they share with a test goes through the journal's lock or its atomics.
class RecordingManager : public FolderSyncManager {
 public:
  RecordingManager(const WinPath& db, Journal& journal, Options options)
      : FolderSyncManager(db, nullptr, options), m_journal(journal) {}
  // The engine has to stop while this object is still a RecordingManager. Left to the base
  // destructor, a job still running could call a virtual method after these overrides and
  // m_journal are gone.
  ~RecordingManager() override { StopEngine(); }

  // The gate sits in front of the base call, so a held delivery has queued nothing yet. Tests also
  // call this method directly, and an armed gate would then hold the test's own thread.
  void AddLocalAction(RefinedAction action) override {
    if (Gate* hold = m_journal.holdLocalAction.exchange(nullptr)) {
      m_journal.Add("delivering");
      hold->Pass();
    }
    FolderSyncManager::AddLocalAction(std::move(action));
  }

 protected:
  // The entry is written before the choice between the real sync and the preset result, so a real
  // run leaves one "fail list" entry followed by one "sync" entry for each item it reaches.
  JobProgress DoSyncFailList(WinPath base, VirtualFolder vf, WinPath relative) override {
    m_journal.Add("fail list " + U8(base.filename().native()));
    if (m_journal.realFailList) return FolderSyncManager::DoSyncFailList(base, vf, relative);
    return m_journal.failListFails ? JobProgress::Failed : JobProgress::Completed;
  }
  JobProgress DoSync(WinPath base, VirtualFolder, WinPath relative, bool recursive) override {
    m_journal.Add("sync " + U8(relative.native()) + (recursive ? " recursive" : ""));
    if (--m_journal.stopAfterSyncs == 0) {
      // The handlers' mutex covers both the lookup and the use of the iterator, so a removal on
      // another thread cannot invalidate it in between. The base has to be registered, because the
      // result is used without a comparison with End().
      std::lock_guard lock(Handlers().Mutex());
      auto it = Handlers().FindByLocalBase(base);
      SetSyncStopped(it->accountId, it->LocalBasePath(), it->ServerBasePath());
    }
    return JobProgress::Completed;
  }
  JobProgress DoAdvancedSync(WinPath base, VirtualFolder, WinPath) override {
    m_journal.Add("advanced " + U8(base.filename().native()));
    // The entry is already in the journal when the run stops at the gate. Seeing "advanced A"
    // therefore does not mean the run has ended; tests that need that also wait for the dispatcher
    // to be idle.
    if (Gate* hold = m_journal.holdAdvanced.exchange(nullptr)) hold->Pass();
    return JobProgress::Completed;
  }
  JobProgress HandleLocalAction(RefinedAction action, WinPath serverPath) override {
    m_journal.Add("local " + U8(action.path.filename().native()) + " -> " + U8(serverPath.native()));
    return JobProgress::Completed;
  }
  void HandleLocalActionCallback(const RefinedAction&, const JobKey& key, JobResult result) override {
    m_journal.Add("local done " + key.accountId + " " + U8(ToString(result)));
  }

 public:
  // Opens the protected method to tests and runs it on the calling thread, without a job. The
  // virtual call still lands in the override above, so realFailList decides what happens.
  JobProgress RunFailList(const WinPath& base) { return DoSyncFailList(base, VirtualFolder::Nothing, WinPath()); }

 private:
  Journal& m_journal;
};

// The native path of an account's sync database.
std::string AccountDatabase(const std::string& account) {
  std::string native;
  Platform::ToNativePath(NuUtility::GetAppDataAccountsDir() + u"\\" + Platform::Utf8ToUtf16(account) +
                             u"\\sync_info.db",
                         native);
  return native;
}

// The manager is declared after the server and the journal, so it would be destroyed before them
// even without TearDown. Jobs that finish during its destruction still write to the journal.
class FolderSyncManagerTest : public SyncFsTest {
 protected:
  void SetUp() override {
    SyncFsTest::SetUp();
    ASSERT_FALSE(DataHome().empty());
    server->AddFolder(u"\\My Drive");
    FolderSyncManager::Options options;
    // A short quiet period keeps the test that writes a real file from waiting long for the
    // watcher's delivery.
    options.watcherQuietPeriodMs = 50;
    manager = std::make_unique<RecordingManager>(Win("folder_sync.db"), journal, options);
  }
  void TearDown() override { manager.reset(); }

  // A pair of a local folder below the test folder and "\My Drive\<name>".
  struct Pair {
    std::unique_ptr<FileAttributesInterface> folder1, folder2;
    std::unique_ptr<SyncFolderInterface> syncFolder;
  };
  // Only builds the parts; nothing is registered and neither folder has to exist yet. The
  // processor is given a plain pointer to the manager, so the manager must exist before this call.
  Pair MakePair(const std::string& account, const std::string& local, const char16_t* serverName,
                SyncType type = SyncType::Beta) {
    return Pair{std::make_unique<LocalSyncFolderManager>(Win(local), kEnglish),
                std::make_unique<ServerSyncFolderManager>(u"\\My Drive", VirtualFolder::Nothing, serverName, kEnglish,
                                                          server),
                std::make_unique<SyncFolderProcessorBetweenLocalAndServer>(account, type, server, manager.get())};
  }
  // The moves only offer the pointers. When the manager refuses the pair they are still set in the
  // caller's Pair, which lets a test call Add a second time with the same object.
  SyncAdditionResult Add(const std::string& account, Pair& pair, bool createMissing = false) {
    return manager->Add(account, std::move(pair.folder1), std::move(pair.folder2), std::move(pair.syncFolder),
                        createMissing);
  }
  // A registered pair "<local>" of the account: folders on both sides.
  void AddPair(const std::string& account, const std::string& local, const char16_t* serverName,
               SyncType type = SyncType::Beta) {
    // The local folder may be there already, either because the test made it or because the pair
    // was registered before and removed. A failed ASSERT below leaves only this helper, not the
    // test that called it.
    if (!Exists(local)) MakeFolder(local);
    server->AddFolder(std::u16string(u"\\My Drive\\") + serverName);
    Pair pair = MakePair(account, local, serverName, type);
    ASSERT_EQ(Add(account, pair), SyncAdditionResult::Success);
  }
  // Puts the server path together the same way as AddPair, so u"A" gives "\My Drive\A" and the key
  // matches the registered pair.
  SyncPairKey Key(const std::string& account, const std::string& local, const char16_t* serverName) {
    return {account, Win(local), std::u16string(u"\\My Drive\\") + serverName};
  }

  std::shared_ptr<FakeServerManager> server = std::make_shared<FakeServerManager>();
  Journal journal;
  std::unique_ptr<RecordingManager> manager;
};

TEST_F(FolderSyncManagerTest, AMissingLocalBaseChangesNothing) {
  server->AddFolder(u"\\My Drive\\A");
  // The server folder exists and the local one does not, so the result can only come from the
  // local side.
  Pair pair = MakePair("acct", "A", u"A");
  EXPECT_EQ(Add("acct", pair), SyncAdditionResult::LocalBaseFolderNotFound);
  EXPECT_TRUE(pair.folder1 && pair.folder2 && pair.syncFolder) << "the pointers stay with the caller";
  EXPECT_FALSE(manager->IsStarted());
  // The dispatcher is created with the first pair that is accepted, so before that, and after a
  // refused pair, this is null.
  EXPECT_EQ(manager->Dispatcher(), nullptr);
  EXPECT_TRUE(manager->GetSyncInformation("acct").empty());
  EXPECT_EQ(manager->Handlers().Size(), 0u);
  EXPECT_FALSE(manager->IsStopRequested(Key("acct", "A", u"A")));
  EXPECT_TRUE(manager->RemoveUsingID("acct")) << "nothing to remove";

  // Asked to, the manager makes the folder and registers the pair.
  EXPECT_EQ(Add("acct", pair, true), SyncAdditionResult::Success);
  EXPECT_TRUE(Exists("A"));
}

TEST_F(FolderSyncManagerTest, TheFirstPairStartsTheEngineAndEveryBetaPairGetsItsTwoRuns) {
  // The capture starts before the first pair is added, since the runs begin on other threads as
  // soon as the pair is registered.
  LogCapture log;
  AddPair("acct", "A", u"A");
  ASSERT_TRUE(manager->IsStarted());
  JobDispatcher* dispatcher = manager->Dispatcher();
  ASSERT_NE(dispatcher, nullptr);
  AddPair("acct", "B", u"B");
  // A value other than Beta is registered and stored like the others but gets no runs. That is why
  // three pairs are stored below while the journal holds four entries: two Beta pairs with two
  // runs each.
  AddPair("acct", "C", u"C", static_cast<SyncType>(2));
  EXPECT_EQ(manager->Dispatcher(), dispatcher) << "a later pair starts no worker";
  // The predicate accepts any key, so this waits for the jobs of both accounts' pairs alike rather
  // than for one pair.
  dispatcher->WaitUntilIdle([](const JobKey&) { return true; });
  ASSERT_TRUE(journal.WaitFor("advanced B"));
  ASSERT_TRUE(journal.WaitFor("advanced A"));
  // The pairs' keys differ, so A's and B's runs may interleave; each pair's
  // two runs keep their order.
  const auto entries = journal.Get();
  // Looks for the second entry from the position of the first onwards. It is false when the first
  // is missing as well as when the second comes earlier.
  const auto before = [&](const std::string& first, const std::string& second) {
    const auto a = std::find(entries.begin(), entries.end(), first);
    return a != entries.end() && std::find(a, entries.end(), second) != entries.end();
  };
  EXPECT_EQ(entries.size(), 4u) << "the other sync type queues nothing";
  EXPECT_TRUE(before("fail list A", "advanced A"));
  EXPECT_TRUE(before("fail list B", "advanced B"));
  // The log text of a job key shows "Secret ID" in place of the account id, so the expected
  // messages are built with that and not with "acct".
  const std::u16string keyText = u"Secret ID, beta, " + Win("A").native() + u", \\My Drive\\A";
  EXPECT_TRUE(log.WaitFor([&](const LogRecord& r) { return r.message == u"DoAdvancedSync(" + keyText + u") Complete!"; }));
  EXPECT_TRUE(log.Has(2, u"Sync", u"DoSyncFailList('" + keyText + u"') Complete!"));

  // Stored switched on, with a stop flag that is down.
  const auto pairs = manager->GetSyncInformation("acct");
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_TRUE(pairs[0].syncOnOff);
  EXPECT_EQ(pairs[0].localBasePath, Win("A"));
  EXPECT_EQ(pairs[0].serverBasePostfixPath.native(), u"A");
  EXPECT_TRUE(manager->HasEnabledSyncFolder("acct"));
  EXPECT_FALSE(manager->IsStopRequested(Key("acct", "A", u"A")));
}

TEST_F(FolderSyncManagerTest, LookupsMatchWholeComponentsAndTheFirstPairAdded) {
  AddPair("acct", "Sync", u"S");
  AddPair("acct", "Sync2", u"S2");
  MakeFolder("Sync/inner");
  // This base lies inside the base of the first pair but belongs to another account. For
  // "Sync/inner/x" a search without an account finds "Sync", which was added first, while a search
  // for "other" finds "inner".
  AddPair("other", "Sync/inner", u"Inner");
  FolderSyncHandlers& handlers = manager->Handlers();
  struct Case {
    const char* path;
    const char* account;  // for FindContainingLocal
    const char* expected;  // local base name, "" for none
  } cases[] = {
      {"Sync2/a", "", "Sync2"},        {"Sync/a", "", "Sync"},         {"Sync", "", "Sync"},
      {"Sync/inner/x", "", "Sync"},    {"Sync/inner/x", "other", "inner"}, {"Syn", "", ""},
      {"Sync2/a", "other", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The first search ignores accounts and the second is limited to one. "Sync2/a" must not match
    // "Sync" although the text starts with it, and "Syn" must match nothing.
    auto it = std::string(c.account).empty() ? handlers.FindContaining(Win(c.path))
                                             : handlers.FindContainingLocal(c.account, Win(c.path));
    if (!*c.expected) {
      EXPECT_EQ(it, handlers.End());
      continue;
    }
    ASSERT_NE(it, handlers.End());
    EXPECT_EQ(U8(it->LocalBasePath().filename().native()), c.expected);
  }
  // Bases compare without ASCII case.
  std::u16string upper = Win("SYNC2").native();
  EXPECT_NE(handlers.Find("acct", upper, u"\\my drive\\s2"), handlers.End());
  EXPECT_NE(handlers.FindByServerBase("acct", u"\\MY DRIVE\\S"), handlers.End());
  EXPECT_EQ(handlers.FindByServerBase("other", u"\\My Drive\\S"), handlers.End());
  EXPECT_NE(handlers.FindContainingServer("acct", u"\\My Drive\\S2\\deep\\file"), handlers.End());

  // The result maps each base of the account that lies on one line with the path to its relation.
  // "\My Drive\S2" shares the leading characters of "\My Drive\S" but is a sibling folder, so it
  // is left out.
  const auto related = handlers.GetRelatedServerBases("acct", u"\\My Drive\\S");
  ASSERT_EQ(related.size(), 1u) << "S2 diverges from S";
  EXPECT_EQ(related.begin()->second, ServerBaseRelation::Equal);
  // Both of the account's bases, S and S2, lie below this path. "\My Drive\Inner" does too, but it
  // belongs to "other" and is not counted, which gives 2 and not 3.
  const auto above = handlers.GetRelatedServerBases("acct", u"\\my drive");
  ASSERT_EQ(above.size(), 2u);
  for (const auto& [base, relation] : above) EXPECT_EQ(relation, ServerBaseRelation::BaseInsidePath);
  const auto below = handlers.GetRelatedServerBases("acct", u"\\My Drive\\S\\x\\y");
  ASSERT_EQ(below.size(), 1u);
  EXPECT_EQ(below.begin()->second, ServerBaseRelation::PathInsideBase);
  // An empty path is related to nothing; it is not taken for a root above the bases.
  EXPECT_TRUE(handlers.GetRelatedServerBases("acct", u"").empty());

  EXPECT_EQ(handlers.Remove("acct", Win("SYNC2"), u"\\My Drive\\s2"), 1u) << "letter case does not matter";
}

TEST_F(FolderSyncManagerTest, RemovingAPairDropsItsAccountsJobsAndLeavesAnotherAccountsRealTimeJob) {
  Gate held;
  // The gate is armed before the pair is added, because the advanced run may start before AddPair
  // returns.
  journal.holdAdvanced = &held;
  AddPair("a", "A", u"A");
  ASSERT_TRUE(held.WaitArrived(1));  // A's advanced run holds its worker
  AddPair("b", "B", u"B");
  // The actions are handed over directly, so the order is fixed and no watcher timing is involved.
  // The files do not have to exist, since HandleLocalAction only records the names.
  manager->AddLocalAction({FileAction::Added, {}, Win("B/new.txt")});
  manager->AddLocalAction({FileAction::Added, {}, Win("A/mine.txt")});
  // The removal blocks until the held run has ended, and this thread is the one that opens the
  // gate. Called here directly it would never return.
  std::thread remover([&] { manager->Remove("a", SyncType::Beta, Win("A"), u"\\My Drive\\A"); });
  // The gate may open only once the removal is waiting. Opened earlier, A's run could end and the
  // job for mine.txt could start before the removal had dropped it.
  ASSERT_TRUE(manager->Dispatcher()->WaitForIdleWaiters(1, 20s));  // the removal waits for A's run
  held.Open();
  remover.join();
  manager->Dispatcher()->WaitUntilIdle([](const JobKey&) { return true; });
  ASSERT_TRUE(journal.WaitFor("local done b Succeded"));
  ASSERT_TRUE(journal.WaitFor("advanced B"));
  const auto entries = journal.Get();
  EXPECT_NE(std::find(entries.begin(), entries.end(), "local new.txt -> \\My Drive\\B\\new.txt"), entries.end());
  EXPECT_EQ(std::find(entries.begin(), entries.end(), "local mine.txt -> \\My Drive\\A\\mine.txt"), entries.end())
      << "the removed pair's account's real-time job does not run";
  EXPECT_EQ(manager->Handlers().Size(), 1u);
  EXPECT_FALSE(manager->IsStopRequested(Key("a", "A", u"A")));
  // Removed, a path of the pair is nobody's.
  manager->AddLocalAction({FileAction::Added, {}, Win("A/later.txt")});
  manager->Dispatcher()->WaitUntilIdle([](const JobKey&) { return true; });
  const auto after = journal.Get();
  EXPECT_EQ(std::find(after.begin(), after.end(), "local later.txt -> \\My Drive\\A\\later.txt"), after.end());
}

TEST_F(FolderSyncManagerTest, DestroyingTheManagerWhileTheWatcherDeliversABatch) {
  LogCapture log;
  AddPair("acct", "A", u"A");
  Gate delivering;
  journal.holdLocalAction = &delivering;
  // A real file is written here, so the action comes through the watcher's own thread, which then
  // stands at the gate inside AddLocalAction.
  Write("A/one.txt", "1");
  ASSERT_TRUE(delivering.WaitArrived(1));
  std::thread destroyer([&] { manager.reset(); });
  // A dispatcher destroyed before the watcher would show here; the watcher
  // goes first and waits for the delivery.
  EXPECT_FALSE(log.WaitFor([](const LogRecord& r) { return r.message == u"JobDispatcher::~JobDispatcher()"; }, 200ms));
  delivering.Open();
  destroyer.join();
  EXPECT_TRUE(log.Has(2, u"Debug", u"JobDispatcher::~JobDispatcher()"));
}

TEST_F(FolderSyncManagerTest, DeleteSyncFolderGoesOnPastAFailedDeletion) {
  LogCapture log;
  manager->CreateSyncTables("acct-delete");
  AddPair("acct-delete", "A", u"A");
  // The runs have to be over before the raw connection below changes the same database, so that no
  // job is using it at the same time.
  manager->Dispatcher()->WaitUntilIdle([](const JobKey&) { return true; });
  const std::string accountFile = AccountDatabase("acct-delete");
  {
    // The inner scope closes this connection before the manager deletes from the file. The row
    // carries the pair's local base, so the deletion from fail_table has something to remove.
    RawDatabase raw(accountFile);
    raw.Exec("INSERT INTO fail_table VALUES (0, '" + U8(Win("A").native()) + "', '\\', 0, 'A', 0, 'x.txt', 42, 0)");
    // A BEFORE DELETE trigger fires once for each row, so the forced failure needs at least one
    // row in sync_table. The last check of the test confirms that such rows are there and
    // survived.
    raw.Exec("CREATE TRIGGER IF NOT EXISTS keep BEFORE DELETE ON sync_table BEGIN SELECT RAISE(ABORT, 'kept'); END;");
  }
  EXPECT_FALSE(manager->DeleteSyncFolder("acct-delete", SyncType::Beta, Win("A"), u"\\My Drive\\A"));
  bool logged = false;
  // The message is matched by its beginning and end only, so the test does not depend on the text
  // of the statement between them.
  for (const LogRecord& r : log.Records())
    logged |= r.level == 3 && r.message.starts_with(u"SQLITE ERROR ") && r.message.ends_with(u": constraint failed");
  EXPECT_TRUE(logged);
  RawDatabase raw(accountFile);
  EXPECT_EQ(raw.Scalar("SELECT COUNT(*) FROM fail_table"), "0") << "the later deletions ran";
  // The pair no longer appears although the call returned false: a failed step makes the result
  // false but does not keep the pair.
  EXPECT_TRUE(manager->GetSyncInformation("acct-delete").empty());
  EXPECT_NE(raw.Scalar("SELECT COUNT(*) FROM sync_table"), "0");
}

TEST_F(FolderSyncManagerTest, AccountIdsThatAreNoFolderNameGetNoDatabase) {
  LogCapture log;
  // Joined to the accounts folder, this id would lead out of it through "..". It has to be refused
  // before a folder or a connection is made; the second id shows that an ordinary name with
  // hyphens still gets both.
  manager->CreateSyncTables("../escape");
  EXPECT_FALSE(manager->Mediator().IsRegistered("../escape"));
  struct stat st;
  EXPECT_NE(::stat((DataHome() + "/Tavvo Kelmo Drive/escape").c_str(), &st), 0);
  manager->CreateSyncTables("id-with-a-folder");
  EXPECT_TRUE(manager->Mediator().IsRegistered("id-with-a-folder"));
  EXPECT_EQ(::stat(AccountDatabase("id-with-a-folder").c_str(), &st), 0);
}

// A transfer as the processor registers it: its completion event is set
// by the test.
struct FakeTransfer {
  // The event is manual-reset and starts unset. Once Complete() has set it, it stays set, so a
  // wait that begins later also returns at once.
  FakeTransfer() { transfer->result.m_hCompletionEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
  ~FakeTransfer() {
    CloseHandle(transfer->result.m_hCompletionEvent);
    // The transfer is destroyed after this body has run, so the handle is cleared to keep the
    // closed value from being seen there.
    transfer->result.m_hCompletionEvent = nullptr;
  }
  void Complete() { SetEvent(transfer->result.m_hCompletionEvent); }
  std::unique_ptr<SAsyncTransfer> transfer = std::make_unique<SAsyncTransfer>();
};

TEST_F(FolderSyncManagerTest, APairsTransfersAreAbortedInOrderWhileAnotherIsRegistered) {
  AddPair("acct", "A", u"A");
  FakeTransfer first, second, third;
  ASSERT_TRUE(manager->AddRunningTransfer("acct", Win("A/1"), u"\\My Drive\\A\\1", first.transfer.get()));
  ASSERT_TRUE(manager->AddRunningTransfer("acct", Win("A/2"), u"\\My Drive\\A\\2", second.transfer.get()));
  // The path lies in no pair of the account, so the transfer is refused and stays unregistered. It
  // is used again below for a path inside the pair.
  EXPECT_FALSE(manager->AddRunningTransfer("acct", Win("elsewhere/3"), u"\\x", third.transfer.get()));
  // The first transfer has ended before the abort begins and the second has not, so the abort
  // passes the first and stops at the second. The state goes from 0 to 1 for a transfer that was
  // aborted.
  first.Complete();
  std::thread aborter([&] { manager->AbortPairTransfers("acct", Win("A")); });
  // The first is let go once it has ended; the second is still waited for.
  ASSERT_TRUE(manager->WaitForTransferAborts(1, 20s));
  EXPECT_EQ(first.transfer->state, 1);
  manager->RemoveRunningTransfer(Win("A/1"), u"\\My Drive\\A\\1");
  // The abort holds no lock while it waits: a third transfer is registered.
  ASSERT_TRUE(manager->AddRunningTransfer("acct", Win("A/3"), u"\\My Drive\\A\\3", third.transfer.get()));
  second.Complete();
  // The paths differ in letter case from the registered ones and still have to find the entry.
  // Without a match the transfer would stay in the list.
  manager->RemoveRunningTransfer(Win("a/2"), u"\\my drive\\a\\2");  // returns once the abort let go of it
  aborter.join();
  EXPECT_EQ(second.transfer->state, 1);
  EXPECT_EQ(third.transfer->state, 0) << "registered after the abort took the list";
  // The event is set before the abort of the whole account, which runs on this thread and would
  // otherwise wait for a completion nobody could signal.
  third.Complete();
  manager->AbortRunningTransfers("acct");
  EXPECT_EQ(third.transfer->state, 1);
}

// Records what the engine asks of the main window.
class RecordingHost : public FolderSyncHost {
 public:
  std::int64_t GetServerTime() override { return 0; }
  void RefreshSync11Setting(const std::u16string&) override {}
  // Arrives on a thread of the shared pool and not in the call that raised the alert, which is why
  // the list has a lock and a condition variable.
  void StopFolderSync(const WinPath& local, const WinPath& server, const std::u16string& reason) override {
    std::lock_guard lock(mutex);
    stops.push_back(U8(local.native()) + " " + U8(server.native()) + " " + U8(reason));
    changed.notify_all();
  }
  HWND GetMainWindow() override { return nullptr; }
  bool WaitStops(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return stops.size() >= n; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> stops;
};

TEST_F(FolderSyncManagerTest, OnlyAFullStorageStopsThePair) {
  RecordingHost host;
  auto engine = std::make_unique<FolderSyncManager>(Win("capacity.db"), &host);
  struct Case {
    SyncFailType type;
    std::int64_t code;
    const char16_t* message;
  } ignored[] = {
      {SyncFailType::Server, 4005, u"Data capacity exceeds limit"},
      {SyncFailType::Server, 4004, u"Data capacity exceeds limit."},
      {SyncFailType::Network, 4005, u"Data capacity exceeds limit."},
  };
  for (const Case& c : ignored) {
    GetLastSyncError() = LastSyncError{c.type, c.code, c.message};
    engine->AlertIfDataCapacityExceeded(u"C:\\L", u"\\My Drive\\S");
  }
  GetLastSyncError() = LastSyncError{SyncFailType::Server, 4005, u"Data capacity exceeds limit."};
  engine->AlertIfDataCapacityExceeded(u"C:\\L", u"\\My Drive\\S");
  ASSERT_TRUE(host.WaitStops(1));
  // Lets the remaining pool tasks finish, so a stop wrongly caused by an ignored case would be in
  // the list too. After that the list can be read without its lock.
  GetSharedThreadPool().Drain();
  EXPECT_EQ(host.stops, (std::vector<std::string>{"C:\\L \\My Drive\\S alert_capacity_exceed"}));
  // The error is kept outside the engine, so it is reset to keep this one from reaching a later
  // test.
  GetLastSyncError() = LastSyncError{};
}

TEST_F(FolderSyncManagerTest, StoredStateReadsBackAsAttributes) {
  LogCapture log;
  manager->CreateSyncTables("acct-stored");
  MakeFolder("P");
  server->AddFolder(u"\\My Drive\\P");
  AddPair("acct-stored", "P", u"P");
  auto it = manager->Handlers().FindByLocalBase(Win("P"));
  ASSERT_NE(it, manager->Handlers().End());
  auto db = manager->Mediator().GetAccountConnections("acct-stored");
  const WinPath base = Win("P");
  // 101 is SQLite's SQLITE_DONE, the code of a statement that ran to its end. The file itself is
  // never created: the attributes checked below can only come from the row.
  ASSERT_EQ(InsertSyncTableRow(db->first, base, VirtualFolder::Nothing, u"", u"a.txt", false, 5,
                               OrbCommon::FileTimeFromTicks(100), OrbCommon::FileTimeFromTicks(200), {}),
            101);
  // The name looks like a file but the row says directory, so the listing has to take the kind
  // from the stored flag and not from the extension.
  ASSERT_EQ(InsertSyncTableRow(db->first, base, VirtualFolder::Nothing, u"docs", u"B.txt", true, 2, {}, {}, {}), 101);

  auto stored = manager->GetDatabaseFileAttribute(Win("P/a.txt"), *it->folder1, *it->folder2, *it->syncFolder);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->GetPath(), Win("P/a.txt"));
  EXPECT_EQ(stored->GetFileSize(), 5u);
  EXPECT_EQ(stored->GetCreationTime(), OrbCommon::FileTimeFromTicks(100));
  EXPECT_EQ(stored->GetLastWriteTime(), OrbCommon::FileTimeFromTicks(200));
  EXPECT_FALSE(manager->GetDatabaseFileAttribute(Win("P/none.txt"), *it->folder1, *it->folder2, *it->syncFolder))
      << "never synced";

  // An empty relative folder means the top of the pair. Only direct children are listed, so a.txt
  // appears and docs/B.txt does not.
  const FolderListing top =
      manager->ListAndMakeFileAttributesMapInSyncDB(VirtualFolder::Nothing, u"", *it->folder1, *it->folder2,
                                                    *it->syncFolder);
  ASSERT_EQ(top.names.size(), 1u);
  EXPECT_EQ(top.names.begin()->Name().native(), u"a.txt");
  const FolderListing docs =
      manager->ListAndMakeFileAttributesMapInSyncDB(VirtualFolder::Nothing, u"DOCS", *it->folder1, *it->folder2,
                                                    *it->syncFolder);
  ASSERT_EQ(docs.names.size(), 1u);
  ASSERT_EQ(docs.attributes.size(), 1u);
  const FileAttributeInterface& b = *docs.attributes.begin()->second;
  EXPECT_EQ(b.GetPath(), Win("P/docs/B.txt"));
  EXPECT_TRUE(b.IsDirectory());
  EXPECT_EQ(b.GetFileSize(), 2u);

  // The folder gets a row of its own, so the deletion below has to remove both this row and the
  // row of B.txt beneath it.
  ASSERT_EQ(InsertSyncTableRow(db->first, base, VirtualFolder::Nothing, u"", u"docs", true, 0, {}, {}, {}), 101);
  EXPECT_TRUE(manager->DeleteTuples("acct-stored", *it->folder1, Win("P/docs")));
  EXPECT_FALSE(manager->GetDatabaseFileAttribute(Win("P/docs"), *it->folder1, *it->folder2, *it->syncFolder));
  EXPECT_TRUE(manager->ListAndMakeFileAttributesMapInSyncDB(VirtualFolder::Nothing, u"docs", *it->folder1,
                                                            *it->folder2, *it->syncFolder)
                  .names.empty())
      << "rows below the folder go with it";
  EXPECT_TRUE(manager->GetDatabaseFileAttribute(Win("P/a.txt"), *it->folder1, *it->folder2, *it->syncFolder));
}

// A server whose next listing request waits at a gate.
class GatedServer : public FakeServerManager {
 public:
  int PROPFIND(CString path, CResourceObjectList& list, int depth, CPROPFINDParamater* parameter) override {
    // Taking the pointer with exchange holds one request only; a later one goes straight to the
    // fake server.
    if (Gate* gate = hold.exchange(nullptr)) gate->Pass();
    return FakeServerManager::PROPFIND(path, list, depth, parameter);
  }
  std::atomic<Gate*> hold{nullptr};
};

TEST_F(FolderSyncManagerTest, LookupsDoNotWaitForAnAddThatAsksTheServer) {
  AddPair("acct", "A", u"A");
  // A separate server is used for the new pair, so only the Add under test can be held and pair A
  // never meets the gate.
  auto gated = std::make_shared<GatedServer>();
  gated->AddFolder(u"\\My Drive");
  gated->AddFolder(u"\\My Drive\\B");
  MakeFolder("B");
  Gate reading;
  gated->hold = &reading;
  // Starts with a value other than Success, so the check at the end passes only if Add really
  // returned it. It is read after the join, which makes the other thread's write visible.
  SyncAdditionResult added = SyncAdditionResult::HandlerNotFound;
  std::thread adder([&] {
    added = manager->Add("acct", std::make_unique<LocalSyncFolderManager>(Win("B"), kEnglish),
                         std::make_unique<ServerSyncFolderManager>(u"\\My Drive", VirtualFolder::Nothing, u"B",
                                                                   kEnglish, gated),
                         std::make_unique<SyncFolderProcessorBetweenLocalAndServer>("acct", SyncType::Beta, gated,
                                                                                    manager.get()),
                         false);
  });
  ASSERT_TRUE(reading.WaitArrived(1));  // the Add waits for the server
  // The lookup has to return while the gate is closed; if Add kept the handlers locked during its
  // request, the test would hang here. B is not found yet, because it is registered only after the
  // server has answered.
  EXPECT_NE(manager->Handlers().FindContaining(Win("A/x")), manager->Handlers().End());
  EXPECT_EQ(manager->Handlers().FindContaining(Win("B/x")), manager->Handlers().End());
  reading.Open();
  adder.join();
  EXPECT_EQ(added, SyncAdditionResult::Success);
  EXPECT_NE(manager->Handlers().FindContaining(Win("B/x")), manager->Handlers().End());
}

}  // namespace

// How often a retry's done was called.
struct DoneCount {
  std::function<void()> Done() {
    // The callback keeps a plain pointer to this object, so the object must outlive the retry.
    // Notifying under the lock keeps a waiter from returning and destroying the object while the
    // callback still uses it.
    return [this] {
      std::lock_guard lock(mutex);
      ++count;
      changed.notify_all();
    };
  }
  // Returns the count rather than a flag, so a comparison with 1 fails on a timeout, which gives
  // 0, and on a double call that has already happened. A later second call shows only when the
  // count is read again.
  int WaitForFirst() {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 20s, [&] { return count > 0; });
    return count;
  }
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
};

TEST_F(FolderSyncManagerTest, ARetryBeforeTheEngineStartsOnlyLogsAndIsDone) {
  LogCapture log;
  DoneCount done;
  manager->RetrySyncFailItems("acct", done.Done());
  // Read without waiting: with no dispatcher there is no job, and done is called before
  // RetrySyncFailItems returns.
  EXPECT_EQ(done.count, 1);
  EXPECT_TRUE(log.Has(3, u"Sync", u"RetrySyncFailItems ignored: job_dispatcher is null (sync not initialized, id=Secret ID)")) << "no account id in the log";
  manager->RetrySyncFailItems("acct", nullptr);  // no target: nothing to call
}

TEST_F(FolderSyncManagerTest, ARetryRunsTheFailListSyncOfEachPairInTurnThenIsDoneOnce) {
  LogCapture log;
  manager->CreateSyncTables("acct");
  AddPair("acct", "A", u"A");
  AddPair("acct", "B", u"B");
  AddPair("other", "C", u"C");
  for (const char* run : {"advanced A", "advanced B", "advanced C"}) ASSERT_TRUE(journal.WaitFor(run));
  manager->Dispatcher()->WaitUntilIdle([](const JobKey&) { return true; });
  // Taken when the first runs of the three pairs are over, so everything from this index on comes
  // from the retry. Pair C belongs to another account and must add nothing.
  const std::size_t before = journal.Get().size();
  DoneCount done;
  manager->RetrySyncFailItems("acct", done.Done());
  EXPECT_EQ(done.WaitForFirst(), 1);
  manager->Dispatcher()->WaitUntilIdle([](const JobKey&) { return true; });
  const auto entries = journal.Get();
  EXPECT_EQ(std::vector<std::string>(entries.begin() + before, entries.end()),
            (std::vector<std::string>{"fail list A", "fail list B"}));
  // Checked again once the dispatcher is idle, since a second call could come after the wait for
  // the first had returned.
  EXPECT_EQ(done.count, 1);
  // The retry is one job for the whole account. Its key has the type Unknown and two empty bases,
  // which leaves only commas and spaces after the type.
  EXPECT_TRUE(log.Has(2, u"Sync", u"DoSyncFailList('Secret ID, Unknown, , ') Complete!"));
}

TEST_F(FolderSyncManagerTest, AFailedRetryIsLoggedOnlyWhileTheNetworkIsAvailable) {
  manager->CreateSyncTables("acct");
  AddPair("acct", "A", u"A");
  ASSERT_TRUE(journal.WaitFor("advanced A"));
  journal.failListFails = true;
  const std::u16string error = u"DoSyncFailList Error: Secret ID, Unknown, ,  (job_result: Failed)";
  for (const int available : {1, 0}) {
    SCOPED_TRACE(available);
    // Each pass has its own capture. With a shared one, the error logged in the first pass would
    // still be found in the second, where it must be absent.
    LogCapture log;
    NetworkLibrary::Details::SetNetworkAvailableOverride(available);
    DoneCount done;
    manager->RetrySyncFailItems("acct", done.Done());
    EXPECT_EQ(done.WaitForFirst(), 1);
    // Checked directly after done was called, so the engine has to log the error before it calls
    // done.
    EXPECT_EQ(log.Has(3, u"Sync", error), available == 1);
  }
  // The override applies to the whole process, so it is put back for the tests that follow.
  NetworkLibrary::Details::SetNetworkAvailableOverride(-1);
}

// A retry waits behind a held run; the removal of a pair of its account
// drops it, and done is still called once. At destruction the retry may
// still slip in before the dispatcher stops: done is called once either way.
TEST_F(FolderSyncManagerTest, ADroppedRetryIsDoneOnce) {
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destruction" : "removal");
    if (!manager) manager = std::make_unique<RecordingManager>(Win("folder_sync.db"), journal, FolderSyncManager::Options());
    Gate held;
    journal.holdAdvanced = &held;
    AddPair("a", "A", u"A");
    ASSERT_TRUE(held.WaitArrived(1));
    const std::size_t before = journal.Get().size();
    DoneCount done;
    manager->RetrySyncFailItems("a", done.Done());
    std::thread ender([&] {
      if (destroy)
        manager.reset();
      else
        manager->Remove("a", SyncType::Beta, Win("A"), u"\\My Drive\\A");
    });
    // In the destruction pass another thread is resetting the manager pointer, so it must not be
    // touched here. In the removal pass the wait makes sure the retry is dropped before the held
    // run can end and let it start.
    if (!destroy) {
      ASSERT_TRUE(manager->Dispatcher()->WaitForIdleWaiters(1, 20s));
    }
    held.Open();
    ender.join();
    // The other thread has been joined, so done must have been called before Remove or the
    // destructor returned; no further wait is allowed for it.
    EXPECT_EQ(done.count, 1);
    if (!destroy) {
      EXPECT_EQ(journal.Get().size(), before) << "the dropped retry ran nothing";
    }
  }
}

TEST_F(FolderSyncManagerTest, TheFailListSyncRunsEachEntryAndKeepsTheCountersEvenWhenStopped) {
  LogCapture log;
  AddPair("acct", "A", u"A");
  ASSERT_TRUE(journal.WaitFor("advanced A"));
  manager->Dispatcher()->WaitUntilIdle([](const JobKey&) { return true; });
  SyncFailRecord record;
  {
    // The base paths are copied from the registered folders under the lock, so the records carry
    // exactly the values the engine looks for and the iterator stays valid meanwhile.
    std::lock_guard lock(manager->Handlers().Mutex());
    auto it = manager->Handlers().FindByLocalBase(Win("A"));
    record.accountId = "acct";
    record.localBasePath = it->folder1->GetBasePath();
    record.serverBasePrefixPath = it->folder2->GetBasePath();
    record.serverVirtualFolder = it->folder2->GetVirtualFolder();
    record.serverBasePostfixPath = it->folder2->GetPostfixPath();
  }
  for (const char16_t* name : {u"1", u"2", u"3", u"4", u"5"}) {
    record.relativePath = name;
    record.failReason = SyncResult::UploadFail;
    manager->FailList().Set(record);
  }
  // Switched on only after the pair's own first runs have ended, so those used the preset result
  // and did not consume the five records.
  journal.realFailList = true;
  struct Case {
    int stopAfter;
    JobProgress result;
    // With no stop, all five items are synced. With a stop after two, the journal shows two syncs,
    // yet both counters must still rise by five, or the items that were skipped would stay counted
    // as outstanding.
    std::size_t synced;
  } cases[] = {{0, JobProgress::Completed, 5}, {2, JobProgress::Stopped, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stopAfter);
    journal.stopAfterSyncs = c.stopAfter;
    const std::size_t before = journal.Get().size();
    SyncJobCounters& counters = GetSyncJobCounters();
    // The counters are shared and may already hold values from earlier work, so the test compares
    // differences.
    const int queued = counters.queued, finished = counters.finished;
    EXPECT_EQ(manager->RunFailList(Win("A")), c.result);
    EXPECT_EQ(counters.queued - queued, 5);
    EXPECT_EQ(counters.finished - finished, 5);
    const auto entries = journal.Get();
    // The extra entry is "fail list A", written before the real sync starts: 1 + 5 = 6 entries in
    // the first case and 1 + 2 = 3 in the second. The item syncs therefore begin at before + 1.
    EXPECT_EQ(entries.size() - before, 1 + c.synced) << ::testing::PrintToString(entries);
    EXPECT_EQ(entries[before + 1], "sync 1 recursive");
  }
  EXPECT_EQ(manager->RunFailList(Win("nobody")), JobProgress::Failed);
  EXPECT_TRUE(log.Has(3, u"Sync", u"DoSyncFailList Error: No matching sync handler found for folder1_base_path '" +
                                      Win("nobody").native() + u"'"));
}

TEST_F(FolderSyncManagerTest, ARestartDropsOnlyThePairsOwnJobsAndRunsItsTwoRunsAgain) {
  Gate held;
  journal.holdAdvanced = &held;
  AddPair("a", "A", u"A");
  ASSERT_TRUE(held.WaitArrived(1));
  manager->AddLocalAction({FileAction::Added, {}, Win("A/mine.txt")});
  // The path lies below the pair's base, so Restart has to find the pair that contains it. It runs
  // on its own thread because it waits for the held run.
  std::thread restarter([&] { manager->Restart(Win("A/sub").native()); });
  ASSERT_TRUE(manager->Dispatcher()->WaitForIdleWaiters(1, 20s));
  held.Open();
  restarter.join();
  EXPECT_TRUE(journal.WaitFor("local mine.txt -> \\My Drive\\A\\mine.txt"))
      << "the account's real-time job runs after the restart";
  // The first run of each kind came from adding the pair, so a total of two proves that the
  // restart queued them again.
  EXPECT_TRUE(journal.WaitFor("fail list A", 2));
  EXPECT_TRUE(journal.WaitFor("advanced A", 2));
  // A restart must leave the stop flag down, or the runs it has just queued would be treated as
  // stopped.
  EXPECT_FALSE(manager->IsStopRequested(Key("a", "A", u"A")));
}
