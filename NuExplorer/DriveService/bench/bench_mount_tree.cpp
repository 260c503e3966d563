// Tree changes through the mounted company drive against the loopback test
// server over HTTPS, beside rclone's mount (--vfs-cache-mode full) of rclone's
// WebDAV server over a local copy of the same tree, on loopback too:
//   rm -r of a folder of 1,000 small files;
//   mv of a folder of 1,000 files into another folder.
// Each side's time is the median of three rounds on fresh mounts; the sides
// take turns. Target: the drive takes at most 1.0 times rclone's time.
// Needs root, /dev/fuse and rclone.
//   bench_mount_tree [files per folder, default 1000]
// Exits 1 when a figure misses its target, 2 on a failure.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BenchMount.h"
#include "NuExplorer/DriveService/tests/DriveTestEnvironment.h"
#include "NuExplorer/FileManager/tests/TestDriveHost.h"
#include "Platform/Cbfs/Storage.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/BenchStats.h"
#include "testsupport/Child.h"
#include "testsupport/Ports.h"
#include "testsupport/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using tstest::json;
namespace fs = std::filesystem;

constexpr int kRounds = 3;
constexpr double kTarget = 1.0;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_mount_tree: %s\n", what.c_str());
  std::exit(2);
}

using testsupport::Median;

double Seconds(const std::function<void()>& run) {
  const Clock::time_point start = Clock::now();
  run();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string Name(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "f%04d.txt", i);
  return name;
}

json Files(int count) {
  json files = json::array();
  for (int i = 0; i < count; ++i) files.push_back({{"name", Name(i)}, {"content", "small file " + std::to_string(i)}});
  return files;
}

// "Gone" with its files, "Moving" with its files, and an empty "Target".
json Seed(int count) {
  return json{{"myDrive", json::array({{{"name", "Gone"}, {"children", Files(count)}},
                                       {{"name", "Moving"}, {"children", Files(count)}},
                                       {{"name", "Target"}, {"children", json::array()}}})}};
}

void WriteLocalTree(const fs::path& top, int count) {
  fs::remove_all(top);
  for (const char* folder : {"Gone", "Moving"}) {
    fs::create_directories(top / folder);
    for (int i = 0; i < count; ++i) std::ofstream(top / folder / Name(i)) << "small file " << i;
  }
  fs::create_directories(top / "Target");
}

struct Times {
  double remove;
  double move;
};

// rm -r of Gone and mv of Moving into Target below top, each timed; the
// result is checked afterwards.
Times Change(const std::string& top, int count) {
  Times times{};
  times.remove = Seconds([&] {
    std::error_code error;
    fs::remove_all(top + "/Gone", error);
    if (error) Fail("rm -r " + top + "/Gone: " + error.message());
  });
  times.move = Seconds([&] {
    if (rename((top + "/Moving").c_str(), (top + "/Target/Moving").c_str()) != 0)
      Fail("mv " + top + "/Moving: " + strerror(errno));
  });
  if (fs::exists(top + "/Gone") || fs::exists(top + "/Moving")) Fail("the sources are still under " + top);
  std::size_t moved = 0;
  for (const auto& entry : fs::directory_iterator(top + "/Target/Moving")) moved += entry.is_regular_file();
  if (moved != static_cast<std::size_t>(count)) Fail("the moved folder lost files under " + top);
  return times;
}

// rclone's WebDAV server over a local folder and rclone's mount of it.
class RcloneMount {
 public:
  RcloneMount(const std::string& served, const std::string& at, const std::string& cache) : m_at(at) {
    const int port = testsupport::FreeLoopbackPort();
    const std::string address = "127.0.0.1:" + std::to_string(port);
    if (!m_server.Start({.argv = {"rclone", "serve", "webdav", served, "--addr", address}}) ||
        !testsupport::WaitForListener(m_server, port))
      Fail("rclone serve webdav: " + m_server.Describe());
    fs::create_directories(at);
    // The parent ends once the mount is ready; the daemon ends at the unmount.
    testsupport::Child mount;
    if (!mount.Start({.argv = {"rclone", "mount", ":webdav:", at, "--webdav-url", "http://" + address,
                               "--vfs-cache-mode", "full", "--cache-dir", cache, "--daemon", "--daemon-wait", "30s"}}) ||
        mount.Wait(std::chrono::seconds(40)) != 0)
      Fail("rclone mount: " + mount.Describe());
  }
  ~RcloneMount() {
    if (umount2(m_at.c_str(), 0) != 0) umount2(m_at.c_str(), MNT_DETACH);
    m_server.Stop();
  }

 private:
  std::string m_at;
  testsupport::Child m_server;
};

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
  std::string reason;
  if (!Platform::Cbfs::IsFuseUsable(&reason)) Fail("no FUSE here: " + reason);
  tstest::TestServer server;
  if (!PrepareDriveTestEnvironment(server)) Fail("cannot prepare the client's environment");
  testsupport::TempDir temp("bench-mount-tree");
  Platform::SetRegistryMachineRoot(temp.Path() + "/machine");
  Platform::SetDriveMountFolder(u'W', Platform::Utf8ToUtf16(temp.Path() + "/KelmoDrive-W"));
  TestDriveHost host;
  host.freeLetters = u"W";
  const std::string work = temp.Path() + "/work";
  const std::string served = temp.Path() + "/served";
  const std::string rclone = temp.Path() + "/rclone-mount";

  std::vector<double> removeOurs, moveOurs, removeTheirs, moveTheirs;
  for (int round = 0; round < kRounds; ++round) {
    auto ours = [&] {
      server.Seed(Seed(count));
      {
        BenchMount mount(work, "000000000540", "000000000541");
        const Times times = Change(mount.At("My Drive"), count);
        removeOurs.push_back(times.remove);
        moveOurs.push_back(times.move);
      }
      const json ids = server.Control("GET", "/control/tree")["ids"];
      if (ids.contains("/my/Gone") || !ids.contains("/my/Target/Moving/" + Name(count - 1)))
        Fail("the server does not hold the changed tree");
      fs::remove_all(work);
    };
    auto theirs = [&] {
      WriteLocalTree(served, count);
      {
        RcloneMount mount(served, rclone, temp.Path() + "/rclone-cache");
        const Times times = Change(rclone, count);
        removeTheirs.push_back(times.remove);
        moveTheirs.push_back(times.move);
      }
      if (fs::exists(served + "/Gone") || !fs::exists(served + "/Target/Moving/" + Name(count - 1)))
        Fail("rclone's server does not hold the changed tree");
      fs::remove_all(temp.Path() + "/rclone-cache");
    };
    if (round % 2 == 0) {
      ours();
      theirs();
    } else {
      theirs();
      ours();
    }
  }

  const double removeRatio = Median(removeOurs) / Median(removeTheirs);
  const double moveRatio = Median(moveOurs) / Median(moveTheirs);
  std::printf("%d files per folder on loopback, median of %d rounds on fresh mounts\n", count, kRounds);
  std::printf("%-28s %10s %10s %8s\n", "", "drive s", "rclone s", "ratio");
  std::printf("%-28s %10.3f %10.3f %8.2f  target %.2f\n", "rm -r of a folder", Median(removeOurs),
              Median(removeTheirs), removeRatio, kTarget);
  std::printf("%-28s %10.3f %10.3f %8.2f  target %.2f\n", "mv of a folder", Median(moveOurs), Median(moveTheirs),
              moveRatio, kTarget);
  Platform::SetDriveMountFolder(u'W', u"");
  Platform::SetRegistryMachineRoot("");
  return removeRatio <= kTarget && moveRatio <= kTarget ? 0 : 1;
}
