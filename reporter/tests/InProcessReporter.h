// The reporter's parts run inside the test: the application logger sends
// to the suite's collector, and an application object has the reporter's
// settings and a running network.
#pragma once

#include <memory>

#include "ReporterTestSupport.h"
#include "reporter/OrbReporterApp.h"

namespace reportertest {

class InProcessReporter : public ReporterTest {
 public:
  // A Windows-form path of a native one.
  static CString Win(const std::string& native);

 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;
  // Delivers the logger's lines and answers them (level "" for all).
  static std::vector<std::string> LoggedLines(const std::string& level = "");
  std::unique_ptr<COrbReporterApp> m_app;
};

}  // namespace reportertest
