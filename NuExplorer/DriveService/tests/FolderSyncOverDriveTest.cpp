// The sync engine's registration and transfer abort through the
// company-drive manager against the test server.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "NuExplorer/DriveService/tests/OpsFixture.h"
#include "NuExplorer/Sync/FolderSyncManager.h"
#include "NuExplorer/Sync/LastSyncError.h"
#include "NuExplorer/Sync/LocalFileAttribute.h"
#include "NuExplorer/Sync/LocalSyncFolderManager.h"
#include "NuExplorer/Sync/ServerSyncFolderManager.h"
#include "NuExplorer/Sync/SyncFolderProcessorBetweenLocalAndServer.h"
#include "NuExplorer/Sync/tests/SyncTestSupport.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/TempDir.h"

namespace {

using OrbFileSystem::WinPath;
using tstest::json;

// Tells the test when a transfer has been registered.
class WatchedManager : public FolderSyncManager {
 public:
  using FolderSyncManager::FolderSyncManager;
  // The base registers the transfer before the count rises, so a test woken by the count can abort
  // it at once. Each call is counted, even when the base returns false.
  bool AddRunningTransfer(const std::string& accountId, const WinPath& localPath, const WinPath& serverPath,
                          SAsyncTransfer* transfer) override {
    const bool added = FolderSyncManager::AddRunningTransfer(accountId, localPath, serverPath, transfer);
    std::lock_guard lock(m_mutex);
    ++m_registered;
    m_changed.notify_all();
    return added;
  }
  // Counts from the object's creation, so registrations made before the wait are included and none
  // is missed. Returns false after 20 seconds instead of hanging the test.
  bool WaitRegistered(int n) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_registered >= n; });
  }

 private:
  // Guards m_registered, which transfer threads raise while the test's thread reads it.
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_registered = 0;
};

class FolderSyncOverDrive : public DriveOps {
 protected:
  void SetUp() override {
    Start(json::parse(R"({"myDrive":[{"name":"Sync","children":[{"name":"a.txt","content":"server a"}]}]})"));
    // Built from an empty owner, this pointer refers to the fixture's manager without owning it.
    // Dropping the last copy deletes nothing, and no copy keeps the manager alive.
    m_server = std::shared_ptr<CServerManager>(std::shared_ptr<void>(), m_manager);
    ASSERT_EQ(::mkdir(m_dir.File("local").c_str(), 0700), 0);
    // The database lies in the test's own temporary folder, so no pair or row from another test is
    // in it.
    m_sync = std::make_unique<WatchedManager>(Win("folder_sync.db"), nullptr);
  }
  void TearDown() override {
    // Goes first because its pairs hold m_server, which does not keep the manager alive; the
    // base's TearDown must not run while the engine still exists.
    m_sync.reset();
    DriveOps::TearDown();
  }

  WinPath Win(const std::string& relative) const { return WinPath(Platform::FromNativePath(m_dir.File(relative))); }
  // Joins the local folder "local" with serverName below \My Drive. The processor gets m_sync as a
  // plain pointer, so it may not be used after the engine is gone.
  SyncAdditionResult AddPair(const char16_t* serverName, bool createMissing) {
    return m_sync->Add("acct", std::make_unique<LocalSyncFolderManager>(Win("local"), ExplorerLanguage::English),
                       std::make_unique<ServerSyncFolderManager>(u"\\My Drive", VirtualFolder::Nothing, serverName,
                                                                 ExplorerLanguage::English, m_server),
                       std::make_unique<SyncFolderProcessorBetweenLocalAndServer>("acct", SyncType::Beta, m_server,
                                                                                  m_sync.get()),
                       createMissing);
  }
  static int CountRequests(const std::string& method) {
    int n = 0;
    for (const json& entry : Requests()) n += entry["method"] == method;
    return n;
  }

  testsupport::TempDir m_dir{"kd-sync-engine"};
  std::shared_ptr<CServerManager> m_server;
  std::unique_ptr<WatchedManager> m_sync;
};

TEST_F(FolderSyncOverDrive, AMissingServerBaseIsMadeOnlyWhenAskedFor) {
  LogCapture log;
  // The same pair is added twice, first without and then with leave to create the folder, so the
  // refused attempt must leave nothing behind that blocks the second.
  EXPECT_EQ(AddPair(u"New", false), SyncAdditionResult::ServerBaseFolderNotFound);
  EXPECT_TRUE(log.Has(3, u"Sync", u"The path '\\My Drive\\New' does not exist in the Tavvo Kelmo Drive."));
  EXPECT_EQ(CountRequests("POST"), 0);
  EXPECT_FALSE(m_sync->IsStarted());

  EXPECT_EQ(AddPair(u"New", true), SyncAdditionResult::Success);
  EXPECT_TRUE(log.Has(2, u"Sync", u"The path '\\My Drive\\New' did not exist in the Tavvo Kelmo Drive, so it was created."));
  CString id;
  // PathToID is called through the drive's operations interface, so the plain server manager
  // pointer has to be cast first.
  auto* drive = dynamic_cast<KelmoDriveServerOperations*>(m_server.get());
  ASSERT_NE(drive, nullptr);
  EXPECT_EQ(drive->PathToID(id, u"\\My Drive\\New"), 1) << "the folder exists on the server";
  EXPECT_TRUE(m_sync->IsStarted());
}

