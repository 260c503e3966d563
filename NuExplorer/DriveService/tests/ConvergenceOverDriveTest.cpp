// The engine as a whole against the test server: after faults on any
// request and after random rounds of edits on both sides, one full run
// leaves both trees equal, every last write of either side somewhere, and
// nothing deleted on one side and untouched on the other back again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "NuExplorer/DriveService/tests/OpsFixture.h"
#include "NuExplorer/Sync/FolderSyncHost.h"
#include "NuExplorer/Sync/FolderSyncManager.h"
#include "NuExplorer/Sync/LocalSyncFolderManager.h"
#include "NuExplorer/Sync/ServerNotification.h"
#include "NuExplorer/Sync/ServerSyncFolderManager.h"
#include "NuExplorer/Sync/SyncFolderProcessorBetweenLocalAndServer.h"
#include "NuExplorer/Sync/tests/StateLog.h"
#include "NuExplorer/Sync/tests/SyncTestSupport.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/Child.h"
#include "testsupport/LimitedVolume.h"
#include "testsupport/Privileged.h"
#include "testsupport/TempDir.h"

namespace {

namespace fs = std::filesystem;
using OrbFileSystem::WinPath;
using tstest::json;

constexpr long long kBaseSeconds = 1700000000;

class ConvergenceManager : public FolderSyncManager {
 public:
  using FolderSyncManager::FolderSyncManager;
  ~ConvergenceManager() override { StopEngine(); }
  JobProgress Run(const WinPath& base) { return DoSync(base, VirtualFolder::Nothing, WinPath(), true); }

 protected:
  JobProgress DoAdvancedSync(WinPath, VirtualFolder, WinPath) override { return JobProgress::Completed; }
  JobProgress DoSyncFailList(WinPath, VirtualFolder, WinPath) override { return JobProgress::Completed; }
};

class NoHost : public FolderSyncHost {
 public:
  std::int64_t GetServerTime() override { return 0; }
  void RefreshSync11Setting(const std::u16string&) override {}
  void StopFolderSync(const WinPath&, const WinPath&, const std::u16string&) override {}
  HWND GetMainWindow() override { return nullptr; }
};

// One side's tree: relative path ("D/c.txt") -> content, folders as "/".
using Snapshot = std::map<std::string, std::string>;
constexpr const char* kFolder = "/";

bool Under(const std::string& path, const std::string& base) {
  return path == base || (path.size() > base.size() && path.compare(0, base.size(), base) == 0 && path[base.size()] == '/');
}

// What one side did in a round: its last writes by path (moved with its
// renames, dropped with its deletions), the paths it deleted, and every
// path it touched.
struct SideRecord {
  std::map<std::string, std::string> live;
  std::set<std::string> deleted;
  std::set<std::string> touched;
  std::set<std::string> movedIn;  // the destinations of its renames and moves, while they stand
  std::vector<std::pair<std::string, std::string>> moves;  // from, to

  void Write(const std::string& path, const std::string& content) {
    live[path] = content;
    touched.insert(path);
  }
  void Move(const std::string& from, const std::string& to) {
    std::map<std::string, std::string> moved;
    for (auto it = live.begin(); it != live.end();) {
      if (Under(it->first, from)) {
        moved[to + it->first.substr(from.size())] = it->second;
        it = live.erase(it);
      } else {
        ++it;
      }
    }
    live.insert(moved.begin(), moved.end());
    std::erase_if(movedIn, [&](const std::string& p) { return Under(p, from); });
    movedIn.insert(to);
    moves.emplace_back(from, to);
    touched.insert(from);
    touched.insert(to);
  }
  // A folder made where this side deleted an item stands again.
  void MakeFolder(const std::string& path) {
    deleted.erase(path);
    touched.insert(path);
  }
  void Delete(const std::string& path) {
    std::erase_if(live, [&](const auto& e) { return Under(e.first, path); });
    std::erase_if(movedIn, [&](const std::string& p) { return Under(p, path); });
    deleted.insert(path);
    touched.insert(path);
  }
  bool Touches(const std::string& path) const {
    for (const std::string& t : touched)
      if (Under(t, path) || Under(path, t)) return true;
    return false;
  }
  // Whether the other side touched the item at `path` under any name this
  // side's renames and moves gave it.
  bool TouchedByOther(std::string path, const SideRecord& other) const {
    if (other.Touches(path)) return true;
    // Back through the moves, latest first: each earlier name of the item.
    for (auto it = moves.rbegin(); it != moves.rend(); ++it) {
      const auto& [from, to] = *it;
      if (Under(to, path) && other.Touches(from)) return true;  // moved into it
      if (!Under(path, to)) continue;
      path = from + path.substr(to.size());
      if (other.Touches(path)) return true;
    }
    return false;
  }
};

class ConvergenceOverDrive : public DriveOps {
 protected:
  void SetUp() override { Begin("local"); }
  // The seed on the server, a new local folder of that name and an engine
  // with its pair; what an earlier start left goes first. Without seed, an
  // engine on the folders and files as they are.
  void Begin(const std::string& localName, bool seed = true) {
    m_sync.reset();
    m_syncServer.reset();
    m_local = localName;
    m_root = m_rootParent.empty() ? m_dir.File(m_local) : m_rootParent + "/" + m_local;
    if (seed) Seed();
    // The engine's own manager, as the program makes one per account: sync
    // mode, no drive and so no drive caches.
    m_syncServer = std::make_unique<OpsManager>(*m_account, "0000000004A1", ServiceTypeSync);
    m_server = std::shared_ptr<CServerManager>(std::shared_ptr<void>(), m_syncServer.get());
    if (seed) {
      ASSERT_EQ(::mkdir(m_root.c_str(), 0700), 0);
    }
    FolderSyncManager::Options options;
    options.watcherQuietPeriodMs = m_watcherQuietMs;
    options.analyzerQuietPeriodMs = 50;
    m_sync = std::make_unique<ConvergenceManager>(Win(m_local + ".db"), &m_host, options);
    m_sync->CreateSyncTables("acct");
    ASSERT_EQ(m_sync->Add("acct", std::make_unique<LocalSyncFolderManager>(LocalWin(), ExplorerLanguage::English),
                          std::make_unique<ServerSyncFolderManager>(u"\\My Drive", VirtualFolder::Nothing, u"Sync",
                                                                    ExplorerLanguage::English, m_server),
                          std::make_unique<SyncFolderProcessorBetweenLocalAndServer>("acct", SyncType::Beta, m_server,
                                                                                     m_sync.get()),
                          false),
              SyncAdditionResult::Success);
    std::lock_guard lock(m_sync->Handlers().Mutex());
    auto it = m_sync->Handlers().FindByLocalBase(LocalWin());
    f1 = it->folder1.get();
    f2 = it->folder2.get();
    sf = it->syncFolder.get();
  }
  void Seed() {
    auto file = [](const char* name, const char* content) {
      return json{{"name", name}, {"content", content}, {"modifiedTimeInMillis", kBaseSeconds * 1000}};
    };
    Start(json{{"myDrive",
                {{{"name", "Sync"},
                  {"children",
                   {file("a.txt", "seed a"), file("b.txt", "seed b"),
                    {{"name", "D"},
                     {"children", {file("c.txt", "seed c"), {{"name", "E"}, {"children", {file("d.txt", "seed d")}}}}}}}}}}}});
  }
  void TearDown() override {
    m_sync.reset();
    DriveOps::TearDown();
  }

