// Packing a 200 MB folder of 2,000 log files in process, against Debian's
// "zip -r -6" on the same folder in the same run. The in-process packing
// must take at most 1.5 times zip's time.
//
//   bench_report_pack [WORK_FOLDER]     (default: a folder under $TMPDIR)
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "reporter/ZipPack.h"

// posix_spawnp takes the environment as an argument, and POSIX leaves this declaration to the
// program.
extern char** environ;

namespace {

// Log-like text: lines of time stamps, levels and words, so that it packs
// as logs do.
void WriteLogFile(const std::string& path, std::size_t bytes, unsigned seed) {
  static const char* words[] = {"sync", "upload", "folder", "request", "done", "retry", "token", "server",
                                "changed", "item", "queue", "cache", "mount", "read", "write", "close"};
  // A fixed seed gives the same text whenever the same program runs, and a seed of its own for
  // each file keeps the files from being copies of one another.
  std::mt19937 random(seed);
  std::string text;
  // The loop overshoots by one line at most: a head of 39 characters, 14 words of up to 14
  // characters with their number and blanks, and the line end make 236, so 256 spare ones avoid a
  // reallocation.
  text.reserve(bytes + 256);
  while (text.size() < bytes) {
    char head[64];
    std::snprintf(head, sizeof head, "[2024-03-05 09:%02u:%02u.%03u][%5u][INFO] ", static_cast<unsigned>(random() % 60),
                  static_cast<unsigned>(random() % 60), static_cast<unsigned>(random() % 1000),
                  static_cast<unsigned>(random() % 40000));
    text += head;
    const int count = 5 + static_cast<int>(random() % 10);
    for (int i = 0; i < count; ++i) {
      text += words[random() % 16];
      text += ' ';
      if (random() % 4 == 0) text += std::to_string(random() % 100000) + ' ';
    }
    text += '\n';
  }
  // Cuts the last line short, so that the file has exactly the size asked for.
  text.resize(bytes);
  std::ofstream(path, std::ios::binary) << text;
}

double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string root = argc > 1 ? argv[1] : std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_report_pack";
  // Whatever the work folder held is deleted here, and the folder itself at the end, so the
  // argument must name a folder kept for this benchmark alone.
  std::filesystem::remove_all(root);
  const std::string folder = root + "/Logs";
  std::filesystem::create_directories(folder);
  // 2,000 files of 102,400 bytes are 204,800,000 bytes, printed as 204 MB.
  const std::size_t files = 2000, each = 100 * 1024;
  for (std::size_t i = 0; i < files; ++i) {
    // A hundred files to a folder: file 1999 lands in d19.
    const std::string sub = folder + "/d" + std::to_string(i / 100);
    std::filesystem::create_directories(sub);
    WriteLogFile(sub + "/log" + std::to_string(i) + ".log", each, static_cast<unsigned>(i));
  }
  std::printf("bench_report_pack: %zu files, %zu MB\n", files, files * each / 1000000);

  const std::string ours = root + "/ours.zip";
  int result = 0;
  const double oursTime = Seconds([&] { result = ZipPack::PackFolder(folder, ours, ZipPack::Layout::FolderAsTopEntry); });
  if (result != 0) {
    std::printf("packing failed: %d\n", result);
    return 1;
  }
  const std::string theirs = root + "/zip.zip";
  int status = 0;
  const double zipTime = Seconds([&] {
    pid_t pid = 0;
    // Run from the root with the relative name, zip stores "Logs/…" as FolderAsTopEntry does, so
    // both archives hold the files under the same names.
    const char* args[] = {"zip", "-q", "-r", "-6", theirs.c_str(), "Logs", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, root.c_str());
    if (posix_spawnp(&pid, "zip", &actions, nullptr, const_cast<char**>(args), environ) == 0) waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
  });
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::printf("zip failed\n");
    return 1;
  }
  const double ratio = oursTime / zipTime;
  std::printf("in process: %.2f s (%jd bytes)\nzip -r -6:  %.2f s (%jd bytes)\nratio: %.2f (at most 1.50)\n", oursTime,
              static_cast<intmax_t>(std::filesystem::file_size(ours)), zipTime,
              static_cast<intmax_t>(std::filesystem::file_size(theirs)), ratio);
  std::filesystem::remove_all(root);
  // 6 s against zip's 5 s is 1.20 and ends with 0; 8 s would be 1.60 and end with 1.
  return ratio <= 1.5 ? 0 : 1;
}
