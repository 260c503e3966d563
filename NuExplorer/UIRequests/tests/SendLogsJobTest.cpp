/*
 * Runs the log-sending job twice against a child UI program and compares the JSON that program
 * records. The first run has no account and must report failure; the second has an active account
 * with a cookie and a probe in the reporter's place, and must report success. The user name, the
 * account manager and the reporter path belong to the whole process, so the fixture resets them
 * around the test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "NuExplorer/Accounts/tests/TestAccounts.h"
#include "NuExplorer/UIManager/tests/UIManagerRecord.h"
#include "NuExplorer/UIRequests/UIRequestDispatcher.h"
#include "OrbCommon/ResourceString.h"
#include "testsupport/ArgumentProbe.h"

namespace {

using namespace uimanager_test;
using namespace std::chrono_literals;

// The log-sending job against the real KelmoDrive_UI, with an account made
// as the accounts' tests make one and the reporter a probe.
class SendLogsJob : public UIManagerTest {
 protected:
  void SetUp() override {
    UIManagerTest::SetUp();
    Platform::SetUserNameOverride("tester");
    AccountManagerDetails::ResetInstance();
    std::filesystem::remove_all(accounts_test::AccountsFolder());
    std::filesystem::create_directories(accounts_test::AccountsFolder());
    Serve(m_program, KD_UI_PROGRAM, m_record);
    m_manager = std::make_unique<CUIManager>(ProgramFolder());
    m_reader = std::make_unique<RecordReader>(*m_manager, m_record);
  }
  void TearDown() override {
    OrbCommon::SetReporterPath(CString());
    // Null when the test stopped before it made the account; then there is nothing to take back.
    if (m_account) {
      CAccountManager::GetInstance()->SetActiveAccount(nullptr);
      CAccountManager::GetInstance()->RemoveAccount(m_account);
    }
    AccountManagerDetails::ResetInstance();
    Platform::SetUserNameOverride(std::nullopt);
    // The reader was built on the manager, so it goes first.
    m_reader.reset();
    m_manager.reset();
    UIManagerTest::TearDown();
  }
  testsupport::Child m_program;
  std::unique_ptr<CUIManager> m_manager;
  std::unique_ptr<RecordReader> m_reader;
  accounts_test::TestAccount* m_account = nullptr;
};

TEST_F(SendLogsJob, TheResultReachesTheProgramAfterTheReporterEnds) {
  std::vector<nlohmann::json> got = m_reader->Until([&] { UIRequestDispatcher::SendLocalLogsJob(*m_manager); }, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].dump(), R"({"action":"doSendlog","detail":{"SendSuccess":false}})") << "no account";

  m_account = new accounts_test::TestAccount(accounts_test::Record(u"key-1", 50, u"user1"));
  m_account->m_AccountData.m_strCookie = u"KELMO_RE_LOC=jp1;";
  CAccountManager::GetInstance()->AddAccount(m_account);
  CAccountManager::GetInstance()->SetActiveAccount(m_account);
  testsupport::ArgumentProbe reporter(m_programs.Path(), "reporter", 0);
  OrbCommon::SetReporterPath(CString(Platform::FromNativePath(reporter.Program()).c_str()));
  got = m_reader->Until([&] { UIRequestDispatcher::SendLocalLogsJob(*m_manager); }, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].dump(), R"({"action":"doSendlog","detail":{"SendSuccess":true}})");
  // The reported success alone does not prove that the reporter ran, so the probe must also have
  // noted a start within 20 seconds.
  EXPECT_TRUE(reporter.NextStart(20s));
}

}  // namespace