  WinPath Win(const std::string& relative) const { return WinPath(Platform::FromNativePath(m_dir.File(relative))); }
  std::string Native(const std::string& relative) const { return m_root + "/" + relative; }
  WinPath LocalWin(const std::string& relative = "") const {
    return WinPath(Platform::FromNativePath(relative.empty() ? m_root : Native(relative)));
  }
  long long Tick() { return kBaseSeconds + 10 * ++m_clock; }

  JobProgress Run() { return m_sync->Run(LocalWin()); }

  Snapshot LocalTree() const {
    Snapshot tree;
    const fs::path root = m_root;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      const std::string relative = fs::relative(e.path(), root).string();
      tree[relative] = e.is_directory() ? kFolder : testsupport::ReadFile(e.path().string());
    }
    return tree;
  }
  static Snapshot ServerTree() {
    Snapshot tree;
    const json dump = s_server->Control("GET", "/control/tree");
    for (const json& t : dump["trees"]) {
      for (const json& item : t["items"]) {
        const std::string path = item["path"];
        const std::string prefix = "/my/Sync/";
        if (path.rfind(prefix, 0) != 0) continue;
        const std::string relative = path.substr(prefix.size());
        if (item["folder"].get<bool>()) {
          tree[relative] = kFolder;
        } else {
          const auto reply = s_server->ControlRaw("GET", "/control/file?path=" + path, "");
          tree[relative] = reply.status == 200 ? reply.body : "<unreadable>";
        }
      }
    }
    return tree;
  }

