/*
 * Exercises the commands a download is built from and the journal that repairs an interrupted one,
 * on real files with a fake server. Scripted commands pin down the order of Excute and Undo; the
 * fixture's tests run commands or whole downloads and check the file, its time, the last error and
 * the journal. For the kill test the program starts itself again as a helper that stops at a
 * chosen step and is killed, after which a new mediator registration has to put the folder right.
 * The last error outlives a test, so it is reset before it is judged.
 */
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "FakeServerManager.h"
#include "NuExplorer/Sync/FolderSyncDatabaseMediator.h"
#include "NuExplorer/Sync/LastSyncError.h"
#include "NuExplorer/Sync/LocalFileAttribute.h"
#include "NuExplorer/Sync/LocalSyncFolderManager.h"
#include "NuExplorer/Sync/SyncFolderProcessorBetweenLocalAndServer.h"
#include "NuExplorer/Sync/SyncTransaction.h"
#include "OrbDatabase/PreparedStatement.h"
#include "Platform/Win32/Error.h"
#include "RecordingOwner.h"
#include "SyncFsFixture.h"
#include "testsupport/Child.h"

using OrbFileSystem::WinPath;
using namespace SyncTransaction;

namespace {

// The two times differ, so a file's time tells the server's copy from the user's old one.
constexpr std::int64_t kServerSeconds = 1650000000;
constexpr std::int64_t kOldSeconds = 1500000000;
// The helper further down reads this while static variables are being initialized. That works
// because variables of one file are initialized in the order of their definitions, so this one
// must stay above it.
const std::string kNewContent(4096, 'N');

// A command with a scripted outcome that notes what the runner did.
class Scripted : public Command {
 public:
  // The log is shared by reference among a test's commands, so its order is the order of the
  // calls, and it must outlive them.
  Scripted(std::string name, bool excute, bool undo, std::vector<std::string>& log)
      : m_name(std::move(name)), m_excute(excute), m_undo(undo), m_log(log) {}
  bool Excute() override {
    m_log.push_back("excute " + m_name);
    return m_excute;
  }
  bool Undo() override {
    m_log.push_back("undo " + m_name);
    return m_undo;
  }
  void OnExcuteFailed() override { m_log.push_back("failed " + m_name); }

 private:
  std::string m_name;
  bool m_excute, m_undo;
  std::vector<std::string>& m_log;
};

// The parts of one download: a server with the new file, a local folder
// with the user's old one.
struct DownloadBench {
  DownloadBench() {
    server->AddFolder(u"\\My Drive");
    server->AddFile(u"\\My Drive\\a.txt", kNewContent, kServerSeconds);
  }
  // The processor is given the server and a pointer to the owner, so both are declared before it
  // and destroyed after it.
  std::shared_ptr<FakeServerManager> server = std::make_shared<FakeServerManager>();
  RecordingOwner owner;
  SyncFolderProcessorBetweenLocalAndServer processor{"acct", SyncType::Beta, server, &owner};
};

}  // namespace

