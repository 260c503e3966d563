// Throughput through the mounted company drive against the loopback test
// server over HTTPS, each figure beside its bare counterpart in the same run:
//   cold sequential read (kernel caches dropped, a fresh mount): the mount's
//     MB/s beside libcurl's GET of the same bytes from the same server;
//   warm re-read of 256 MiB: the mount's second read beside a page-cache
//     read of a local copy (target: at least 0.8 times);
//   write and close until the server holds the file: the mount beside a
//     local write + fsync + close of the same bytes.
// Each side's figure is the median of three rounds; the sides take turns.
// Every byte read is checked. Needs root and /dev/fuse.
//   bench_mount_io [MiB for the cold read and the write, default 1024]
// Exits 1 when the warm re-read misses its target, 2 on a failure.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BenchMount.h"
#include "CurlTransfer.h"
#include "NuExplorer/DriveService/tests/DriveTestEnvironment.h"
#include "Platform/Cbfs/Storage.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "TestDriveHost.h"
#include "testsupport/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using tstest::json;
namespace fs = std::filesystem;

constexpr long long MiB = 0x100000;
constexpr long long kWarmSize = 256 * MiB;
constexpr int kRounds = 3;
constexpr double kWarmTarget = 0.8;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_mount_io: %s\n", what.c_str());
  std::exit(2);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double MegabytesPerSecond(long long size, const std::function<void()>& run) {
  const Clock::time_point start = Clock::now();
  run();
  return static_cast<double>(size) / 1e6 / std::chrono::duration<double>(Clock::now() - start).count();
}

void DropCaches() {
  sync();
  const int fd = open("/proc/sys/vm/drop_caches", O_WRONLY);
  if (fd < 0 || write(fd, "3", 1) != 1) Fail("cannot drop the kernel's caches (root needed)");
  close(fd);
}

// Reads the file whole in 1 MiB pieces and checks the server's pattern
// (byte i is (31 i + 7) mod 256) when asked to.
void ReadWhole(const std::string& path, long long size, bool check) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) Fail("open " + path);
  std::string piece(static_cast<std::size_t>(MiB), '\0');
  long long at = 0;
  for (;;) {
    const ssize_t n = read(fd, piece.data(), piece.size());
    if (n < 0) Fail("read " + path);
    if (n == 0) break;
    if (check)
      for (ssize_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(piece[static_cast<std::size_t>(i)]) != (31 * (at + i) + 7) % 256)
          Fail("the bytes of " + path + " differ");
    at += n;
  }
  close(fd);
  if (at != size) Fail("short read of " + path);
}

void WriteWhole(const std::string& path, const std::string& piece, long long size, bool fsyncIt) {
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  if (fd < 0) Fail("create " + path);
  for (long long done = 0; done < size; done += static_cast<long long>(piece.size()))
    if (write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) Fail("write " + path);
  if (fsyncIt && fsync(fd) != 0) Fail("fsync " + path);
  if (close(fd) != 0) Fail("close " + path);
}

}  // namespace

