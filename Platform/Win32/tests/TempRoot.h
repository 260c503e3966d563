// A temporary folder for file tests, with HOME and the XDG folders pointed
// inside it so nothing touches the real home folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Win32/PathMap.h"
#include "testsupport/TempDir.h"

// Fixture that gives each test its own folder tree. SetUp saves the environment, makes the tree
// and redirects the variables into it; TearDown undoes this in reverse.
class TempRoot : public ::testing::Test {
 protected:
  // TearDown restores just these names, so a variable that SetUp starts to change must be added
  // here.
  static constexpr const char* kVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                               "XDG_RUNTIME_DIR"};

  void SetUp() override {
    for (const char* name : kVariables) {
      const char* value = ::getenv(name);
      // An unset variable is kept as nullopt, apart from an empty one, so that TearDown can unset
      // it again. Saving comes before the assertion below because TearDown runs even when SetUp
      // fails.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    m_tempDir = std::make_unique<testsupport::TempDir>("kd-files");
    ASSERT_FALSE(m_tempDir->Path().empty());
    native_ = m_tempDir->Path();
    for (const char* sub : {"home", "home/.config", "home/.local/share", "home/.cache", "run"})
      std::filesystem::create_directories(native_ + "/" + sub);
    ::setenv("HOME", (native_ + "/home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (native_ + "/home/.config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (native_ + "/home/.local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (native_ + "/home/.cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (native_ + "/run").c_str(), 1);
    // Has no trailing backslash; W adds the separator.
    root_ = Platform::FromNativePath(native_);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    // The error code keeps the clean-up from throwing.
    std::error_code ec;
    // A test may have narrowed the root's mode, and removal needs the owner's access to it.
    std::filesystem::permissions(native_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(native_, ec);
  }

  // Windows form of a path below the root ("a\b" gives "C:\tmp\kd-files-...\a\b").
  std::u16string W(std::u16string_view rel) const { return root_ + u"\\" + std::u16string(rel); }
  // Native form of a path below the root.
  std::string N(std::string_view rel) const { return native_ + "/" + std::string(rel); }

  // Replaces existing contents but keeps the file's mode; the parent folder must already exist,
  // since ofstream creates only the file.
  void WriteNative(std::string_view rel, std::string_view content) const;
  std::string ReadNative(std::string_view rel) const;

  std::unique_ptr<testsupport::TempDir> m_tempDir;
  std::string native_;
  std::u16string root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

#include <fstream>
#include <sstream>

inline void TempRoot::WriteNative(std::string_view rel, std::string_view content) const {
  std::ofstream out(N(rel), std::ios::binary);
  out << content;
}

// Binary mode returns the bytes unchanged. A missing file reads as an empty string, so check for
// existence separately where that matters.
inline std::string TempRoot::ReadNative(std::string_view rel) const {
  std::ifstream in(N(rel), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