// A command that fails gets OnExcuteFailed instead of an undo, and those after it don't run:
// {true, false, true} logs excute 0, excute 1, failed 1. A later Undo takes back only what had
// succeeded, last one first, here just 0. With nothing to take back it returns true.
TEST(MacroCommand, RunsInOrderAndStopsAtTheFirstFailureWithoutUndoing) {
  struct Case {
    std::vector<bool> outcomes;
    bool result;
    std::vector<std::string> excuteLog;
    std::vector<std::string> undoLog;
    bool undoResult;
  } cases[] = {
      {{true, true}, true, {"excute 0", "excute 1"}, {"undo 1", "undo 0"}, true},
      {{false, true}, false, {"excute 0", "failed 0"}, {}, true},
      {{true, false, true}, false, {"excute 0", "excute 1", "failed 1"}, {"undo 0"}, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> log;
    std::vector<std::unique_ptr<Command>> owned;
    // The macro is given bare pointers, so the owned list has to keep the commands alive while it
    // is in use.
    std::vector<Command*> commands;
    for (std::size_t i = 0; i < c.outcomes.size(); ++i) {
      owned.push_back(std::make_unique<Scripted>(std::to_string(i), c.outcomes[i], true, log));
      commands.push_back(owned.back().get());
    }
    MacroCommand macro(commands);
    EXPECT_EQ(macro.Excute(), c.result);
    EXPECT_EQ(log, c.excuteLog);
    log.clear();
    EXPECT_EQ(macro.Undo(), c.undoResult);
    EXPECT_EQ(log, c.undoLog);
  }
}

// Undo runs backwards: c is undone, b refuses, and a isn't tried, so its effect stays in place.
TEST(MacroCommand, UndoStopsAtTheFirstUndoThatFails) {
  std::vector<std::string> log;
  Scripted a("a", true, true, log), b("b", true, false, log), c("c", true, true, log);
  MacroCommand macro({&a, &b, &c});
  ASSERT_TRUE(macro.Excute());
  log.clear();
  EXPECT_FALSE(macro.Undo());
  EXPECT_EQ(log, (std::vector<std::string>{"undo c", "undo b"}));
  // After the broken-off undo the macro starts again from its first command, now without b.
  macro.Remove(&b);
  log.clear();
  ASSERT_TRUE(macro.Excute());
  EXPECT_EQ(log, (std::vector<std::string>{"excute a", "excute c"}));
}

class DownloadTest : public SyncFsTest {
 protected:
  // The acct folder is made first because the journal's database lies in it.
  void SetUp() override {
    SyncFsTest::SetUp();
    GetLastSyncError() = LastSyncError{};
    MakeFolder("acct");
    bench.owner.journal = std::make_shared<DownloadJournal>(Win("acct\\download_journal.db"));
  }
  void WriteOld(const std::string& name = "a.txt") {
    Write(name, "old");
    SetMtime(name, kOldSeconds);
  }
  bool Download(const std::string& local = "a.txt") {
    return bench.processor.Download(u"\\My Drive\\a.txt", Win(local), 0, std::nullopt);
  }
  // Looks only at the names without a number. A test in which the user already holds
  // a.txt.downloading has to make its own checks.
  void ExpectNoLeftovers(const std::string& name = "a.txt") {
    EXPECT_FALSE(Exists(name + ".downloading"));
    EXPECT_FALSE(Exists(name + ".tmp"));
    EXPECT_EQ(bench.owner.journal->Count(), 0u);
  }
  DownloadBench bench;
};

TEST_F(DownloadTest, NewFileLandsWithTheServerTime) {
  ASSERT_TRUE(Download("sub\\a.txt"));
  EXPECT_EQ(Read("sub/a.txt"), kNewContent);
  EXPECT_EQ(Mtime("sub/a.txt"), kServerSeconds);
  ExpectNoLeftovers("sub/a.txt");
  // The owner must hear of the transfer once at its start and once at its end; without the second
  // call it would stay listed as running.
  const auto calls = bench.owner.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_THAT(calls[0], ::testing::StartsWith("AddRunningTransfer"));
  EXPECT_THAT(calls[1], ::testing::StartsWith("RemoveRunningTransfer"));
}

// The user's own file occupies the first temporary name, so the download has to arrive under
// another one. Writing to the first would destroy that file.
TEST_F(DownloadTest, ExistingFileIsReplacedAndItsBackupRemoved) {
  WriteOld();
  Write("a.txt.downloading", "a user's file that holds the first name");
  ASSERT_TRUE(Download());
  EXPECT_EQ(Read("a.txt"), kNewContent);
  EXPECT_EQ(Read("a.txt.downloading"), "a user's file that holds the first name");
  EXPECT_FALSE(Exists("a.txt.downloading1"));
  EXPECT_FALSE(Exists("a.txt.tmp"));
  EXPECT_EQ(bench.owner.journal->Count(), 0u);
}

TEST_F(DownloadTest, JournalEntriesAreOnDiskForAnotherConnectionAsSoonAsWrittenAndCleared) {
  using CountRows = OrbDatabase::SQLite3::PreparedStatement<"SELECT COUNT(*) AS n/*:size_t*/ FROM download_journal;">;
  // A separate connection sees only committed rows, so the counts show that Begin and Clear have
  // committed by the time they return.
  OrbDatabase::SQLite3Manager reader(Win("acct\\download_journal.db"));
  auto rowsOnDisk = [&]() -> std::size_t {
    const auto row = CountRows(reader).QueryOne();
    // 99 marks a query without a row and equals none of the expected counts.
    return row ? row->Get<"n">() : 99;
  };
  // Twice over, as each download reuses the same statements.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Two entries are open together, so clearing one must leave the other: the count goes 2, 1, 0.
    const auto first = bench.owner.journal->Begin(Win("a.txt"), Win("a.txt.downloading"), Win("a.txt.tmp"));
    const auto second = bench.owner.journal->Begin(Win("b.txt"), Win("b.txt.downloading"), Win("b.txt.tmp"));
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(rowsOnDisk(), 2u);
    bench.owner.journal->Clear(*first);
    EXPECT_EQ(rowsOnDisk(), 1u);
    bench.owner.journal->Clear(*second);
    EXPECT_EQ(rowsOnDisk(), 0u);
  }
}

