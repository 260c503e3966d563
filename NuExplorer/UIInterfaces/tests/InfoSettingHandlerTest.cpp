/*
 * Checks how the program's logs are sent: the JSON payload and its Base64 form, the cookie that
 * permits a send, and the run of the reporter program. The fixture signs in an account and points
 * the reporter path at a probe, which hands back the arguments it was started with and ends with a
 * chosen exit code. Each send is then judged by three things: the result of SendLocalLogs, what
 * the probe received, and the lines in the program log. The log is cleared at set-up because the
 * tests count its lines.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "NuCommon/ProductNames.h"
#include "NuExplorer/Accounts/tests/TestAccounts.h"
#include "NuExplorer/UIInterfaces/InfoSettingHandler.h"
#include "OrbCommon/CrashDump.h"
#include "OrbCommon/DeviceIdentity.h"
#include "OrbCommon/ResourceString.h"
#include "OrbCommon/SystemFolders.h"
#include "OrbLog/tests/Capture.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Thread/FakeClock.h"
#include "Platform/Win32/PathMap.h"
#include "security/Base64.h"
#include "testsupport/ArgumentProbe.h"
#include "testsupport/FileWait.h"
#include "testsupport/TempDir.h"

namespace {

using namespace std::chrono_literals;

// The names come in alphabetical order without blanks, and the value given to SetTesselBaseUrl
// comes out as rivorarBaseUrl. The user id's last character, U+BBFC, is written as its UTF-8 bytes
// EB AF BC and not as an escape; those bytes stand in an ordinary literal because a raw one would
// not read \x.
TEST(SendLogPayload, NamesInOrderAndTheStandardBase64) {
  OrbCommon::SetCrashApplicationId(u"kelmodrive_tk");
  OrbCommon::SetLokiBaseUrl(u"https://loki.kelmo.localhost");
  OrbCommon::SetTesselBaseUrl(u"https://logs.kelmo.localhost");
  const CStringA payload = SendLogPayload(u"user-\uBBFC");
  const std::string device = Platform::Utf16ToUtf8(OrbCommon::GetPCUniqueID(false).View());
  const std::string expected = R"({"app":"kelmodrive_tk","appVersion":"","command":"userlog","deviceId":")" + device +
                               R"(","lokiBaseUrl":"https://loki.kelmo.localhost",)"
                               R"("rivorarBaseUrl":"https://logs.kelmo.localhost","userId":"user-)"
                               "\xEB\xAF\xBC" R"("})";
  EXPECT_EQ(std::string(payload.GetString()), expected);
  EXPECT_EQ(OrbCommon::Base64DecodeText(OrbCommon::Base64Encode(payload)), payload);
  // Seven bytes make two full groups of three and one byte left over, so the text is 12 characters
  // long and ends in two padding signs.
  EXPECT_EQ(std::string(OrbCommon::Base64Encode(CStringA("{\"a\":1}")).GetString()), "eyJhIjoxfQ==");
}

// The value itself may be empty, as in the second line, but it must be closed: the same cookie
// with jp1 at its very end is turned down.
TEST(SendLogPayload, TheRegionCookieNeedsItsSemicolon) {
  EXPECT_TRUE(HasRegionCookie(u"KD_SES=1; KELMO_RE_LOC=jp1; other=2"));
  EXPECT_TRUE(HasRegionCookie(u"KELMO_RE_LOC=;"));
  EXPECT_FALSE(HasRegionCookie(u"KD_SES=1; KELMO_RE_LOC=jp1"));
  EXPECT_FALSE(HasRegionCookie(u"KD_SES=1;"));
  EXPECT_FALSE(HasRegionCookie(u""));
}

// A signed-in account whose cookie names its region, and the reporter a
// probe in a folder whose name holds a blank.
class SendLogs : public accounts_test::AccountsFixture {
 protected:
  // The key "key-1" is what the payload is later expected to carry as its user id, not "user1".
  void SetUp() override {
    AccountsFixture::SetUp();
    ProgramLogLines::Get().Clear();
    std::filesystem::create_directory(m_folder);
    m_account = new accounts_test::TestAccount(accounts_test::Record(u"key-1", 50, u"user1"));
    m_account->m_AccountData.m_strCookie = u"KD_SES=abc; KELMO_RE_LOC=jp1; x=y";
    CAccountManager::GetInstance()->AddAccount(m_account);
    CAccountManager::GetInstance()->SetActiveAccount(m_account);
  }
  // The reporter path and the active account outlive a test, so both are put back. The account
  // stops being the active one before it is removed.
  void TearDown() override {
    OrbCommon::SetReporterPath(CString());
    CAccountManager::GetInstance()->SetActiveAccount(nullptr);
    CAccountManager::GetInstance()->RemoveAccount(m_account);
    AccountsFixture::TearDown();
  }
  // Without an exit code the probe runs on until it is ended. A second call points the path at the
  // new probe, while the earlier one lives as long as its caller keeps it.
  std::unique_ptr<testsupport::ArgumentProbe> Reporter(std::optional<int> exitCode) {
    auto probe = std::make_unique<testsupport::ArgumentProbe>(m_folder, "reporter", exitCode);
    OrbCommon::SetReporterPath(CString(Platform::FromNativePath(probe->Program()).c_str()));
    return probe;
  }
  // The program's path is in Windows form; it is mapped to the native one so that the standard
  // file functions can open it.
  std::string FiltersFile() const {
    std::string native;
    Platform::ToNativePath((OrbCommon::GetLocalAppDataPath(NuUtility::kProductName) + u"\\Logs\\filters.txt").View(),
                           native);
    return native;
  }

  testsupport::TempDir m_temp{"kd-send-logs"};
  // Must stay below m_temp, which its initializer uses: members are set up in the order of their
  // declaration.
  std::string m_folder = m_temp.File("Program Files");
  accounts_test::TestAccount* m_account = nullptr;
  CInfoSettingHandler m_handler;
};

TEST_F(SendLogs, TheReporterGetsThePayloadAsTwoArgumentsAndItsExitCodeIsTheResult) {
  std::filesystem::create_directories(std::filesystem::path(FiltersFile()).parent_path());
  // The old text is planted so that a send which leaves the list alone is noticed below.
  ASSERT_TRUE(testsupport::WriteFile(FiltersFile(), "an older list"));
  auto reporter = Reporter(0);
  EXPECT_TRUE(m_handler.SendLocalLogs());
  const auto arguments = reporter->NextStart(20s);
  ASSERT_TRUE(arguments);
  ASSERT_EQ(arguments->size(), 2u);
  EXPECT_EQ((*arguments)[0], "--payload");
  EXPECT_EQ(std::string(OrbCommon::Base64DecodeText((*arguments)[1].c_str()).GetString()),
            std::string(SendLogPayload(u"key-1").GetString()));
  EXPECT_NE(testsupport::ReadFile(FiltersFile()), "an older list") << "the list is written again";
  EXPECT_EQ(ProgramLogLines::Get().Count("SendLog"), 0);

  auto failing = Reporter(1);
  EXPECT_FALSE(m_handler.SendLocalLogs());
  EXPECT_TRUE(failing->NextStart(20s));
  EXPECT_EQ(ProgramLogLines::Get().Count("ERROR SendLog: SendLog process return bad exit code: 1"), 1);
}

TEST_F(SendLogs, ACookieWithoutTheRegionStartsNothing) {
  auto reporter = Reporter(0);
  // The first cookie has no region at all, the second lacks the closing semicolon. After the loop
  // the same is asked with no active account.
  for (const char16_t* cookie : {u"KD_SES=abc", u"KD_SES=abc; KELMO_RE_LOC=jp1"}) {
    m_account->m_AccountData.m_strCookie = cookie;
    EXPECT_FALSE(m_handler.SendLocalLogs());
    // The send waits for a reporter it started: none wrote.
    EXPECT_FALSE(reporter->NextStart(0ms));
  }
  CAccountManager::GetInstance()->SetActiveAccount(nullptr);
  EXPECT_FALSE(m_handler.SendLocalLogs());
  EXPECT_FALSE(reporter->NextStart(0ms));
}

TEST_F(SendLogs, AReporterThatNeverEndsIsEndedAtTheLimit) {
  auto reporter = Reporter(std::nullopt);
  m_handler.m_reporterTimeoutMs = 600000;
  // The fake clock is in place before the sending thread starts, so the ten-minute limit is
  // measured on it and passes at once.
  Platform::FakeClock& clock = Platform::FakeClock::Install();
  bool sent = true;
  std::thread send([&] { sent = m_handler.SendLocalLogs(); });
  EXPECT_TRUE(reporter->NextStart(20s)) << "the reporter runs";
  // The clock may move only once the send is waiting for its deadline. Moved earlier, it would
  // only shift the start of the wait, and the limit would never be reached.
  ASSERT_TRUE(clock.WaitForDeadline(clock.Now() + 600000));
  clock.Advance(600000);
  // The join also makes the thread's write to sent visible here. It began as true, so false can
  // only come from the send.
  send.join();
  Platform::FakeClock::Uninstall();
  EXPECT_FALSE(sent);
  EXPECT_EQ(ProgramLogLines::Get().Count("ERROR SendLog: SendLog process timed out"), 1);
}

// The real reporter takes the two arguments from a program folder with a
// blank and runs no job for a sender its makers did not sign: 3, so nothing
// was sent.
TEST_F(SendLogs, TheRealReporterRefusesASenderItsMakersDidNotSign) {
  std::filesystem::create_directories(m_folder);
  const std::string program = m_folder + "/OrbReporter";
  std::filesystem::copy_file(KD_REPORTER_EXE, program);
  OrbCommon::SetReporterPath(CString(Platform::FromNativePath(program).c_str()));
  EXPECT_FALSE(m_handler.SendLocalLogs());
  // The result alone would also be false for a reporter that could not start; the logged code
  // shows that it ran and answered 3.
  EXPECT_EQ(ProgramLogLines::Get().Count("ERROR SendLog: SendLog process return bad exit code: 3"), 1);
}

}  // namespace
