// The UI manager tests' surroundings: the log lines, the record of the real
// KelmoDrive_UI, and a fixture with a private runtime folder and a program
// folder holding a link to the program.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "NuExplorer/UIManager/UIManager.h"
#include "OrbLog/OrbLog.h"
#include "OrbLog/tests/Capture.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/Child.h"
#include "testsupport/FileWait.h"
#include "testsupport/TempDir.h"

namespace uimanager_test {

using LogLines = ProgramLogLines;

// The record once it holds `count` lines.
inline std::vector<std::string> RecordOf(const std::string& path, int count) {
  EXPECT_TRUE(testsupport::WaitForFile(path + "." + std::to_string(count)));
  std::istringstream in(testsupport::ReadFile(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}


inline int CountMessages(const std::vector<std::string>& lines) {
  int messages = 0;
  for (const std::string& line : lines)
    if (line.rfind("{\"hello\":", 0) != 0) ++messages;
  return messages;
}

// A private runtime folder (so a private pipe), a program folder holding a
// link to the real KelmoDrive_UI, and its record and strings files.
class UIManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogLines::Get().Clear();
    ::chmod(m_runtime.Path().c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", m_runtime.Path().c_str(), 1);
    std::filesystem::create_symlink(KD_UI_PROGRAM, m_programs.File("KelmoDrive_UI"));
    m_record = m_runtime.File("record.jsonl");
    ASSERT_TRUE(testsupport::WriteFile(m_runtime.File("strings.json"), "{\"tray.open\":\"\xEC\x97\xB4\xEA\xB8\xB0\"}"));
    ::setenv("KD_UI_RECORD", m_record.c_str(), 1);
    ::setenv("KD_UI_STRINGS", m_runtime.File("strings.json").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("KD_UI_RECORD");
    ::unsetenv("KD_UI_STRINGS");
  }
  CString ProgramFolder() const { return CString(Platform::FromNativePath(m_programs.Path()).c_str()); }
  // A KelmoDrive_UI started by the test; `program` is its path.
  void Serve(testsupport::Child& child, const std::string& program, const std::string& record) {
    ASSERT_TRUE(child.Start({.argv = {program, "--record", record}, .readyText = "serving\n"})) << child.Describe();
  }

  testsupport::TempDir m_runtime{"kd-ui-run"};
  testsupport::TempDir m_programs{"kd-ui-programs"};
  std::string m_record;
};

}  // namespace uimanager_test
