// bench_download: the sync download transaction through the company-drive
// manager against the test server over HTTPS on loopback, with the journal
// of downloads in flight and without it, in one run.
//
//   1,000 downloads of a 4 KiB file onto the same local name (each one
//   replaces the last: temporary file, server time, backup, rename)
//
// Each side's figure is the median of three rounds. Within a round the
// sides take turns every 25 downloads, so a change of the machine's load
// meets both alike. Target: with the journal at most 1.1 times without.
// Exits 1 when missed.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/DriveService/tests/DriveTestEnvironment.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"
#include "NuExplorer/Sync/DownloadJournal.h"
#include "NuExplorer/Sync/LastSyncError.h"
#include "NuExplorer/Sync/SyncFolderProcessorBetweenLocalAndServer.h"
#include "NuExplorer/Sync/tests/RecordingOwner.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/BenchStats.h"
#include "testsupport/TempDir.h"

namespace {

constexpr int kDownloads = 1000;
constexpr int kFileSize = 4096;
constexpr int kRounds = 3;
constexpr int kBlock = 25;
constexpr double kTarget = 1.1;

using Clock = std::chrono::steady_clock;

using testsupport::Median;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "bench_download: %s\n", what);
  std::exit(2);
}

struct Side {
  SyncFolderProcessorBetweenLocalAndServer& processor;
  OrbFileSystem::WinPath local;
};

// Seconds for `count` downloads of one side.
double Downloads(Side& side, int count) {
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i)
    if (!side.processor.Download(OrbFileSystem::WinPath(u"\\My Drive\\a.bin"), side.local, kFileSize, std::nullopt)) {
      std::fprintf(stderr, "download failed: type %d code %lld\n", static_cast<int>(GetLastSyncError().type),
                   static_cast<long long>(GetLastSyncError().code));
      std::exit(2);
    }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One round: kDownloads on each side in turns of kBlock, the side that
// starts changing from round to round.
void Round(Side& journal, Side& plain, int round, double& journalSeconds, double& plainSeconds) {
  journalSeconds = plainSeconds = 0;
  for (int done = 0; done < kDownloads; done += kBlock) {
    if ((round + done / kBlock) % 2 == 0) {
      journalSeconds += Downloads(journal, kBlock);
      plainSeconds += Downloads(plain, kBlock);
    } else {
      plainSeconds += Downloads(plain, kBlock);
      journalSeconds += Downloads(journal, kBlock);
    }
  }
}

}  // namespace

int main() {
  tstest::TestServer server;
  if (!PrepareDriveTestEnvironment(server)) Fail("cannot prepare the client's environment");
  const testsupport::TempDir folder("kd-bench-download");
  if (folder.Path().empty()) Fail("no temporary folder");
  const std::filesystem::path root = folder.Path();
  server.Seed(tstest::json::parse(R"({"myDrive":[{"name":"a.bin","size":)" + std::to_string(kFileSize) + "}]}"));

  CKelmoDriveClient client;
  client.SetCookie(tstest::TestServer::kCookie);
  client.SetRegion(CString(u"jp1"));
  KelmoDriveServerManager account(nullptr, &client, "000000000501");
  auto* manager = new KelmoDriveServerManager(account, "000000000502", ServiceTypeMount);
  CDrive drive(manager);  // owns the manager
  const std::shared_ptr<CServerManager> shared(std::shared_ptr<void>(), manager);

  std::filesystem::create_directory(root / "journal");
  std::filesystem::create_directory(root / "plain");
  RecordingOwner journaled, plain;
  journaled.journal = std::make_shared<DownloadJournal>(
      OrbFileSystem::WinPath(Platform::FromNativePath((root / "journal" / "download_journal.db").string())));
  SyncFolderProcessorBetweenLocalAndServer withJournal("acct", SyncType::Beta, shared, &journaled);
  SyncFolderProcessorBetweenLocalAndServer withoutJournal("acct", SyncType::Beta, shared, &plain);
  Side journalSide{withJournal,
                   OrbFileSystem::WinPath(Platform::FromNativePath((root / "journal" / "a.bin").string()))};
  Side plainSide{withoutJournal, OrbFileSystem::WinPath(Platform::FromNativePath((root / "plain" / "a.bin").string()))};

  // A round first: connections, id cache and files in place.
  double ignoredJournal, ignoredPlain;
  Round(journalSide, plainSide, 0, ignoredJournal, ignoredPlain);

  std::vector<double> journalSeconds(kRounds), plainSeconds(kRounds);
  for (int round = 0; round < kRounds; ++round) Round(journalSide, plainSide, round, journalSeconds[round], plainSeconds[round]);
  const double withSide = Median(journalSeconds);
  const double withoutSide = Median(plainSeconds);
  const double ratio = withSide / withoutSide;
  std::printf("%d downloads of %d bytes, median of %d rounds\n", kDownloads, kFileSize, kRounds);
  std::printf("  with the journal:    %.3f s (%.3f ms each)\n", withSide, withSide * 1000 / kDownloads);
  std::printf("  without the journal: %.3f s (%.3f ms each)\n", withoutSide, withoutSide * 1000 / kDownloads);
  std::printf("  ratio %.3f (target at most %.1f): %s\n", ratio, kTarget, ratio <= kTarget ? "met" : "missed");
  return ratio <= kTarget ? 0 : 1;
}
