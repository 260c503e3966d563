// The decision tables of one item against the test server: per case, what
// the comparison returns, what stays on disk and on the server, the row,
// the item's last state, and what the server was sent.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NuExplorer/DriveService/tests/OpsFixture.h"
#include "NuExplorer/Sync/FolderSyncManager.h"
#include "NuExplorer/Sync/LocalSyncFolderManager.h"
#include "NuExplorer/Sync/ServerSyncFolderManager.h"
#include "NuExplorer/Sync/SyncFolderProcessorBetweenLocalAndServer.h"
#include "NuExplorer/Sync/tests/StateLog.h"
#include "NuExplorer/Sync/tests/ThreeWayTable.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/TempDir.h"

namespace {

using OrbFileSystem::WinPath;
using tstest::json;
using Result = FolderSyncManager::ComparisonResult;
using threeway::kT;

// The two-way form, without the server's attributes: the row and the local
// copy decide; the server copy is seeded where the case has one.
struct TwoWayCase {
  const char* name;
  bool folder;
  // Empty when the item has no row. For a folder the text itself is not used, but it must be set
  // for the row to be stored.
  std::optional<std::string> row;  // the content the row was stored from (time kT)
  std::optional<std::string> local;
  long long localTime;
  // Seeded with time kT; empty when the server starts without the item.
  std::optional<std::string> server;
  Result result;
  // Empty means the item must be absent on that side afterwards, which is different from a file
  // with no bytes.
  std::optional<std::string> localAfter, serverAfter;
  bool rowAfter;
  const char* state;
  // True when at least one PUT is expected, whereas the number of DELETE requests must match
  // exactly.
  bool uploads;
  int deletes;
};

// In "changed here since the row", the row comes from "same" at kT and the file is then "newer!"
// at kT + 500, so size and time both differ and the new bytes go up. In "deleted here", the row
// exists but the file does not, so the server's copy goes with one DELETE.
const TwoWayCase kTwoWay[] = {
    {"only here", false, {}, "new", kT, {}, Result::Synchronized, "new", "new", true, "Uploaded", true, 0},
    {"unchanged since the row", false, "same", "same", kT, "same", Result::Synchronized, "same", "same", true, "Done",
     false, 0},
    {"changed here since the row", false, "same", "newer!", kT + 500, "same", Result::Synchronized, "newer!", "newer!",
     true, "Uploaded", true, 0},
    {"deleted here", false, "h", {}, 0, "h", Result::Synchronized, {}, {}, false, "Deleted", false, 1},
    {"a folder only in the rows", true, "", {}, 0, {}, Result::ServerFolderDeletionConfirmationRequired, {}, {}, true,
     "", false, 0},
};

// A folder in the rows deleted on one side and unchanged on the other
// waits for its subtree: a new file below it on the side that kept it
// cancels the deletion and goes to the other side.
struct FolderCase {
  // The folder's own result is handed on as the parent's result when its child is compared, so the
  // two expected results form one sequence.
  const char* name;
  bool deletedHere;
  Result folderResult, childResult;
};

const FolderCase kFolders[] = {
    {"deleted on the server, a new file here", false, Result::LocalFolderDeletionConfirmationRequired,
     Result::LocalFolderDeletionCanceled},
    {"deleted here, a new file on the server", true, Result::ServerFolderDeletionConfirmationRequired,
     Result::ServerFolderDeletionCanceled},
};

// Puts one item into a chosen state on disk, on the server and in the rows, then runs a single
// comparison on it. A test calls Begin first, since it starts the server with the seed and makes
// the engine's parts that the other helpers use. StoreRowAndRemove and Write then set up the local
// side, one of Trigonometric, Binary or Triangular compares, and the remaining helpers read back
// what became of the item.
class ComparisonOverDrive : public DriveOps {
 protected:
  // Seeds the pair's server folder with the files and makes the engine's
  // parts for it.
  void Begin(const json& children) {
    Start(json{{"myDrive", {{{"name", "Sync"}, {"children", children}}}}});
    // Sharing with an empty owner gives a pointer that never deletes the manager, so m_manager has
    // to outlive the parts that receive m_server.
    m_server = std::shared_ptr<CServerManager>(std::shared_ptr<void>(), m_manager);
    ASSERT_EQ(::mkdir(m_dir.File("local").c_str(), 0700), 0);
    m_sync = std::make_unique<FolderSyncManager>(Win("folder_sync.db"), nullptr);
    // The tables must exist before a row is stored, and the observer must be attached before the
    // first comparison for its states to be logged.
    m_sync->CreateSyncTables("acct");
    m_sync->AttachSyncStatusObserver(m_states);
    m_folder1 = std::make_unique<LocalSyncFolderManager>(Win("local"), ExplorerLanguage::English);
    m_folder2 = std::make_unique<ServerSyncFolderManager>(u"\\My Drive", VirtualFolder::Nothing, u"Sync",
                                                          ExplorerLanguage::English, m_server);
    m_processor = std::make_unique<SyncFolderProcessorBetweenLocalAndServer>("acct", SyncType::Beta, m_server,
                                                                             m_sync.get());
  }
  static json File(const std::string& name, const std::string& content, long long seconds) {
    // The cases count in seconds but the server takes milliseconds, hence the factor of 1000.
    return json{{"name", name}, {"content", content}, {"modifiedTimeInMillis", seconds * 1000}};
  }
  void TearDown() override {
    // m_server does not keep the manager alive, so the engine goes before the base fixture takes
    // down its own parts.
    m_sync.reset();
    DriveOps::TearDown();
  }
  // Each case of a table gets an item of its own by its index: case 2 works on "f2.txt". A folder
  // case uses such a name as well.
  static std::string Name(std::size_t i) { return "f" + std::to_string(i) + ".txt"; }
  WinPath Win(const std::string& relative) const { return WinPath(Platform::FromNativePath(m_dir.File(relative))); }
  void Write(const std::string& name, const std::string& content, long long seconds) {
    const std::string native = m_dir.File("local/" + name);
    ASSERT_TRUE(testsupport::WriteFile(native, content));
    // Access and modification time are both set to a whole second, so the time the comparison sees
    // comes from the case and not from the clock.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, native.c_str(), times, 0), 0);
  }
  std::optional<std::string> LocalContent(const std::string& name) {
    const std::string native = m_dir.File("local/" + name);
    // An absent file gives no value, while an existing empty one gives an empty string.
    if (::access(native.c_str(), F_OK) != 0) return std::nullopt;
    return testsupport::ReadFile(native);
  }
  static std::optional<std::string> ServerContent(const std::string& name) {
    // The name goes into the query without encoding, so it must hold no characters that are
    // special there. Any status but 200 counts as absent.
    const auto reply = s_server->ControlRaw("GET", "/control/file?path=/my/Sync/" + name, "");
    if (reply.status != 200) return std::nullopt;
    return reply.body;
  }
  // Stores the row of the item as it is here now, then removes it here.
  void StoreRowAndRemove(const std::string& name, const std::optional<std::string>& file) {
    // Without content the item is made as a folder. A file is stored with time kT, so a case with
    // a later local time differs from its row.
    const WinPath local = Win("local/" + name);
    if (file)
      Write(name, *file, kT);
    else
      ASSERT_EQ(::mkdir(m_dir.File("local/" + name).c_str(), 0700), 0);
    ASSERT_TRUE(m_sync->UpdateSyncInformation(*m_folder1, *m_processor, local));
    // This removes an empty folder as well as a file. The row stays behind, and a test that wants
    // a local copy writes it afterwards.
    std::filesystem::remove(m_dir.File("local/" + name));
  }
  static WinPath ServerPath(const std::string& name) {
    return WinPath(u"\\My Drive\\Sync\\" + Platform::Utf8ToUtf16(name));
  }
  // The PUT and DELETE requests the server got since the log was emptied.
  static std::pair<int, int> PutsAndDeletes() {
    int puts = 0, deletes = 0;
    for (const json& entry : Requests()) {
      // The comparison adds 1 or 0, so other methods, such as the GET of a listing, count for
      // neither.
      puts += entry["method"] == "PUT";
      deletes += entry["method"] == "DELETE";
    }
    return {puts, deletes};
  }
  // The comparisons with the attributes as a run reads them.
  bool Trigonometric(const std::string& name) {
    const WinPath local = Win("local/" + name);
    const auto l = m_folder1->MakeFileAttribute(local);
    const auto s = m_folder2->MakeFileAttribute(ServerPath(name));
    // The row's attribute is null when the item has none, and it is passed on as null.
    const auto d = m_sync->GetDatabaseFileAttribute(local, *m_folder1, *m_folder2, *m_processor);
    return m_sync->TrigonometricComparison(local, ServerPath(name), *m_folder1, *m_folder2, *m_processor, l.get(),
                                           s.get(), d.get());
  }
  // Unlike the other two, this form reads no attribute of the server's copy and passes none.
  Result Binary(const std::string& name) {
    const WinPath local = Win("local/" + name);
    const auto l = m_folder1->MakeFileAttribute(local);
    const auto d = m_sync->GetDatabaseFileAttribute(local, *m_folder1, *m_folder2, *m_processor);
    return m_sync->BinaryComparison2(local, ServerPath(name), *m_folder1, *m_folder2, *m_processor, l.get(), d.get(),
                                     Result::Synchronized);
  }
  // The parent's result is what the comparison of the enclosing folder returned; it lets a child's
  // outcome depend on a deletion that is still waiting.
  Result Triangular(const std::string& name, Result parent) {
    const WinPath local = Win("local/" + name);
    const auto l = m_folder1->MakeFileAttribute(local);
    const auto s = m_folder2->MakeFileAttribute(ServerPath(name));
    const auto d = m_sync->GetDatabaseFileAttribute(local, *m_folder1, *m_folder2, *m_processor);
    return m_sync->TriangularComparison(local, ServerPath(name), *m_folder1, *m_folder2, *m_processor, l.get(),
                                        s.get(), d.get(), parent);
  }
  bool OnTheServer(const std::string& name) {
    // Asks through the engine's own server folder, which also answers for folders, where
    // ServerContent reads a file's bytes.
    const auto attribute = m_folder2->MakeFileAttribute(ServerPath(name));
    return attribute->IsValid() && attribute->Exists();
  }
  bool HasRow(const WinPath& local) {
    return m_sync->GetDatabaseFileAttribute(local, *m_folder1, *m_folder2, *m_processor) != nullptr;
  }