  // The local side's edits; each gives its content a name of its own and a
  // later time.
  void LocalWrite(const std::string& relative, const std::string& content) {
    ASSERT_TRUE(testsupport::WriteFile(Native(relative), content)) << relative;
    const long long t = Tick();
    const timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Native(relative).c_str(), times, 0), 0);
  }
  void ServerWrite(const std::string& relative, const std::string& content) {
    s_server->Control("POST", "/control/change",
                      json{{"op", "write"}, {"path", "/my/Sync/" + relative}, {"content", content},
                           {"modifiedTimeInMillis", Tick() * 1000}});
    ServerChanged("add", false, relative);
  }
  // A change made on the server, told to a fixture that hands it to the
  // engine as its push.
  virtual void ServerChanged(const char* /*action*/, bool /*folder*/, const std::string& /*path*/,
                             const std::string& /*from*/ = "") {}

  // The trees are equal; every last write of a side is somewhere; a
  // deletion the other side did not touch holds; rows stand for what is
  // there and for nothing deleted; no download leftovers.
  void ExpectConverged(const SideRecord& local, const SideRecord& server, const std::string& trace) {
    SCOPED_TRACE(trace);
    const Snapshot here = LocalTree(), there = ServerTree();
    EXPECT_EQ(here, there);
    std::set<std::string> contents;
    for (const auto& [path, content] : here)
      if (content != kFolder) contents.insert(content);
    for (const SideRecord* side : {&local, &server})
      for (const auto& [path, content] : side->live)
        EXPECT_TRUE(contents.count(content)) << "lost: " << path << " = " << content;
    auto deletionHolds = [&](const SideRecord& by, const SideRecord& other) {
      for (const std::string& path : by.deleted) {
        if (by.TouchedByOther(path, other) || by.live.count(path)) continue;
        bool madeAgain = false;
        for (const auto& [p, c] : by.live) madeAgain = madeAgain || Under(p, path);
        for (const std::string& p : by.movedIn) madeAgain = madeAgain || Under(p, path) || Under(path, p);
        if (madeAgain) continue;
        EXPECT_FALSE(here.count(path)) << "came back: " << path;
      }
    };
    deletionHolds(local, server);
    deletionHolds(server, local);
    for (const auto& [path, content] : here) {
      EXPECT_EQ(path.find(".downloading"), std::string::npos) << path;
      EXPECT_EQ(path.find(".mbdownload"), std::string::npos) << path;
      const auto row = m_sync->GetDatabaseFileAttribute(LocalWin(path), *f1, *f2, *sf);
      EXPECT_TRUE(row) << "no row: " << path;
      if (row && content != kFolder) {
        EXPECT_EQ(row->GetFileSize(), content.size()) << path;
      }
    }
    for (const SideRecord* side : {&local, &server})
      for (const std::string& path : side->deleted)
        if (!here.count(path)) {
          EXPECT_FALSE(m_sync->GetDatabaseFileAttribute(LocalWin(path), *f1, *f2, *sf))
              << "row of an absent item: " << path;
        }
    if (HasFailure() && std::getenv("KD_SYNC_LOG"))
      for (const std::u16string& line : m_log.Messages(u"Sync")) std::cout << U8(line) << "\n";
  }

  // Runs until a run changes nothing (at most three): a run may bring an
  // item across that a later comparison of its folder settles.
  void Converge() {
    for (int pass = 0; pass < 3; ++pass) {
      const Snapshot before = LocalTree();
      Run();
      if (LocalTree() == before && LocalTree() == ServerTree()) return;
    }
  }

  testsupport::TempDir m_dir{"kd-converge"};
  DWORD m_watcherQuietMs = 60000;  // the runs bring the changes across
  std::string m_local;
  std::string m_rootParent;  // where the local folder is made; empty: the test folder
  std::string m_root;        // the local folder
  LogCapture m_log;
  NoHost m_host;
  std::unique_ptr<OpsManager> m_syncServer;
  std::shared_ptr<CServerManager> m_server;
  std::unique_ptr<ConvergenceManager> m_sync;
  FileAttributesInterface* f1 = nullptr;
  FileAttributesInterface* f2 = nullptr;
  SyncFolderInterface* sf = nullptr;
  int m_clock = 0;
};

// ---------------------------------------------------------------- faults

struct Fault {
  const char* name;
  json rule;  // without "times"
};

std::vector<Fault> MatrixFaults() {
  auto rule = [](const char* method, const char* path, const char* match, const char* kind, int status = 500) {
    json r = {{"method", method}, {"path", path}, {"match", match}, {"kind", kind}, {"status", status},
              {"code", "INTERNAL_SERVER_ERROR"}, {"description", "x"}};
    return r;
  };
  return {
      {"500 on a listing", rule("GET", "/v1/files", "contains", "error", 500)},
      {"503 on a listing", rule("GET", "/v1/files", "contains", "error", 503)},
      {"500 on a download", rule("GET", "/download", "prefix", "error", 500)},
      {"cut mid-download", [&] { json r = rule("GET", "/download", "prefix", "truncate"); r["truncateAfter"] = 2; return r; }()},
      {"500 on an upload", rule("PUT", "/upload", "prefix", "error", 500)},
      {"503 on an upload", rule("PUT", "/upload", "prefix", "error", 503)},
      {"cut mid-upload", rule("PUT", "/upload", "prefix", "drop")},
      {"closed after the upload's reply", rule("PUT", "/upload", "prefix", "close")},
      {"500 on a create", rule("POST", "/v1/files", "contains", "error", 500)},
      {"503 on a delete", rule("DELETE", "/v1/files", "contains", "error", 503)},
      {"500 on a rename or move", rule("PUT", "/v1/files", "contains", "error", 500)},
      {"500 on an update", rule("PATCH", "/v1/files", "contains", "error", 500)},
  };
}

struct Operation {
  const char* name;
  // Makes the change on one or both sides and records it.
  void (*apply)(ConvergenceOverDrive& t, SideRecord& local, SideRecord& server);
};

class FaultMatrixTest : public ConvergenceOverDrive, public ::testing::WithParamInterface<std::size_t> {
 public:
  using ConvergenceOverDrive::LocalWrite;
  using ConvergenceOverDrive::Native;
  using ConvergenceOverDrive::ServerWrite;
  static void Change(const json& change) { s_server->Control("POST", "/control/change", change); }
};