// The target lies in a folder that doesn't exist yet, so a folder made for the download has to be
// gone again after the failure.
TEST_F(DownloadTest, FailedTransferLeavesNoTemporaryFileAndNoNewFolder) {
  struct Case {
    const char* what;
    std::function<void(FakeServerManager&)> arrange;
    SyncFailType type;
    std::int64_t code;
  } cases[] = {
      {"no transfer", [](FakeServerManager& s) { s.failures["AsyncGET"] = 4023; }, SyncFailType::Network, 4023},
      {"error status", [](FakeServerManager& s) { s.downloadStatus = 404; }, SyncFailType::Unknown, 404},
  };
  for (const Case& c : cases) {
    // A bench of its own keeps one case's scripted failure out of the next. It shares the
    // fixture's journal, so the count below covers its entries.
    DownloadBench local;
    local.owner.journal = bench.owner.journal;
    c.arrange(*local.server);
    GetLastSyncError() = LastSyncError{};
    EXPECT_FALSE(local.processor.Download(u"\\My Drive\\a.txt", Win("made\\a.txt"), 0, std::nullopt)) << c.what;
    EXPECT_EQ(GetLastSyncError().type, c.type) << c.what;
    EXPECT_EQ(GetLastSyncError().code, c.code) << c.what;
    EXPECT_FALSE(Exists("made")) << c.what;
    EXPECT_EQ(bench.owner.journal->Count(), 0u) << c.what;
  }
}

// Three ways to read an unfinished transfer: a stop by the user gives Cancel with code 0, a system
// error gives its own number, here 28, and a network failure gives the flags themselves, 0x80000.
TEST_F(DownloadTest, TransferThatEndsUncompletedIsCancelOrItsError) {
  struct Case {
    const char* what;
    std::int32_t state;
    DWORD flags;
    DWORD systemError;
    SyncFailType type;
    std::int64_t code;
  } cases[] = {
      {"stopped by the user", 1, 0x4, 0, SyncFailType::Cancel, 0},
      {"system error", 0, 0x200, 28, SyncFailType::System, 28},
      {"network", 0, 0x80000, 0, SyncFailType::Network, 0x80000},
  };
  for (const Case& c : cases) {
    WriteOld();
    bench.server->leaveDownloadOpen = true;
    // The running-transfer list ends the transfer as a stop or a failure
    // of the HTTP engine would.
    bench.owner.onAddRunningTransfer = [&](SAsyncTransfer* transfer) {
      transfer->state = c.state;
      transfer->result.m_dwFlags = c.flags;
      transfer->result.m_dwLastError = c.systemError;
      // The event is set last, since a waiting thread may read the state and result as soon as it
      // wakes.
      transfer->result.SetCompletionEvent();
    };
    GetLastSyncError() = LastSyncError{};
    EXPECT_FALSE(Download()) << c.what;
    EXPECT_EQ(GetLastSyncError().type, c.type) << c.what;
    EXPECT_EQ(GetLastSyncError().code, c.code) << c.what;
    EXPECT_EQ(Read("a.txt"), "old") << c.what;
    ExpectNoLeftovers();
  }
}

