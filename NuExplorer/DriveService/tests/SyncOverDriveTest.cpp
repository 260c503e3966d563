// The sync processor, its download transaction and the server listing
// through the company-drive manager against the test server.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "NuExplorer/DriveService/tests/OpsFixture.h"
#include "NuExplorer/Sync/DownloadJournal.h"
#include "NuExplorer/Sync/LastSyncError.h"
#include "NuExplorer/Sync/ServerSyncFolderManager.h"
#include "NuExplorer/Sync/SyncFolderProcessorBetweenLocalAndServer.h"
#include "NuExplorer/Sync/tests/RecordingOwner.h"
#include "OrbNetwork/Session.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/TempDir.h"

namespace {

using OrbFileSystem::WinPath;
using tstest::json;
using Result = FileAttributesInterface::Result;

class SyncOverDrive : public DriveOps {
 protected:
  void SetUp() override {
    Start(json::parse(R"({"myDrive":[{"name":"a.txt","content":"server a"},{"name":"b.txt","content":"server b"},
                                      {"name":"docs","children":[{"name":"c.txt","content":"c"}]}]})"));
    m_server = std::shared_ptr<CServerManager>(std::shared_ptr<void>(), m_manager);
    m_processor = std::make_unique<SyncFolderProcessorBetweenLocalAndServer>("acct", SyncType::Beta, m_server, &m_owner);
    m_owner.journal = std::make_shared<DownloadJournal>(Win("download_journal.db"));
    GetLastSyncError() = LastSyncError{};
  }
  void TearDown() override {
    m_processor.reset();
    OrbNetwork::SetNetworkTimeouts(OrbNetwork::NETWORK_TIMEOUTS{});
    DriveOps::TearDown();
  }