std::vector<Operation> MatrixOperations() {
  return {
      {"upload of a new file", [](ConvergenceOverDrive& t, SideRecord& l, SideRecord&) {
         static_cast<FaultMatrixTest&>(t).LocalWrite("new.txt", "new here");
         l.Write("new.txt", "new here");
       }},
      {"upload of an edited file", [](ConvergenceOverDrive& t, SideRecord& l, SideRecord&) {
         static_cast<FaultMatrixTest&>(t).LocalWrite("a.txt", "a edited here");
         l.Write("a.txt", "a edited here");
       }},
      {"download of a new file", [](ConvergenceOverDrive& t, SideRecord&, SideRecord& s) {
         static_cast<FaultMatrixTest&>(t).ServerWrite("D/new.txt", "new there");
         s.Write("D/new.txt", "new there");
       }},
      {"download of an edited file", [](ConvergenceOverDrive& t, SideRecord&, SideRecord& s) {
         static_cast<FaultMatrixTest&>(t).ServerWrite("b.txt", "b edited there");
         s.Write("b.txt", "b edited there");
       }},
      {"local rename", [](ConvergenceOverDrive& t, SideRecord& l, SideRecord&) {
         auto& f = static_cast<FaultMatrixTest&>(t);
         ASSERT_EQ(::rename(f.Native("a.txt").c_str(), f.Native("a2.txt").c_str()), 0);
         l.Move("a.txt", "a2.txt");
       }},
      {"local move across folders", [](ConvergenceOverDrive& t, SideRecord& l, SideRecord&) {
         auto& f = static_cast<FaultMatrixTest&>(t);
         ASSERT_EQ(::rename(f.Native("D/c.txt").c_str(), f.Native("c.txt").c_str()), 0);
         l.Move("D/c.txt", "c.txt");
       }},
      {"server rename", [](ConvergenceOverDrive&, SideRecord&, SideRecord& s) {
         FaultMatrixTest::Change(json{{"op", "rename"}, {"path", "/my/Sync/b.txt"}, {"name", "b2.txt"}});
         s.Move("b.txt", "b2.txt");
       }},
      {"server move", [](ConvergenceOverDrive&, SideRecord&, SideRecord& s) {
         FaultMatrixTest::Change(json{{"op", "move"}, {"path", "/my/Sync/D/E/d.txt"}, {"to", "/my/Sync/D"}});
         s.Move("D/E/d.txt", "D/d.txt");
       }},
      {"local delete", [](ConvergenceOverDrive& t, SideRecord& l, SideRecord&) {
         auto& f = static_cast<FaultMatrixTest&>(t);
         fs::remove_all(f.Native("D/E"));
         l.Delete("D/E");
       }},
      {"server delete", [](ConvergenceOverDrive&, SideRecord&, SideRecord& s) {
         FaultMatrixTest::Change(json{{"op", "delete"}, {"path", "/my/Sync/a.txt"}});
         s.Delete("a.txt");
       }},
      {"a file edited on both sides", [](ConvergenceOverDrive& t, SideRecord& l, SideRecord& s) {
         auto& f = static_cast<FaultMatrixTest&>(t);
         f.LocalWrite("b.txt", "b mine");
         f.ServerWrite("b.txt", "b theirs");
         l.Write("b.txt", "b mine");
         s.Write("b.txt", "b theirs");
       }},
  };
}

