// bench_listing: the local folder listing of the sync engine against a plain
// readdir + stat loop over the same folder, in one run.
//
//   one folder of 100,000 files (on /dev/shm when it exists), listed with
//   LocalSyncFolderManager::ListAndMakeFileAttributesMap and with
//   opendir/readdir/fstatat that keeps each name and its size and time
//
// Each figure is the median of five rounds, the sides taking turns. Target:
// the listing at most 1.5 times the plain loop. Exits 1 when it is missed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "NuExplorer/Sync/LocalSyncFolderManager.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/BenchStats.h"

namespace {

constexpr int kEntries = 100000;
constexpr int kRounds = 5;
constexpr double kTarget = 1.5;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

using testsupport::Median;

// What the plain loop keeps of each entry: enough to compare items.
struct Plain {
  bool folder;
  off_t size;
  timespec written;
};

std::size_t PlainListing(const std::string& folder) {
  std::map<std::string, Plain> entries;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entries.emplace(name, Plain{S_ISDIR(st.st_mode), st.st_size, st.st_mtim});
  }
  ::closedir(dir);
  return entries.size();
}

}  // namespace

int main() {
  const std::string root = std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
  char pattern[256];
  std::snprintf(pattern, sizeof pattern, "%s/bench_listing.XXXXXX", root.c_str());
  if (!::mkdtemp(pattern)) return 2;
  const std::string folder = pattern;
  for (int i = 0; i < kEntries; ++i) {
    const std::string file = folder + "/file-" + std::to_string(i) + ".txt";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0) return 2;
    ::close(fd);
  }

  const OrbFileSystem::WinPath base(Platform::FromNativePath(folder));
  LocalSyncFolderManager manager(base, ExplorerLanguage::Language::English);
  std::vector<double> listing, plain;
  std::size_t listed = 0, counted = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    auto result = manager.ListAndMakeFileAttributesMap(VirtualFolder::Nothing, OrbFileSystem::WinPath(),
                                                       [] { return false; });
    listed = std::get<1>(result).size();
    listing.push_back(Seconds(Clock::now() - start));
    start = Clock::now();
    counted = PlainListing(folder);
    plain.push_back(Seconds(Clock::now() - start));
  }
  std::filesystem::remove_all(folder);

  const double ratio = Median(listing) / Median(plain);
  std::printf("listing %zu entries: %.3f s, readdir+stat %zu entries: %.3f s, ratio %.2f (target %.1f)\n", listed,
              Median(listing), counted, Median(plain), ratio, kTarget);
  if (listed != static_cast<std::size_t>(kEntries) || counted != static_cast<std::size_t>(kEntries)) return 2;
  return ratio <= kTarget ? 0 : 1;
}
