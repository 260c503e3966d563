// bench_watcher: 10,000 files created and then renamed in one burst under a
// watched folder. The burst is made by a child process, so that this
// process's CPU time is what reading it costs: the directory watcher until
// every refined action has arrived (each checked to come once), against a
// bare inotify reader of the same burst until it has read every event.
// Three runs each; the target is met when the watcher's median is at most
// three times the reader's.
//
// Usage: bench_watcher [files]
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "NuExplorer/Sync/DirectoryWatcher.h"
#include "NuExplorer/Sync/DirectoryWatcherOwner.h"
#include "NuExplorer/Sync/SelfChangeRegistry.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/BenchStats.h"

namespace {

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Creates the files, then renames each, in a child process.
pid_t StartBurst(const std::string& folder, int files) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  for (int i = 0; i < files; ++i) {
    std::ofstream(folder + "/f" + std::to_string(i)) << "x";
  }
  for (int i = 0; i < files; ++i) {
    const std::string from = folder + "/f" + std::to_string(i);
    const std::string to = folder + "/g" + std::to_string(i);
    if (::rename(from.c_str(), to.c_str()) != 0) ::_exit(1);
  }
  ::_exit(0);
}

bool WaitBurst(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class CountingOwner : public DirectoryWatcherOwner {
 public:
  explicit CountingOwner(std::size_t expected) : m_expected(expected) {}
  SelfChangeRegistry& GetSelfChangeRegistry() override { return m_registry; }
  void AddLocalAction(RefinedAction action) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_paths.insert(action.path.native()).second) ++m_duplicates;
    if (m_paths.size() >= m_expected) m_done.notify_all();
  }
  void Restart(const std::u16string&) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_restarts;
    m_done.notify_all();
  }
  HWND GetMainWindow() override { return nullptr; }

  // False when the actions did not all come within a minute.
  bool Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_done.wait_for(lock, std::chrono::minutes(1),
                           [&] { return m_paths.size() >= m_expected || m_restarts > 0; }) &&
           m_restarts == 0;
  }
  int Duplicates() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_duplicates;
  }

 private:
  std::size_t m_expected;
  SelfChangeRegistry m_registry;
  std::mutex m_mutex;
  std::condition_variable m_done;
  std::set<std::u16string> m_paths;
  int m_duplicates = 0;
  int m_restarts = 0;
};

// The watcher's CPU seconds for one burst; negative on failure.
double RunWatcher(const std::string& folder, int files) {
  CountingOwner owner(files);
  double cpu = -1;
  {
    DirectoryWatcher watcher(&owner, 200);
    if (!watcher.Add(Platform::FromNativePath(folder))) return -1;
    const double start = CpuSeconds();
    const pid_t burst = StartBurst(folder, files);
    const bool ok = WaitBurst(burst) && owner.Wait();
    cpu = CpuSeconds() - start;
    if (!ok) return -1;
  }
  if (owner.Duplicates() != 0) {
    std::fprintf(stderr, "bench_watcher: %d actions came more than once\n", owner.Duplicates());
    return -1;
  }
  return cpu;
}

// A bare inotify reader's CPU seconds for one burst; negative on failure.
double RunReader(const std::string& folder, int files) {
  const int fd = ::inotify_init1(IN_CLOEXEC);
  if (fd < 0) return -1;
  ::inotify_add_watch(fd, folder.c_str(),
                      IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO);
  const double start = CpuSeconds();
  const pid_t burst = StartBurst(folder, files);
  alignas(inotify_event) char buffer[65536];
  int renamed = 0;
  std::size_t names = 0;
  while (renamed < files) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
      if (ev->mask & IN_MOVED_TO) ++renamed;
      if (ev->len) names += std::string(ev->name).size();
      at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
  }
  const bool ok = WaitBurst(burst) && renamed == files && names > 0;
  const double cpu = CpuSeconds() - start;
  ::close(fd);
  return ok ? cpu : -1;
}

using testsupport::Median;

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 10000;
  char pattern[] = "/tmp/kd-bench-watcher-XXXXXX";
  const char* base = ::mkdtemp(pattern);
  if (!base) return 2;
  std::vector<double> watcher, reader;
  bool failed = false;
  for (int run = 0; run < 3 && !failed; ++run) {
    for (const char* side : {"watcher", "reader"}) {
      const std::string folder = std::string(base) + "/" + side + std::to_string(run);
      ::mkdir(folder.c_str(), 0755);
      const double cpu = side[0] == 'w' ? RunWatcher(folder, files) : RunReader(folder, files);
      std::filesystem::remove_all(folder);
      if (cpu < 0) {
        std::fprintf(stderr, "bench_watcher: the %s run %d failed\n", side, run + 1);
        failed = true;
        break;
      }
      (side[0] == 'w' ? watcher : reader).push_back(cpu);
      std::printf("run %d %-8s %8.3f s CPU\n", run + 1, side, cpu);
    }
  }
  std::filesystem::remove_all(base);
  if (failed) return 1;
  const double w = Median(watcher), r = Median(reader);
  const double ratio = r > 0 ? w / r : 0;
  std::printf("median: watcher %.3f s, bare reader %.3f s, ratio %.2f (target at most 3)\n", w, r, ratio);
  return ratio <= 3.0 ? 0 : 1;
}
