// Throughput of a 256 MiB file through the company-drive manager beside
// libcurl, in the same run against the same loopback test server: the
// manager's GET to a local file and PUT from it, and libcurl (HTTP/1.1, the
// same TLS verification, the same identity headers) downloading the same
// download address and PUTting the same bytes to a fresh upload address.
// The sides take turns; each figure is the median of the rounds. Every
// transferred file is checked byte for byte.
//   bench_drive_transfer [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "CurlTransfer.h"
#include "NuExplorer/DriveService/DownloadStrategies.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/DriveService/tests/DriveTestEnvironment.h"
#include "NuExplorer/DriveService/tests/TestManager.h"
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"
#include "NuExplorer/KelmoDrive/KelmoDriveDataProvider.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "Platform/Text/CodePage.h"
#include "testsupport/BenchStats.h"

namespace {

using Clock = std::chrono::steady_clock;
using tstest::json;

// 256 * 2^20 = 268,435,456 bytes. The heading printed at the end spells out "256 MiB", so it has
// to change along with this.
constexpr std::int64_t kSize = 256LL << 20;
// Given to the manager and also sent as libcurl's x-addon-client-key header, so both sides show
// the server the same identity.
constexpr const char* kManagerId = "000000000099";

// Ends the process from wherever it is called, including inside a timed run, so a failed transfer
// never becomes a figure.
[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_drive_transfer: %s\n", what.c_str());
  std::exit(1);
}

using testsupport::Median;

// Times one call of `run`, which must move exactly kSize bytes. The unit is 10^6 bytes: 2 s for
// the 268.4 MB gives about 134.2 MB/s.
template <class Run>
double MegabytesPerSecond(Run run) {
  const Clock::time_point start = Clock::now();
  run();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<double>(kSize) / 1e6 / seconds;
}

std::string Utf8(const CString& text) { return Platform::Utf16ToUtf8(text.View()); }

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is no number, so "abc", "0" and negative counts all become one
  // round.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  tstest::TestServer server;
  if (!PrepareDriveTestEnvironment(server)) Fail("cannot prepare the client's environment");
  // The seed gives only a name and a size; the downloads are later checked with FileHoldsPattern.
  server.Seed(json{{"myDrive", {{{"name", "big.bin"}, {"size", kSize}}}}});
  CKelmoDriveClient client;
  client.SetCookie(tstest::TestServer::kCookie);
  TestManager manager(nullptr, &client, kManagerId);
  testsupport::TempDir dir("bench-drive-transfer");
  // Each side downloads to a file of its own and uploads from that same file; the third is for the
  // final check.
  const std::filesystem::path local = std::filesystem::path(dir.Path()) / "big.bin";
  const std::filesystem::path curlLocal = std::filesystem::path(dir.Path()) / "curl.bin";
  const std::filesystem::path check = std::filesystem::path(dir.Path()) / "check.bin";

  // The download address is looked up once, outside the timing, and serves libcurl in every round.
  const tstest::HttpReply item = server.Api("GET", "/rl/7/v1/files?filePath=%2Fbig.bin");
  if (item.status != 200) Fail("no item: " + item.body);
  const std::string downloadUrl = item.Json()["downloadUrl"].get<std::string>();
  const std::vector<std::string> headers = {std::string("Cookie: ") + tstest::TestServer::kCookie,
                                            "User-Agent: " + Utf8(GetUserAgent()),
                                            std::string("x-addon-client-key: ") + kManagerId};
  // The reservation for libcurl's uploads. With "overwrite" true, the same name can be reserved
  // again in each round.
  const std::string reserve = R"({"autoCorrectName":false,"fileName":"curl-up.bin","fileSize":)" +
                              std::to_string(kSize) +
                              R"(,"modifiedTime":"2024-01-01T09:00:00.000+09:00","overwrite":true})";