TEST_F(DownloadTest, FailedFinalRenamePutsTheOldFileBack) {
  WriteOld();
  // Static, so the observer can reach it without a capture.
  static std::string temporary;
  temporary = Native("a.txt.downloading");
  // After the backup step the downloaded file vanishes: the rename fails.
  SyncFolderProcessorBetweenLocalAndServer::SetDownloadStepObserver([](int step) {
    if (step == 4) ::unlink(temporary.c_str());
  });
  const bool ok = Download();
  // The observer belongs to the class, not to one processor, so it would also run in later
  // downloads if it stayed set.
  SyncFolderProcessorBetweenLocalAndServer::SetDownloadStepObserver(nullptr);
  EXPECT_FALSE(ok);
  // The undo runs after the failed rename and must not overwrite its error. Old content and old
  // time together show that the backup itself came back.
  EXPECT_EQ(GetLastSyncError().type, SyncFailType::System);
  EXPECT_EQ(GetLastSyncError().code, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Read("a.txt"), "old");
  EXPECT_EQ(Mtime("a.txt"), kOldSeconds);
  ExpectNoLeftovers();
}

// A folder holds the target's name. Treating it as the old file would move the user's data to the
// backup name.
TEST_F(DownloadTest, DownloadOntoAFolderFailsAndMovesNothing) {
  MakeFolder("a.txt");
  Write("a.txt/inside", "user data");
  EXPECT_FALSE(Download());
  EXPECT_EQ(Read("a.txt/inside"), "user data");
  ExpectNoLeftovers();
}

TEST_F(DownloadTest, CreatedParentStaysWhenSomethingLandedInIt) {
  CreateDirectoriesForFolder1Command make(&bench.processor, Win("fresh"));
  ASSERT_TRUE(make.Excute());
  Write("fresh/user.txt", "x");
  // Leaving a filled folder in place still counts as a successful undo; a false here would stop a
  // macro's Undo before the earlier commands.
  EXPECT_TRUE(make.Undo());
  EXPECT_EQ(Read("fresh/user.txt"), "x");
  // This command finds the folder already there, so it has made nothing that its undo could
  // remove.
  CreateDirectoriesForFolder1Command existing(&bench.processor, Win("fresh"));
  ASSERT_TRUE(existing.Excute());
  EXPECT_TRUE(existing.Undo());
  EXPECT_TRUE(Exists("fresh"));
}

TEST_F(DownloadTest, ServerTimeStepWithoutAGivenTime) {
  Write("t", "x");
  SetMtime("t", kOldSeconds);
  // Deleted on the server meanwhile: fails, nothing recorded.
  LastWriteTimeForFolder1Command gone(&bench.processor, Win("t"), u"\\My Drive\\gone", bench.server, std::nullopt);
  EXPECT_FALSE(gone.Excute());
  EXPECT_EQ(GetLastSyncError().type, SyncFailType::Unknown);
  EXPECT_EQ(GetLastSyncError().code, 0);
  // A server time of 0: the local time goes to the server instead.
  bench.server->AddFile(u"\\My Drive\\zero", "x", -11644473600);
  LastWriteTimeForFolder1Command zero(&bench.processor, Win("t"), u"\\My Drive\\zero", bench.server, std::nullopt);
  EXPECT_TRUE(zero.Excute());
  // The local time in 100 ns ticks since 1601: 1500000000 * 10000000 + 116444736000000000 =
  // 131444736000000000.
  EXPECT_EQ(bench.server->Count("SetModifyTime \\My Drive\\zero " +
                                std::to_string(kOldSeconds * 10000000 + 116444736000000000)),
            1);
  // The same command runs again while the server refuses the time. The error is then Logic,
  // although the same number from AsyncGET is reported as Network.
  bench.server->failures["SetModifyTime"] = 4023;
  EXPECT_FALSE(zero.Excute());
  EXPECT_EQ(GetLastSyncError().type, SyncFailType::Logic);
  ForceDeleteForFolder1Command missing(&bench.processor, Win("nothing"), &bench.owner);
  EXPECT_TRUE(missing.Excute());
}

