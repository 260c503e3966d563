// Throughput through the mounted company drive against the loopback test
// server over HTTPS, each figure beside others taken in the same run:
//   cold sequential read (kernel caches dropped, fresh mounts): the mount's
//     MB/s beside an rclone mount (--vfs-cache-mode full) of `rclone serve
//     http` of the same bytes over TLS (target: at least 1.0 times) and a
//     bare FUSE passthrough of a local copy (at least 0.33 times); each
//     server's bare speed (libcurl's GET of the same bytes) beside it;
//   warm re-read of 256 MiB: the mount's re-read beside a page-cache read
//     of a local copy (at least 0.8 times), and beside the passthrough's
//     re-read of its pages kept across opens, the most a FUSE file system
//     gets from the kernel's page cache here. On each side the timed read
//     is the file's third pass: the first made its pages (the download, the
//     write), the second touched them once;
//   write and close until the server holds the file: the mount beside an
//     rclone mount (--vfs-write-back 0s) of `rclone serve webdav` until the
//     served file is seen whole (at least 1.0 times), and the passthrough's
//     write + fsync + close (at least 0.25 times).
// Each figure is the median of three rounds; the sides take turns. Every
// byte read is checked. Needs root, /dev/fuse and rclone.
//   bench_mount_io [MiB for the cold read and the write, default 1024]
// Exits 1 when a target is missed, 2 on a failure.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mount.h>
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

#include "CurlTransfer.h"
#include "NuExplorer/DriveService/tests/DriveTestEnvironment.h"
#include "NuExplorer/DriveService/tests/TestManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveKind.h"
#include "NuExplorer/FileManager/tests/TestDriveHost.h"
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"
#include "Platform/Cbfs/Storage.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/BenchStats.h"
#include "testsupport/Child.h"
#include "testsupport/Servers.h"
#include "testsupport/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using tstest::json;
namespace fs = std::filesystem;

constexpr long long MiB = 0x100000;
constexpr long long kWarmSize = 256 * MiB;
constexpr int kRounds = 3;
constexpr double kWarmTarget = 0.8;
constexpr double kColdRcloneTarget = 1.0;
constexpr double kColdPassthroughTarget = 0.33;
constexpr double kWriteRcloneTarget = 1.0;
constexpr double kWritePassthroughTarget = 0.25;

// Unwinds to main, so that the mounts go and the servers stop on the way.
struct BenchFailure {
  std::string what;
};
[[noreturn]] void Fail(const std::string& what) { throw BenchFailure{what}; }

using testsupport::Median;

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

// Writes the server's pattern of a seeded "size" file.
void WritePattern(const std::string& path, long long size) {
  std::string piece(static_cast<std::size_t>(MiB), '\0');
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  if (fd < 0) Fail("create " + path);
  for (long long at = 0; at < size; at += MiB) {
    for (long long i = 0; i < MiB; ++i) piece[static_cast<std::size_t>(i)] = static_cast<char>((31 * (at + i) + 7) % 256);
    const std::size_t n = static_cast<std::size_t>(std::min(MiB, size - at));
    if (write(fd, piece.data(), n) != static_cast<ssize_t>(n)) Fail("write " + path);
  }
  if (close(fd) != 0) Fail("close " + path);
}

// `rclone serve http|webdav` of a folder over TLS on a loopback port.
class RcloneServe : public testsupport::Server {
 public:
  RcloneServe(const std::string& kind, const std::string& folder, const std::string& cert, const std::string& key)
      : Server("rclone-" + kind) {
    StartOnFreePort([=](int port) {
      return testsupport::Launch{.argv = {"rclone", "serve", kind, folder, "--addr", "127.0.0.1:" + std::to_string(port),
                                          "--cert", cert, "--key", key, "--config", "/dev/null"}};
    });
    if (!started()) Fail("rclone serve " + kind + " did not start: " + Describe());
  }
  std::string Url() const { return "https://127.0.0.1:" + std::to_string(port()) + "/"; }
};

// An rclone mount of a served folder; it has mounted when the command
// returns (--daemon waits for the mount) and ends with the unmount.
class RcloneMount {
 public:
  RcloneMount(const std::string& remote, const std::string& urlFlag, const std::string& url, const std::string& ca,
              const std::string& at, const std::string& cacheDir, const std::vector<std::string>& extra)
      : m_at(at) {
    fs::remove_all(cacheDir);
    fs::create_directories(at);
    testsupport::Launch launch{.argv = {"rclone", "mount", remote, at, urlFlag, url, "--ca-cert", ca,
                                        "--vfs-cache-mode", "full", "--cache-dir", cacheDir, "--config", "/dev/null",
                                        "--daemon", "--daemon-wait", "60s"}};
    launch.argv.insert(launch.argv.end(), extra.begin(), extra.end());
    testsupport::Child mount;
    if (!mount.Start(launch) || mount.Wait(std::chrono::seconds(90)) != 0) Fail("rclone mount: " + mount.Describe());
  }
  ~RcloneMount() {
    if (umount2(m_at.c_str(), 0) != 0) umount2(m_at.c_str(), MNT_DETACH);
  }
  RcloneMount(const RcloneMount&) = delete;
  RcloneMount& operator=(const RcloneMount&) = delete;

