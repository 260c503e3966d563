// The sync runs of a registered pair against the test server: the first
// full run, and the incremental runs that ask for the changed folders since
// the last sync time.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "NuExplorer/DriveService/tests/OpsFixture.h"
#include "NuExplorer/Sync/FolderSyncHost.h"
#include "NuExplorer/Sync/FolderSyncManager.h"
#include "NuExplorer/Sync/LocalSyncFolderManager.h"
#include "NuExplorer/Sync/ServerSyncFolderManager.h"
#include "NuExplorer/Sync/SyncFolderProcessorBetweenLocalAndServer.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/TempDir.h"

namespace {

using OrbFileSystem::WinPath;
using tstest::json;

constexpr long long kServerMillis = 1700000000000;

// The runs Add queues do nothing: the test runs them on its own thread.
class RunsOverDrive : public FolderSyncManager {
 public:
  using FolderSyncManager::FolderSyncManager;
  ~RunsOverDrive() override { StopEngine(); }
  JobProgress Advanced(const WinPath& base) {
    return FolderSyncManager::DoAdvancedSync(base, VirtualFolder::Nothing, WinPath());
  }

 protected:
  JobProgress DoAdvancedSync(WinPath, VirtualFolder, WinPath) override { return JobProgress::Completed; }
  JobProgress DoSyncFailList(WinPath, VirtualFolder, WinPath) override { return JobProgress::Completed; }
};

// The server's clock as the test sets it.
class ClockHost : public FolderSyncHost {
 public:
  std::int64_t GetServerTime() override { return seconds.load(); }
  void RefreshSync11Setting(const std::u16string&) override {}
  void StopFolderSync(const WinPath&, const WinPath&, const std::u16string&) override {}
  HWND GetMainWindow() override { return nullptr; }
  std::atomic<std::int64_t> seconds{0};
};

class SyncRunOverDrive : public DriveOps {
 protected:
  void SetUp() override {
    auto file = [](const char* name, const char* content) {
      return json{{"name", name}, {"content", content}, {"modifiedTimeInMillis", kServerMillis}};
    };
    Start(json{{"myDrive",
                {{{"name", "Sync"},
                  {"children", {file("a.txt", "server a"), {{"name", "F"}, {"children", {file("f.txt", "ff")}}}}}}}}});
    m_server = std::shared_ptr<CServerManager>(std::shared_ptr<void>(), m_manager);
    ASSERT_EQ(::mkdir(m_dir.File("local").c_str(), 0700), 0);
    m_sync = std::make_unique<RunsOverDrive>(Win("folder_sync.db"), &m_host);
    m_sync->CreateSyncTables("acct");
    ASSERT_EQ(m_sync->Add("acct", std::make_unique<LocalSyncFolderManager>(Win("local"), ExplorerLanguage::English),
                          std::make_unique<ServerSyncFolderManager>(u"\\My Drive", VirtualFolder::Nothing, u"Sync",
                                                                    ExplorerLanguage::English, m_server),
                          std::make_unique<SyncFolderProcessorBetweenLocalAndServer>("acct", SyncType::Beta, m_server,
                                                                                     m_sync.get()),
                          false),
              SyncAdditionResult::Success);
  }
  void TearDown() override {
    m_sync.reset();
    DriveOps::TearDown();
  }
  WinPath Win(const std::string& relative) const { return WinPath(Platform::FromNativePath(m_dir.File(relative))); }
  std::string Local(const std::string& relative) const {
    return ::access(m_dir.File("local/" + relative).c_str(), F_OK) == 0
               ? testsupport::ReadFile(m_dir.File("local/" + relative))
               : "<none>";
  }
  static std::string Content(const std::string& controlPath) {
    const auto reply = s_server->ControlRaw("GET", "/control/file?path=" + controlPath, "");
    return reply.status == 200 ? reply.body : "<none>";
  }
  // The clock of the server and of the host, in seconds.
  void SetClock(long long seconds) {
    s_server->Control("POST", "/control/clock", json{{"nowMillis", seconds * 1000}});
    m_host.seconds = seconds;
  }

