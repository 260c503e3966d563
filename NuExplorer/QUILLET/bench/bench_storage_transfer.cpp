// The consumer-storage manager's downloads beside libcurl, in the same run
// against the same loopback test server and with the same headers: a
// 256 MiB file by the to-file download, and 1,000 ranged 64 KiB reads by the
// to-memory download. The sides take turns; each figure is the median of
// the rounds. The whole file is checked byte for byte.
//   bench_storage_transfer [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CurlTransfer.h"
#include "NuCommon/ApplicationIni.h"
#include "NuCommon/ServerModeInfo.h"
#include "NuExplorer/DriveService/tests/DriveTestEnvironment.h"
#include "NuExplorer/QUILLET/QuilletServerManager.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "OrbCommon/Profile.h"
#include "Platform/Text/CodePage.h"

namespace {

using Clock = std::chrono::steady_clock;
using tstest::json;

constexpr std::int64_t kSize = 256LL << 20;
constexpr std::int64_t kRange = 64 << 10;
constexpr int kRanges = 1000;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_storage_transfer: %s\n", what.c_str());
  std::exit(1);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <class Run>
double Seconds(Run run) {
  const Clock::time_point start = Clock::now();
  run();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string Utf8(const CString& text) { return Platform::Utf16ToUtf8(text.View()); }

// The start of the i-th ranged read: spread over the file.
std::int64_t RangeStart(int i) { return (static_cast<std::int64_t>(i) * 7919 * kRange) % (kSize - kRange); }

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  tstest::TestServer server;
  if (!PrepareDriveTestEnvironment(server)) Fail("cannot prepare the client's environment");
  const CString service(("service.quillet.localhost:" + std::to_string(server.StoragePort())).c_str());
  const CString api(("api.quillet.localhost:" + std::to_string(server.StorageFilesPort())).c_str());
  if (!OrbCommon::WriteIniString(NuUtility::GetApplicationIniPath(), u"HOSTS", u"QUILLET_WEB", service) ||
      !OrbCommon::WriteIniString(NuUtility::GetApplicationIniPath(), u"HOSTS", u"QUILLET_API", api))
    Fail("cannot write the hosts");
  const json keys = server.Control("POST", "/control/storage/seed",
                                   json{{"cookie", "QSES=bench"}, {"items", {{{"path", "/big.bin"}, {"size", kSize}}}}});
  CQuilletAccount account{CAccountData()};
  account.SetClient(std::make_shared<CQuilletClient>(CString(u"QSES=bench")));
  CQuilletServerManager manager(&account, "0000000000BE", ServiceTypeMount);

  testsupport::TempDir dir("bench-storage-transfer");
  const std::filesystem::path local = std::filesystem::path(dir.Path()) / "big.bin";
  const std::filesystem::path curlLocal = std::filesystem::path(dir.Path()) / "curl.bin";
  const std::string url = Utf8(manager.ApiHost()) + "/file/download.api?resourceKey=" + keys["/big.bin"].get<std::string>();
  const std::vector<std::string> headers = {"Cookie: QSES=bench", "OrbDriveSvcType: " + Utf8(manager.GetServiceTypeHeader()),
                                            "User-Agent: " + Utf8(CQuilletServerManager::GetUserAgent())};

  std::vector<double> oursDown, curlDown, oursRanges, curlRanges;
  for (int round = 0; round < rounds; ++round) {
    auto ours = [&] {
      oursDown.push_back(Seconds([&] {
        if (!manager.GET(u"\\My Drive\\big.bin", CString(local.u16string().c_str()), 0, INT64_MAX))
          Fail("manager GET: " + std::to_string(GetServerLastError()));
      }));
      if (!FileHoldsPattern(local, kSize)) Fail("manager GET: the bytes differ");
      oursRanges.push_back(Seconds([&] {
        for (int i = 0; i < kRanges; ++i) {
          int length = 0;
          char* body = manager.GET(u"\\My Drive\\big.bin", &length, RangeStart(i), RangeStart(i) + kRange - 1);
          if (!body || length != kRange) Fail("manager ranged GET: " + std::to_string(GetServerLastError()));
          std::free(body);
        }
      }));
    };
    auto theirs = [&] {
      curlDown.push_back(Seconds([&] {
        const BenchDrive::CurlOutcome got = BenchDrive::CurlDownload(url, headers, server.CaFile(), curlLocal);
        if (!got.ok) Fail("curl GET: " + std::to_string(got.status) + " " + got.error);
      }));
      if (!FileHoldsPattern(curlLocal, kSize)) Fail("curl GET: the bytes differ");
      curlRanges.push_back(Seconds([&] {
        for (int i = 0; i < kRanges; ++i) {
          std::vector<std::string> ranged = headers;
          ranged.push_back("Range: bytes=" + std::to_string(RangeStart(i)) + "-" +
                           std::to_string(RangeStart(i) + kRange - 1));
          const BenchDrive::CurlOutcome got = BenchDrive::CurlDownload(url, ranged, server.CaFile(), curlLocal);
          if (!got.ok || got.status != 206) Fail("curl ranged GET: " + std::to_string(got.status) + " " + got.error);
        }
      }));
    };
    if (round % 2 == 0) {
      ours();
      theirs();
    } else {
      theirs();
      ours();
    }
  }
  const double down = kSize / 1e6 / Median(oursDown), curlDownRate = kSize / 1e6 / Median(curlDown);
  const double ranges = Median(oursRanges), curlRangeTime = Median(curlRanges);
  std::printf("over HTTPS on loopback, median of %d rounds per side\n", rounds);
  std::printf("%-22s %12s %12s %8s\n", "", "manager", "curl", "ratio");
  std::printf("%-22s %10.1f/s %10.1f/s %8.2f\n", "256 MiB download MB", down, curlDownRate, down / curlDownRate);
  std::printf("%-22s %11.3fs %11.3fs %8.2f\n", "1000 x 64 KiB ranges", ranges, curlRangeTime, ranges / curlRangeTime);
  return 0;
}