  WinPath Win(const std::string& relative) const { return WinPath(Platform::FromNativePath(m_dir.File(relative))); }
  bool Exists(const std::string& relative) const {
    struct stat st;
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
    return reply.status == 200 ? reply.body : "<missing>";
  }
  static int CountRequests(const std::string& part, const std::string& method = "") {
    int n = 0;
    for (const json& entry : Requests())
      if (std::string(entry["path"]).find(part) != std::string::npos && (method.empty() || entry["method"] == method))
        ++n;
    return n;
  }
  // The download of the test's file stalls this long before its reply.
  static void StallDownload(int ms) {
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
  ASSERT_NE(drive, nullptr);
  CString id;
  EXPECT_EQ(drive->PathToID(id, u"\\My Drive\\a.txt"), 1);
  EXPECT_EQ(id, W(Id("/my/a.txt")));
  EXPECT_EQ(drive->PathToID(id, u"\\My Drive\\none.txt"), 0);
  EXPECT_TRUE(id.IsEmpty());
  EXPECT_EQ(m_processor->PathToIDForFolder2(WinPath(u"\\My Drive\\docs")), Id("/my/docs"));
}

TEST_F(SyncOverDrive, CheckUploadOfAFileLockedByAnotherUserFailsAndTheFileStays) {
  s_server->Control("POST", "/control/lock", json{{"path", "/my/a.txt"}, {"locked", true}, {"byOther", true}});
  EXPECT_FALSE(m_processor->CheckUpload(WinPath(u"\\My Drive\\a.txt"), 3));
  EXPECT_EQ(GetLastSyncError().type, SyncFailType::Server);
  EXPECT_NE(GetLastSyncError().code, 0);
  EXPECT_EQ(CountRequests(Id("/my/a.txt"), "DELETE"), 0);
  EXPECT_EQ(Content("a.txt"), "server a");
}

TEST_F(SyncOverDrive, ARenameOntoATakenNameFailsAndBothFilesStay) {
  EXPECT_FALSE(m_processor->RenameForFolder2(WinPath(u"\\My Drive\\a.txt"), WinPath(u"\\My Drive\\b.txt")));
  EXPECT_EQ(GetLastSyncError().type, SyncFailType::Server);
  EXPECT_EQ(Content("a.txt"), "server a");
  EXPECT_EQ(Content("b.txt"), "server b");
  EXPECT_TRUE(m_processor->RenameForFolder2(WinPath(u"\\My Drive\\a.txt"), WinPath(u"\\My Drive\\new.txt")))
      << GetServerLastError();
  EXPECT_EQ(Content("new.txt"), "server a");
}

TEST_F(SyncOverDrive, ADownloadLandsTheServerFile) {
  ASSERT_TRUE(Download("a.txt")) << GetLastSyncError().code;
  EXPECT_EQ(testsupport::ReadFile(m_dir.File("a.txt")), "server a");
  EXPECT_EQ(m_owner.journal->Count(), 0u);
}

TEST_F(SyncOverDrive, ADownloadStalledPastTheIdleTimeOutFailsWithoutATemporaryFile) {
  OrbNetwork::NETWORK_TIMEOUTS shortIdle = OrbNetwork::GetNetworkTimeouts();
  shortIdle.idleReceiveMs = 1000;
  OrbNetwork::SetNetworkTimeouts(shortIdle);
  ASSERT_TRUE(testsupport::WriteFile(m_dir.File("a.txt"), "old"));
  StallDownload(4000);
  EXPECT_FALSE(Download("a.txt"));
  EXPECT_EQ(GetLastSyncError().type, SyncFailType::Network);
  EXPECT_NE(GetLastSyncError().code & OrbNetwork::ERROR_NETWORK_TIMEOUT, 0);
  EXPECT_EQ(testsupport::ReadFile(m_dir.File("a.txt")), "old");
  EXPECT_FALSE(Exists("a.txt.downloading"));
  EXPECT_FALSE(Exists("a.txt.tmp"));
  EXPECT_EQ(m_owner.journal->Count(), 0u);
}

TEST_F(SyncOverDrive, AnAbortedDownloadEndsAsCancel) {
  ASSERT_TRUE(testsupport::WriteFile(m_dir.File("a.txt"), "old"));
  StallDownload(4000);
  // The user's stop as the running-transfer list makes it: the flag, then
  // the close of the connection.
  m_owner.onAddRunningTransfer = [](SAsyncTransfer* transfer) {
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
  auto full = listing.ListAndMakeFileAttributesMap(VirtualFolder::Nothing, WinPath(u"docs"), [] { return false; });
  EXPECT_EQ(std::get<2>(full), Result::Success);
  ASSERT_EQ(std::get<0>(full).size(), 1u);
  EXPECT_EQ(std::get<0>(full).begin()->Name().native(), u"c.txt");

  const auto since = OrbCommon::FileTimeFromTicks(116444736000000000);  // 1970: everything changed since
  auto changed = listing.ListAndMakeFileAttributesMap(VirtualFolder::Nothing, WinPath(u"docs"), since);
  ASSERT_TRUE(changed);
  EXPECT_EQ(std::get<2>(*changed), Result::Success);
  listing.ListAndMakeFileAttributesMap(VirtualFolder::Nothing, WinPath(u"docs"), since);
  EXPECT_EQ(CountRequests("/modifiedFolders"), 1);

  s_server->Control("PUT", "/control/faults",
                    json{{"rules",
                          {{{"path", "/modifiedFolders"}, {"match", "contains"}, {"kind", "error"}, {"status", 500},
                            {"code", "INTERNAL_SERVER_ERROR"}, {"description", "x"}, {"times", 1}}}}});
  const auto later = since + std::chrono::seconds(1);
  auto failed = listing.ListAndMakeFileAttributesMap(VirtualFolder::Nothing, WinPath(u"docs"), later);
  ASSERT_TRUE(failed);
  EXPECT_EQ(std::get<2>(*failed), Result::ServerError);
  listing.ListAndMakeFileAttributesMap(VirtualFolder::Nothing, WinPath(u"docs"), later);
  EXPECT_EQ(CountRequests("/modifiedFolders"), 3) << "a failed question is asked again";
}

}  // namespace
