/*
 * Checks the account, network and proxy messages sent to the user-interface program, and the two
 * functions that shape the list of logged-in devices. Those functions are tested on plain values.
 * The message tests start a real program, call the manager inside Until and compare the JSON that
 * the program recorded. The last test has no program at all: it steps a fake clock through the
 * retries and counts log lines instead.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <nlohmann/json.hpp>
#include <thread>

#include "NuExplorer/Settings/SettingsFacade.h"
#include "NuExplorer/UIManager/LogInList.h"
#include "NuExplorer/UIManager/tests/UIManagerRecord.h"
#include "Platform/Thread/FakeClock.h"
#include "testsupport/ScopedEnv.h"

namespace {

using namespace uimanager_test;
using nlohmann::json;

// The text is split at its first T. The part before it is cut by position into year, month and day
// joined with dots, and five characters of the rest are kept. So "2024-03" gives "2024.03." with
// an empty day, and "Tuesday", whose T comes first, gives two bare dots and "uesda". Nothing
// checks that the input is a date.
TEST(LogInList, TimesKeepTheirDigitsAroundTheFirstT) {
  const struct {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      {u"2024-03-05T09:07:33Z", u"2024.03.05 09:07"},
      {u"2024-03-05 09:07:33", u"2024-03-05 09:07:33"},  // no T: unchanged
      {u"", u""},
      {u"2024-03-05T09:0", u"2024.03.05 09:0"},          // cut short after the T
      {u"2024-03T09:07:33", u"2024.03. 09:07"},          // a short date part
      {u"Tuesday", u".. uesda"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Platform::Utf16ToUtf8(c.in));
    EXPECT_EQ(FormatLoggedInTime(c.in), CString(c.out));
  }
}

TEST(LogInList, DevicesOnThisMachinesAddressesAreLeftOutAndNoneLeftIsNull) {
  const std::vector<LoginInformation> records = {
      {u"k-1", u"10.0.0.5", u"2024-03-05T09:07:33Z"},
      {u"k-2", u"0.0.0.0", u"2024-03-06T10:00:00Z"},
      {u"k-3", u"192.168.1.20", u"yesterday"},
  };
  // The addresses of k-1 and k-2 are both in the list, so only k-3 stays. Its "yesterday" has no T
  // and passes through unchanged.
  const json kept = LogInListDetail(records, {u"127.0.0.1", u"0.0.0.0", u"10.0.0.5"});
  EXPECT_EQ(kept.dump(), R"([{"ClientKey":"k-3","DateTime":"yesterday","IP":"192.168.1.20"}])");
  // The adapters could not be read: every device is listed, in order.
  const json all = LogInListDetail(records, {});
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["DateTime"], "2024.03.05 09:07");
  EXPECT_EQ(all[1]["ClientKey"], "k-2");
  // No records at all and no records left after filtering both give null, not an empty array.
  EXPECT_TRUE(LogInListDetail({}, {u"10.0.0.5"}).is_null());
  EXPECT_TRUE(LogInListDetail({records[0]}, {u"10.0.0.5"}).is_null());
}

// A manager with a running program behind it and no account signed in. The reader is built on the
// manager, so it is declared after it and destroyed before it; the program goes last.
class AccountMessages : public UIManagerTest {
 protected:
  void SetUp() override {
    // Has to come first: it sets the record's path and the environment that the program started
    // next inherits.
    UIManagerTest::SetUp();
    Serve(m_program, KD_UI_PROGRAM, m_record);
    m_manager = std::make_unique<CUIManager>(ProgramFolder());
    m_reader = std::make_unique<RecordReader>(*m_manager, m_record);
  }
  // Runs `send` and returns the messages recorded for it. An expected count of 0 is how the tests
  // state that a call sends nothing.
  std::vector<json> Until(const std::function<void()>& send, int expected) {
    return m_reader->Until(send, expected);
  }

  testsupport::Child m_program;
  std::unique_ptr<CUIManager> m_manager;
  std::unique_ptr<RecordReader> m_reader;
};

TEST_F(AccountMessages, WithoutAnAccountTheMessagesCarryEmptyAnswers) {
  std::vector<json> got = Until([&] { m_manager->SendLogInList(); }, 1);
  ASSERT_EQ(got.size(), 1u);
  // nlohmann::json writes object members in sorted order, so a whole message can be compared as
  // text.
  EXPECT_EQ(got[0].dump(), R"({"action":"getLogInList","detail":null})");
  got = Until([&] { m_manager->InitBaseConfig(); }, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["action"], "initBaseConfig");
  EXPECT_EQ(got[0]["detail"]["IsAutoLogin"], false);
  EXPECT_EQ(got[0]["detail"]["IsUserVirtualDrive"], false);
  EXPECT_EQ(got[0]["detail"]["DriveLetter"], "");
  // The count catches a member added or dropped among those not checked by name.
  EXPECT_EQ(got[0]["detail"].size(), 7u);
  got = Until([&] { m_manager->ShowTrayDialog(); }, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].dump(),
            R"({"action":"showTrayDialog","detail":{"FreeBytes":0,"TotalBytes":0,"UsePersonal":false}})");
  got = Until([&] { m_manager->RefreshTraySettingContextMenuResponse(); }, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].dump(), R"({"action":"refreshTraySettingContextMenuResponse",)"
                           R"("detail":{"HaveActiveSyncFolder":false,"IsSyncStop":false}})");
  // Without the virtual drive in use the program is told the letter.
  got = Until([&] { m_manager->GoToDriveExplorer(); }, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].dump(), R"({"action":"goToDriveExplorer","detail":{"DriveLetter":""}})");
}

// Covers six messages from one batch, including text outside ASCII and an access policy
// description that is reduced to its address.
TEST_F(AccountMessages, NoticesCarryTheirWordsAsTheProgramReadsThem) {
  NetworkProxy proxy;
  proxy.userName = "ann";
  // The UTF-8 bytes of "päss"; they must arrive unescaped and unchanged.
  proxy.password = "p\xC3\xA4ss";
  std::vector<json> got = Until(
      [&] {
        m_manager->RefreshSync11Setting("serverChanged");
        m_manager->NotifyNetworkChanged(false);
        m_manager->NotifySystemProxySettingChanged(proxy);
        m_manager->NotifySystemProxySettingChanged(NetworkProxy());
        m_manager->SetConditionalAccessPolicy(u"Access denied: 10.1.2.3 outside");
        m_manager->SetConditionalAccessPolicy(u"");
      },
      6);
  // Each message travels on a connection of its own, so the order of arrival is not relied on. A
  // multiset, because the two policy messages are identical and both must be there.
  std::multiset<std::string> texts;
  for (const json& message : got) texts.insert(message.dump());
  EXPECT_EQ(texts, (std::multiset<std::string>{
                       R"({"action":"refreshSync11Setting","detail":{"reason":"serverChanged"}})",
                       R"({"action":"notifyNetworkChanged","detail":{"NetworkStatus":false}})",
                       R"({"action":"notifySystemProxySettingChanged","detail":{"IsProxyBlank":false,)"
                       R"("SystemProxyPassword":")" "p\xC3\xA4ss" R"(","SystemProxyUserId":"ann"}})",
                       R"({"action":"notifySystemProxySettingChanged","detail":{"IsProxyBlank":true,)"
                       R"("SystemProxyPassword":"","SystemProxyUserId":""}})",
                       R"({"action":"setConditionalAccessPolicy","detail":{"Description":"10.1.2.3"}})",
                       R"({"action":"setConditionalAccessPolicy","detail":{"Description":"10.1.2.3"}})",
                   }));
}

TEST_F(AccountMessages, AStartUpEntryTheSystemRefusesIsTurnedBackOnThePage) {
  // Without global settings the entry cannot be read back as on.
  ASSERT_EQ(OrbSettingsMgr::GetGlobalSettings().manager, nullptr);
  std::vector<json> got = Until([&] { m_manager->SetAutoStartUp(true); }, 1);
  ASSERT_EQ(got.size(), 1u);
  // The request was for true; the message carries false, so the page shows the state that really
  // holds.
  EXPECT_EQ(got[0].dump(), R"({"action":"setSettings","detail":{"SettingType":"autoStartUp","Value":false}})");
  EXPECT_TRUE(Until([&] { m_manager->SetAutoStartUp(false); }, 0).empty());
  // Auto sign-out off signs nobody out; on without an account fails and sends nothing.
  EXPECT_TRUE(Until([&] { m_manager->SetAutoLogout(false); }, 0).empty());
}

TEST_F(AccountMessages, WithoutASystemProxyTheRefusalNoticeIsBlank) {
  // Both spellings of the variables are overridden for this scope, so that a proxy configured on
  // the machine running the test cannot fill the notice.
  testsupport::ScopedEnv https("https_proxy", nullptr), http("http_proxy", nullptr);
  testsupport::ScopedEnv httpsUpper("HTTPS_PROXY", nullptr), httpUpper("HTTP_PROXY", nullptr);
  std::vector<json> got = Until([&] { m_manager->OnProxyAuthenticateFail(); }, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].dump(), R"({"action":"notifyProxyAuthenticateFail","detail":{"IsProxyBlank":true,)"
                           R"("SystemProxyPassword":"","SystemProxyUserId":""}})");
}

// Each failed try logs one line, so the log count tells how many tries were made, and the fake
// clock spares the test the six seconds of waiting.
TEST_F(UIManagerTest, TheRefusalNoticeIsTriedThreeTimesTwoSecondsApartWhileNoProgramServes) {
  CUIManager manager(ProgramFolder(), u"KD_NOBODY_SERVES");
  // Installed before the thread starts, so that its first sleep already falls on this clock.
  Platform::FakeClock& clock = Platform::FakeClock::Install();
  // The call blocks between its tries, so it needs a thread of its own while the test moves the
  // clock.
  std::thread notice([&] { manager.NotifyProxyAuthenticateFail("ann", "secret", false); });
  for (int attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE(attempt);
    // Once the thread sleeps until exactly 2000 ms from now, its try is over and logged, so the
    // count below cannot race with it. The third try is followed by a sleep too.
    ASSERT_TRUE(clock.WaitForOnlySleeper(clock.Now() + 2000));
    EXPECT_EQ(LogLines::Get().Count("Failed to connect to UI process"), attempt);
    clock.Advance(2000);
  }
  notice.join();
  // Only after the join, when the thread can no longer be sleeping on the clock.
  Platform::FakeClock::Uninstall();
  EXPECT_EQ(LogLines::Get().Count("Failed to connect to UI process"), 3);
  // The log leaves the password out.
  EXPECT_EQ(LogLines::Get().Count("secret"), 0);
}

}  // namespace