  testsupport::TempDir m_dir{"kd-sync-runs"};
  ClockHost m_host;
  std::shared_ptr<CServerManager> m_server;
  std::unique_ptr<RunsOverDrive> m_sync;
};

TEST_F(SyncRunOverDrive, AListedFileComesDownWithItsDownloadAloneAndAFileGoneSinceItsListingFails) {
  s_server->Control("POST", "/control/change", json{{"op", "write"}, {"path", "/my/Sync/b.txt"}, {"content", "bb"}});
  // The run is held at its first download (a.txt), after it listed the
  // root; b.txt goes meanwhile.
  s_server->Control("PUT", "/control/faults",
                    json{{"rules",
                          {{{"path", "/download"}, {"match", "prefix"}, {"method", "GET"}, {"kind", "hold"}, {"times", 1}}}}});
  s_server->Control("DELETE", "/control/requests");
  JobProgress first = JobProgress::Failed;
  std::thread run([&] { first = m_sync->Advanced(Win("local")); });
  const json held = s_server->Control("GET", "/control/held?atLeast=1");
  ASSERT_EQ(held.size(), 1u) << held.dump();
  s_server->Control("POST", "/control/change", json{{"op", "delete"}, {"path", "/my/Sync/b.txt"}});
  s_server->Control("POST", "/control/release", json::object());
  run.join();
  EXPECT_EQ(first, JobProgress::Completed);
  EXPECT_EQ(Local("a.txt"), "server a");
  EXPECT_EQ(Local("F/f.txt"), "ff");
  EXPECT_EQ(Local("b.txt"), "<none>");
  EXPECT_EQ(m_sync->GetFailAndConflictCount("acct"), 1);
  int downloads = 0, lookups = 0;
  for (const json& entry : Requests()) {
    const std::string path = entry["path"], query = entry["query"];
    downloads += path.rfind("/download", 0) == 0;
    // Neither a path lookup nor an item lookup of a listed file.
    lookups += query.find(".txt") != std::string::npos || path.find(Id("/my/Sync/a.txt")) != std::string::npos ||
               path.find(Id("/my/Sync/F/f.txt")) != std::string::npos;
  }
  EXPECT_EQ(downloads, 3) << Requests().dump();
  EXPECT_EQ(lookups, 0) << Requests().dump();
}

TEST_F(SyncRunOverDrive, AChangeMadeWhileTheFirstRunIsHeldComesWithTheNextAdvancedRun) {
  const long long t1 = kServerMillis / 1000 + 1000;
  SetClock(t1);
  ASSERT_TRUE(testsupport::WriteFile(m_dir.File("local/mine.txt"), "mine"));
  // The first run is held at a download, after it listed the pair's root.
  s_server->Control("PUT", "/control/faults",
                    json{{"rules",
                          {{{"path", "/download"}, {"match", "prefix"}, {"method", "GET"}, {"kind", "hold"}, {"times", 1}}}}});
  JobProgress first = JobProgress::Failed;
  std::thread run([&] { first = m_sync->Advanced(Win("local")); });
  const json held = s_server->Control("GET", "/control/held?atLeast=1");
  ASSERT_EQ(held.size(), 1u) << held.dump();
  // Another client adds a file to the root, which the run listed already.
  SetClock(t1 + 60);
  s_server->Control("POST", "/control/change", json{{"op", "write"}, {"path", "/my/Sync/late.txt"}, {"content", "late"}});
  s_server->Control("POST", "/control/release", json::object());
  run.join();
  EXPECT_EQ(first, JobProgress::Completed);
  EXPECT_EQ(Local("a.txt"), "server a");
  EXPECT_EQ(Local("F/f.txt"), "ff");
  EXPECT_EQ(Content("/my/Sync/mine.txt"), "mine");
  EXPECT_EQ(Local("late.txt"), "<none>") << "listed before the change";

  // The next run asks for what changed since the time from before the
  // first run's listing, and brings the file down.
  SetClock(t1 + 120);
  s_server->Control("DELETE", "/control/requests");
  EXPECT_EQ(m_sync->Advanced(Win("local")), JobProgress::Completed);
  EXPECT_EQ(Local("late.txt"), "late");
  int asked = 0;
  for (const json& entry : Requests()) {
    const std::string path = entry["path"], query = entry["query"];
    if (path.find("modifiedFolders") == std::string::npos) continue;
    ++asked;
    EXPECT_NE(query.find("baseTime=" + std::to_string(t1 * 1000)), std::string::npos) << query;
  }
  EXPECT_EQ(asked, 1);

  // Nothing changed: the next run asks once and sends nothing.
  s_server->Control("DELETE", "/control/requests");
  EXPECT_EQ(m_sync->Advanced(Win("local")), JobProgress::Completed);
  int writes = 0, perFile = 0, modified = 0;
  for (const json& entry : Requests()) {
    const std::string path = entry["path"], query = entry["query"];
    writes += entry["method"] != "GET";
    modified += path.find("modifiedFolders") != std::string::npos;
    // No request for an unchanged file: neither its listing nor its bytes.
    perFile += path.rfind("/download", 0) == 0 || query.find(".txt") != std::string::npos ||
               query.find("%2FF%2F") != std::string::npos;
  }
  EXPECT_EQ(writes, 0) << Requests().dump();
  EXPECT_EQ(modified, 1);
  EXPECT_EQ(perFile, 0) << Requests().dump();
}

}  // namespace