int main(int argc, char** argv) {
  const long long size = (argc > 1 ? std::max(1LL, std::atoll(argv[1])) : 1024) * MiB;
  std::string reason;
  if (!Platform::Cbfs::IsFuseUsable(&reason)) Fail("no FUSE here: " + reason);
  tstest::TestServer server;
  if (!PrepareDriveTestEnvironment(server)) Fail("cannot prepare the client's environment");
  testsupport::TempDir temp("bench-mount-io");
  Platform::SetRegistryMachineRoot(temp.Path() + "/machine");
  Platform::SetDriveMountFolder(u'W', Platform::Utf8ToUtf16(temp.Path() + "/KelmoDrive-W"));
  TestDriveHost host;
  host.freeLetters = u"W";
  server.Seed(json{{"myDrive",
                    {{{"name", "cold.bin"}, {"size", size}}, {{"name", "warm.bin"}, {"size", kWarmSize}}}}});
  const tstest::HttpReply item = server.Api("GET", "/rl/7/v1/files?filePath=%2Fcold.bin");
  if (item.status != 200) Fail("no item: " + item.body);
  const std::string downloadUrl = item.Json()["downloadUrl"].get<std::string>();
  const std::vector<std::string> headers = {std::string("Cookie: ") + tstest::TestServer::kCookie,
                                            std::string("x-addon-client-key: 000000000531")};
  const std::string local = temp.Path() + "/local.bin";
  const std::string work = temp.Path() + "/work";
  const std::string piece(static_cast<std::size_t>(MiB), 'w');

  std::vector<double> coldMount, coldCurl, warmMount, warmLocal, writeMount, writeLocal;
  for (int round = 0; round < kRounds; ++round) {
    auto ours = [&] {
      {
        BenchMount mount(work, "000000000530", "000000000531");
        DropCaches();
        coldMount.push_back(MegabytesPerSecond(size, [&] { ReadWhole(mount.At("My Drive/cold.bin"), size, false); }));
        ReadWhole(mount.At("My Drive/cold.bin"), size, true);
        ReadWhole(mount.At("My Drive/warm.bin"), kWarmSize, true);
        warmMount.push_back(
            MegabytesPerSecond(kWarmSize, [&] { ReadWhole(mount.At("My Drive/warm.bin"), kWarmSize, false); }));
        writeMount.push_back(MegabytesPerSecond(
            size, [&] { WriteWhole(mount.At("My Drive/written-" + std::to_string(round) + ".bin"), piece, size, false); }));
      }
      const tstest::HttpReply held = server.ControlRaw(
          "GET", "/control/file?path=" + tstest::PercentEncode("/my/written-" + std::to_string(round) + ".bin"), "");
      if (held.status != 200 || static_cast<long long>(held.body.size()) != size)
        Fail("the server does not hold the written file whole");
      fs::remove_all(work);
    };
    auto theirs = [&] {
      DropCaches();
      coldCurl.push_back(MegabytesPerSecond(size, [&] {
        const BenchDrive::CurlOutcome got = BenchDrive::CurlDownload(downloadUrl, headers, server.CaFile(), local);
        if (!got.ok) Fail("curl GET: " + std::to_string(got.status) + " " + got.error);
      }));
      ReadWhole(local, size, true);
      const std::string warm = temp.Path() + "/warm.bin";
      WriteWhole(warm, std::string(static_cast<std::size_t>(MiB), 'x'), kWarmSize, false);
      ReadWhole(warm, kWarmSize, false);
      warmLocal.push_back(MegabytesPerSecond(kWarmSize, [&] { ReadWhole(warm, kWarmSize, false); }));
      writeLocal.push_back(MegabytesPerSecond(size, [&] { WriteWhole(local, piece, size, true); }));
      fs::remove(local);
      fs::remove(warm);
    };
    if (round % 2 == 0) {
      ours();
      theirs();
    } else {
      theirs();
      ours();
    }
  }

  const double warmRatio = Median(warmMount) / Median(warmLocal);
  std::printf("HTTPS on loopback, %lld MiB cold read and write, 256 MiB warm re-read, median of %d rounds\n",
              size / MiB, kRounds);
  std::printf("%-22s %10s %18s %8s\n", "", "mount MB/s", "beside MB/s", "ratio");
  std::printf("%-22s %10.1f %10.1f (curl) %8.2f\n", "cold sequential read", Median(coldMount), Median(coldCurl),
              Median(coldMount) / Median(coldCurl));
  std::printf("%-22s %10.1f %10.1f (page) %8.2f  target %.2f\n", "warm re-read", Median(warmMount),
              Median(warmLocal), warmRatio, kWarmTarget);
  std::printf("%-22s %10.1f %10.1f (disk) %8.2f\n", "write and close", Median(writeMount), Median(writeLocal),
              Median(writeMount) / Median(writeLocal));
  Platform::SetDriveMountFolder(u'W', u"");
  Platform::SetRegistryMachineRoot("");
  return warmRatio >= kWarmTarget ? 0 : 1;
}
