// One account's sync engine as a program of its own, for the tests that
// kill it midway: it registers the pair of its command line against the
// test server its environment names (the drive tests' Application.ini, CA
// and data folders), lets the engine's own first runs go, prints "settled"
// and exits 0. Killed, it is started again on the same folders and files.
//
// Usage: sync_engine_host <local folder> <main sync database> <session cookie>
// With KD_SYNC_KILL_AT=<step> (a step of SyncStepObserver.h, or
// "download.<1-6>") the program raises SIGKILL once that step is done; with
// KD_SYNC_STEPS_TO=<file> it appends each step it passes to the file, a line
// each. With KD_SYNC_LIVE_MS=<ms> the watcher and the analyzer wait that
// long, and once settled the program takes pushes from its standard input
// until it ends, a line each: "push", the action, the resource type, the
// server path and the former path of a rename or move, tab-separated.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "NuCommon/KelmoDriveServerMode.h"
#include "NuExplorer/DriveService/tests/TestManager.h"
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"
#include "NuExplorer/Sync/FolderSyncManager.h"
#include "NuExplorer/Sync/LocalSyncFolderManager.h"
#include "NuExplorer/Sync/ServerNotification.h"
#include "NuExplorer/Sync/ServerSyncFolderManager.h"
#include "NuExplorer/Sync/SyncStepObserver.h"
#include "NuExplorer/Sync/SyncFolderProcessorBetweenLocalAndServer.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"

namespace {

const char* g_killAt = nullptr;
int g_stepsFd = -1;

void KillAt(const char* step) {
  if (g_stepsFd >= 0) {
    const std::string line = std::string(step) + "\n";
    (void)!::write(g_stepsFd, line.data(), line.size());  // one append each, whole
  }
  if (g_killAt && std::strcmp(step, g_killAt) == 0) ::raise(SIGKILL);
}

// "push\t<action>\t<type>\t<path>\t<source>" as the analyzer takes it.
bool PushOf(const std::string& line, ServerNotice& notice) {
  std::vector<std::string> fields;
  std::size_t from = 0;
  for (std::size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
    fields.push_back(line.substr(from, tab - from));
  fields.push_back(line.substr(from));
  if (fields.size() != 5 || fields[0] != "push") return false;
  notice.action = fields[1];
  notice.clientKey = "another client";
  notice.resourceType = Platform::Utf8ToUtf16(fields[2]);
  notice.userIdNo = u"acct";
  notice.path = WinPath(Platform::Utf8ToUtf16(fields[3]));
  notice.sourcePath = WinPath(Platform::Utf8ToUtf16(fields[4]));
  return true;
}

void KillAtDownloadStep(int step) { KillAt(("download." + std::to_string(step)).c_str()); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s <local folder> <main sync database> <session cookie>\n", argv[0]);
    return 2;
  }
  g_killAt = std::getenv("KD_SYNC_KILL_AT");
  if (const char* steps = std::getenv("KD_SYNC_STEPS_TO"))
    g_stepsFd = ::open(steps, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const char* live = std::getenv("KD_SYNC_LIVE_MS");
  if (g_killAt || g_stepsFd >= 0) {
    SetSyncStepObserver(&KillAt);
    SyncFolderProcessorBetweenLocalAndServer::SetDownloadStepObserver(&KillAtDownloadStep);
  }
  (void)NuUtility::KelmoDriveServerMode::GetInstance();
  CKelmoDriveClient client;
  client.SetCookie(argv[3]);
  client.SetRegion(u"jp1");
  TestManager account(nullptr, &client, "000000000401");
  TestManager drive(account, "0000000004A1", ServiceTypeSync);
  const std::shared_ptr<CServerManager> server(std::shared_ptr<void>(), &drive);
  const WinPath local(Platform::FromNativePath(argv[1]));
  // Settled: the dispatcher went to sleep with nothing left to run after a
  // job queued behind the pair's first runs. These outlive the engine,
  // whose threads tell them.
  std::mutex mutex;
  std::condition_variable changed;
  bool busy = false, marked = false;
  FolderSyncManager::Options options;
  options.watcherQuietPeriodMs = 60000;  // the first runs bring everything across
  if (live) options.watcherQuietPeriodMs = options.analyzerQuietPeriodMs = DWORD(std::atoi(live));
  FolderSyncManager engine(WinPath(Platform::FromNativePath(argv[2])), nullptr, options);
  engine.CreateSyncTables("acct");
  engine.SetBusyObserver([&](bool now) {
    std::lock_guard lock(mutex);
    busy = now;
    changed.notify_all();
  });
  const SyncAdditionResult added = engine.Add(
      "acct", std::make_unique<LocalSyncFolderManager>(local, ExplorerLanguage::English),
      std::make_unique<ServerSyncFolderManager>(u"\\My Drive", VirtualFolder::Nothing, u"Sync", ExplorerLanguage::English,
                                                server),
      std::make_unique<SyncFolderProcessorBetweenLocalAndServer>("acct", SyncType::Beta, server, &engine), false);
  if (added != SyncAdditionResult::Success) {
    fprintf(stderr, "the pair was not added (%d)\n", static_cast<int>(added));
    return 1;
  }
  // A job behind the pair's first runs (same key), then the dispatcher's
  // sleep with nothing left (what the runs queued in turn has run too).
  JobKey pairKey;
  pairKey.accountId = "acct";
  pairKey.syncType = SyncType::Beta;
  pairKey.localBasePath = local;
  pairKey.serverBasePath = WinPath(u"\\My Drive\\Sync");
  engine.Dispatcher()->Add(
      pairKey,
      [&](const JobKey&, JobResult) {
        std::lock_guard lock(mutex);
        marked = true;
        changed.notify_all();
      },
      [] { return JobProgress::Completed; });
  {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, std::chrono::minutes(5), [&] { return marked && !busy; })) {
      fprintf(stderr, "the engine did not settle\n");
      return 3;
    }
  }
  printf("settled\n");
  fflush(stdout);
  if (live) {
    for (std::string line; std::getline(std::cin, line);) {
      ServerNotice notice;
      if (PushOf(line, notice)) engine.ApplyNotifyData(notice);
    }
  }
  return 0;
}
