// A temporary home with the XDG variables pointed inside it, and a folder of
// session records, so no test sees the real home or the real sessions.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Platform/Shell/Session.h"
#include "testsupport/TempDir.h"

// Tests build their paths on root_, which is valid only once SetUp has run.
class ShellFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    m_tempDir = std::make_unique<testsupport::TempDir>("kd-shell");
    // Stops here when no folder could be made; with an empty root the paths below would start at
    // the real file system root.
    ASSERT_FALSE(m_tempDir->Path().empty());
    root_ = m_tempDir->Path();
    std::filesystem::create_directories(root_ + "/home/.config");
    std::filesystem::create_directories(root_ + "/sessions");
    // Inherited values would take precedence over the folders below HOME.
    for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DESKTOP_DIR", "XDG_DOCUMENTS_DIR"})
      ::unsetenv(v);
    ::setenv("HOME", (root_ + "/home").c_str(), 1);
    Platform::SetSessionFolder(root_ + "/sessions");
  }
  void TearDown() override {
    Platform::SetSessionFolder("");
    std::error_code ec;
    // The error code overload keeps a failed removal from throwing out of the teardown.
    std::filesystem::remove_all(root_, ec);
  }
  // The parent folder must exist already: the stream creates no folders, and a failed open goes
  // unreported.
  void WriteFile(const std::string& rel, const std::string& text) const {
    std::ofstream(root_ + "/" + rel, std::ios::binary) << text;
  }
  // Writes one session record, with the id as its file name. ACTIVE is 1 only for the state
  // "active", so "online" and "closing" give 0.
  void AddSession(const std::string& id, const std::string& state, unsigned uid, const std::string& user,
                  const std::string& cls = "user") const {
    WriteFile("sessions/" + id, "# This is private data. Do not parse.\nUID=" + std::to_string(uid) +
                                    "\nUSER=" + user + "\nACTIVE=" + (state == "active" ? "1" : "0") +
                                    "\nSTATE=" + state + "\nREMOTE=0\nCLASS=" + cls + "\nSEAT=seat0\n");
  }

  std::unique_ptr<testsupport::TempDir> m_tempDir;
  std::string root_;
};
