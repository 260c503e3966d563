// What the main pipe's round-trip benchmarks share: latency figures, whole
// reads and writes on a descriptor, and a run folder of their own in which
// the benchmark program stands in for a companion program.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace pipe_bench {

struct Figures {
  double meanUs, p50Us, p99Us;
};

inline Figures Summarise(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  double sum = 0;
  for (double s : samples) sum += s;
  return {sum / samples.size(), samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

inline void Print(const char* what, const Figures& f) {
  std::printf("%-30s mean %8.1f us  p50 %8.1f us  p99 %8.1f us\n", what, f.meanUs, f.p50Us, f.p99Us);
}

inline bool FullIo(int fd, unsigned char* data, std::size_t size, bool write) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = write ? ::write(fd, data + done, size - done) : ::read(fd, data + done, size - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A run folder: the pipes, the settings and the companions live in it. Its
// "programs" folder holds this program under `companion`'s name.
struct RunFolder {
  std::string folder, programs;
  bool ok = false;
  RunFolder(const char* prefix, const char* companion) {
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    if (!::mkdtemp(pattern.data())) return;
    folder = pattern;
    ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    ::setenv("HOME", folder.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    programs = folder + "/programs";
    std::filesystem::create_directory(programs);
    std::filesystem::create_symlink(std::filesystem::read_symlink("/proc/self/exe"), programs + "/" + companion);
    ok = true;
  }
  ~RunFolder() {
    std::error_code ec;
    if (ok) std::filesystem::remove_all(folder, ec);
  }
};

}  // namespace pipe_bench
