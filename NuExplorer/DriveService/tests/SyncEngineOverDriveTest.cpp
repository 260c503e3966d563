// The sync engine's guarded server deletion, malware copies and conflict
// copies against the test server: what the server is sent and keeps.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "NuExplorer/DriveService/tests/OpsFixture.h"
#include "NuExplorer/Sync/FolderSyncManager.h"
#include "NuExplorer/Sync/LocalFileAttribute.h"
#include "NuExplorer/Sync/LocalSyncFolderManager.h"
#include "NuExplorer/Sync/ServerFileAttribute.h"
#include "NuExplorer/Sync/ServerSyncFolderManager.h"
#include "NuExplorer/Sync/SyncFolderProcessorBetweenLocalAndServer.h"
#include "NuExplorer/Sync/tests/SyncTestSupport.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/TempDir.h"

namespace {

using OrbFileSystem::WinPath;
using tstest::json;

// A whole number of seconds, so dividing by 1000 loses nothing and a local file can carry exactly
// the server's time.
constexpr long long kServerMillis = 1700000000000;

// The cases set up a local folder and the server's "Sync" folder, call one step of the engine
// directly, and then check both sides, the database rows, the fail list and the methods sent.
// Folder 1 is the local side and folder 2 the server side in each call. Synced and SyncedFolder
// create the state a past sync would have left; without them an item has no row.
class SyncEngineOverDrive : public DriveOps {
 protected:
  void SetUp() override {
    auto file = [](const char* name, const char* content) {
      return json{{"name", name}, {"content", content}, {"modifiedTimeInMillis", kServerMillis}};
    };
    json malware1 = file("own.txt", "m"), malware2 = file("edited.txt", "m");
    // The status is part of the seed, so it is set before Start hands the tree over.
    malware1["statuses"] = malware2["statuses"] = json::array({"MALWARE"});
    Start(json{{"myDrive",
                {{{"name", "Sync"},
                  {"children",
                   {file("a.txt", "server a"),
                    {{"name", "F"}, {"children", {file("f.txt", "ff"), file("g.txt", "gg")}}},
                    malware1, malware2, file("report.docx", "server work!"), file("same.docx", "same bytes")}}}}}});
    // A shared_ptr with an empty owner: it points at the manager but never deletes it, as the
    // fixture keeps the ownership.
    m_server = std::shared_ptr<CServerManager>(std::shared_ptr<void>(), m_manager);
    ASSERT_EQ(::mkdir(m_dir.File("local").c_str(), 0700), 0);
    m_sync = std::make_unique<FolderSyncManager>(Win("folder_sync.db"), nullptr);
    // The account's tables must exist before a row is written or read.
    m_sync->CreateSyncTables("acct");
    m_folder1 = std::make_unique<LocalSyncFolderManager>(Win("local"), ExplorerLanguage::English);
    m_folder2 = std::make_unique<ServerSyncFolderManager>(u"\\My Drive", VirtualFolder::Nothing, u"Sync",
                                                          ExplorerLanguage::English, m_server);
    m_processor = std::make_unique<SyncFolderProcessorBetweenLocalAndServer>("acct", SyncType::Beta, m_server,
                                                                             m_sync.get());
  }
  void TearDown() override {
    // The sync database closes before the base fixture takes the drive down.
    m_sync.reset();
    DriveOps::TearDown();
  }

