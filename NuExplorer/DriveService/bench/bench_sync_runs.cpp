// bench_first_sync and bench_resync (one source, the mode taken from the
// program's name): the sync engine's runs of a pair
// against the loopback test server, beside two other synchronisers of the
// same tree in the same run.
//
//   bench_first_sync   10,000 files of 4 KiB in 100 folders, local ->
//                            server and server -> local (a fresh pair each),
//                            against `rclone bisync --resync` (--transfers 1
//                            --checkers 1) to `rclone serve webdav` over
//                            loopback HTTPS, and `unison -batch` against a
//                            `unison -socket` server. Targets: at most 1.5
//                            times rclone's time and 4 times unison's.
//   bench_resync       the pair unchanged, the incremental run after
//                            first has settled: no request per unchanged
//                            folder or file (one changed-folders query in
//                            all), at most 2 times unison's no-op run.
// Exits 1 when a target is missed, 2 when the run cannot be made.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/DriveService/tests/DriveTestEnvironment.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"
#include "NuExplorer/Sync/FolderSyncHost.h"
#include "NuExplorer/Sync/FolderSyncManager.h"
#include "NuExplorer/Sync/LocalSyncFolderManager.h"
#include "NuExplorer/Sync/ServerSyncFolderManager.h"
#include "NuExplorer/Sync/SyncFolderProcessorBetweenLocalAndServer.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/Child.h"
#include "testsupport/Ports.h"
#include "testsupport/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using OrbFileSystem::WinPath;
using tstest::json;

// Not constexpr, because RunBench may replace it from KD_BENCH_FOLDERS. The tree on disk, the
// server's seed, the expected file count and the resync request limit are all worked out from it,
// so it has to be final before the first of them is used.
int kFolders = 100;
constexpr int kFilesPerFolder = 100;
constexpr std::int64_t kFileSize = 4096;

// Thrown so that the servers the run started are stopped on the way out.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Leaves by an exception so that the locals of RunBench are destroyed before main prints the text
// and returns 2. std::exit here would skip those destructors.
[[noreturn]] void Fail(const std::string& what) { throw Failure(what); }

// Returns the wall time of one call in seconds. The CPU figures are an extra for KD_BENCH_VERBOSE.
// RUSAGE_SELF covers all threads of this process but not its child processes, so for unison and
// rclone they show only the cost of waiting. A run that throws yields no time at all.
template <class Run>
double Seconds(Run run) {
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const Clock::time_point start = Clock::now();
  run();
  // Read before the second getrusage, so that the bookkeeping stays out of the measured time.
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  getrusage(RUSAGE_SELF, &after);
  // A timeval of 2 s and 500000 us becomes 2.5.
  auto sec = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  if (std::getenv("KD_BENCH_VERBOSE"))
    std::printf("wall %.2f s, this process's CPU: user %.2f s, system %.2f s, voluntary switches %ld\n", wall,
                sec(after.ru_utime) - sec(before.ru_utime), sec(after.ru_stime) - sec(before.ru_stime),
                after.ru_nvcsw - before.ru_nvcsw);
  return wall;
}

// Both MakeTree and SeedTree take their names from these two functions, which keeps the local tree
// and the seeded server folder alike: d0/f0.bin up to d99/f99.bin with the default counts.
std::string FolderName(int i) { return "d" + std::to_string(i); }
std::string FileName(int i) { return "f" + std::to_string(i) + ".bin"; }

// Writes the tree that every synchroniser starts from. The stream is tested after the write, which
// also catches a file that could not be opened, since writing to such a stream leaves it failed.
void MakeTree(const std::filesystem::path& root) {
  std::filesystem::create_directories(root);
  const std::string bytes(kFileSize, 'k');
  for (int d = 0; d < kFolders; ++d) {
    std::filesystem::create_directory(root / FolderName(d));
    for (int f = 0; f < kFilesPerFolder; ++f) {
      std::ofstream out(root / FolderName(d) / FileName(f), std::ios::binary);
      out << bytes;
      if (!out) Fail("cannot write the tree");
    }
  }
}

// Describes the same tree as JSON for the server's Seed. Only names and sizes are given, so the
// bytes of the seeded files are the server's choice and not the 'k' of MakeTree.
json SeedTree() {
  json folders = json::array();
  for (int d = 0; d < kFolders; ++d) {
    json files = json::array();
    for (int f = 0; f < kFilesPerFolder; ++f) files.push_back(json{{"name", FileName(f)}, {"size", kFileSize}});
    folders.push_back(json{{"name", FolderName(d)}, {"children", files}});
  }
  return folders;
}