// One operation against every fault: for each, from the synced seed, the
// change, a run that meets the fault once, then runs without it. (One test
// per operation: a test program's start costs more than a row.)
TEST_P(FaultMatrixTest, AfterEachFaultTheRunsConvergeAndLoseNothing) {
  const Operation op = MatrixOperations()[GetParam()];
  const std::vector<Fault> faults = MatrixFaults();
  for (std::size_t i = 0; i < faults.size(); ++i) {
    const std::string trace = std::string(op.name) + " × " + faults[i].name;
    SCOPED_TRACE(trace);
    if (i > 0) Begin("local" + std::to_string(i));
    ASSERT_EQ(Run(), JobProgress::Completed);
    ASSERT_EQ(LocalTree(), ServerTree());
    SideRecord local, server;
    op.apply(*this, local, server);
    json rule = faults[i].rule;
    rule["times"] = 1;
    s_server->Control("PUT", "/control/faults", json{{"rules", {rule}}});
    Run();
    s_server->Control("DELETE", "/control/faults");
    Converge();
    ExpectConverged(local, server, trace);
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, FaultMatrixTest, ::testing::Range<std::size_t>(0, MatrixOperations().size()),
                         [](const auto& info) {
                           std::string name = MatrixOperations()[info.param].name;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// ------------------------------------------------------------ convergence

class ConvergenceTest : public ConvergenceOverDrive, public ::testing::WithParamInterface<unsigned> {
 protected:
  // One random edit of one side on the paths that side has now.
  void Edit(std::mt19937& random, bool localSide, SideRecord& record, int round, int step) {
    const Snapshot tree = localSide ? LocalTree() : ServerTree();
    std::vector<std::string> files, folders{""};
    for (const auto& [path, content] : tree)
      if (!IsMarker(path)) (content == kFolder ? folders : files).push_back(path);
    static const char* const kNames[] = {"a.txt", "b.txt", "c.txt", "n.txt", "x.txt"};
    static const char* const kFolders[] = {"D", "G", "H"};
    auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
    auto join = [](const std::string& folder, const std::string& name) { return folder.empty() ? name : folder + "/" + name; };
    const std::string content = std::string(localSide ? "L" : "S") + std::to_string(GetParam()) + "." +
                                std::to_string(round) + "." + std::to_string(step);
    const int kind = random() % 8;
    const std::string side = localSide ? "local " : "server ";
    switch (kind) {
      case 0:  // create or write
      case 1: {
        const std::string path = kind == 0 || files.empty() ? join(pick(folders), kNames[random() % 5]) : pick(files);
        if (tree.count(path) && tree.at(path) == kFolder) return;
        Log(side + "write " + path);
        if (localSide) LocalWrite(path, content); else ServerWrite(path, content);
        record.Write(path, content);
        return;
      }
      case 2: {  // append
        if (files.empty()) return;
        const std::string path = pick(files);
        const std::string appended = tree.at(path) + "+" + content;
        Log(side + "append " + path);
        if (localSide) LocalWrite(path, appended); else ServerWrite(path, appended);
        record.Write(path, appended);
        return;
      }
      case 3:    // rename
      case 4: {  // move
        std::vector<std::string> items = files;
        items.insert(items.end(), folders.begin() + 1, folders.end());
        if (items.empty()) return;
        const std::string from = pick(items);
        const fs::path p(from);
        const std::string parent = p.parent_path().string();
        const std::string to = kind == 3 ? join(parent, std::string("r") + std::to_string(step) + "_" + p.filename().string())
                                         : join(pick(folders), p.filename().string());
        if (to == from || tree.count(to) || Under(to, from)) return;
        if (kind == 4 && fs::path(to).parent_path().string() == parent) return;
        Log(side + (kind == 3 ? "rename " : "move ") + from + " -> " + to);
        if (localSide) {
          ASSERT_EQ(::rename(Native(from).c_str(), Native(to).c_str()), 0) << from << " -> " << to;
        } else if (kind == 3) {
          s_server->Control("POST", "/control/change", json{{"op", "rename"}, {"path", "/my/Sync/" + from},
                                                            {"name", fs::path(to).filename().string()}});
          ServerChanged("rename", tree.at(from) == kFolder, to, from);
        } else {
          const std::string target = fs::path(to).parent_path().string();
          s_server->Control("POST", "/control/change", json{{"op", "move"}, {"path", "/my/Sync/" + from},
                                                            {"to", target.empty() ? "/my/Sync" : "/my/Sync/" + target}});
          ServerChanged("move", tree.at(from) == kFolder, to, from);
        }
        record.Move(from, to);
        return;
      }
      case 5: {  // delete a file
        if (files.empty()) return;
        const std::string path = pick(files);
        Log(side + "delete " + path);
        if (localSide) {
          fs::remove(Native(path));
        } else {
          s_server->Control("POST", "/control/change", json{{"op", "delete"}, {"path", "/my/Sync/" + path}});
          ServerChanged("delete", false, path);
        }
        record.Delete(path);
        return;
      }
      case 6: {  // mkdir
        const std::string path = join(pick(folders), kFolders[random() % 3]);
        if (tree.count(path)) return;
        Log(side + "mkdir " + path);
        if (localSide) {
          ASSERT_EQ(::mkdir(Native(path).c_str(), 0700), 0);
        } else {
          s_server->Control("POST", "/control/change", json{{"op", "mkdir"}, {"path", "/my/Sync/" + path}});
          ServerChanged("add", true, path);
        }
        record.MakeFolder(path);
        return;
      }
      default: {  // rmdir, with what is inside
        if (folders.size() < 2) return;
        const std::string path = folders[1 + random() % (folders.size() - 1)];
        Log(side + "rmdir " + path);
        if (localSide) {
          fs::remove_all(Native(path));
        } else {
          s_server->Control("POST", "/control/change", json{{"op", "delete"}, {"path", "/my/Sync/" + path}});
          ServerChanged("delete", true, path);
        }
        record.Delete(path);
        return;
      }
    }
  }
  void Log(const std::string& line) { m_script += line + "\n"; }
  // The files a round's end leaves to know that the roads are quiet.
  static bool IsMarker(const std::string& path) { return fs::path(path).filename().string().rfind("zz", 0) == 0; }
  std::string m_script;
};

TEST_P(ConvergenceTest, RandomEditsOnBothSidesConvergeRoundByRound) {
  const unsigned seed = GetParam();
  std::mt19937 random(seed);
  int rounds = 20;
  if (const char* more = std::getenv("KD_CONVERGENCE_ROUNDS")) rounds = std::atoi(more);
  ASSERT_EQ(Run(), JobProgress::Completed);
  for (int round = 0; round < rounds; ++round) {
    m_script = "seed " + std::to_string(seed) + " round " + std::to_string(round) + "\n";
    SideRecord local, server;
    const int edits = 1 + random() % 4;
    for (int step = 0; step < edits; ++step) {
      Edit(random, true, local, round, step);
      Edit(random, false, server, round, step);
    }
    Converge();
    ExpectConverged(local, server, m_script);
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, ConvergenceTest, ::testing::Range(1u, 11u));

// The same edits crossing on the real-time roads: local ones as the watcher
// hands them over, server ones as their pushes. After each round a marker
// file written on each side crosses last; once the account's jobs have run
// no write is lost, and a full run leaves the trees equal.
class RealTimeConvergenceTest : public ConvergenceTest {
 protected:
  void SetUp() override {
    m_watcherQuietMs = 100;
    ConvergenceTest::SetUp();
    m_sync->AttachSyncStatusObserver(m_states);
  }
  void ServerChanged(const char* action, bool folder, const std::string& path, const std::string& from) override {
    auto client = [](const std::string& relative) {
      std::u16string p = u"\\My Drive\\Sync\\" + Platform::Utf8ToUtf16(relative);
      std::replace(p.begin(), p.end(), u'/', u'\\');
      return WinPath(p);
    };
    ServerNotice notice;
    notice.action = action;
    notice.clientKey = "another client";
    notice.resourceType = folder ? u"folder" : u"file";
    notice.userIdNo = u"acct";
    notice.path = client(path);
    if (!from.empty()) notice.sourcePath = client(from);
    m_sync->ApplyNotifyData(notice);
  }
  // Until both sides' markers of the round have crossed and the jobs
  // queued behind them have run.
  void Quiet(int round) {
    const std::string mine = "zzL" + std::to_string(round) + ".txt", theirs = "zzS" + std::to_string(round) + ".txt";
    LocalWrite(mine, "marker " + mine);
    ServerWrite(theirs, "marker " + theirs);
    ASSERT_TRUE(m_states->WaitFor(LocalWin(mine), {"Uploaded", "Downloaded"}, std::chrono::seconds(30))) << mine;
    ASSERT_TRUE(m_states->WaitFor(LocalWin(theirs), {"Uploaded", "Downloaded"}, std::chrono::seconds(30))) << theirs;
    m_sync->Dispatcher()->WaitUntilIdle("acct");
  }
  // Every last write of either side is in one of the trees; no download
  // leftovers.
  void ExpectNothingLost(const SideRecord& local, const SideRecord& server, const std::string& trace) {
    SCOPED_TRACE(trace);
    std::set<std::string> contents;
    for (const Snapshot& tree : {LocalTree(), ServerTree()})
      for (const auto& [path, content] : tree) {
        EXPECT_EQ(path.find(".downloading"), std::string::npos) << path;
        if (content != kFolder) contents.insert(content);
      }
    for (const SideRecord* side : {&local, &server})
      for (const auto& [path, content] : side->live)
        EXPECT_TRUE(contents.count(content)) << "lost on the real-time roads: " << path << " = " << content;
  }
  std::shared_ptr<StateLog> m_states = std::make_shared<StateLog>();
};

TEST_P(RealTimeConvergenceTest, RandomEditsCrossOnTheRealTimeRoadsAndLoseNothing) {
  const unsigned seed = GetParam();
  std::mt19937 random(seed);
  int rounds = 20;
  if (const char* more = std::getenv("KD_CONVERGENCE_ROUNDS")) rounds = std::atoi(more);
  ASSERT_EQ(Run(), JobProgress::Completed);
  for (int round = 0; round < rounds; ++round) {
    m_script = "real-time seed " + std::to_string(seed) + " round " + std::to_string(round) + "\n";
    SideRecord local, server;
    const int edits = 1 + random() % 4;
    {
      // The edits of a round are made while the account's real-time jobs
      // wait, so that each side's edits are made without the other's.
      std::promise<void> release;
      struct Release {
        std::promise<void>& release;
        ~Release() { release.set_value(); }  // also when an edit fails
      } released{release};
      std::promise<void> holding;
      m_sync->Dispatcher()->Add(
          MakeRealTimeJobKey("acct"), [](const JobKey&, JobResult) {},
          [&holding, wait = release.get_future().share()] {
            holding.set_value();
            wait.wait();
            return JobProgress::Completed;
          });
      ASSERT_EQ(holding.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
      for (int step = 0; step < edits; ++step) {
        Edit(random, true, local, round, step);
        Edit(random, false, server, round, step);
      }
    }
    Quiet(round);
    ExpectNothingLost(local, server, m_script);
    // What the roads left apart (both sides renamed or removed one item at
    // once) the pair's next run settles.
    Converge();
    ExpectConverged(local, server, m_script);
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RealTimeConvergenceTest, ::testing::Range(1u, 11u));

}  // namespace

namespace {

class ConvergenceRows : public ConvergenceOverDrive {};

TEST_F(ConvergenceRows, AFolderRenamedOnTheServerGoesHereWithTheEmptyFolderInside) {
  LogCapture log;
  ASSERT_EQ(Run(), JobProgress::Completed);
  ASSERT_EQ(::mkdir(Native("D/D").c_str(), 0700), 0);
  ASSERT_EQ(Run(), JobProgress::Completed);
  ASSERT_EQ(LocalTree(), ServerTree());
  s_server->Control("POST", "/control/change", json{{"op", "rename"}, {"path", "/my/Sync/D"}, {"name", "r0_D"}});
  SideRecord local, server;
  server.Move("D", "r0_D");
  Converge();
  ExpectConverged(local, server, "server rename D -> r0_D");
  if (HasFailure())
    for (const std::u16string& line : log.Messages(u"Sync")) std::cout << U8(line) << "\n";
}

}  // namespace

namespace {

// Seed 4, round 15: a file edited on both sides to contents of one size is
// told apart by the server's hash, which the engine's own manager (no
// drive) looks up by the path.
TEST_F(ConvergenceRows, EditsOfOneSizeOnBothSidesBecomeTwoCopies) {
  ASSERT_EQ(Run(), JobProgress::Completed);
  LocalWrite("a.txt", "mine 1");
  ServerWrite("a.txt", "them 2");
  SideRecord local, server;
  local.Write("a.txt", "mine 1");
  server.Write("a.txt", "them 2");
  Converge();
  ExpectConverged(local, server, "a.txt edited on both sides, one size");
  EXPECT_EQ(LocalTree().count("Conflict_Local_a.txt"), 1u);
  EXPECT_EQ(LocalTree().count("Conflict_Server_a.txt"), 1u);
}

}  // namespace

namespace {

// The engine as a program of its own, killed at a step of an operation or
// while the server holds one of its requests, and started again on the same
// folders and databases.
struct KillRow {
  const char* name;
  std::size_t operation;  // of MatrixOperations()
  // The request the server holds, of this method and path.
  const char* method = nullptr;
  const char* path = nullptr;
  bool kill = true;  // else: a local write while the request is held
};

const KillRow kKillRows[] = {
    {"held_upload_of_a_new_file", 0, "PUT", "/upload", true},
    {"held_upload_of_an_edited_file", 1, "PUT", "/upload", true},
    {"held_download_of_a_new_file", 2, "GET", "/download", true},
    {"held_download_of_an_edited_file", 3, "GET", "/download", true},
    {"held_upload_of_a_conflict_copy", 10, "PUT", "/upload", true},
    {"local_write_during_a_held_upload", 1, "PUT", "/upload", false},
};

class KillTest : public ConvergenceOverDrive {
 protected:
  static constexpr std::chrono::seconds kRunTime{60};
  // Starts the program on the pair with the given environment.
  void Host(testsupport::Child& host, std::vector<std::string> env = {}) {
    const std::string program = fs::path(testsupport::SelfExe()).parent_path() / "sync_engine_host";
    ASSERT_TRUE(host.Start({.argv = {program, m_root, m_dir.File(m_local + "-host.db"), tstest::TestServer::kCookie},
                            .env = std::move(env)}))
        << host.Describe();
  }
  // A fresh pair the program brought in step.
  void Settled(const std::string& localName) {
    if (localName != m_local) Begin(localName);
    m_sync.reset();  // the program is the engine
    testsupport::Child first;
    Host(first);
    ASSERT_EQ(first.Wait(kRunTime), 0) << first.Describe();
    ASSERT_EQ(LocalTree(), ServerTree()) << first.Describe();
  }
  // The program once more, then the trees as the rows it left see them.
  void ExpectRestartConverges(const SideRecord& local, const SideRecord& server, const std::string& trace) {
    testsupport::Child again;
    Host(again);
    ASSERT_EQ(again.Wait(kRunTime), 0) << again.Describe();
    Begin(m_local, false);
    ExpectConverged(local, server, trace);
  }
};

class HeldKillTest : public KillTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(HeldKillTest, AKilledEngineStartedAgainLosesNothing) {
  const KillRow& row = kKillRows[GetParam()];
  Settled(m_local);
  SideRecord local, server;
  MatrixOperations()[row.operation].apply(*this, local, server);
  s_server->Control("PUT", "/control/faults",
                    json{{"rules", {{{"method", row.method}, {"path", row.path}, {"match", "prefix"}, {"kind", "hold"},
                                     {"times", 1}}}}});
  {
    testsupport::Child held;
    Host(held);
    ASSERT_EQ(s_server->Control("GET", "/control/held?atLeast=1").size(), 1u) << held.Describe();
    if (row.kill) {
      held.Signal(SIGKILL);
      ASSERT_EQ(held.Wait(), testsupport::KilledBy(SIGKILL));
      // The server finishes the request it held before the program starts
      // again: the request log lists it once answered.
      const std::size_t answered = Requests().size();
      s_server->Control("POST", "/control/release", json::object());
      ASSERT_GT(Requests(answered + 1).size(), answered);
    } else {
      LocalWrite("a.txt", "saved again while the upload was held");
      local.Write("a.txt", "saved again while the upload was held");
      s_server->Control("POST", "/control/release", json::object());
      ASSERT_EQ(held.Wait(kRunTime), 0) << held.Describe();
    }
  }
  s_server->Control("DELETE", "/control/faults");
  ExpectRestartConverges(local, server, row.name);
}

INSTANTIATE_TEST_SUITE_P(Rows, HeldKillTest, ::testing::Range<std::size_t>(0, std::size(kKillRows)),
                         [](const auto& info) { return std::string(kKillRows[info.param].name); });

// Each operation killed at every step it passes: the steps are those a run
// of the operation without a kill told, each once, in order.
class StepKillTest : public KillTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(StepKillTest, AKillAtEveryStepOfTheOperationLosesNothing) {
  const Operation op = MatrixOperations()[GetParam()];
  std::vector<std::string> steps;
  {
    Settled(m_local);
    SideRecord local, server;
    op.apply(*this, local, server);
    const std::string told = m_dir.File("steps");
    testsupport::Child recorded;
    Host(recorded, {"KD_SYNC_STEPS_TO=" + told});
    ASSERT_EQ(recorded.Wait(kRunTime), 0) << recorded.Describe();
    std::istringstream lines(::access(told.c_str(), F_OK) == 0 ? testsupport::ReadFile(told) : "");
    for (std::string step; std::getline(lines, step);)
      if (std::find(steps.begin(), steps.end(), step) == steps.end()) steps.push_back(step);
  }
  ASSERT_FALSE(steps.empty()) << op.name << " passes no step";
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const std::string trace = std::string(op.name) + " killed after " + steps[i];
    SCOPED_TRACE(trace);
    Settled("step" + std::to_string(i));
    SideRecord local, server;
    op.apply(*this, local, server);
    {
      testsupport::Child killed;
      Host(killed, {"KD_SYNC_KILL_AT=" + steps[i]});
      ASSERT_EQ(killed.Wait(kRunTime), testsupport::KilledBy(SIGKILL)) << killed.Describe();
    }
    ExpectRestartConverges(local, server, trace);
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, StepKillTest, ::testing::Range<std::size_t>(0, MatrixOperations().size()),
                         [](const auto& info) {
                           std::string name = MatrixOperations()[info.param].name;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// The renames full runs never make: the program on its real-time roads (the
// watcher for a local rename, a push for a server one), killed once the
// rename on the other side is done.
struct LiveKillRow {
  const char* name;
  std::size_t operation;  // of MatrixOperations()
  const char* killAt;
  // The push of a server change: action, the item's old and new paths
  // below the pair's folder; none for a local change.
  const char* action = nullptr;
  const char* from = nullptr;
  const char* to = nullptr;
};

const LiveKillRow kLiveKillRows[] = {
    {"local_rename_after_the_server_rename", 4, "server.rename"},
    {"local_move_after_the_server_move", 5, "server.rename"},
    {"server_rename_after_the_local_rename", 6, "local.rename", "rename", "b.txt", "b2.txt"},
    {"server_move_after_the_local_move", 7, "local.rename", "move", "D/E/d.txt", "D/d.txt"},
};

class LiveKillTest : public KillTest, public ::testing::WithParamInterface<std::size_t> {
 protected:
  static std::string ServerPath(const std::string& relative) {
    std::string path = "\\My Drive\\Sync\\" + relative;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
  }
};

TEST_P(LiveKillTest, AKilledRealTimeRenameLosesNothing) {
  const LiveKillRow& row = kLiveKillRows[GetParam()];
  Settled(m_local);
  SideRecord local, server;
  {
    testsupport::Child live;
    Host(live, {"KD_SYNC_LIVE_MS=100", std::string("KD_SYNC_KILL_AT=") + row.killAt});
    ASSERT_TRUE(live.WaitForOutput("settled", kRunTime)) << live.Describe();
    MatrixOperations()[row.operation].apply(*this, local, server);
    if (row.action) {
      ASSERT_TRUE(live.Send(std::string("push\t") + row.action + "\tfile\t" + ServerPath(row.to) + "\t" +
                            ServerPath(row.from) + "\n"));
    }
    ASSERT_EQ(live.Wait(kRunTime), testsupport::KilledBy(SIGKILL)) << live.Describe();
  }
  ExpectRestartConverges(local, server, row.name);
}

INSTANTIATE_TEST_SUITE_P(Rows, LiveKillTest, ::testing::Range<std::size_t>(0, std::size(kLiveKillRows)),
                         [](const auto& info) { return std::string(kLiveKillRows[info.param].name); });

}  // namespace

namespace {

// The disk fills while a download writes: the download fails, leaves
// nothing behind and comes down once there is room again.
class DiskFullTest : public ConvergenceOverDrive {
 protected:
  void SetUp() override {
    // Room enough for the free-space checks; the write budget fills it.
    m_volume = std::make_unique<testsupport::LimitedVolume>(std::uint64_t(8) << 30, std::uint64_t(1) << 30);
    if (!m_volume->ok()) KD_SKIP_UNPRIVILEGED(m_volume->why());
    m_rootParent = m_volume->Path();
    ConvergenceOverDrive::SetUp();
  }
  void TearDown() override {
    ConvergenceOverDrive::TearDown();
    m_volume.reset();
  }
  std::unique_ptr<testsupport::LimitedVolume> m_volume;
};

TEST_F(DiskFullTest, ADownloadThatFillsTheDiskLeavesNothingAndComesLater) {
  ASSERT_EQ(Run(), JobProgress::Completed);
  const std::string big(256 * 1024, 'x');
  const std::string edited(200 * 1024, 'y');
  ServerWrite("big.txt", big);
  ServerWrite("a.txt", edited);
  SideRecord local, server;
  server.Write("big.txt", big);
  server.Write("a.txt", edited);
  m_volume->SetWriteBudget(64 * 1024);  // full mid-download
  Run();
  const Snapshot full = LocalTree();
  for (const auto& [path, content] : full) EXPECT_EQ(path.find(".downloading"), std::string::npos) << path;
  EXPECT_EQ(full.at("a.txt"), "seed a") << "the old copy stays whole";
  EXPECT_FALSE(full.count("big.txt") && full.at("big.txt") != big) << "no part of a file";
  m_volume->SetWriteBudget(std::uint64_t(1) << 30);
  Converge();
  ExpectConverged(local, server, "disk full mid-download");
}

}  // namespace