  WinPath Win(const std::string& relative) const { return WinPath(Platform::FromNativePath(m_dir.File(relative))); }
  WinPath Local(const std::string& relative) const { return Win("local/" + relative); }
  // Maps "F/f.txt" to "\My Drive\Sync\F\f.txt".
  static WinPath Server(const std::string& relative) {
    std::u16string path = u"\\My Drive\\Sync\\" + Platform::Utf8ToUtf16(relative);
    std::replace(path.begin(), path.end(), u'/', u'\\');
    return WinPath(path);
  }
  // A local copy as the engine would have left it: the server's bytes and
  // time, with its row.
  void Synced(const std::string& relative, const std::string& content) {
    // The order matters: writing changes the file's time, so the time is set afterwards, and the
    // row is written last because it records the file as it stands.
    const std::string native = m_dir.File("local/" + relative);
    ASSERT_TRUE(testsupport::WriteFile(native, content));
    // Access and modification time, both 1700000000 s.
    const timespec times[2] = {{kServerMillis / 1000, 0}, {kServerMillis / 1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, native.c_str(), times, 0), 0);
    ASSERT_TRUE(m_sync->UpdateSyncInformation(*m_folder1, *m_processor, Local(relative))) << relative;
  }
  // Call this before Synced for the folder's files, which need the directory.
  void SyncedFolder(const std::string& relative) {
    ASSERT_EQ(::mkdir(m_dir.File("local/" + relative).c_str(), 0700), 0);
    ASSERT_TRUE(m_sync->UpdateSyncInformation(*m_folder1, *m_processor, Local(relative))) << relative;
  }
  bool HasRow(const std::string& relative) {
    return m_sync->GetDatabaseFileAttribute(Local(relative), *m_folder1, *m_folder2, *m_processor) != nullptr;
  }
  std::optional<SyncFailItem> FailItem(const std::string& relative) {
    return m_sync->FailList().Find("acct", *m_folder1, Local(relative));
  }
  // The marker keeps an absent file apart from an empty one.
  static std::string Content(const std::string& controlPath) {
    const auto reply = s_server->ControlRaw("GET", "/control/file?path=" + controlPath, "");
    return reply.status == 200 ? reply.body : "<none>";
  }
  // Counts since the log was last cleared, so clear it after the preparations.
  static int Sent(const std::string& method) {
    int n = 0;
    for (const json& entry : Requests()) n += entry["method"] == method;
    return n;
  }