  // Declared before the other members and so destroyed after them: the folder that holds the
  // database outlasts the engine's parts.
  testsupport::TempDir m_dir{"kd-sync-compare"};
  std::shared_ptr<StateLog> m_states = std::make_shared<StateLog>();
  std::shared_ptr<CServerManager> m_server;
  std::unique_ptr<FolderSyncManager> m_sync;
  std::unique_ptr<FileAttributesInterface> m_folder1, m_folder2;
  std::unique_ptr<SyncFolderProcessorBetweenLocalAndServer> m_processor;
};

TEST_F(ComparisonOverDrive, TheThreeWayTableOnAFile) {
  const auto& cases = threeway::kCases;
  json children = json::array();
  // All server copies are seeded at once because the server is started once for the whole table;
  // the cases stay apart by their names.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    if (cases[i].server) children.push_back(File(Name(i), *cases[i].server, cases[i].serverTime));
  Begin(children);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const threeway::Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string name = Name(i);
    const WinPath local = Win("local/" + name);
    // The row comes first, since storing it needs the item on disk and then removes it. Only after
    // that is the case's local copy written.
    if (c.row) StoreRowAndRemove(name, c.row);
    if (c.local) Write(name, *c.local, c.localTime);
    // Emptied right before the comparison, so that requests from the setup don't count.
    s_server->Control("DELETE", "/control/requests");
    EXPECT_EQ(Trigonometric(name), c.result);
    EXPECT_EQ(LocalContent(name), c.localAfter);
    EXPECT_EQ(ServerContent(name), c.serverAfter);
    EXPECT_EQ(HasRow(local), c.rowAfter);
    EXPECT_EQ(m_states->Last(local), c.state);
    const auto [puts, deletes] = PutsAndDeletes();
    EXPECT_EQ(deletes, threeway::DeletesOnTheServer(c) ? 1 : 0);
    // A PUT is expected just when the server ends with the local bytes and did not start with
    // them. If both sides began with "same", equal contents at the end prove no upload and none
    // may happen.
    EXPECT_EQ(puts > 0, c.local && c.serverAfter == c.local && c.server != c.local) << Requests().dump();
  }
}