// The least a host has to answer for the engine to run without the application. The server's time
// is taken from this machine's clock in whole seconds, which fits because the test server runs on
// the same machine. Requests to stop a sync are ignored and there is no main window.
class Host : public FolderSyncHost {
 public:
  std::int64_t GetServerTime() override { return std::time(nullptr); }
  void RefreshSync11Setting(const std::u16string&) override {}
  void StopFolderSync(const WinPath&, const WinPath&, const std::u16string&) override {}
  HWND GetMainWindow() override { return nullptr; }
};

// The pair's queued runs do nothing: the benchmark runs them itself.
class Runs : public FolderSyncManager {
 public:
  using FolderSyncManager::FolderSyncManager;
  // The engine is stopped while the object is still a Runs. After this destructor, virtual calls
  // go to FolderSyncManager's own versions, and a run still queued would no longer meet the empty
  // overrides below.
  ~Runs() override { StopEngine(); }
  // Called straight on the base class and on the caller's thread, so the time measured around it
  // is that of the whole run.
  JobProgress Full(const WinPath& base) { return FolderSyncManager::DoSync(base, VirtualFolder::Nothing, WinPath(), true); }
  // The qualified name is essential: a plain DoAdvancedSync call would reach the override below,
  // which returns Completed at once, and the benchmark would time nothing.
  JobProgress Advanced(const WinPath& base) {
    return FolderSyncManager::DoAdvancedSync(base, VirtualFolder::Nothing, WinPath());
  }

 protected:
  JobProgress DoAdvancedSync(WinPath, VirtualFolder, WinPath) override { return JobProgress::Completed; }
  JobProgress DoSyncFailList(WinPath, VirtualFolder, WinPath) override { return JobProgress::Completed; }
};

// One engine pair of "local" and "\My Drive\<folder>" against the server.
struct EnginePair {
  // The folder must exist already, as the database is put there beside "local". Each pair has a
  // database of its own and so starts with no record of earlier runs. The shared_ptr is built with
  // an empty owner: it points at the drive manager but never deletes it, so the caller must keep
  // the manager alive longer than the pair.
  EnginePair(const std::filesystem::path& dir, const std::string& account, CServerManager* drive,
             const char16_t* folder)
      : server(std::shared_ptr<void>(), drive),
        runs(WinPath(Platform::FromNativePath((dir / "folder_sync.db").string())), &host),
        base(Platform::FromNativePath((dir / "local").string())) {
    runs.CreateSyncTables(account);
    const SyncAdditionResult added =
        runs.Add(account, std::make_unique<LocalSyncFolderManager>(base, ExplorerLanguage::English),
                 std::make_unique<ServerSyncFolderManager>(u"\\My Drive", VirtualFolder::Nothing, folder,
                                                           ExplorerLanguage::English, server),
                 std::make_unique<SyncFolderProcessorBetweenLocalAndServer>(account, SyncType::Beta, server, &runs),
                 false);
    // Throwing from the constructor still destroys the members built so far, so the engine is
    // stopped by the destructor of runs.
    if (added != SyncAdditionResult::Success) Fail("the pair was not added");
  }
  // The order of the members matters. runs is given the address of host, so host is declared
  // first; on the way out runs is destroyed, and its engine stopped, before server and host go.
  Host host;
  std::shared_ptr<CServerManager> server;
  Runs runs;
  WinPath base;
};

// Folders add 0 and regular files 1, so a complete tree of 100 folders with 100 files each counts
// 10000, not 10100.
std::size_t CountFiles(const std::filesystem::path& root) {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) n += e.is_regular_file();
  return n;
}

// Starts a program and waits for its end, so a time taken around it includes the start of the
// process. Anything but exit code 0 throws, which means that a caller who gets a value back always
// gets 0. The caller owns the child.
int Run(testsupport::Child& child, std::vector<std::string> argv, std::vector<std::string> env,
        std::chrono::milliseconds timeout) {
  if (!child.Start({.argv = std::move(argv), .env = std::move(env)})) Fail("cannot start " + child.Describe());
  const int code = child.Wait(timeout);
  if (code != 0) Fail("failed (" + std::to_string(code) + "): " + child.Describe());
  return code;
}

}  // namespace