 private:
  std::string m_at;
};

// bench_passthrough of a folder, mounted once it says so.
class Passthrough {
 public:
  Passthrough(const std::string& program, const std::string& folder, const std::string& at) : m_at(at) {
    fs::create_directories(at);
    if (!m_child.Start({.argv = {program, folder, at}, .readyText = "ready\n"}))
      Fail("bench_passthrough: " + m_child.Describe());
  }
  ~Passthrough() {
    if (umount2(m_at.c_str(), 0) != 0) umount2(m_at.c_str(), MNT_DETACH);
    if (m_child.Wait() == testsupport::kStillRunning) m_child.Stop();
  }
  Passthrough(const Passthrough&) = delete;
  Passthrough& operator=(const Passthrough&) = delete;

 private:
  std::string m_at;
  testsupport::Child m_child;
};

// Watches a folder for a file that reaches its size when closed or moved in.
class WholeFileWatch {
 public:
  explicit WholeFileWatch(const std::string& folder) : m_folder(folder), m_fd(inotify_init1(IN_CLOEXEC)) {
    if (m_fd < 0 || inotify_add_watch(m_fd, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0)
      Fail("inotify on " + folder);
  }
  ~WholeFileWatch() { close(m_fd); }
  WholeFileWatch(const WholeFileWatch&) = delete;
  WholeFileWatch& operator=(const WholeFileWatch&) = delete;
  // Until the named file holds `size` bytes after an event; fails after
  // 10 minutes without one.
  void Wait(const std::string& name, long long size) {
    alignas(inotify_event) char events[4096];
    for (struct stat st; stat((m_folder + "/" + name).c_str(), &st) != 0 || st.st_size != size;) {
      pollfd poll{m_fd, POLLIN, 0};
      if (::poll(&poll, 1, 600000) != 1 || read(m_fd, events, sizeof events) <= 0)
        Fail("the served " + name + " was never seen whole");
    }
  }

 private:
  std::string m_folder;
  int m_fd;
};

// One account's drive mounted on W: over the server's current seed.
class Mount {
 public:
  explicit Mount(const std::string& work) {
    m_client.SetCookie(tstest::TestServer::kCookie);
    m_client.SetRegion(u"jp1");
    m_account = std::make_unique<TestManager>(nullptr, &m_client, "000000000530");
    auto* manager = new TestManager(*m_account, "000000000531", ServiceTypeMount);
    manager->m_strWorkFolder = CString(Platform::FromNativePath(work).c_str());
    m_drive = std::make_unique<CDrive>(manager);
    m_drive->m_dwDriveKind = kDriveKindKelmo;
    m_drive->m_strVolumeLabel = u"Kelmo Drive";
    m_drive->InitializeRootNode();
    m_drive->MountFileSystem(u"W:", DRIVE_TYPE_REMOVABLE, 0);
    if (!m_drive->m_bMounted) Fail("the drive did not mount");
  }
  ~Mount() { m_drive->UnmountFileSystem(1); }
  std::string At(const std::string& path) const { return Platform::GetDriveMountFolder(u'W') + "/" + path; }

 private:
  CKelmoDriveClient m_client;
  std::unique_ptr<TestManager> m_account;
  std::unique_ptr<CDrive> m_drive;
};

}  // namespace