  testsupport::TempDir m_dir{"kd-sync-engine2"};
  std::shared_ptr<CServerManager> m_server;
  std::unique_ptr<FolderSyncManager> m_sync;
  std::unique_ptr<FileAttributesInterface> m_folder1, m_folder2;
  std::unique_ptr<SyncFolderProcessorBetweenLocalAndServer> m_processor;
};

TEST_F(SyncEngineOverDrive, AServerDeletionSendsNoDeleteForWhatAnotherClientChanged) {
  Synced("a.txt", "server a");
  SyncedFolder("F");
  Synced("F/f.txt", "ff");
  Synced("F/g.txt", "gg");
  // Made after the rows were written, so f.txt no longer matches its row while g.txt still does.
  s_server->Control("POST", "/control/change", json{{"op", "write"}, {"path", "/my/Sync/F/f.txt"},
                                                    {"content", "another client's edit"}});
  s_server->Control("DELETE", "/control/requests");

  // The result is false because one child had to stay, although the other was deleted.
  EXPECT_FALSE(m_sync->DeleteFolder2Path(Local("F"), Server("F"), *m_folder1, *m_folder2, *m_processor, nullptr,
                                         true));
  EXPECT_EQ(Content("/my/Sync/F/f.txt"), "another client's edit");
  EXPECT_EQ(Content("/my/Sync/F/g.txt"), "<none>") << "the unchanged sibling goes";
  // The one DELETE is for g.txt. The folder itself gets none, since removing it would take the
  // edited file along.
  EXPECT_EQ(Sent("DELETE"), 1) << Requests().dump();
  EXPECT_FALSE(HasRow("F")) << "the next comparison brings the edit across";
  EXPECT_FALSE(HasRow("F/f.txt"));
  ASSERT_TRUE(FailItem("F"));
  EXPECT_EQ(FailItem("F")->failReason, SyncResult::CloudPathRemoveFail);

  // The counterpart: a file unchanged since its row was written is deleted with one request and
  // loses its row.
  s_server->Control("DELETE", "/control/requests");
  EXPECT_TRUE(m_sync->DeleteFolder2Path(Local("a.txt"), Server("a.txt"), *m_folder1, *m_folder2, *m_processor,
                                        nullptr, true));
  EXPECT_EQ(Content("/my/Sync/a.txt"), "<none>");
  EXPECT_EQ(Sent("DELETE"), 1);
  EXPECT_FALSE(HasRow("a.txt"));
}

TEST_F(SyncEngineOverDrive, OnlyTheEnginesOwnCopyOfAMalwareItemGoes) {
  Synced("own.txt", "m");
  Synced("edited.txt", "m");
  // The row still describes "m", so the engine can tell that this content is not its own.
  ASSERT_TRUE(testsupport::WriteFile(m_dir.File("local/edited.txt"), "the user's work"));
  for (const std::string name : {"own.txt", "edited.txt"}) {
    SCOPED_TRACE(name);
    const ServerFileAttribute server(Server(name).native(), m_server);
    ASSERT_TRUE(server.IsVirus());
    // A malware item stops the normal path here; the local copy is dealt with by the separate call
    // below.
    EXPECT_FALSE(m_sync->CheckServerPath(Local(name), Server(name), *m_folder1, *m_folder2, *m_processor, server));
    const LocalFileAttribute local(Local(name));
    const bool own = name == "own.txt";
    // True only when the local copy was removed, which happens for own.txt alone.
    EXPECT_EQ(m_sync->DeleteFolder1PathForEncryption(Local(name), *m_folder1, *m_folder2, *m_processor, local, server),
              own);
    // access gives 0 while the file exists, so the edited copy stays and the engine's own is gone.
    EXPECT_EQ(::access(m_dir.File("local/" + name).c_str(), F_OK) == 0, !own);
    ASSERT_TRUE(FailItem(name)) << "the server item still cannot sync";
    EXPECT_EQ(FailItem(name)->failReason, SyncResult::Malware);
  }
  EXPECT_EQ(testsupport::ReadFile(m_dir.File("local/edited.txt")), "the user's work");
  // Whatever happened locally, the server's items are neither deleted nor overwritten.
  EXPECT_EQ(Sent("DELETE"), 0);
  EXPECT_EQ(Sent("PUT"), 0);
}

TEST_F(SyncEngineOverDrive, AConflictIsSettledByTheServersHash) {
  struct Case {
    const char* name;
    const char* local;
    bool copies;
  } cases[] = {{"same.docx", "same bytes", false}, {"report.docx", "local work", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written without a row and with the current time, so neither can show that the two sides are
    // equal; the content has to.
    ASSERT_TRUE(testsupport::WriteFile(m_dir.File(std::string("local/") + c.name), c.local));
    s_server->Control("DELETE", "/control/requests");
    const LocalFileAttribute local(Local(c.name));
    const ServerFileAttribute server(Server(c.name).native(), m_server);
    // Both outcomes count as settled, so the return value does not tell them apart.
    EXPECT_TRUE(m_sync->ConflictProcess(*m_folder1, *m_folder2, *m_processor, local, server, u"Scenario_9"));
    const std::string name = c.name;
    // With equal content the local file just takes the server's time and gets a row; nothing is
    // uploaded or deleted.
    if (!c.copies) {
      struct stat st {};
      ASSERT_EQ(::stat(m_dir.File("local/" + name).c_str(), &st), 0);
      EXPECT_EQ(st.st_mtime, kServerMillis / 1000) << "the server's time";
      EXPECT_EQ(Sent("PUT"), 0);
      EXPECT_EQ(Sent("DELETE"), 0);
      EXPECT_TRUE(HasRow(name));
      continue;
    }
    // With different content the plain name disappears on both sides, and each side ends up with
    // both versions under the two conflict names.
    EXPECT_EQ(Content("/my/Sync/" + name), "<none>");
    EXPECT_EQ(Content("/my/Sync/Conflict_Local_" + name), "local work");
    EXPECT_EQ(Content("/my/Sync/Conflict_Server_" + name), "server work!");
    EXPECT_EQ(testsupport::ReadFile(m_dir.File("local/Conflict_Local_" + name)), "local work");
    EXPECT_EQ(testsupport::ReadFile(m_dir.File("local/Conflict_Server_" + name)), "server work!");
    EXPECT_NE(::access(m_dir.File("local/" + name).c_str(), F_OK), 0);
    EXPECT_TRUE(HasRow("Conflict_Local_" + name));
    EXPECT_TRUE(HasRow("Conflict_Server_" + name));
    // One record after both cases, so the settled same.docx left none.
    EXPECT_EQ(m_sync->Conflicts().Count("acct"), 1);
  }
}

}  // namespace
