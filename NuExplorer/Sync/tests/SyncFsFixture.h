// A real folder per test, seen by the program in Windows form.
#pragma once

#include <sys/stat.h>
#include <utime.h>

#include <string>

#include <gtest/gtest.h>

#include "OrbFileSystem/WinPath.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/TempDir.h"

class SyncFsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(m_dir.Path().empty()); }

  // The Windows form of a path below the test folder ("" is the folder).
  OrbFileSystem::WinPath Win(const std::string& relative = "") const {
    return OrbFileSystem::WinPath(Platform::FromNativePath(Native(relative)));
  }
  std::string Native(const std::string& relative = "") const {
    return relative.empty() ? m_dir.Path() : m_dir.File(relative);
  }
  void Write(const std::string& relative, const std::string& content) const {
    ASSERT_TRUE(testsupport::WriteFile(Native(relative), content)) << relative;
  }
  void MakeFolder(const std::string& relative) const { ASSERT_EQ(::mkdir(Native(relative).c_str(), 0755), 0); }
  std::string Read(const std::string& relative) const { return testsupport::ReadFile(Native(relative)); }
  bool Exists(const std::string& relative) const {
    struct stat st;
    return ::lstat(Native(relative).c_str(), &st) == 0;
  }
  // Sets the last-write time in Unix seconds.
  void SetMtime(const std::string& relative, long seconds) const {
    struct utimbuf times{seconds, seconds};
    ASSERT_EQ(::utime(Native(relative).c_str(), &times), 0);
  }
  long Mtime(const std::string& relative) const {
    struct stat st{};
    ::stat(Native(relative).c_str(), &st);
    return st.st_mtime;
  }

  testsupport::TempDir m_dir{"kd-sync"};
};
