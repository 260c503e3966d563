// The consumer-storage manager's transfers beside libcurl, in the same run
// against the same loopback test server and with the same headers.
// Downloads: a 256 MiB file by the to-file download, and 1,000 ranged 64 KiB
// reads by the to-memory download. Uploads: a 256 MiB file from a file and
// through a partial session, and 1,000 uploads of 4 KiB from memory, each
// with the upload check it sends (curl sends the same check and upload).
// The sides take turns; each figure is the median of the rounds. Every
// download is checked byte for byte and every upload read back and compared.
// Targets: uploads of the large file at least 0.9x curl's throughput, the
// small ones in at most 1.2x its time.
//   bench_storage_transfer [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CurlTransfer.h"
#include "NuExplorer/QUILLET/bench/QuilletBench.h"
#include "NuExplorer/QUILLET/QuilletServerManager.h"
#include "NuExplorer/ServerManager/PartialUploadSession.h"
#include "NuExplorer/ServerManager/ServerLastError.h"

namespace {

using namespace QuilletBench;
using tstest::json;

// This is 268,435,456 bytes. The type is 64-bit because RangeStart multiplies before it takes the
// remainder: for i = 999 the product is about 5.2e11, far past 32 bits.
constexpr std::int64_t kSize = 256LL << 20;
// RangeStart always lands on a multiple of this size, since its modulus is 4,095 such blocks. For
// i = 1 it gives block 7919 mod 4095 = 3824, which is byte 250,609,664. 7919 and 4095 share no
// factor, so the 1,000 starts are all different, and the highest one still leaves a full block
// before the end of the file.
constexpr std::int64_t kRange = 64 << 10;
constexpr int kRanges = 1000;
constexpr int kSmall = 4096;
constexpr int kSmalls = 1000;

// A local file in the drive's path form ("C:\tmp\…").
CString DrivePath(const std::filesystem::path& file) {
  CString path(("C:" + file.string()).c_str());
  path.Replace(u'/', u'\\');
  return path;
}

// The start of the i-th ranged read: spread over the file.
std::int64_t RangeStart(int i) { return (static_cast<std::int64_t>(i) * 7919 * kRange) % (kSize - kRange); }

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, so max keeps at least one round and the medians
  // never work on an empty list.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  tstest::TestServer server;
  g_name = "bench_storage_transfer";
  PrepareClient(server);
  // The reply maps each seeded path to its resource key. The manager addresses items by path, but
  // the curl URLs need these keys, for the big file here and for the two parent folders of the
  // uploads.
  const json keys = server.Control("POST", "/control/storage/seed",
                                   json{{"cookie", "QSES=bench"},
                                        {"quota", {{"totalQuota", 0}, {"usedQuota", 0}, {"fileMaxSize", 0}}},
                                        {"items", {{{"path", "/big.bin"}, {"size", kSize}},
                                                   {{"path", "/small"}, {"type", "folder"}}}}});
  // The manager keeps a pointer to this account, so the account is declared first and destroyed
  // after it.
  CQuilletAccount account{CAccountData()};
  // The cookie has to match the one seeded above and the Cookie header given to curl, so that both
  // sides act as the same user.
  account.SetClient(std::make_shared<CQuilletClient>(CString(u"QSES=bench")));
  CQuilletServerManager manager(&account, "0000000000BE", ServiceTypeMount);

  testsupport::TempDir dir("bench-storage-transfer");
  const std::filesystem::path local = std::filesystem::path(dir.Path()) / "big.bin";
  const std::filesystem::path curlLocal = std::filesystem::path(dir.Path()) / "curl.bin";
  const std::string url = Utf8(manager.ApiHost()) + "/file/download.api?resourceKey=" + keys["/big.bin"].get<std::string>();
  // The service type and user agent are asked of the manager itself, so curl's requests stay equal
  // to the manager's if those values change.
  const std::vector<std::string> headers = {"Cookie: QSES=bench", "OrbDriveSvcType: " + Utf8(manager.GetServiceTypeHeader()),
                                            "User-Agent: " + Utf8(CQuilletServerManager::GetUserAgent())};

