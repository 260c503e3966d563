// bench_transfer: the sync engine's item transfers (Upload and Download of
// the folder sync manager: space check, states, row, journal) against
// libcurl PUT and GET of the same bytes to the same loopback test server,
// in one run.
//
//   1,000 uploads and 1,000 downloads of a 4 KiB file, and one upload and
//   one download of 256 MiB per round.
//
// libcurl keeps one handle (and so its connection) across transfers; each
// of its uploads is, like the engine's, a check-upload POST that reserves the
// address and the PUT of the bytes. Each figure is
// the median of three rounds; within a round the sides take turns every 25
// small transfers. Targets: at most 2 times curl for the small files, 1.2
// times for the large one. Exits 1 when one is missed.
//   bench_transfer [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CurlTransfer.h"
#include "NuExplorer/DriveService/DownloadStrategies.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/DriveService/tests/DriveTestEnvironment.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"
#include "NuExplorer/KelmoDrive/KelmoDriveDataProvider.h"
#include "NuExplorer/Sync/FolderSyncManager.h"
#include "NuExplorer/Sync/LastSyncError.h"
#include "NuExplorer/Sync/LocalFileAttribute.h"
#include "NuExplorer/Sync/LocalSyncFolderManager.h"
#include "NuExplorer/Sync/ServerFileAttribute.h"
#include "NuExplorer/Sync/ServerSyncFolderManager.h"
#include "NuExplorer/Sync/SyncFolderProcessorBetweenLocalAndServer.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/BenchStats.h"
#include "testsupport/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using OrbFileSystem::WinPath;
using tstest::json;

constexpr int kSmallCount = 1000;
constexpr std::int64_t kSmall = 4096;
constexpr std::int64_t kLarge = 256LL << 20;
// Has to divide kSmallCount evenly. The loop in main always runs whole blocks, here 40 of 25, and
// the printed time per file divides by kSmallCount; with an uneven block more files would be moved
// than counted.
constexpr int kBlock = 25;
constexpr double kSmallTarget = 2.0;
constexpr double kLargeTarget = 1.2;

// Exit code 2 keeps a run that could not be made apart from a missed target, which gives 1.
[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_transfer: %s\n", what.c_str());
  std::exit(2);
}

using testsupport::Median;