TEST_F(DownloadTest, DatabaseAndAttributeCommands) {
  std::unique_ptr<FileAttributeInterface> holder = std::make_unique<LocalFileAttribute>(Win("none"));
  FileAttributeCommand attribute(holder);
  EXPECT_FALSE(attribute.Excute());
  Write("f", "1");
  // The command refers to the holder rather than the object in it, so it works on the new
  // attribute without being rebuilt.
  holder = std::make_unique<LocalFileAttribute>(Win("f"));
  EXPECT_TRUE(attribute.Excute());
  LocalSyncFolderManager folder1(Win(), ExplorerLanguage::Language::English);
  UpdateCommandForSyncFolderDatabase update(&bench.owner, folder1, folder1, bench.processor, Win("f"), "acct");
  EXPECT_TRUE(update.Excute());
  EXPECT_TRUE(update.Undo());
  // The undo of the database step deletes the entry for the very path that Excute had updated.
  EXPECT_EQ(bench.owner.Calls(),
            (std::vector<std::string>{"UpdateDatabasePath " + Platform::Utf16ToUtf8(Win("f").native()),
                                      "DeleteTuples " + Platform::Utf16ToUtf8(Win("f").native())}));
}

// The kill test's helper: one download with the journal beside the
// account's database, stopped at a step (or inside the body) until killed.
namespace {

// Runs during static initialization, so a process started with both variables set does its
// download and leaves through _Exit without reaching the tests. In a normal run it returns 0 at
// once.
[[maybe_unused]] const int g_downloadHelper = [] {
  const char* at = std::getenv("KD_DOWNLOAD_STOP_AT");
  const char* dir = std::getenv("KD_DOWNLOAD_DIR");
  if (!at || !dir) return 0;
  static const std::string stopAt = at;
  // The line is flushed, as a buffered one wouldn't reach the waiting test. The read then blocks
  // until the kill; if stdin ends instead, no byte arrives and the process exits with 3 rather
  // than going on.
  auto hold = [](const std::string& point) {
    std::printf("at %s\n", point.c_str());
    std::fflush(stdout);
    char c;
    if (::read(0, &c, 1) != 1) std::_Exit(3);
  };
  const std::u16string folder = Platform::FromNativePath(dir);
  auto server = std::make_shared<FakeServerManager>();
  server->AddFolder(u"\\My Drive");
  server->AddFile(u"\\My Drive\\a.txt", kNewContent, kServerSeconds);
  // Cuts the arriving file to 2048 of its 4096 bytes before stopping, so the kill leaves a partial
  // file behind.
  if (stopAt == "body")
    server->onDownloadBody = [&](const std::u16string& local) {
      std::string native;
      Platform::ToNativePath(local, native);
      ::truncate(native.c_str(), static_cast<off_t>(kNewContent.size() / 2));
      hold("body");
    };
  RecordingOwner owner;
  owner.journal = std::make_shared<DownloadJournal>(WinPath(folder + u"\\acct\\download_journal.db"));
  SyncFolderProcessorBetweenLocalAndServer::SetDownloadStepObserver([](int step) {
    // The same wait as in hold, written out because the observer captures nothing and hold is a
    // local variable.
    if (stopAt == std::to_string(step)) {
      std::printf("at %d\n", step);
      std::fflush(stdout);
      char c;
      if (::read(0, &c, 1) != 1) std::_Exit(3);
    }
  });
  SyncFolderProcessorBetweenLocalAndServer processor("acct", SyncType::Beta, server, &owner);
  const bool ok = processor.Download(u"\\My Drive\\a.txt", WinPath(folder + u"\\a.txt"), 0, std::nullopt);
  std::_Exit(ok ? 0 : 1);
}();

}  // namespace