  // Each list gets one entry per round, in seconds for the whole batch, not for a single request.
  std::vector<double> oursDown, curlDown, oursRanges, curlRanges;
  for (int round = 0; round < rounds; ++round) {
    auto ours = [&] {
      oursDown.push_back(Seconds([&] {
        if (!manager.GET(u"\\My Drive\\big.bin", CString(local.u16string().c_str()), 0, INT64_MAX))
          Fail("manager GET: " + std::to_string(GetServerLastError()));
      }));
      // The comparison stands outside the timed lambda, so reading 256 MiB back from disk does not
      // count as transfer time.
      if (!FileHoldsPattern(local, kSize)) Fail("manager GET: the bytes differ");
      oursRanges.push_back(Seconds([&] {
        for (int i = 0; i < kRanges; ++i) {
          int length = 0;
          // Both ends of the range are inclusive, hence the - 1: i = 0 asks for bytes 0 to 65535,
          // which is 65,536 bytes.
          char* body = manager.GET(u"\\My Drive\\big.bin", &length, RangeStart(i), RangeStart(i) + kRange - 1);
          if (!body || length != kRange) Fail("manager ranged GET: " + std::to_string(GetServerLastError()));
          // The buffer belongs to the caller and is released with free, not delete. Without this
          // each round would keep 1,000 blocks of 64 KiB.
          std::free(body);
        }
      }));
    };
    auto theirs = [&] {
      curlDown.push_back(Seconds([&] {
        const BenchDrive::CurlOutcome got = BenchDrive::CurlDownload(url, headers, server.CaFile(), curlLocal);
        if (!got.ok) Fail("curl GET: " + std::to_string(got.status) + " " + got.error);
      }));
      // This check must come before the ranged reads, which write their 64 KiB replies to the same
      // local file.
      if (!FileHoldsPattern(curlLocal, kSize)) Fail("curl GET: the bytes differ");
      curlRanges.push_back(Seconds([&] {
        for (int i = 0; i < kRanges; ++i) {
          // A fresh copy for each read, so that Range headers do not pile up from one request to
          // the next.
          std::vector<std::string> ranged = headers;
          ranged.push_back("Range: bytes=" + std::to_string(RangeStart(i)) + "-" +
                           std::to_string(RangeStart(i) + kRange - 1));
          const BenchDrive::CurlOutcome got = BenchDrive::CurlDownload(url, ranged, server.CaFile(), curlLocal);
          // The status is tested as well as ok: a server that ignored the Range header would
          // answer 200 with the whole file, and the time would then measure something else.
          if (!got.ok || got.status != 206) Fail("curl ranged GET: " + std::to_string(got.status) + " " + got.error);
        }
      }));
    };
    // Even rounds start with the manager and odd rounds with curl, so neither side always runs on
    // what the other has just warmed up. With the default of 3 rounds the manager goes first
    // twice.
    if (round % 2 == 0) {
      ours();
      theirs();
    } else {
      theirs();
      ours();
    }
  }
  // ---- uploads ----
  const std::filesystem::path upLocal = std::filesystem::path(dir.Path()) / "up.bin";
  const std::filesystem::path smallLocal = std::filesystem::path(dir.Path()) / "small.bin";
  const std::filesystem::path readBack = std::filesystem::path(dir.Path()) / "back.bin";
  {
    // The enclosing block closes the stream, so the whole file is written out before an upload
    // opens it.
    std::ofstream out(upLocal, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::int64_t at = 0; at < kSize; at += std::int64_t(block.size())) {
      // The byte at offset p is (7p + 3) mod 256: 3, 10, 17 and so on, with 255 at p = 36 and 6 at
      // p = 37. As 7 is odd, 256 bytes in a row hold 256 different values, so data shifted by a
      // few bytes shows up in the comparison.
      for (size_t i = 0; i < block.size(); ++i) block[i] = char(((at + std::int64_t(i)) * 7 + 3) % 256);
      out.write(block.data(), std::streamsize(block.size()));
    }
  }
  std::string small(kSmall, '\0');
  for (int i = 0; i < kSmall; ++i) small[size_t(i)] = char(i * 13 % 256);
  // The manager uploads these bytes from memory and curl from this file, so one buffer can check
  // both. The temporary stream is closed at the end of the statement, which completes the file.
  std::ofstream(smallLocal, std::ios::binary) << small;
  const CString upWide = DrivePath(upLocal);
  const std::string root = keys["/"].get<std::string>(), smallKey = keys["/small"].get<std::string>();
  const std::string apiBase = Utf8(manager.ApiHost());
  // Overwrite mode lets each round upload to the same names again. The time is percent-encoded
  // because a bare plus sign in a query is commonly read as a space; decoded it is
  // 2024-01-01T09:00:00+09:00.
  auto uploadUrl = [&](const std::string& parent, const std::string& name) {
    return apiBase + "/file/upload.api?toParentKey=" + parent + "&resourceName=" + name +
           "&writeMode=overwrite&lastModified=2024-01-01T09%3A00%3A00%2B09%3A00&isRetResourceKey=true";
  };
  auto checkUrl = [&](const std::string& parent, const std::string& name, std::int64_t size) {
    return apiBase + "/file/checkupload.api?toParentKey=" + parent + "&resourceSize=" + std::to_string(size) +
           "&resourceName=" + name + "&writeMode=overwrite";
  };
  std::vector<std::string> checkHeaders = headers, putHeaders = headers;
  checkHeaders.push_back("Content-Type: application/json;charset=utf-8");
  putHeaders.push_back("Content-Type: application/octet-stream");
  BenchDrive::CurlClient curl;
  // Download writes its reply to a file, so the upload checks need a place for it. Each check
  // replaces the last reply, and the content is not read here.
  const std::string scratch = (std::filesystem::path(dir.Path()) / "reply.json").string();
  // The three large uploads, up.bin, part.bin and curl.bin, come from the same source file, so one
  // comparison against that source serves them all.
  auto sameFile = [&](const CString& drivePath) {
    if (!manager.GET(drivePath, DrivePath(readBack), 0, INT64_MAX)) Fail("read back: " + std::to_string(GetServerLastError()));
    std::ifstream a(upLocal, std::ios::binary), b(readBack, std::ios::binary);
    std::string x(1 << 20, '\0'), y(1 << 20, '\0');
    for (;;) {
      a.read(x.data(), std::streamsize(x.size()));
      b.read(y.data(), std::streamsize(y.size()));
      // The counts are compared first, so memcmp looks only at bytes that both reads delivered. A
      // copy that is too short or too long shows up here as unequal counts.
      if (a.gcount() != b.gcount() || std::memcmp(x.data(), y.data(), size_t(a.gcount())) != 0)
        Fail("read back: the bytes differ");
      // After 256 full blocks the next read yields 0 bytes on both sides, which is the normal way
      // out.
      if (a.gcount() == 0) return;
    }
  };
  auto sameSmall = [&](const CString& drivePath) {
    int length = 0;
    char* body = manager.GET(drivePath, &length, 0, kSmall - 1);
    if (!body || length != kSmall || std::memcmp(body, small.data(), size_t(kSmall)) != 0) Fail("small read back differs");
    std::free(body);
  };
  std::vector<double> oursFile, oursPartial, curlFile, oursSmall, curlSmall;
  for (int round = 0; round < rounds; ++round) {
    auto ours = [&] {
      oursFile.push_back(Seconds([&] {
        if (!manager.PUT(u"\\My Drive\\up.bin", upWide, nullptr)) Fail("manager PUT: " + std::to_string(GetServerLastError()));
      }));
      sameFile(u"\\My Drive\\up.bin");
      // Opening the session, reading the source from disk, sending and finishing all fall within
      // the measured time.
      oursPartial.push_back(Seconds([&] {
        std::int32_t error = 0;
        // The total size is announced before any data is sent. The caller owns the session, and on
        // failure the reason comes back through error, not through GetServerLastError.
        std::unique_ptr<CPartialUploadSession> session(
            manager.CreatePartialUploadSession(u"\\My Drive\\part.bin", kSize, &error, nullptr));
        if (!session) Fail("partial session: " + std::to_string(error));
        std::ifstream in(upLocal, std::ios::binary);
        std::string chunk(4 << 20, '\0');
        // A short last read makes the stream false but still leaves bytes in gcount, so the second
        // condition sends that tail. Here 256 MiB divides into 64 full chunks, and the 65th read
        // gives 0 and ends the loop.
        while (in.read(chunk.data(), std::streamsize(chunk.size())) || in.gcount() > 0)
          if (session->SendData(reinterpret_cast<const BYTE*>(chunk.data()), DWORD(in.gcount())) != 0)
            Fail("partial session send");
        if (session->Finish() != 0) Fail("partial session finish");
      }));
      sameFile(u"\\My Drive\\part.bin");
      oursSmall.push_back(Seconds([&] {
        for (int i = 0; i < kSmalls; ++i)
          if (!manager.PUT(CString(("\\My Drive\\small\\s" + std::to_string(i) + ".bin").c_str()), small.data(), kSmall,
                           nullptr))
            Fail("manager small PUT: " + std::to_string(GetServerLastError()));
      }));
      // The read-back waits until the batch is timed, so its 1,000 downloads do not count against
      // the uploads.
      for (int i = 0; i < kSmalls; ++i) sameSmall(CString(("\\My Drive\\small\\s" + std::to_string(i) + ".bin").c_str()));
    };
    auto theirs = [&] {
      curlFile.push_back(Seconds([&] {
        // The check is timed together with the upload, because the manager's own figure includes
        // the check it sends.
        if (!curl.Download(checkUrl(root, "curl.bin", kSize), checkHeaders, server.CaFile(), scratch).ok)
          Fail("curl check");
        const BenchDrive::CurlOutcome got = curl.Upload(uploadUrl(root, "curl.bin"), headers, server.CaFile(), upLocal.string());
        if (!got.ok || got.status != 200) Fail("curl PUT: " + std::to_string(got.status) + " " + got.error);
      }));
      sameFile(u"\\My Drive\\curl.bin");
      curlSmall.push_back(Seconds([&] {
        for (int i = 0; i < kSmalls; ++i) {
          const std::string name = "c" + std::to_string(i) + ".bin";
          if (!curl.Download(checkUrl(smallKey, name, kSmall), checkHeaders, server.CaFile(), scratch).ok)
            Fail("curl small check");
          const BenchDrive::CurlOutcome got =
              curl.Upload(uploadUrl(smallKey, name), putHeaders, server.CaFile(), smallLocal.string());
          if (!got.ok || got.status != 200) Fail("curl small PUT: " + std::to_string(got.status) + " " + got.error);
        }
      }));
      for (int i = 0; i < kSmalls; ++i) sameSmall(CString(("\\My Drive\\small\\c" + std::to_string(i) + ".bin").c_str()));
    };
    if (round % 2 == 0) {
      ours();
      theirs();
    } else {
      theirs();
      ours();
    }
  }