TEST_F(FolderSyncOverDrive, AServerBaseThatCannotBeReadThreeTimesIsUnavailable) {
  LogCapture log;
  // The prefix "/" matches every path and the rule has no times limit, so each read in this test
  // fails, retries included.
  s_server->Control("PUT", "/control/faults",
                    json{{"rules",
                          {{{"path", "/"}, {"match", "prefix"}, {"kind", "error"}, {"status", 500},
                            {"code", "INTERNAL_SERVER_ERROR"}, {"description", "x"}}}}});
  // Creation is allowed here, yet a folder that cannot be read is not taken for a missing one, so
  // none is made.
  EXPECT_EQ(AddPair(u"Sync", true), SyncAdditionResult::ServerBaseFolderUnavailable);
  EXPECT_TRUE(log.Has(3, u"Sync",
                      u"Failed to add sync settings: Failed to get path property '\\My Drive\\Sync' to Tavvo Kelmo "
                      u"Drive."));
  // A lower bound, since one read may need more than one request.
  EXPECT_GE(static_cast<int>(Requests().size()), 3) << "three reads";
  EXPECT_EQ(CountRequests("POST"), 0) << "nothing is created";
  EXPECT_EQ(m_sync->Handlers().Size(), 0u);
  EXPECT_TRUE(m_sync->GetSyncInformation("acct").empty());
}

TEST_F(FolderSyncOverDrive, AbortingThePairsTransfersEndsAHeldDownload) {
  ASSERT_EQ(AddPair(u"Sync", false), SyncAdditionResult::Success);
  // An earlier version of the file, which an aborted download must leave as it is.
  ASSERT_TRUE(testsupport::WriteFile(m_dir.File("local/a.txt"), "old"));
  s_server->Control("PUT", "/control/faults",
                    json{{"rules",
                          {{{"path", "/download/"}, {"match", "prefix"}, {"kind", "latency"}, {"latencyMs", 60000},
                            {"times", 1}}}}});
  SyncFolderProcessorBetweenLocalAndServer processor("acct", SyncType::Beta, m_server, m_sync.get());
  // Starts as true, so the false expected below can only come from Download itself.
  bool downloaded = true;
  LastSyncError error;
  std::thread download([&] {
    downloaded = processor.Download(u"\\My Drive\\Sync\\a.txt", Win("local/a.txt"), 0, std::nullopt);
    // Read on the thread that ran the download, directly after it, before another operation can
    // replace the error.
    error = GetLastSyncError();
  });
  // Before the transfer is registered there is nothing to abort, and an abort sent too early would
  // leave the download waiting out the 60 second delay.
  ASSERT_TRUE(m_sync->WaitRegistered(1));
  // Names the pair's local folder and not the file, so the abort has to find transfers below that
  // folder.
  m_sync->AbortPairTransfers("acct", Win("local"));
  download.join();
  EXPECT_FALSE(downloaded);
  EXPECT_EQ(error.type, SyncFailType::Cancel);
  EXPECT_EQ(testsupport::ReadFile(m_dir.File("local/a.txt")), "old");
}

TEST_F(FolderSyncOverDrive, ASaveDuringAHeldUploadLeavesNoRowAndTheNextUploadCarriesIt) {
  // No pair is added in this test, so the account's tables are made by hand before Upload is
  // called directly.
  m_sync->CreateSyncTables("acct");
  ASSERT_TRUE(testsupport::WriteFile(m_dir.File("local/b.txt"), "first"));
  LocalSyncFolderManager folder1(Win("local"), ExplorerLanguage::English);
  ServerSyncFolderManager folder2(u"\\My Drive", VirtualFolder::Nothing, u"Sync", ExplorerLanguage::English, m_server);
  SyncFolderProcessorBetweenLocalAndServer processor("acct", SyncType::Beta, m_server, m_sync.get());
  auto upload = [&] {
    // Taken anew for each upload: the first call carries the attributes of "first", the second
    // those of the later save.
    const LocalFileAttribute attribute(Win("local/b.txt"));
    return m_sync->Upload(Win("local/b.txt"), WinPath(u"\\My Drive\\Sync\\b.txt"), folder1, folder2, processor,
                          attribute);
  };
  auto hasRow = [&] { return m_sync->GetDatabaseFileAttribute(Win("local/b.txt"), folder1, folder2, processor); };

  s_server->Control("PUT", "/control/faults",
                    json{{"rules", {{{"path", "/upload"}, {"method", "PUT"}, {"kind", "hold"}, {"times", 1}}}}});
  bool uploaded = false;
  std::thread first([&] { uploaded = upload(); });
  // The save below must not come before the server has the first upload in hand, or that upload
  // could already carry the new text.
  const json held = s_server->Control("GET", "/control/held?atLeast=1");
  // Does not stop the test on failure, so the release and the join below are still reached.
  EXPECT_EQ(held.size(), 1u) << held.dump();
  // The user saves while the server holds the first bytes' reply.
  EXPECT_TRUE(testsupport::WriteFile(m_dir.File("local/b.txt"), "the user's later save"));
  s_server->Control("POST", "/control/release", json::object());
  first.join();
  EXPECT_TRUE(uploaded) << "a save during the upload is no failure";
  EXPECT_EQ(s_server->ControlRaw("GET", "/control/file?path=/my/Sync/b.txt", "").body, "first");
  // A row here would pair the saved file with an upload of the older bytes, and the later save
  // could then pass for synced.
  EXPECT_FALSE(hasRow()) << "no row claims the saved bytes";
  EXPECT_FALSE(m_sync->FailList().Find("acct", folder1, Win("local/b.txt")));

  // The hold applied once, so this upload runs through without a release.
  EXPECT_TRUE(upload());
  EXPECT_EQ(s_server->ControlRaw("GET", "/control/file?path=/my/Sync/b.txt", "").body, "the user's later save");
  const auto row = hasRow();
  ASSERT_TRUE(row);
  // "the user's later save" is 21 bytes long, so the row describes the second upload and not the 5
  // bytes of "first".
  EXPECT_EQ(row->GetFileSize(), 21u);
}

}  // namespace
