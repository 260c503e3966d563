/*
 * Runs the reporter's application object inside the test process, with one logger for the suite
 * and a new object for each set-up. The settings are read before the network starts, and the
 * teardown drops the object before it flushes the logger, so that lines logged on the way out are
 * still sent.
 */
#include "InProcessReporter.h"

#include "Platform/Tessel/Tessel.h"
#include "Platform/Win32/PathMap.h"

namespace reportertest {

void InProcessReporter::SetUpTestSuite() {
  ReporterTest::SetUpTestSuite();
  tessel::AppLogger::Builder("logs.kelmo.localhost:" + std::to_string(s_server->ApiPort()),
                             "e81c4a7f2b09d635c7e4f0a8b2d1963e", "test")
      .setLogRootPath("C:" + DataHome() + "/Kelmo Drive")
      .build();
}

void InProcessReporter::SetUp() {
  ReporterTest::SetUp();
  m_app = std::make_unique<COrbReporterApp>();
  m_app->m_settings = ReadReporterSettings();
  m_app->m_strAppVersion = u"3.4.5.6";
  m_app->StartNetwork();
}

void InProcessReporter::TearDown() {
  m_app.reset();
  tessel::AppLogger::flush(10);
}

std::vector<std::string> InProcessReporter::LoggedLines(const std::string& level) {
  // The flush has to come before the records are read, or lines still queued would be missing.
  EXPECT_TRUE(tessel::AppLogger::flush(20));
  return Messages(Records(), level);
}

CString InProcessReporter::Win(const std::string& native) { return CString(Platform::FromNativePath(native).c_str()); }

}  // namespace reportertest
