// The consumer-storage manager's folder listing beside libcurl, in the same
// run against the same loopback test server and with the same headers: a
// folder of 10,000 items, ten pages of 1,000, listed through PROPFIND depth 1
// (its key resolved first, as the drive asks), and the same ten pages
// fetched by curl over one kept connection. The sides take turns; each
// figure is the median of the rounds. Target: at most 2x curl's time.
//   bench_quillet_listing [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "CurlTransfer.h"
#include "NuExplorer/QUILLET/bench/QuilletBench.h"
#include "NuExplorer/QUILLET/QuilletServerManager.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "testsupport/TempDir.h"

namespace {

using namespace QuilletBench;
using tstest::json;

constexpr int kItems = 10000;
constexpr int kPage = 1000;
constexpr double kTargetRatio = 2.0;

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  tstest::TestServer server;
  g_name = "bench_quillet_listing";
  PrepareClient(server);
  json items = json::array({{{"path", "/Big"}, {"type", "folder"}}});
  for (int i = 0; i < kItems; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/Big/item-%05d.txt", i);
    items.push_back({{"path", name}, {"size", i}});
  }
  const json keys = server.Control("POST", "/control/storage/seed", json{{"cookie", "QSES=bench"}, {"items", items}});
  CQuilletAccount account{CAccountData()};
  account.SetClient(std::make_shared<CQuilletClient>(CString(u"QSES=bench")));
  CQuilletServerManager manager(&account, "0000000000BF", ServiceTypeMount);

  testsupport::TempDir dir("bench-quillet-listing");
  const std::string page = (std::filesystem::path(dir.Path()) / "page.json").string();
  const std::string base = Utf8(manager.ServiceHost()) + "/service/addon/file/list?resourceKey=" +
                           keys["/Big"].get<std::string>();
  const std::vector<std::string> headers = {"Cookie: QSES=bench",
                                            "OrbDriveSvcType: " + Utf8(manager.GetServiceTypeHeader()),
                                            "User-Agent: " + Utf8(CQuilletServerManager::GetUserAgent())};
  BenchDrive::CurlClient curl;

  std::vector<double> ours, theirs;
  for (int round = 0; round < rounds; ++round) {
    auto runOurs = [&] {
      CResourceObjectList list;
      // The folder's key is resolved first, as the drive asks.
      ours.push_back(Seconds([&] {
        if (!manager.PROPFIND(u"\\My Drive\\Big", list, 1, nullptr))
          Fail("PROPFIND: " + std::to_string(GetServerLastError()));
      }));
      // The folder's own record leads.
      if (list.GetCount() != kItems + 1) Fail("PROPFIND listed " + std::to_string(list.GetCount()));
    };
    auto runTheirs = [&] {
      theirs.push_back(Seconds([&] {
        for (int at = 0; at < kItems; at += kPage) {
          std::string url = base;
          if (at) url += "&cursor=c%3A" + std::to_string(at);
          url += "&limit=" + std::to_string(kPage);
          const BenchDrive::CurlOutcome got = curl.Download(url, headers, server.CaFile(), page);
          if (!got.ok || got.status != 200) Fail("curl page: " + std::to_string(got.status) + " " + got.error);
        }
      }));
      if (std::filesystem::file_size(page) < 1000) Fail("curl page is too short");
    };
    if (round % 2 == 0) {
      runOurs();
      runTheirs();
    } else {
      runTheirs();
      runOurs();
    }
  }
  const double mine = Median(ours), curlTime = Median(theirs);
  std::printf("over HTTPS on loopback, median of %d rounds per side\n", rounds);
  std::printf("%-30s %11s %11s %8s\n", "", "manager", "curl", "ratio");
  std::printf("%-30s %10.3fs %10.3fs %8.2f  (target <= %.2f: %s)\n", "10,000 items in ten pages", mine, curlTime,
              mine / curlTime, kTargetRatio, mine / curlTime <= kTargetRatio ? "met" : "MISSED");
  return 0;
}
