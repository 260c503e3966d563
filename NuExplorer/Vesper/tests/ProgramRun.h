// The main program as a child process with private data, configuration and
// runtime folders that this test process shares (for named events, pipes
// and windows of the same user).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testsupport/Child.h"
#include "testsupport/TempDir.h"

class ProgramRun {
 public:
  ProgramRun() : m_root("kd-vesper") {
    for (const char* sub : {"data", "config", "runtime", "home"}) {
      std::filesystem::create_directory(Folder(sub));
      std::filesystem::permissions(Folder(sub), std::filesystem::perms::owner_all);
    }
    // This process joins the same folders, so that its named events, pipes
    // and window look-ups meet the child's.
    for (const auto& [name, value] : Variables()) ::setenv(name.c_str(), value.c_str(), 1);
    std::filesystem::create_directories(AppDataFolder());
  }

  std::string Folder(const std::string& sub) const { return m_root.File(sub); }
  std::string AppDataFolder() const { return Folder("data") + "/Tavvo Kelmo Drive"; }

  // Application.ini of the product folder, written whole.
  void WriteApplicationIni(const std::string& text) const {
    std::ofstream(AppDataFolder() + "/Application.ini") << text;
  }

  // Without a display unless one is named.
  testsupport::Launch Launch(std::vector<std::string> arguments, const std::string& program = KD_EXPLORER_PATH,
                             const std::string& display = "") const {
    testsupport::Launch launch;
    launch.argv.push_back(program);
    for (auto& argument : arguments) launch.argv.push_back(std::move(argument));
    for (const auto& [name, value] : Variables()) launch.env.push_back(name + "=" + value);
    launch.env.push_back("DISPLAY=" + display);
    return launch;
  }

 private:
  std::vector<std::pair<std::string, std::string>> Variables() const {
    return {{"XDG_DATA_HOME", Folder("data")},
            {"XDG_CONFIG_HOME", Folder("config")},
            {"XDG_RUNTIME_DIR", Folder("runtime")},
            {"HOME", Folder("home")}};
  }

  testsupport::TempDir m_root;
};
