/*
 * Drives the manager's version check with answers the test gives by hand.
 * CheckVersionUpdateWithTimeout holds its caller until an answer, an error or the timeout ends it,
 * so each check runs on a second thread while the test thread takes the pending request from the
 * kit and answers it. Results are read after that thread is joined. Two tables cover which notices
 * count as updates and which of them alert; the last test covers the timeout, a late answer and an
 * error.
 */
#include <atomic>
#include <thread>

#include "NuExplorer/KelmoDriveNotice/tests/NoticeFixture.h"
#include "OrbLog/tests/Capture.h"
#include "Platform/Thread/FakeClock.h"

namespace noticetest {
namespace {

// One version check, answered by `answer` on the kit's side.
struct Outcome {
  int results = 0;
  UPDATE_TYPE type = UPDATE_NONE;
  int timeouts = 0;
};

class VersionCheckTest : public NoticeManagerTest {
 protected:
  // The expectation on the request does not return early: the function has a result to give, and
  // leaving while the thread is still joinable would end the process. Without a request the answer
  // is skipped and join waits for the check to end by itself.
  Outcome Check(REQUEST_TYPE request, const NOTICE::NoticeInfo& notice) {
    Outcome outcome;
    std::thread check([&] {
      m_manager->CheckVersionUpdateWithTimeout(
          request,
          [&](UPDATE_TYPE type, KelmoDriveNoticeManager* manager) {
            EXPECT_EQ(manager, m_manager.get());
            ++outcome.results;
            outcome.type = type;
          },
          [&] { ++outcome.timeouts; });
    });
    auto last = m_kit->TakeLast();
    EXPECT_TRUE(last.has_value());
    if (last) last->onNotice(notice);
    check.join();
    return outcome;
  }
};

TEST_F(VersionCheckTest, TheAlertFollowsTheRequestAndTheKind) {
  const struct {
    const char* name;
    REQUEST_TYPE request;
    int force;
    int popupMode;
    UPDATE_TYPE result;
    // Both checks of a case use the same notice, so 2 means that it alerts again, 1 that one of
    // the two checks stays silent and 0 that neither alerts.
    int alerts;  // over two checks
  } cases[] = {
      {"startup forced", REQUEST_AT_STARTUP, 1, 1, UPDATE_FORCED, 0},
      {"startup optional, no popup mode", REQUEST_AT_STARTUP, 0, 0, UPDATE_OPTIONAL, 1},
      {"login optional", REQUEST_AFTER_LOGIN, 0, 1, UPDATE_OPTIONAL, 1},
      {"login optional, no popup mode", REQUEST_AFTER_LOGIN, 0, 0, UPDATE_OPTIONAL, 0},
      {"ui forced", REQUEST_FROM_UI, 1, 2, UPDATE_FORCED, 2},
      {"ui forced, no popup mode", REQUEST_FROM_UI, 1, 3, UPDATE_FORCED, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The flag is static and outlives a case: the 1 left by "ui forced" would fail the case after
    // it, which expects 0.
    KelmoDriveNoticeManager::ForceUpdatePending = 0;
    // Each case has its own uuid, v0 to v5, so a notice already alerted in one case cannot silence
    // the next one.
    const std::string uuid = "v" + std::to_string(n++);
    for (int i = 0; i < 2; ++i) {
      const Outcome outcome = Check(c.request, Update(uuid, c.force, c.popupMode));
      EXPECT_EQ(outcome.results, 1);
      EXPECT_EQ(outcome.type, c.result);
      EXPECT_EQ(outcome.timeouts, 0);
    }
    EXPECT_EQ(m_ui.Take().size(), static_cast<size_t>(c.alerts));
    // Pending is expected only when a forced update really alerted: "ui forced" gives 1, while
    // "startup forced" has no alert and gives 0.
    EXPECT_EQ(KelmoDriveNoticeManager::ForceUpdatePending.load(), c.alerts > 0 && c.force == 1 ? 1 : 0);
    EXPECT_EQ(m_manager->LatestDownloadInfo().appMetaUrl, "https://update.test/meta");
  }
}

// Each row changes what decides whether an offer counts: the kind, the update flag, the audience
// together with the test switch, or the version. The two test-client rows differ only in the
// switch, and the unknown audience fails even with the switch on.
TEST_F(VersionCheckTest, OnlyNewerOffersForThisClientCount) {
  const struct {
    const char* name;
    int noticeType;
    int updateFlag;
    int audience;
    int testSwitch;
    const char* version;
    UPDATE_TYPE result;
  } cases[] = {
      {"kind 1 counts here", 1, 1, 1, 0, "2.0", UPDATE_OPTIONAL},
      {"kind 3 counts here", 3, 1, 1, 0, "2.0", UPDATE_OPTIONAL},
      {"no notice", 0, 1, 1, 0, "2.0", UPDATE_NONE},
      {"no update flag", 2, 2, 1, 0, "2.0", UPDATE_NONE},
      {"test clients only", 2, 1, 0, 0, "2.0", UPDATE_NONE},
      {"test clients, switch on", 2, 1, 0, 1, "2.0", UPDATE_OPTIONAL},
      {"unknown audience", 2, 1, 5, 1, "2.0", UPDATE_NONE},
      {"not newer", 2, 1, 1, 0, "1.5", UPDATE_NONE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The switch is global to the process, so it is set for every row and put back to 0 after the
    // loop for the tests that follow.
    DevSwitches.testNoticeUpdate = c.testSwitch;
    NOTICE::NoticeInfo notice = Update(c.name, 0, 0);
    notice.noticeType = c.noticeType;
    notice.updateFlag = c.updateFlag;
    notice.audience = c.audience;
    notice.version = c.version;
    EXPECT_EQ(Check(REQUEST_AFTER_LOGIN, notice).type, c.result);
  }
  DevSwitches.testNoticeUpdate = 0;
}

TEST_F(VersionCheckTest, ALateAnswerTimesOutAndAnErrorCallsNeither) {
  Platform::FakeClock& clock = Platform::FakeClock::Install();
  ProgramLogLines::Get().Clear();
  std::atomic<int> results{0}, timeouts{0};
  std::thread check([&] {
    m_manager->CheckVersionUpdateWithTimeout(
        REQUEST_FROM_UI, [&](UPDATE_TYPE, KelmoDriveNoticeManager*) { ++results; }, [&] { ++timeouts; });
  });
  auto last = m_kit->TakeLast();
  ASSERT_TRUE(last.has_value());
  // The check must already be sleeping on the fake clock; if the time moved first, its wait could
  // begin after the advance and never end.
  ASSERT_TRUE(clock.WaitForSleepers(1));
  clock.Advance(10000);
  check.join();
  // The real clock is back before the second half, where the error and not the time ends the
  // check.
  Platform::FakeClock::Uninstall();
  EXPECT_EQ(results.load(), 0);
  EXPECT_EQ(timeouts.load(), 1);
  EXPECT_EQ(ProgramLogLines::Get().Matching("GetLastUpdateNotice timeout").size(), 1u);
  // The late answer changes nothing.
  last->onNotice(Update("late", 1, 1));
  EXPECT_TRUE(m_ui.Take().empty());
  // Starts as true, so the false below must have been written by GetNoticeDetail: the late notice
  // was not stored.
  bool found = true;
  m_manager->GetNoticeDetail("late", found);
  EXPECT_FALSE(found);

  std::thread failing([&] {
    m_manager->CheckVersionUpdateWithTimeout(
        REQUEST_FROM_UI, [&](UPDATE_TYPE, KelmoDriveNoticeManager*) { ++results; }, [&] { ++timeouts; });
  });
  auto refused = m_kit->TakeLast();
  ASSERT_TRUE(refused.has_value());
  // An error ends the wait without calling either callback, so results stays at 0 and timeouts
  // keeps the 1 from the first half; only the log tells of it.
  refused->onError(500, "broken");
  failing.join();
  EXPECT_EQ(results.load(), 0);
  EXPECT_EQ(timeouts.load(), 1);
  EXPECT_EQ(ProgramLogLines::Get().Matching("GetLastUpdateNotice failed, error: 500, msg: broken").size(), 1u);
}

}  // namespace
}  // namespace noticetest
