// The testers against the test server: the feature tester's web page on a
// network manager of its own, and the UI tester's statistics record at the
// log collector.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <string>

#include "NuExplorer/Dialogs/TestHarness/PCUITestDlg.h"
#include "NuExplorer/Dialogs/TestHarness/tests/FeatureTester.h"
#include "NuExplorer/Logging/LogCollectionSettings.h"
#include "Platform/Text/CodePage.h"
#include "testserver/harness/SuiteServer.h"

namespace {

// The threads of this process.
std::size_t Threads() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

class HarnessServerTest : public tstest::SuiteServer<FeatureTesterTest> {
 protected:
  static std::u16string U16(const std::string& text) { return Platform::Utf8ToUtf16(text); }
};

TEST_F(HarnessServerTest, TheWebPageIsFetchedOnAManagerStoppedAndFreedAfterItsRequest) {
  WriteIni(u"DEV", u"TEST_WEB_PAGE", U16(s_server->ApiBase() + "/vesper/page").c_str());
  s_server->Control("DELETE", "/control/requests");
  Open([](Tester& d) {
    // The first press may start what the process keeps for every manager.
    Click(d, CVesperDlg::kTest03Id);
    const std::size_t before = Threads();
    Click(d, CVesperDlg::kTest03Id);
    Click(d, CVesperDlg::kTest03Id);
    // A manager left running keeps two workers a processor; other threads
    // of the process come and go meanwhile.
    EXPECT_LT(Threads(), before + 2 * std::thread::hardware_concurrency())
        << "each press left its manager's workers";
  });
  int pages = 0;
  for (const auto& request : s_server->Control("GET", "/control/requests?atLeast=3"))
    if (request["method"] == "GET" && request["path"] == "/vesper/page") ++pages;
  EXPECT_EQ(pages, 3);
}

TEST_F(HarnessServerTest, TheStatisticsButtonSendsOneRecordToTheCollector) {
  WriteIni(u"HOSTS", kLogCollectorHostKey, U16("logs.kelmo.localhost:" + std::to_string(s_server->ApiPort())).c_str());
  s_server->Control("DELETE", "/control/logs/batches");
  ctest::Scripted<CPCUITestDlg> dialog;
  dialog.script = [](ctest::Scripted<CPCUITestDlg>& d) {
    CWnd* button = d.GetDlgItem(CPCUITestDlg::kStatisticsId);
    d.SendMessage(WM_COMMAND, MAKEWPARAM(CPCUITestDlg::kStatisticsId, BN_CLICKED),
                  reinterpret_cast<LPARAM>(button ? button->m_hWnd : nullptr));
    ctest::Pump();
    d.EndDialog(IDCANCEL);
  };
  dialog.DoModal();
  // The collector waits (boundedly) for the record; the uploader gathers
  // records a while before it sends them.
  tstest::json records = tstest::json::array();
  for (int ask = 0; ask < 6 && records.empty(); ++ask) {
    const tstest::json got = s_server->Control("GET", "/control/logs/batches?atLeastRecords=1");
    for (const auto& batch : got["batches"]) {
      EXPECT_EQ(batch["projectKey"], kDefaultStatisticsProjectKey);
      for (const auto& record : batch["records"]) records.push_back(record);
    }
  }
  ASSERT_EQ(records.size(), 1u) << records.dump();
  EXPECT_EQ(records[0]["message"], "Statistics Tessel logging test");
}

}  // namespace
