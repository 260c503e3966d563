// The testers' tests against the test server: one server for the suite,
// whatever file its tests are in (the HTTP engines trust one CA a process).
#pragma once

#include <string>

#include "NuExplorer/Dialogs/TestHarness/tests/FeatureTester.h"
#include "Platform/Text/CodePage.h"
#include "testserver/harness/SuiteServer.h"

class HarnessServerTest : public tstest::SuiteServer<FeatureTesterTest> {
 protected:
  static std::u16string U16(const std::string& text) { return Platform::Utf8ToUtf16(text); }
};