  std::vector<double> oursDown, curlDown, oursUp, curlUp;
  for (int round = 0; round < rounds; ++round) {
    // The manager's turn. The GET has to come first, because the PUT sends the file it has just
    // written.
    auto ours = [&] {
      oursDown.push_back(MegabytesPerSecond([&] {
        if (!manager.GET(u"\\My Drive\\big.bin", CString(local.u16string().c_str()), 0, kRangeToEnd))
          Fail("manager GET: " + std::to_string(GetServerLastError()));
      }));
      // Checked outside the timed run, so that reading 256 MiB back does not count against the
      // download.
      if (!FileHoldsPattern(local, kSize)) Fail("manager GET: the bytes differ");
      oursUp.push_back(MegabytesPerSecond([&] {
        if (!manager.PUT(u"\\My Drive\\up.bin", CString(local.u16string().c_str()), nullptr))
          Fail("manager PUT: " + std::to_string(GetServerLastError()));
      }));
    };
    // libcurl's turn, in the same order. Both transfers use the free functions, so each timed run
    // includes setting up a new handle and its connection.
    auto theirs = [&] {
      curlDown.push_back(MegabytesPerSecond([&] {
        const BenchDrive::CurlOutcome got = BenchDrive::CurlDownload(downloadUrl, headers, server.CaFile(), curlLocal);
        if (!got.ok) Fail("curl GET: " + std::to_string(got.status) + " " + got.error);
      }));
      if (!FileHoldsPattern(curlLocal, kSize)) Fail("curl GET: the bytes differ");
      // Every round reserves a new upload address, before the clock starts, so libcurl's upload
      // figure covers the PUT alone.
      const tstest::HttpReply reserved = server.Api("POST", "/rl/7/v1/files/root?service=drive", reserve,
                                                    {"Content-Type: application/json;charset=UTF-8"});
      if (reserved.status != 200) Fail("check-upload: " + reserved.body);
      // Appending with "&" relies on the address already having a query string.
      const std::string uploadUrl = reserved.Json()["uploadUrl"].get<std::string>() + "&writeMode=overwrite";
      curlUp.push_back(MegabytesPerSecond([&] {
        const BenchDrive::CurlOutcome sent = BenchDrive::CurlUpload(uploadUrl, headers, server.CaFile(), curlLocal);
        if (!sent.ok) Fail("curl PUT: " + std::to_string(sent.status) + " " + sent.error);
      }));
    };
    // Swaps who goes first, so that neither side always runs after the other. With the default
    // five rounds the manager starts rounds 0, 2 and 4, and libcurl 1 and 3.
    if (round % 2 == 0) {
      ours();
      theirs();
    } else {
      theirs();
      ours();
    }
  }
  // What went up comes down unchanged.
  for (const char16_t* path : {u"\\My Drive\\up.bin", u"\\My Drive\\curl-up.bin"}) {
    // Runs once after all rounds, so it sees what the server holds at the end and not each round's
    // upload. The bytes are compared only if the GET succeeded.
    if (!manager.GET(path, CString(check.u16string().c_str()), 0, kRangeToEnd) || !FileHoldsPattern(check, kSize))
      Fail("the uploaded file differs: " + Utf8(CString(path)));
  }

  // The medians keep one slow round from shifting a figure. The ratio is manager over libcurl, so
  // 300 against 400 MB/s prints 0.75, and above 1 the manager is faster.
  const double down = Median(oursDown), curlDownMedian = Median(curlDown);
  const double up = Median(oursUp), curlUpMedian = Median(curlUp);
  std::printf("256 MiB over HTTPS on loopback, median of %d rounds per side\n", rounds);
  std::printf("%-10s %12s %12s %8s\n", "", "manager MB/s", "curl MB/s", "ratio");
  std::printf("%-10s %12.1f %12.1f %8.2f\n", "download", down, curlDownMedian, down / curlDownMedian);
  std::printf("%-10s %12.1f %12.1f %8.2f\n", "upload", up, curlUpMedian, up / curlUpMedian);
  // Reached only when the checks above passed, since Fail does not return.
  std::printf("round trip byte-identical: yes\n");
  // No speed target is applied here: a low ratio still exits with 0.
  return 0;
}