  // Rates are in decimal megabytes: the file is 268.4 MB, so a median of 2 s gives 134.2 MB/s.
  const double down = kSize / 1e6 / Median(oursDown), curlDownRate = kSize / 1e6 / Median(curlDown);
  // These stay as times, so the ratio reads the other way round: below 1 means the manager is
  // faster, while for the throughput rows that is above 1.
  const double ranges = Median(oursRanges), curlRangeTime = Median(curlRanges);
  std::printf("over HTTPS on loopback, median of %d rounds per side\n", rounds);
  std::printf("%-22s %12s %12s %8s\n", "", "manager", "curl", "ratio");
  std::printf("%-22s %10.1f/s %10.1f/s %8.2f\n", "256 MiB download MB", down, curlDownRate, down / curlDownRate);
  std::printf("%-22s %11.3fs %11.3fs %8.2f\n", "1000 x 64 KiB ranges", ranges, curlRangeTime, ranges / curlRangeTime);
  const double upFile = kSize / 1e6 / Median(oursFile), upPartial = kSize / 1e6 / Median(oursPartial);
  // One curl rate is the yardstick for both the whole-file row and the partial-session row.
  const double curlUp = kSize / 1e6 / Median(curlFile);
  const double smallTime = Median(oursSmall), curlSmallTime = Median(curlSmall);
  auto met = [](bool ok) { return ok ? "met" : "MISSED"; };
  // The verdict uses the unrounded ratio: 0.896 is printed as 0.90 and still counts as MISSED.
  std::printf("%-22s %10.1f/s %10.1f/s %8.2f  (target >= 0.90: %s)\n", "256 MiB upload MB", upFile, curlUp,
              upFile / curlUp, met(upFile / curlUp >= 0.9));
  std::printf("%-22s %10.1f/s %10.1f/s %8.2f  (target >= 0.90: %s)\n", "256 MiB partial MB", upPartial, curlUp,
              upPartial / curlUp, met(upPartial / curlUp >= 0.9));
  std::printf("%-22s %11.3fs %11.3fs %8.2f  (target <= 1.20: %s)\n", "1000 x 4 KiB uploads", smallTime, curlSmallTime,
              smallTime / curlSmallTime, met(smallTime / curlSmallTime <= 1.2));
  // A missed target shows only in the printed table; the exit code does not carry it.
  return 0;
}