// Registering an account replays its journal, which deletes the temporary files listed there.
// While another mediator still has the journal in use, that would destroy a running download, so
// the second registration must leave entry and file alone.
TEST_F(DownloadTest, AJournalInUseIsNotReplayedBySecondRegistration) {
  MakeFolder("db");
  const WinPath account = Win("db\\sync_info.db");
  FolderSyncDatabaseMediator engine(Win("folder_sync.db"));
  engine.CreateSyncTables("acct", account);
  auto journal = engine.GetDownloadJournal("acct");
  ASSERT_TRUE(journal);
  ASSERT_TRUE(journal->Begin(Win("a.txt"), Win("a.txt.downloading"), Win("a.txt.tmp")));
  Write("a.txt.downloading", "arriving");
  {
    // Another user of the databases (the migration) while downloads run.
    FolderSyncDatabaseMediator other(Win("folder_sync.db"));
    other.CreateSyncTables("acct", account);
  }
  EXPECT_EQ(Read("a.txt.downloading"), "arriving");
  EXPECT_EQ(journal->Count(), 1u);
  // The test's pointer and the engine's account are both let go, so the journal is free and the
  // next registration treats the open entry as an interrupted download.
  journal.reset();
  engine.ReleaseAccount("acct");
  FolderSyncDatabaseMediator next(Win("folder_sync.db"));
  next.CreateSyncTables("acct", account);
  EXPECT_FALSE(Exists("a.txt.downloading"));
  EXPECT_EQ(next.GetDownloadJournal("acct")->Count(), 0u);
}

// Up to step 4 the new file hasn't taken its final name, so the repair goes back to the old one,
// even when that was already moved to the backup. From step 5 on the new file stays, with the
// server's time, and just the leftovers go.
TEST_F(DownloadTest, KilledDownloadIsRepairedByTheNextRegistration) {
  struct Case {
    const char* stopAt;
    bool expectNew;
  } cases[] = {{"body", false}, {"1", false}, {"2", false}, {"3", false},
               {"4", false},    {"5", true},  {"6", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stopAt);
    // The fixture's journal must be closed first; held open, it would count as in use and not be
    // replayed.
    bench.owner.journal.reset();
    for (const char* name : {"a.txt", "a.txt.downloading", "a.txt.tmp", "acct/download_journal.db",
                             "acct/download_journal.db-wal", "acct/download_journal.db-shm", "acct/sync_info.db",
                             "folder_sync.db"})
      ::unlink(Native(name).c_str());
    WriteOld();
    // These names merely begin like the temporary ones. They must survive, so the repair can't go
    // by a name pattern.
    Write("a.txt.downloading-notes", "user 1");
    Write("a.txt.tmp7", "user 2");

    testsupport::Child helper;
    ASSERT_TRUE(helper.Start({.argv = {testsupport::SelfExe()},
                              .env = {"KD_DOWNLOAD_STOP_AT=" + std::string(c.stopAt), "KD_DOWNLOAD_DIR=" + Native()},
                              .readyText = "at " + std::string(c.stopAt) + "\n"}))
        << helper.Describe();
    // SIGKILL can't be caught, so no undo or destructor runs in the helper, and files and journal
    // stay as they were at the stop.
    helper.Signal(SIGKILL);
    ASSERT_EQ(helper.Wait(), testsupport::KilledBy(SIGKILL)) << helper.Describe();

    {
      FolderSyncDatabaseMediator mediator(Win("folder_sync.db"));
      mediator.CreateSyncTables("acct", Win("acct\\sync_info.db"));
      ASSERT_TRUE(mediator.GetDownloadJournal("acct"));
      EXPECT_EQ(mediator.GetDownloadJournal("acct")->Count(), 0u);
    }
    if (c.expectNew) {
      EXPECT_EQ(Read("a.txt"), kNewContent);
      EXPECT_EQ(Mtime("a.txt"), kServerSeconds);
    } else {
      EXPECT_EQ(Read("a.txt"), "old");
      EXPECT_EQ(Mtime("a.txt"), kOldSeconds);
    }
    EXPECT_FALSE(Exists("a.txt.downloading"));
    EXPECT_FALSE(Exists("a.txt.tmp"));
    EXPECT_EQ(Read("a.txt.downloading-notes"), "user 1");
    EXPECT_EQ(Read("a.txt.tmp7"), "user 2");
  }
}