TEST_F(ComparisonOverDrive, TheTwoWayTable) {
  json children = json::array();
  for (std::size_t i = 0; i < std::size(kTwoWay); ++i)
    if (kTwoWay[i].server) children.push_back(File(Name(i), *kTwoWay[i].server, kT));
  Begin(children);
  for (std::size_t i = 0; i < std::size(kTwoWay); ++i) {
    const TwoWayCase& c = kTwoWay[i];
    SCOPED_TRACE(c.name);
    const std::string name = Name(i);
    const WinPath local = Win("local/" + name);
    // A folder case passes no content, which makes StoreRowAndRemove create a folder instead of a
    // file.
    if (c.row) StoreRowAndRemove(name, c.folder ? std::nullopt : c.row);
    if (c.local) Write(name, *c.local, c.localTime);
    s_server->Control("DELETE", "/control/requests");
    EXPECT_EQ(Binary(name), c.result);
    EXPECT_EQ(LocalContent(name), c.localAfter);
    EXPECT_EQ(ServerContent(name), c.serverAfter);
    EXPECT_EQ(HasRow(local), c.rowAfter);
    EXPECT_EQ(m_states->Last(local), c.state);
    const auto [puts, deletes] = PutsAndDeletes();
    EXPECT_EQ(puts > 0, c.uploads) << Requests().dump();
    EXPECT_EQ(deletes, c.deletes) << Requests().dump();
  }
}

