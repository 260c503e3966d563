/*
 * Runs records through the sink and the real legacy writer, and captures what the writer would
 * send to the debugger. The fixture switches the legacy log on, enables the sink's tag and
 * installs the capture hook, then undoes all three, since they are globals.
 */
#include "NuExplorer/Logging/OrbCommonLogForOrbLog.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OrbCommon/LegacyLog.h"

namespace {

std::vector<std::u16string> g_lines;
// Copies the line, so the checks do not depend on the writer's buffer.
void Capture(LPCWSTR line) { g_lines.emplace_back(line); }

class LegacyLogSink : public ::testing::Test {
 protected:
  void SetUp() override {
    OrbCommon::g_logOutputFlags = OrbCommon::kLogToDebugger;
    OrbCommon::g_enabledLogTags = {u"OrbLog"};
    OrbCommon::Detail::g_logDebugOutput = &Capture;
    g_lines.clear();
  }
  void TearDown() override {
    OrbCommon::g_logOutputFlags = 0;
    OrbCommon::g_enabledLogTags.clear();
    OrbCommon::Detail::g_logDebugOutput = nullptr;
  }
};

TEST_F(LegacyLogSink, RecordsArriveWithFileLineAndTagAndTheirTextIntact) {
  OrbCommonLogForOrbLog sink;
  const std::source_location here = std::source_location::current();
  // Built from the same location object that is passed to Write, so the expected line number
  // follows the code when it moves.
  const std::u16string prefix = u"[OrbCommonLogForOrbLogTest.cpp:" +
                                std::u16string(CString(std::to_string(here.line()).c_str()).GetString()) + u"][Sync]";
  // The message full of conversions would be altered if its percent signs reached the writer
  // undoubled. The empty message must still give a line.
  struct Case {
    int level;
    const char16_t* message;
  } cases[] = {
      {0, u"100% done"}, {2, u"%s %d %n %%"}, {4, u"plain"}, {5, u""},
  };
  for (const Case& c : cases) {
    g_lines.clear();
    sink.Write(c.level, u"Sync", c.message, here);
    ASSERT_EQ(g_lines.size(), 1u) << c.level;
    // Searches within the line, so whatever the writer puts around the record does not matter.
    EXPECT_NE(g_lines[0].find(u"[OrbLog] " + prefix + c.message), std::u16string::npos)
        << CStringA(g_lines[0].c_str()).GetString();
  }
}

TEST_F(LegacyLogSink, NothingWhileTheLegacyLogIsOff) {
  OrbCommon::g_logOutputFlags = 0;
  OrbCommonLogForOrbLog sink;
  sink.Write(5, u"Sync", u"lost", std::source_location::current());
  EXPECT_TRUE(g_lines.empty());
}

}  // namespace