// Wall time of one call in seconds. The small transfers add up many such times, so whatever
// happens between two calls is not counted.
template <class Run>
double Seconds(Run run) {
  const Clock::time_point start = Clock::now();
  run();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A file of the server's seeded byte pattern.
void WritePattern(const std::filesystem::path& path, std::int64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  for (std::int64_t done = 0; done < size;) {
    // The last block is cut to what is left: a 4096-byte file is written as one short block, the
    // large one as 256 full ones.
    const std::int64_t n = std::min<std::int64_t>(block.size(), size - done);
    // The value depends on the offset in the file, not in the block: offset 0 holds 7, offset 1
    // holds 38 and offset 9 holds 30, which is 286 modulo 256. FileHoldsPattern tests the
    // downloaded files at the end, so the two formulas have to agree.
    for (std::int64_t i = 0; i < n; ++i) block[i] = static_cast<char>((31 * (done + i) + 7) % 256);
    out.write(block.data(), n);
    done += n;
  }
  if (!out) Fail("cannot write " + path.string());
}

std::string Utf8(const CString& text) { return Platform::Utf16ToUtf8(text.View()); }

// Holds references only, so the manager, both folders and the processor must outlive it. Uploads
// get the prefix "up-" on the server and downloads "down-" on disk, which keeps the source files
// from being overwritten and lets the results be checked separately.
struct Engine {
  FolderSyncManager& manager;
  FileAttributesInterface& folder1;
  FileAttributesInterface& folder2;
  SyncFolderInterface& processor;
  std::filesystem::path root;

  WinPath Local(const std::string& name) const { return WinPath(Platform::FromNativePath((root / name).string())); }
  static WinPath Server(const std::string& name) { return WinPath(u"\\My Drive\\Sync\\" + Platform::Utf8ToUtf16(name)); }
  // The local path comes first here and in Down alike; the method called decides the direction.
  // The attribute describes the source, so it is a local one here and a server one in Down. The
  // error code is read directly after the failed call.
  void Up(const std::string& name, const FileAttributeInterface& attribute) {
    if (!manager.Upload(Local(name), Server("up-" + name), folder1, folder2, processor, attribute))
      Fail("Upload " + name + ": code " + std::to_string(GetLastSyncError().code));
  }
  void Down(const std::string& name, const FileAttributeInterface& attribute) {
    if (!manager.Download(Local("down-" + name), Server(name), folder1, folder2, processor, attribute))
      Fail("Download " + name + ": code " + std::to_string(GetLastSyncError().code));
  }
};

// The fields are filled by position in main, so their order is part of the contract. The one
// client is used for every transfer of this side.
struct Curl {
  tstest::TestServer& server;
  BenchDrive::CurlClient client;
  std::vector<std::string> headers;
  std::filesystem::path root;

  // Asks the server for the address of a seeded file. The name goes into the query unencoded
  // behind the encoded "/Sync/", so it must consist of characters that need no escaping. main
  // calls this before any timing and uses the address again for every download.
  std::string DownloadUrl(const std::string& name) {
    const tstest::HttpReply item = server.Api("GET", "/rl/7/v1/files?filePath=%2FSync%2F" + name);
    if (item.status != 200) Fail("no item " + name + ": " + item.body);
    return item.Json()["downloadUrl"].get<std::string>();
  }
  // Reserves the address for one upload. For "small.bin" the request names "curl-small.bin" with a
  // size of 4096, which keeps it apart from the engine's "up-small.bin". Overwriting is asked for
  // because the same name is sent again and again. The name is put into the JSON as it is, so it
  // must not contain quotes or backslashes.
  std::string UploadUrl(const std::string& name, std::int64_t size) {
    const std::string body = R"({"autoCorrectName":false,"fileName":"curl-)" + name + R"(","fileSize":)" +
                             std::to_string(size) +
                             R"(,"modifiedTime":"2024-01-01T09:00:00.000+09:00","overwrite":true})";
    // A copy, so that the JSON content type goes with this POST and not with the transfers that
    // use the shared headers.
    std::vector<std::string> postHeaders = headers;
    postHeaders.push_back("Content-Type: application/json;charset=UTF-8");
    std::string reply;
    const BenchDrive::CurlOutcome reserved = client.Post(server.ApiBase() + "/rl/7/v1/files/root?service=drive",
                                                         postHeaders, server.CaFile(), body, reply);
    if (!reserved.ok) Fail("check-upload: " + std::to_string(reserved.status) + " " + reserved.error + " " + reply);
    // Appended with "&", which relies on the reserved address already having a query string.
    return json::parse(reply)["uploadUrl"].get<std::string>() + "&writeMode=overwrite";
  }
  // The bytes are written to a file, as the engine's are, so both sides pay for the disk.
  void Down(const std::string& url, const std::string& name) {
    const BenchDrive::CurlOutcome got = client.Download(url, headers, server.CaFile(), (root / ("curl-down-" + name)).string());
    if (!got.ok) Fail("curl GET: " + std::to_string(got.status) + " " + got.error);
  }
  // The name only selects the local source; the name on the server was fixed when the address was
  // reserved.
  void Up(const std::string& url, const std::string& name) {
    const BenchDrive::CurlOutcome sent = client.Upload(url, headers, server.CaFile(), (root / name).string());
    if (!sent.ok) Fail("curl PUT: " + std::to_string(sent.status) + " " + sent.error);
  }
};

// Each vector gets one entry per round: the seconds for all 1000 small transfers or for the single
// large one. The ratio is taken between the two medians, not as a median of ratios: 10, 12, 11
// against 8, 10, 9 gives 11 / 9, about 1.22.
struct Figures {
  std::vector<double> ours, curl;
  double Ratio() const { return Median(ours) / Median(curl); }
};

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and is raised to 1, so there is at least one entry for
  // the medians.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  tstest::TestServer server;
  if (!PrepareDriveTestEnvironment(server)) Fail("cannot prepare the client's environment");
  server.Seed(json{{"myDrive",
                    {{{"name", "Sync"},
                      {"children", {{{"name", "small.bin"}, {"size", kSmall}}, {{"name", "large.bin"}, {"size", kLarge}}}}}}}});
  const testsupport::TempDir dir("kd-bench-transfer");
  if (dir.Path().empty()) Fail("no temporary folder");
  const std::filesystem::path root = std::filesystem::path(dir.Path()) / "local";
  const std::filesystem::path curlRoot = std::filesystem::path(dir.Path()) / "curl";
  std::filesystem::create_directory(root);
  std::filesystem::create_directory(curlRoot);
  // Each side gets its own files with the same bytes, in separate folders.
  for (const auto& [name, size] : {std::pair{"small.bin", kSmall}, std::pair{"large.bin", kLarge}}) {
    WritePattern(root / name, size);
    WritePattern(curlRoot / name, size);
  }

  CKelmoDriveClient client;
  client.SetCookie(tstest::TestServer::kCookie);
  client.SetRegion(CString(u"jp1"));
  KelmoDriveServerManager account(nullptr, &client, "000000000601");
  auto* drive = new KelmoDriveServerManager(account, "000000000602", ServiceTypeMount);
  CDrive owner(drive);  // owns the manager
  // Points at the manager without owning it, since owner deletes it. An ordinary shared_ptr made
  // from the raw pointer would delete it a second time.
  const std::shared_ptr<CServerManager> shared(std::shared_ptr<void>(), drive);

  FolderSyncManager manager(WinPath(Platform::FromNativePath((std::filesystem::path(dir.Path()) / "folder_sync.db").string())),
                            nullptr);
  manager.CreateSyncTables("acct");
  LocalSyncFolderManager folder1(WinPath(Platform::FromNativePath(root.string())), ExplorerLanguage::English);
  ServerSyncFolderManager folder2(u"\\My Drive", VirtualFolder::Nothing, u"Sync", ExplorerLanguage::English, shared);
  SyncFolderProcessorBetweenLocalAndServer processor("acct", SyncType::Beta, shared, &manager);
  Engine engine{manager, folder1, folder2, processor, root};
  Curl curl{server, {}, {}, curlRoot};
  // The curl side sends the same cookie as the client, the client's user agent and the id the
  // drive manager was made with, so that the server has like requests to answer.
  curl.headers = {std::string("Cookie: ") + tstest::TestServer::kCookie, "User-Agent: " + Utf8(GetUserAgent()),
                  "x-addon-client-key: 000000000602"};
  const std::string smallUrl = curl.DownloadUrl("small.bin"), largeUrl = curl.DownloadUrl("large.bin");

  // These descriptions are made once and used for every transfer, so making them is not part of
  // any figure.
  const LocalFileAttribute smallLocal(engine.Local("small.bin")), largeLocal(engine.Local("large.bin"));
  const ServerFileAttribute smallServer(Engine::Server("small.bin"), shared);
  const ServerFileAttribute largeServer(Engine::Server("large.bin"), shared);
  if (!smallServer.Exists() || !largeServer.Exists()) Fail("the seeded files are not listed");

  // Connections, ids and rows in place first.
  engine.Up("small.bin", smallLocal);
  // This pass leaves the small targets in place on both sides, so every timed small transfer
  // replaces an existing file, in the first round too. The large file has no such pass, and its
  // targets are new in round 0.
  engine.Down("small.bin", smallServer);
  curl.Down(smallUrl, "small.bin");
  curl.Up(curl.UploadUrl("small.bin", kSmall), "small.bin");

  Figures smallUp, smallDown, largeUp, largeDown;
  for (int round = 0; round < rounds; ++round) {
    double oursUp = 0, oursDown = 0, curlUp = 0, curlDown = 0;
    for (int done = 0; done < kSmallCount; done += kBlock) {
      auto ours = [&] {
        oursUp += Seconds([&] {
          for (int i = 0; i < kBlock; ++i) engine.Up("small.bin", smallLocal);
        });
        oursDown += Seconds([&] {
          for (int i = 0; i < kBlock; ++i) engine.Down("small.bin", smallServer);
        });
      };
      auto theirs = [&] {
        curlUp += Seconds([&] {
          // The address is reserved inside the timed part, once per file, because the engine's
          // upload has to do the same.
          for (int i = 0; i < kBlock; ++i) curl.Up(curl.UploadUrl("small.bin", kSmall), "small.bin");
        });
        curlDown += Seconds([&] {
          for (int i = 0; i < kBlock; ++i) curl.Down(smallUrl, "small.bin");
        });
      };
      // Who goes first changes with every block, and the next round starts the other way round:
      // round 0 begins with the engine, round 1 with curl. Each side leads in 20 of the 40 blocks,
      // so a slow drift of the machine does not favour one of them.
      if ((round + done / kBlock) % 2 == 0) {
        ours();
        theirs();
      } else {
        theirs();
        ours();
      }
    }
    smallUp.ours.push_back(oursUp);
    smallDown.ours.push_back(oursDown);
    smallUp.curl.push_back(curlUp);
    smallDown.curl.push_back(curlDown);

    auto oursLarge = [&] {
      largeUp.ours.push_back(Seconds([&] { engine.Up("large.bin", largeLocal); }));
      largeDown.ours.push_back(Seconds([&] { engine.Down("large.bin", largeServer); }));
    };
    auto curlLarge = [&] {
      largeUp.curl.push_back(Seconds([&] { curl.Up(curl.UploadUrl("large.bin", kLarge), "large.bin"); }));
      largeDown.curl.push_back(Seconds([&] { curl.Down(largeUrl, "large.bin"); }));
    };
    // The large file has one turn per round, so here the order changes by round; with three rounds
    // the engine leads in two.
    if (round % 2 == 0) {
      oursLarge();
      curlLarge();
    } else {
      curlLarge();
      oursLarge();
    }
  }

  // What the engine moved arrived unchanged.
  if (!FileHoldsPattern(root / "down-small.bin", kSmall) || !FileHoldsPattern(root / "down-large.bin", kLarge))
    Fail("a downloaded file differs");
  // One scratch file serves both checks. Each uploaded file is fetched back from byte 0 to its end
  // and compared before the next is fetched, and a failed fetch ends the run without looking at
  // the file. All this precedes the printing, so damaged transfers never produce figures.
  const std::filesystem::path check = std::filesystem::path(dir.Path()) / "check.bin";
  for (const auto& [name, size] : {std::pair{u"\\My Drive\\Sync\\up-small.bin", kSmall},
                                   std::pair{u"\\My Drive\\Sync\\up-large.bin", kLarge}})
    if (!drive->GET(name, CString(check.u16string().c_str()), 0, kRangeToEnd) || !FileHoldsPattern(check, size))
      Fail("an uploaded file differs");

  // Refers to the figures instead of copying them. The count turns a round's total into a time per
  // file: 4.2 s for 1000 files is printed as 4.2 ms.
  struct Row {
    const char* what;
    const Figures& figures;
    int count;
    double target;
  } rows[] = {{"4 KiB upload", smallUp, kSmallCount, kSmallTarget},
              {"4 KiB download", smallDown, kSmallCount, kSmallTarget},
              {"256 MiB upload", largeUp, 1, kLargeTarget},
              {"256 MiB download", largeDown, 1, kLargeTarget}};
  bool met = true;
  std::printf("median of %d rounds, HTTPS on loopback\n", rounds);
  std::printf("%-18s %14s %14s %8s %8s\n", "", "engine ms each", "curl ms each", "ratio", "target");
  for (const Row& row : rows) {
    // No count is needed for the ratio, as both sides move the same number of files in a round.
    const double ratio = row.figures.Ratio();
    // A missed row does not end the loop, so all rows are printed and one miss is enough for exit
    // code 1.
    met = met && ratio <= row.target;
    std::printf("%-18s %14.3f %14.3f %8.2f %8.1f %s\n", row.what, Median(row.figures.ours) * 1000 / row.count,
                Median(row.figures.curl) * 1000 / row.count, ratio, row.target,
                ratio <= row.target ? "met" : "missed");
  }
  return met ? 0 : 1;
}
