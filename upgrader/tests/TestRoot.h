// A temporary folder for the upgrader's tests: HOME, the XDG folders and the
// temporary folder point inside it, and the registry's machine hives live
// there too.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Registry/Registry.h"
#include "testsupport/TempDir.h"

class UpgraderTestRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "TMPDIR"}) {
      const char* value = ::getenv(name);
      m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    // Before TMPDIR points inside it.
    m_dir = std::make_unique<testsupport::TempDir>("kd-upgrader");
    ASSERT_FALSE(m_dir->Path().empty());
    m_root = m_dir->Path();
    for (const char* sub : {"home", "config", "data", "runtime", "tmp", "machine"}) {
      std::filesystem::create_directory(m_root / sub);
    }
    ::setenv("HOME", (m_root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (m_root / "runtime").c_str(), 1);
    ::setenv("TMPDIR", (m_root / "tmp").c_str(), 1);
    Platform::SetRegistryMachineRoot((m_root / "machine").string());
  }

  void TearDown() override {
    Platform::SetRegistryMachineRoot("");
    for (const auto& [name, value] : m_saved) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    m_dir.reset();
  }

  // Runs body in a child process under the uid and gid of "nobody"; answers
  // the body's result, or -1 when the child did not end normally.
  static int RunAsNobody(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
      ::_exit(body());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  std::unique_ptr<testsupport::TempDir> m_dir;
  std::filesystem::path m_root;
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};