int Run(int argc, char** argv) {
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

  const std::string rcloneFolder = temp.Path() + "/rclone-http";
  const std::string webdavFolder = temp.Path() + "/rclone-webdav";
  const std::string passFolder = temp.Path() + "/passthrough";
  for (const std::string& folder : {rcloneFolder, webdavFolder, passFolder}) fs::create_directories(folder);
  WritePattern(rcloneFolder + "/cold.bin", size);
  WritePattern(passFolder + "/cold.bin", size);
  WritePattern(passFolder + "/warm.bin", kWarmSize);
  RcloneServe http("http", rcloneFolder, server.CertFile(), server.KeyFile());
  RcloneServe webdav("webdav", webdavFolder, server.CertFile(), server.KeyFile());

  std::vector<double> coldMount, coldCurl, warmMount, warmLocal, writeMount, writeLocal;
  std::vector<double> coldRclone, coldRcloneCurl, coldPass, warmPass, writeRclone, writePass;
  for (int round = 0; round < kRounds; ++round) {
    auto ours = [&] {
      {
        Mount mount(work);
        DropCaches();
        coldMount.push_back(MegabytesPerSecond(size, [&] { ReadWhole(mount.At("My Drive/cold.bin"), size, false); }));
        ReadWhole(mount.At("My Drive/cold.bin"), size, true);
        ReadWhole(mount.At("My Drive/warm.bin"), kWarmSize, true);
        ReadWhole(mount.At("My Drive/warm.bin"), kWarmSize, false);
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
    auto rclone = [&] {
      DropCaches();
      coldRcloneCurl.push_back(MegabytesPerSecond(size, [&] {
        const BenchDrive::CurlOutcome got = BenchDrive::CurlDownload(http.Url() + "cold.bin", {}, server.CaFile(), local);
        if (!got.ok) Fail("curl GET from rclone: " + std::to_string(got.status) + " " + got.error);
      }));
      ReadWhole(local, size, true);
      fs::remove(local);
      {
        const std::string at = temp.Path() + "/rclone-http-mount";
        RcloneMount mount(":http:", "--http-url", http.Url(), server.CaFile(), at, temp.Path() + "/rclone-http-cache", {});
        DropCaches();
        coldRclone.push_back(MegabytesPerSecond(size, [&] { ReadWhole(at + "/cold.bin", size, false); }));
        ReadWhole(at + "/cold.bin", size, true);
      }
      const std::string name = "written-" + std::to_string(round) + ".bin";
      {
        WholeFileWatch served(webdavFolder);
        const std::string at = temp.Path() + "/rclone-webdav-mount";
        RcloneMount mount(":webdav:", "--webdav-url", webdav.Url(), server.CaFile(), at,
                          temp.Path() + "/rclone-webdav-cache", {"--vfs-write-back", "0s"});
        writeRclone.push_back(MegabytesPerSecond(size, [&] {
          WriteWhole(at + "/" + name, piece, size, false);
          served.Wait(name, size);
        }));
      }
      fs::remove(webdavFolder + "/" + name);
    };
    auto passthrough = [&] {
      const std::string at = temp.Path() + "/passthrough-mount";
      Passthrough mount(KD_BENCH_PASSTHROUGH, passFolder, at);
      DropCaches();
      coldPass.push_back(MegabytesPerSecond(size, [&] { ReadWhole(at + "/cold.bin", size, false); }));
      ReadWhole(at + "/cold.bin", size, true);
      ReadWhole(at + "/warm.bin", kWarmSize, true);
      ReadWhole(at + "/warm.bin", kWarmSize, false);
      warmPass.push_back(MegabytesPerSecond(kWarmSize, [&] { ReadWhole(at + "/warm.bin", kWarmSize, false); }));
      writePass.push_back(MegabytesPerSecond(size, [&] { WriteWhole(at + "/written.bin", piece, size, true); }));
      fs::remove(passFolder + "/written.bin");
    };
    const std::vector<std::function<void()>> sides = {ours, theirs, rclone, passthrough};
    for (std::size_t k = 0; k < sides.size(); ++k) sides[(k + static_cast<std::size_t>(round)) % sides.size()]();
  }

  struct Row {
    const char* what;
    double value;
    double against;  // the mount's figure this one is the floor for (0: none)
    double target;
  };
  const double cold = Median(coldMount), warm = Median(warmMount), written = Median(writeMount);
  const Row rows[] = {
      {"cold read: the mount", cold, 0, 0},
      {"cold read: libcurl, test server", Median(coldCurl), 0, 0},
      {"cold read: rclone mount, serve http", Median(coldRclone), cold, kColdRcloneTarget},
      {"cold read: libcurl, rclone serve http", Median(coldRcloneCurl), 0, 0},
      {"cold read: FUSE passthrough", Median(coldPass), cold, kColdPassthroughTarget},
      {"warm re-read: the mount", warm, 0, 0},
      {"warm re-read: page cache", Median(warmLocal), warm, kWarmTarget},
      {"warm re-read: FUSE passthrough", Median(warmPass), warm, 0},
      {"write and close: the mount", written, 0, 0},
      {"write and close: rclone mount, webdav", Median(writeRclone), written, kWriteRcloneTarget},
      {"write+fsync+close: FUSE passthrough", Median(writePass), written, kWritePassthroughTarget},
      {"write+fsync+close: local disk", Median(writeLocal), written, 0},
  };
  std::printf("HTTPS on loopback, %lld MiB cold read and write, 256 MiB warm re-read, median of %d rounds\n",
              size / MiB, kRounds);
  std::printf("%-40s %10s %14s %8s\n", "", "MB/s", "mount / this", "target");
  bool met = true;
  for (const Row& row : rows) {
    if (row.against == 0 && row.target == 0) {
      std::printf("%-40s %10.1f\n", row.what, row.value);
      continue;
    }
    const double ratio = row.against / row.value;
    if (row.target > 0) {
      std::printf("%-40s %10.1f %14.2f %8.2f%s\n", row.what, row.value, ratio, row.target,
                  ratio >= row.target ? "" : "  missed");
      met = met && ratio >= row.target;
    } else {
      std::printf("%-40s %10.1f %14.2f\n", row.what, row.value, ratio);
    }
  }
  Platform::SetDriveMountFolder(u'W', u"");
  Platform::SetRegistryMachineRoot("");
  return met ? 0 : 1;
}

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const BenchFailure& failure) {
    std::fprintf(stderr, "bench_mount_io: %s\n", failure.what.c_str());
    Platform::SetDriveMountFolder(u'W', u"");
    Platform::SetRegistryMachineRoot("");
    return 2;
  }
}
