// The three-way comparison of one file against the test server: per case
// of the table, what stays on disk and on the server, the row, and what
// the server was sent.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NuExplorer/DriveService/tests/OpsFixture.h"
#include "NuExplorer/Sync/FolderSyncManager.h"
#include "NuExplorer/Sync/LocalSyncFolderManager.h"
#include "NuExplorer/Sync/ServerSyncFolderManager.h"
#include "NuExplorer/Sync/SyncFolderProcessorBetweenLocalAndServer.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/TempDir.h"

namespace {

using OrbFileSystem::WinPath;
using tstest::json;

constexpr long long kT = 1700000000;

struct Case {
  const char* name;
  std::optional<std::string> row;  // the content the row was stored from (time kT)
  std::optional<std::string> local;
  long long localTime;
  std::optional<std::string> server;
  long long serverTime;
  std::optional<std::string> localAfter, serverAfter;
  bool rowAfter;
};

const long long kT2 = kT + 100;
const Case kCases[] = {
    {"1 only local", {}, "new", kT, {}, 0, "new", "new", true},
    {"2 only server", {}, {}, 0, "theirs", kT, "theirs", "theirs", true},
    {"3 only the row", "old", {}, 0, {}, 0, {}, {}, false},
    {"4 server deleted it unchanged", "same", "same", kT, {}, 0, {}, {}, false},
    {"5 server deleted it, changed here", "old", "edited!", kT2, {}, 0, "edited!", "edited!", true},
    {"6 deleted here unchanged", "same", {}, 0, "same", kT, {}, {}, false},
    {"7 deleted here, changed there", "old", {}, 0, "changed", kT2, "changed", "changed", true},
    {"8 both equal, no row", {}, "same", kT, "same", kT, "same", "same", true},
    {"10 all three equal", "same", "same", kT, "same", kT, "same", "same", true},
    {"11 both sides equal, row old", "old", "newer", kT2, "newer", kT2, "newer", "newer", true},
    {"12 changed on the server", "same", "same", kT, "changed", kT2, "changed", "changed", true},
    {"13 changed here", "same", "edited", kT2, "same", kT, "edited", "edited", true},
};

class ComparisonOverDrive : public DriveOps {
 protected:
  void SetUp() override {
    json children = json::array();
    for (std::size_t i = 0; i < std::size(kCases); ++i)
      if (kCases[i].server)
        children.push_back(json{{"name", Name(i)},
                                {"content", *kCases[i].server},
                                {"modifiedTimeInMillis", kCases[i].serverTime * 1000}});
    Start(json{{"myDrive", {{{"name", "Sync"}, {"children", children}}}}});
    m_server = std::shared_ptr<CServerManager>(std::shared_ptr<void>(), m_manager);
    ASSERT_EQ(::mkdir(m_dir.File("local").c_str(), 0700), 0);
    m_sync = std::make_unique<FolderSyncManager>(Win("folder_sync.db"), nullptr);
    m_sync->CreateSyncTables("acct");
    m_folder1 = std::make_unique<LocalSyncFolderManager>(Win("local"), ExplorerLanguage::English);
    m_folder2 = std::make_unique<ServerSyncFolderManager>(u"\\My Drive", VirtualFolder::Nothing, u"Sync",
                                                          ExplorerLanguage::English, m_server);
    m_processor = std::make_unique<SyncFolderProcessorBetweenLocalAndServer>("acct", SyncType::Beta, m_server,
                                                                             m_sync.get());
  }
  void TearDown() override {
    m_sync.reset();
    DriveOps::TearDown();
  }
  static std::string Name(std::size_t i) { return "f" + std::to_string(i) + ".txt"; }
  WinPath Win(const std::string& relative) const { return WinPath(Platform::FromNativePath(m_dir.File(relative))); }
  void Write(const std::string& name, const std::string& content, long long seconds) {
    const std::string native = m_dir.File("local/" + name);
    ASSERT_TRUE(testsupport::WriteFile(native, content));
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, native.c_str(), times, 0), 0);
  }
  std::optional<std::string> LocalContent(const std::string& name) {
    const std::string native = m_dir.File("local/" + name);
    if (::access(native.c_str(), F_OK) != 0) return std::nullopt;
    return testsupport::ReadFile(native);
  }
  static std::optional<std::string> ServerContent(const std::string& name) {
    const auto reply = s_server->ControlRaw("GET", "/control/file?path=/my/Sync/" + name, "");
    if (reply.status != 200) return std::nullopt;
    return reply.body;
  }
  bool HasRow(const WinPath& local) {
    return m_sync->GetDatabaseFileAttribute(local, *m_folder1, *m_folder2, *m_processor) != nullptr;
  }

  testsupport::TempDir m_dir{"kd-sync-compare"};
  std::shared_ptr<CServerManager> m_server;
  std::unique_ptr<FolderSyncManager> m_sync;
  std::unique_ptr<FileAttributesInterface> m_folder1, m_folder2;
  std::unique_ptr<SyncFolderProcessorBetweenLocalAndServer> m_processor;
};

TEST_F(ComparisonOverDrive, TheThreeWayTableOnAFile) {
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(c.name);
    const std::string name = Name(i);
    const WinPath local = Win("local/" + name);
    const WinPath server(u"\\My Drive\\Sync\\" + Platform::Utf8ToUtf16(name));
    if (c.row) {
      Write(name, *c.row, kT);
      ASSERT_TRUE(m_sync->UpdateSyncInformation(*m_folder1, *m_processor, local));
      std::filesystem::remove(m_dir.File("local/" + name));
    }
    if (c.local) Write(name, *c.local, c.localTime);
    const auto l = m_folder1->MakeFileAttribute(local);
    const auto s = m_folder2->MakeFileAttribute(server);
    const auto d = m_sync->GetDatabaseFileAttribute(local, *m_folder1, *m_folder2, *m_processor);
    s_server->Control("DELETE", "/control/requests");
    EXPECT_TRUE(m_sync->TrigonometricComparison(local, server, *m_folder1, *m_folder2, *m_processor, l.get(), s.get(),
                                                d.get()));
    EXPECT_EQ(LocalContent(name), c.localAfter);
    EXPECT_EQ(ServerContent(name), c.serverAfter);
    EXPECT_EQ(HasRow(local), c.rowAfter);
    int deletes = 0, puts = 0;
    for (const json& entry : Requests()) {
      deletes += entry["method"] == "DELETE";
      puts += entry["method"] == "PUT";
    }
    const std::string scenario = c.name;
    EXPECT_EQ(deletes, scenario.starts_with("6 ") ? 1 : 0);
    EXPECT_EQ(puts > 0, c.local && c.serverAfter == c.local && c.server != c.local) << Requests().dump();
  }
}

}  // namespace