// Runs the whole benchmark. The upload run is made in both modes, since resync needs a pair that
// is already in step; the download run and rclone belong to "first" only, while unison runs in
// both. Servers, child processes and the temporary folder are locals, so a Failure cleans them up
// in reverse order.
int RunBench(char** argv) {
  // Only the file name decides, so a folder called resync in the path does not change the mode.
  // Any name without "resync" means the first-sync benchmark.
  const std::string mode =
      std::filesystem::path(argv[0]).filename().string().find("resync") != std::string::npos ? "resync" : "first";
  tstest::TestServer server;
  if (!PrepareDriveTestEnvironment(server)) Fail("cannot prepare the client's environment");
  // Read ahead of MakeTree and SeedTree, which both loop over the count. A value of 10 gives a
  // quick run with 1000 files.
  if (const char* f = std::getenv("KD_BENCH_FOLDERS")) kFolders = std::atoi(f);
  const testsupport::TempDir dir("kd-bench-sync-runs");
  const std::filesystem::path top(dir.Path());
  const std::filesystem::path tree = top / "tree";
  MakeTree(tree);

  CKelmoDriveClient client;
  client.SetCookie(tstest::TestServer::kCookie);
  client.SetRegion(CString(u"jp1"));
  KelmoDriveServerManager account(nullptr, &client, "000000000601");
  auto* drive = new KelmoDriveServerManager(account, "000000000602", ServiceTypeMount);
  // Takes over the manager made with new above. The engine pairs only borrow it; they are made
  // later than owner and are therefore gone before it deletes the manager.
  CDrive owner(drive);

  // The engine, local -> server: a fresh pair over a copy of the tree.
  // One seed for the run: the drive manager keeps the ids it has seen.
  server.Seed(json{{"myDrive",
                    {{{"name", "Sync"}, {"children", json::array()}}, {{"name", "SyncDown"}, {"children", SeedTree()}}}}});
  std::filesystem::create_directories(top / "up");
  // The engine works on a copy, so the original tree stays as it was for unison and rclone. The
  // copy creates "local" itself but not the folder above it, hence the line before.
  std::filesystem::copy(tree, top / "up" / "local", std::filesystem::copy_options::recursive);
  // Building the pair, with its tables and its registration, happens outside the timed part; only
  // the sync run itself is measured.
  auto up = std::make_unique<EnginePair>(top / "up", "acct-up", drive, u"Sync");
  const double engineUp = Seconds([&] {
    if (up->runs.Full(up->base) != JobProgress::Completed) Fail("the engine's first run up failed");
  });

  // KD_BENCH_VERBOSE: the requests of the run just made, by kind.
  auto printRequests = [&](const char* run) {
    if (!std::getenv("KD_BENCH_VERBOSE")) return;
    std::map<std::string, int> kinds;
    // The number of log entries to print in full before the summary, counted anew for each call.
    int show = std::getenv("KD_BENCH_SHOW") ? std::atoi(std::getenv("KD_BENCH_SHOW")) : 0;
    for (const json& entry : server.Control("GET", "/control/requests")) {
      if (show-- > 0) std::printf("%s\n", entry.dump().c_str());
      // Ids and numbers as "*".
      std::string kind = entry["method"];
      for (const auto& part : std::filesystem::path(std::string(entry["path"])))
        if (part != "/")
          kind += "/" + (part.string().find_first_of("0123456789") != std::string::npos ? "*" : part.string());
      ++kinds[kind];
    }
    std::printf("requests of %s:\n", run);
    for (const auto& [kind, n] : kinds) std::printf("%8d %s\n", n, kind.c_str());
    // Clears the log so that the next summary starts with the next run.
    server.Control("DELETE", "/control/requests");
  };
  printRequests("engine up");
  // Ends the program after the upload figure. No target is checked on this path, so the exit code
  // is 0.
  if (std::getenv("KD_BENCH_UP_ONLY")) {
    std::printf("engine up %.2f s\n", engineUp);
    return 0;
  }
  double engineResync = 0;
  std::size_t resyncRequests = 0, resyncChangedFolderAsks = 0;
  if (mode == "resync") {
    // What the first run uploaded changed its folders after the run's time
    // (and within the whole second the next run asks from): two incremental
    // runs list them, and from then on the pair is at rest.
    for (int settle = 0; settle < 2; ++settle)
      if (up->runs.Advanced(up->base) != JobProgress::Completed) Fail("the engine's settling run failed");
    // The uploads and the settling runs have filled the log. Without this the count below would
    // include their requests.
    server.Control("DELETE", "/control/requests");
    engineResync = Seconds([&] {
      if (up->runs.Advanced(up->base) != JobProgress::Completed) Fail("the engine's resync failed");
    });
    for (const json& entry : server.Control("GET", "/control/requests")) {
      ++resyncRequests;
      if (std::getenv("KD_BENCH_VERBOSE"))
        std::printf("%s %s?%s\n", std::string(entry["method"]).c_str(), std::string(entry["path"]).c_str(),
                    std::string(entry["query"]).c_str());
      // Adds 1 for a request about changed folders and 0 for others. Such a request is also part
      // of the total, so a run that makes this query alone gives 1 and 1.
      resyncChangedFolderAsks += std::string(entry["path"]).find("modifiedFolders") != std::string::npos;
    }
  }
  // Stops the first pair's engine before anything else is timed, so it cannot take CPU time from
  // the download run or from unison.
  up.reset();

  double engineDown = 0;
  if (mode == "first") {
    // The local side starts empty, so every seeded file has to be fetched.
    std::filesystem::create_directories(top / "down" / "local");
    auto down = std::make_unique<EnginePair>(top / "down", "acct-down", drive, u"SyncDown");
    engineDown = Seconds([&] {
      if (down->runs.Full(down->base) != JobProgress::Completed) Fail("the engine's first run down failed");
    });
    printRequests("engine down");
    // The run's own result is not enough here: the files are counted on disk, and if any are
    // missing the first item of the fail list is printed to show why, before the run is given up.
    const std::size_t got = CountFiles(top / "down" / "local");
    if (got != std::size_t(kFolders * kFilesPerFolder)) {
      const auto items = down->runs.FailList().GetShownItems("acct-down", ExplorerLanguage::English);
      if (!items.empty())
        std::fprintf(stderr, "first fail item: reason %d, code %lld\n", static_cast<int>(items.front().failReason),
                     static_cast<long long>(items.front().errorCode));
    }
    if (got != std::size_t(kFolders * kFilesPerFolder))
      Fail("not all came down: " + std::to_string(got) + " files, " +
           std::to_string(down->runs.GetFailAndConflictCount("acct-down")) + " fail items");
  }

  // unison: a socket server on loopback, the same tree to an empty replica.
  const std::filesystem::path unisonHome = top / "unison-home";
  // HOME and UNISON point into the temporary folder, which keeps the user's own profiles and
  // archives out of the run. Server and client get separate archive folders, as they would have on
  // two machines.
  std::filesystem::create_directories(unisonHome);
  std::filesystem::create_directories(top / "unison-dst");
  const int unisonPort = testsupport::FreeLoopbackPort();
  testsupport::Child unisonServer;
  if (!unisonServer.Start({.argv = {"unison", "-socket", std::to_string(unisonPort)},
                           .env = {"HOME=" + unisonHome.string(), "UNISON=" + (unisonHome / ".unison").string()}}))
    Fail("cannot start unison -socket");
  // Waiting for the listener keeps the server's start out of the client's time, and keeps the
  // client from connecting too early.
  if (!testsupport::WaitForListener(unisonServer, unisonPort)) Fail("unison -socket does not listen");
  const std::vector<std::string> unisonEnv = {"HOME=" + unisonHome.string(),
                                              "UNISON=" + (unisonHome / ".unison-client").string()};
  // The path after the port is absolute, so the address holds two slashes in a row, which is how
  // unison tells an absolute path from one relative to the server's folder. The options choose the
  // text interface and suppress questions, as nobody is there to answer them.
  const std::vector<std::string> unisonArgs = {"unison",
                                               tree.string(),
                                               "socket://127.0.0.1:" + std::to_string(unisonPort) + "/" +
                                                   (top / "unison-dst").string(),
                                               "-batch",
                                               "-auto",
                                               "-confirmbigdel=false",
                                               "-ui",
                                               "text"};
  testsupport::Child unisonFirst, unisonNoop;
  // The order of these two runs gives them their meaning: the first fills the empty replica, and
  // the second, with the same arguments, finds nothing to do and serves as the no-op figure.
  const double unisonTime = Seconds([&] { Run(unisonFirst, unisonArgs, unisonEnv, std::chrono::minutes(10)); });
  const double unisonNoopTime = Seconds([&] { Run(unisonNoop, unisonArgs, unisonEnv, std::chrono::minutes(10)); });
  unisonServer.Stop();

  int failed = 0;
  std::printf("%d files of %lld bytes in %d folders, loopback\n", kFolders * kFilesPerFolder,
              static_cast<long long>(kFileSize), kFolders);
  // Without an rclone time the targets are not judged at all, not even the one against unison, so
  // this path ends with exit code 0.
  if (mode == "first" && std::getenv("KD_BENCH_SKIP_RCLONE")) {
    std::printf("engine up %.2f s, down %.2f s, unison %.2f s (rclone not run)\n", engineUp, engineDown, unisonTime);
  } else if (mode == "first") {
    // rclone: a WebDAV server over HTTPS with the test server's certificate.
    std::filesystem::create_directories(top / "rclone-dst");
    const int rclonePort = testsupport::FreeLoopbackPort();
    testsupport::Child rcloneServer;
    if (!rcloneServer.Start({.argv = {"rclone", "serve", "webdav", (top / "rclone-dst").string(), "--addr",
                                      "127.0.0.1:" + std::to_string(rclonePort), "--cert", server.CertFile(), "--key",
                                      server.KeyFile()},
                             .env = {"RCLONE_CONFIG=" + (top / "rclone.conf").string()}}))
      Fail("cannot start rclone serve webdav");
    if (!testsupport::WaitForListener(rcloneServer, rclonePort)) Fail("rclone serve webdav does not listen");
    testsupport::Child bisync;
    const double rcloneTime = Seconds([&] {
      // The remote is described on the command line, with the address in quotes because it
      // contains colons, so no configuration file has to be written. RCLONE_CONFIG names a path in
      // the temporary folder to keep the user's own settings out. A first bisync needs --resync,
      // as there are no earlier listings to compare with.
      Run(bisync,
          {"rclone", "bisync", tree.string(), ":webdav,vendor=owncloud,url='https://127.0.0.1:" + std::to_string(rclonePort) + "/':",
           "--resync", "--transfers", "1", "--checkers", "1", "--ca-cert", server.CaFile(), "--workdir",
           (top / "rclone-work").string()},
          {"RCLONE_CONFIG=" + (top / "rclone.conf").string()}, std::chrono::minutes(20));
    });
    rcloneServer.Stop();
    const double engineFirst = std::max(engineUp, engineDown);
    std::printf("                 seconds   rclone  ratio target   unison  ratio target\n");
    // Both directions are held against the same two times. With rclone at 10 s and unison at 4 s,
    // an engine time of 12 s gives ratios of 1.2 and 3.0 and is met; 17 s gives 1.7 and 4.25 and
    // is missed. A row that misses both targets still adds only 1.
    for (const auto& [name, value] : {std::pair{"engine up", engineUp}, std::pair{"engine down", engineDown}}) {
      const double r = value / rcloneTime, u = value / unisonTime;
      const bool met = r <= 1.5 && u <= 4.0;
      failed += !met;
      std::printf("%-14s %9.2f %8.2f %6.2f    1.5 %8.2f %6.2f    4.0 %s\n", name, value, rcloneTime, r, unisonTime, u,
                  met ? "met" : "missed");
    }
    (void)engineFirst;
  } else {
    // One request per folder would bring the total to at least kFolders, so the total has to stay
    // below that. With 100 folders 99 requests pass and 100 fail, and exactly one of them must be
    // the changed-folders query.
    const double u = engineResync / unisonNoopTime;
    // The pair's root is read; nothing of a folder or a file below it.
    const bool requestsMet = resyncChangedFolderAsks == 1 && resyncRequests < std::size_t(kFolders);
    std::printf("resync %.3f s (unison no-op %.3f s, ratio %.2f, target 2.0 %s); %zu requests, %zu changed-folder "
                "queries (%s)\n",
                engineResync, unisonNoopTime, u, u <= 2.0 ? "met" : "missed", resyncRequests, resyncChangedFolderAsks,
                requestsMet ? "met" : "missed");
    // Time and requests are judged separately, so a run can add 2 here.
    failed += (u > 2.0) + !requestsMet;
  }
  // Any number of misses becomes 1, which leaves 2 to main for a run that could not be made.
  return failed ? 1 : 0;
}

int main(int, char** argv) {
  try {
    return RunBench(argv);
  } catch (const Failure& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
}
