// The plug-in called as the setup program calls it: nsis_host loads the
// built library in a child of its own per run, so that module-wide state
// starts empty, with a working folder and runtime folder of the test's.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/Child.h"
#include "testsupport/TempDir.h"

namespace nsisplugin_test {

using namespace std::chrono_literals;

struct HostRun {
  int exitCode = -1;
  std::vector<std::string> stack;  // top first
  long waitedMs = -1;              // with the fake clock
  std::string output;
};

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(m_dir.File("work"));
    std::filesystem::create_directories(m_dir.File("runtime"));
    ::chmod(m_dir.File("runtime").c_str(), 0700);
  }

  virtual std::vector<std::string> Environment() const {
    std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + m_dir.File("runtime"), "XDG_DATA_HOME=" + m_dir.File("data"),
                                    "DISPLAY=", "KELMODRIVE_SESSION_DIR=" + m_dir.File("sessions")};
    env.insert(env.end(), m_env.begin(), m_env.end());
    return env;
  }

  // Runs nsis_host with these options and steps and waits for it.
  HostRun Host(std::vector<std::string> args, std::chrono::milliseconds timeout = 60s) {
    testsupport::Child child;
    HostRun run;
    if (!Start(child, std::move(args))) {
      run.output = child.Describe();
      return run;
    }
    run.exitCode = child.Wait(timeout);
    Collect(child, run);
    return run;
  }

  bool Start(testsupport::Child& child, std::vector<std::string> args, std::string readyText = {}) {
    std::vector<std::string> argv = {KD_NSIS_HOST, KD_NSIS_PLUGIN, "--folder", m_dir.File("work")};
    argv.insert(argv.end(), args.begin(), args.end());
    return child.Start({.argv = argv, .env = Environment(), .readyText = std::move(readyText)});
  }

  static void Collect(const testsupport::Child& child, HostRun& run) {
    run.output = child.Describe();
    std::istringstream lines(child.Output());
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("stack: ", 0) == 0) run.stack.push_back(line.substr(7));
      if (line.rfind("waited: ", 0) == 0) run.waitedMs = std::stol(line.substr(8));
    }
  }

  // Today's install log: of a root setup with nobody logged on below its
  // working folder, of a user's setup in the user's local application data.
  std::string LogPath() const {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    return m_dir.File(::geteuid() == 0 ? "work" : "data") + "/Tavvo Kelmo Drive/Logs/install/Install_" + date + ".log";
  }
  std::string LogText() const { return testsupport::ReadFile(LogPath()); }
  // The log's entries without their time stamps, each with its line ends.
  std::vector<std::string> LogEntries() const {
    std::vector<std::string> entries;
    const std::string text = LogText();
    const std::string mark = "] [INSTALL]";
    for (std::size_t at = text.find(mark); at != std::string::npos;) {
      const std::size_t next = text.find("\r\n[", at);
      const std::size_t end = next == std::string::npos ? text.size() : next + 2;
      entries.push_back(text.substr(at + mark.size(), end - at - mark.size()));
      at = next == std::string::npos ? std::string::npos : text.find(mark, next);
    }
    return entries;
  }
  int Count(const std::string& entry) const {
    int n = 0;
    for (const auto& e : LogEntries())
      if (e == entry) ++n;
    return n;
  }

  // Processes of this one's children whose name starts with `name`, not yet
  // collected.
  static int Children(const std::string& name) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string stat = testsupport::ReadFile(entry.path().string() + "/stat");
      const auto open = stat.find('('), close = stat.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 2));
      char state;
      int parent = 0;
      rest >> state >> parent;
      if (stat.compare(open + 1, name.size(), name) == 0 && parent == ::getpid()) ++count;
    }
    return count;
  }

  testsupport::TempDir m_dir{"kd-nsis"};
  std::vector<std::string> m_env;  // more of the host's environment
};

}  // namespace nsisplugin_test