// The server's copy is an hour newer than the local one, yet neither wins: both are kept under
// conflict names and the plain name disappears here.
TEST_F(ComparisonOverDrive, BothChangedIsAConflictWhateverTheRowSays) {
  Begin(json{File("a.txt", "server work!", kT), File("b.txt", "server work!", kT)});
  // Each pass has its own file, because the first one leaves its plain name gone.
  for (const bool withRow : {false, true}) {
    SCOPED_TRACE(withRow ? "14 with a row" : "9 without a row");
    const std::string name = withRow ? "b.txt" : "a.txt";
    if (withRow) {
      // The row is taken from "base" at kT - 7200; the local file is then rewritten at kT - 3600
      // and the server's is from kT, so both sides differ from the row.
      Write(name, "base", kT - 7200);
      ASSERT_TRUE(m_sync->UpdateSyncInformation(*m_folder1, *m_processor, Win("local/" + name)));
    }
    Write(name, "local work", kT - 3600);
    EXPECT_TRUE(Trigonometric(name));
    EXPECT_EQ(LocalContent("Conflict_Local_" + name), "local work");
    EXPECT_EQ(LocalContent("Conflict_Server_" + name), "server work!");
    EXPECT_EQ(ServerContent("Conflict_Local_" + name), "local work");
    EXPECT_EQ(LocalContent(name), std::nullopt);
  }
  // The count covers both passes, one conflict from each.
  EXPECT_EQ(m_sync->Conflicts().Count("acct"), 2);
}

TEST_F(ComparisonOverDrive, AFolderDeletedOnOneSideWaitsForItsSubtree) {
  json children = json::array();
  for (std::size_t i = 0; i < std::size(kFolders); ++i)
    children.push_back(json{{"name", "d" + std::to_string(i)}, {"children", json::array()}});
  Begin(children);
  for (std::size_t i = 0; i < std::size(kFolders); ++i) {
    const FolderCase& c = kFolders[i];
    SCOPED_TRACE(c.name);
    const std::string folder = "d" + std::to_string(i), child = folder + "/new.txt";
    // The row is stored while the folder exists here, then the folder is removed. For the case
    // deleted here that is already the whole setup; the other case makes the folder again and
    // deletes the server's.
    StoreRowAndRemove(folder, std::nullopt);
    if (!c.deletedHere) {
      ASSERT_EQ(::mkdir(m_dir.File("local/" + folder).c_str(), 0700), 0);
      s_server->Control("POST", "/control/change", json{{"op", "delete"}, {"path", "/my/Sync/" + folder}});
    }
    s_server->Control("DELETE", "/control/requests");
    EXPECT_EQ(Triangular(folder, Result::Synchronized), c.folderResult);
    // Nothing goes before the subtree was seen.
    EXPECT_EQ(::access(m_dir.File("local/" + folder).c_str(), F_OK) == 0, !c.deletedHere);
    // Exactly one side still has the folder at this point: the comparison has neither finished the
    // deletion nor brought the folder back.
    EXPECT_EQ(OnTheServer(folder), c.deletedHere);
    EXPECT_TRUE(HasRow(Win("local/" + folder)));
    EXPECT_EQ(PutsAndDeletes(), std::make_pair(0, 0)) << Requests().dump();

    // The new file appears on the side that kept the folder, after the folder itself was compared.
    if (c.deletedHere)
      s_server->Control("POST", "/control/change",
                        json{{"op", "write"}, {"path", "/my/Sync/" + child}, {"content", "new"}});
    else
      Write(child, "new", kT);
    // The folder's waiting result goes in as the parent's. The child cancels the deletion and is
    // copied over, so its folder exists again on the side that had deleted it.
    EXPECT_EQ(Triangular(child, c.folderResult), c.childResult);
    EXPECT_EQ(LocalContent(child), "new");
    EXPECT_EQ(ServerContent(child), "new");
  }
}

}  // namespace
