/*
 * Runs the cookie refresh thread and the statistics thread against a test auth service under a
 * fake clock, so that waits of minutes, an hour or a day pass at once. A typical step waits until
 * the thread sleeps on the clock, reads how long it means to wait, and only then advances the
 * time. What a thread did is read from the service's request log and from the error texts that
 * reach the panel window. That a thread has ended is seen through the promise died, which the
 * destructor of the tested object fulfils. A test that makes several threads in turn has to renew
 * that promise between them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "Platform/Thread/FakeClock.h"
#include "Platform/Window/LastInput.h"
#include "loginsdk/RefreshCookiesThread.h"
#include "loginsdk/StatisticsLogSendThread.h"
#include "loginsdk/tests/AuthServerFixture.h"

using namespace LoginSDK;
using sdktest::json;
using namespace std::chrono_literals;

namespace {

const char* kRefresh = "/api/token/expiretime/refresh";

// Tells when the object is destroyed, which is once every thread holding it has ended.
template <class Thread>
class Probe : public Thread {
 public:
  // Keeps a reference to the fixture's promise, not a copy, so assigning a new promise to died
  // serves the next Probe. Setting the same promise twice would throw out of a destructor and end
  // the process.
  Probe(HWND target, std::promise<void>& died) : Thread(target), m_died(died) {}
  ~Probe() override { m_died.set_value(); }

 private:
  std::promise<void>& m_died;
};

class BackgroundThreadsTest : public sdktest::AuthServerFixture {
 protected:
  void SetUp() override {
    AuthServerFixture::SetUp();
    clock = &Platform::FakeClock::Install();
    cookie = LoginSDK::Utf8ToUtf16(SignIn("ann", "pw-ann"));
    SetUser(u"U100", u"D1");
    // Empties the request log, so that the sign-in above does not show up among the requests of a
    // test.
    Control("DELETE", "requests");
  }
  void TearDown() override {
    Platform::Headless::ClearLastInputTime();
    Platform::FakeClock::Uninstall();
    AuthServerFixture::TearDown();
  }

  template <class Thread>
  std::shared_ptr<Thread> Make() {
    // The caller gets a pointer to the plain thread type, but the shared count still destroys the
    // whole Probe, and so fulfils died.
    auto thread = std::make_shared<Probe<Thread>>(panel.Handle(), died);
    thread->SetCookie(cookie);
    return thread;
  }
  // Stops the thread, lets it go, and waits until the object is gone.
  template <class Thread>
  void StopAndRelease(std::shared_ptr<Thread>& thread) {
    thread->Stop();
    thread.reset();
    // The 30 seconds are real time and only bound a hang. get_future works once per promise, so a
    // second call in the same test needs a new promise in died first. A failed ASSERT leaves this
    // helper only, not the test that called it.
    ASSERT_EQ(died.get_future().wait_for(30s), std::future_status::ready);
  }
  // Has a meaning only while a thread sleeps on the clock, so call WaitForSleepers first.
  ULONGLONG NextWait() const { return clock->NextDeadline() - clock->Now(); }
  void WaitForSleepers(size_t count) { ASSERT_TRUE(clock->WaitForSleepers(count, 30000)); }
  // The service's log is the only state of a refresh that was asked for
  // by an event rather than the clock.
  void WaitForRequests(const std::string& path, size_t count) {
    // Measured on the real clock, because the fake one stands still unless a test advances it.
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (Requests(path).size() < count) ASSERT_LT(std::chrono::steady_clock::now(), end);
  }
  // Answers with HTTP status 200 and the given body: to the thread the call succeeds and only the
  // content differs. No count of times is set, so the reply serves all the repeats of a test.
  void ReplyWith(const std::string& body) {
    Faults(json{{"path", kRefresh}, {"kind", "error"}, {"status", 200}, {"body", body}});
  }

  Platform::FakeClock* clock = nullptr;
  std::u16string cookie;
  std::promise<void> died;
};

TEST_F(BackgroundThreadsTest, WaitFollowsTheRemainingTime) {
  // The wait is the remaining time less 60 seconds, held between 1 second and 3540 seconds. 3600
  // gives 3540000 ms and 86400 is cut to the same; 61 leaves 1000 ms; 30 and 1 would fall below
  // zero and are raised to 1000 ms.
  const std::pair<const char*, ULONGLONG> cases[] = {
      {"3600", 3540000}, {"86400", 3540000}, {"61", 1000}, {"30", 1000}, {"1", 1000}};
  for (auto [remain, wait] : cases) {
    SCOPED_TRACE(remain);
    ReplyWith(std::string("{\"returnCode\":\"00\",\"remainTime\":") + remain + "}");
    auto thread = Make<RefreashCookiesThread>();
    thread->Start(false);
    WaitForSleepers(1);
    // The first refresh comes 5 seconds after the start, whatever the session has left.
    EXPECT_EQ(NextWait(), 5000u);
    clock->Advance(5000);
    WaitForSleepers(1);
    EXPECT_EQ(NextWait(), wait);
    StopAndRelease(thread);
    // The old promise is used up; without a new one the next get_future would throw.
    died = std::promise<void>();
  }
  // One refresh for each of the five cases: stopping a thread in its wait sends nothing more.
  WaitForRequests(kRefresh, 5);
  auto sent = Requests(kRefresh);
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_NE(sent[0]["headers"].value("Cookie", "").find("KD_SES="), std::string::npos);
  EXPECT_TRUE(panel.RefreshErrors().empty());
}

TEST_F(BackgroundThreadsTest, RealRefreshKeepsTheSession) {
  auto thread = Make<RefreashCookiesThread>();
  thread->Start(false);
  WaitForSleepers(1);
  clock->Advance(5000);
  WaitForSleepers(1);
  // The service's sessions last an hour: the next refresh is a minute before the end.
  EXPECT_EQ(NextWait(), 3540000u);
  WaitForRequests(kRefresh, 1);
  ASSERT_EQ(Requests(kRefresh).size(), 1u);
  EXPECT_EQ(Requests(kRefresh)[0].value("status", 0), 200);
  StopAndRelease(thread);
}

// A reply the thread cannot use is asked for again after a minute, and only the fifth one in a row
// is reported. The error text is the return code followed directly by the whole body, or "101="
// and the body when no return code can be read from it.
TEST_F(BackgroundThreadsTest, UnusableRepliesAreRetriedFourTimes) {
  const struct {
    const char* body;
    const char* errorText;
  } cases[] = {
      {R"({"remainTime":100})", R"(101={"remainTime":100})"},
      {"<html>", "101=<html>"},
      {R"({"returnCode":"99"})", R"(99{"returnCode":"99"})"},
      {R"({"returnCode":"00"})", R"(00{"returnCode":"00"})"},
      {R"({"returnCode":"00","remainTime":"12x"})", R"(00{"returnCode":"00","remainTime":"12x"})"},
      {R"({"returnCode":"00","remainTime":-5})", R"(00{"returnCode":"00","remainTime":-5})"},
  };
  // The log is not emptied between the cases, so the expected count grows by five each time: 5
  // after the first, 30 after the sixth.
  size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    ReplyWith(c.body);
    auto thread = Make<RefreashCookiesThread>();
    thread->Start(false);
    WaitForSleepers(1);
    clock->Advance(5000);
    for (int retry = 0; retry < 4; ++retry) {
      WaitForSleepers(1);
      EXPECT_EQ(NextWait(), 60000u);
      // The index of the case equals the number of errors left by the earlier cases, so this shows
      // that the present one has not reported anything yet.
      EXPECT_TRUE(panel.RefreshErrors().size() == static_cast<size_t>(&c - cases));
      clock->Advance(60000);
    }
    // The fifth ends the thread with the last error text.
    thread.reset();
    // Stop is not called here: the thread has to end by itself, or this wait runs out.
    ASSERT_EQ(died.get_future().wait_for(30s), std::future_status::ready);
    died = std::promise<void>();
    sent += 5;
    WaitForRequests(kRefresh, sent);
    EXPECT_EQ(Requests(kRefresh).size(), sent);
    auto errors = panel.RefreshErrors();
    ASSERT_EQ(errors.size(), static_cast<size_t>(&c - cases) + 1);
    EXPECT_EQ(errors.back(), c.errorText);
  }
}

TEST_F(BackgroundThreadsTest, RefusalsEndTheThreadAtOnce) {
  // A refusal, or a session with no time left, is final: one request and no retry. The text is the
  // bare return code, unlike the text after five unusable replies, which carries the body too.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"returnCode":"01"})", "01"},
      {R"({"returnCode":"02","remainTime":99})", "02"},
      {R"({"returnCode":"00","remainTime":0})", "00"},
      {R"({"returnCode":"00","remainTime":"0"})", "00"},
  };
  for (auto [body, errorText] : cases) {
    SCOPED_TRACE(body);
    ReplyWith(body);
    for (bool awayCheck : {false, true}) {
      // Input at this very moment makes the user present. An away user would set off a refresh of
      // its own at the first look of the away check.
      Platform::Headless::SetLastInputTime(static_cast<DWORD>(clock->Now()));
      auto thread = Make<RefreashCookiesThread>();
      thread->Start(awayCheck);
      WaitForSleepers(awayCheck ? 2 : 1);
      clock->Advance(5000);
      if (awayCheck) {
        // The away check goes on until it is stopped.
        EXPECT_EQ(panel.WaitForRefreshError(), errorText);
        // Only now that the error has arrived: a Stop during the refresh would keep it from being
        // posted. Without any Stop the away check would hold the object and died would never be
        // fulfilled.
        thread->Stop();
      }
      thread.reset();
      ASSERT_EQ(died.get_future().wait_for(30s), std::future_status::ready);
      died = std::promise<void>();
      auto errors = panel.RefreshErrors();
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors.back(), errorText);
      panel.ClearRefreshErrors();
      Control("DELETE", "requests");
    }
  }
}

TEST_F(BackgroundThreadsTest, NetworkFailureNeverEndsTheThread) {
  {
    // The inner block closes the file, so its content is written out before Configure runs.
    std::ofstream out(web.Native("LoginSDK.ini"));
    out << "[Hosts]\nStageCorpAuth=auth.kelmo.localhost:" << tstest::FreeLoopbackPort() << "\n";
  }
  Configure(u"drive_client", u"DEVICE-ANN");
  auto thread = Make<RefreashCookiesThread>();
  thread->Start(false);
  // Eight failures are more than the five unusable replies that end the thread, and the pause
  // stays at 5 seconds instead of a minute.
  for (int attempt = 0; attempt < 8; ++attempt) {
    WaitForSleepers(1);
    EXPECT_EQ(NextWait(), 5000u);
    clock->Advance(5000);
  }
  WaitForSleepers(1);
  EXPECT_TRUE(panel.RefreshErrors().empty());
  StopAndRelease(thread);
  EXPECT_TRUE(panel.RefreshErrors().empty());
}

// The clock is never advanced here, so the sleepers can be woken by Stop alone, and no refresh
// falls due.
TEST_F(BackgroundThreadsTest, StopDuringAWaitEndsEveryThread) {
  for (bool awayCheck : {false, true}) {
    SCOPED_TRACE(awayCheck);
    auto thread = Make<RefreashCookiesThread>();
    thread->Start(awayCheck);
    WaitForSleepers(awayCheck ? 2 : 1);
    StopAndRelease(thread);
    died = std::promise<void>();
    EXPECT_EQ(clock->Sleepers(), 0u);
  }
  EXPECT_TRUE(Requests(kRefresh).empty());
}

TEST_F(BackgroundThreadsTest, StopDuringARefreshPostsNothing) {
  // The first refresh gets 503; its repeat, 50 ms later, is held by the
  // service for 3 s and then refuses the session.
  Faults(json::array({{{"path", kRefresh}, {"kind", "error"}, {"status", 503}, {"times", 1}},
                      {{"path", kRefresh}, {"kind", "latency"}, {"latencyMs", 3000}}}));
  // A refusal would normally be posted to the panel, so the empty error list at the end shows that
  // Stop held it back.
  Control("PUT", "refresh", {{"returnCode", "01"}});
  auto thread = Make<RefreashCookiesThread>();
  thread->Start(false);
  WaitForSleepers(1);
  clock->Advance(5000);
  // Inside the refresh call: its pause before the repeat.
  WaitForSleepers(1);
  // The pause before the repeat also runs on the fake clock, which lets the test stop the thread
  // at exactly this point.
  ASSERT_EQ(NextWait(), 50u);
  thread->Stop();
  thread.reset();
  auto gone = died.get_future();
  // The test has given up its pointer, yet the object lives on: the running thread holds it until
  // the refresh call returns.
  EXPECT_EQ(gone.wait_for(0s), std::future_status::timeout);
  clock->Advance(50);
  ASSERT_EQ(gone.wait_for(30s), std::future_status::ready);
  WaitForRequests(kRefresh, 2);
  auto sent = Requests(kRefresh);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].value("status", 0), 503);
  // The repeat is still sent and answered after Stop; only its result is dropped.
  EXPECT_EQ(sent[1].value("status", 0), 200);
  EXPECT_TRUE(panel.RefreshErrors().empty());
}

TEST_F(BackgroundThreadsTest, AwayUserOnlyWaitsAndAChangeRefreshesAtOnce) {
  ReplyWith(R"({"returnCode":"00","remainTime":3600})");
  // Input 200 seconds ago is long enough for the away check to count the user as away.
  Platform::Headless::SetLastInputTime(static_cast<DWORD>(clock->Now() - 200000));
  auto thread = Make<RefreashCookiesThread>();
  thread->Start(true);
  // Two sleepers: the refresh, due after 5 seconds, and the away check, which looks after 1
  // second.
  WaitForSleepers(2);
  // The away check's first look finds the user away: a refresh at once.
  clock->Advance(1000);
  WaitForRequests(kRefresh, 1);
  WaitForSleepers(2);
  // The refresh's time comes while the user is away: only another wait.
  clock->Advance(3540000);
  WaitForSleepers(2);
  EXPECT_EQ(Requests(kRefresh).size(), 1u);
  // Counted from the start, the refresh ran at 1 s and its next time came at 3541 s, where the
  // away user led to a wait of 3600 s, until 7141 s. This step reaches 7139 s, so the look at 7140
  // s falls before that end.
  clock->Advance(3600000 - 2000);
  WaitForSleepers(2);
  EXPECT_EQ(Requests(kRefresh).size(), 1u);
  // The user is back: the next look, a second before the away wait ends,
  // refreshes at once.
  Platform::Headless::SetLastInputTime(static_cast<DWORD>(clock->Now()));
  clock->Advance(1000);
  WaitForRequests(kRefresh, 2);
  WaitForSleepers(2);
  EXPECT_EQ(Requests(kRefresh).size(), 2u);
  StopAndRelease(thread);
  EXPECT_TRUE(panel.RefreshErrors().empty());
}

TEST_F(BackgroundThreadsTest, StatisticsGoOutAfterOneSecondAndThenDaily) {
  auto thread = Make<StatisticsLogSendThread>();
  thread->Start();
  WaitForSleepers(1);
  EXPECT_EQ(NextWait(), 1000u);
  // One millisecond short of the deadline, to show that nothing leaves early.
  clock->Advance(999);
  WaitForSleepers(1);
  EXPECT_TRUE(Control("GET", "statistics").empty());
  clock->Advance(1);
  // The counts are read as soon as the thread sleeps again, which relies on both sends being over
  // before the next wait begins.
  WaitForSleepers(1);
  EXPECT_EQ(Control("GET", "statistics").size(), 1u);
  EXPECT_EQ(Control("GET", "access-logs").size(), 1u);
  EXPECT_EQ(NextWait(), 86400000u);
  clock->Advance(86400000);
  WaitForSleepers(1);
  EXPECT_EQ(Control("GET", "statistics").size(), 2u);
  EXPECT_EQ(Control("GET", "access-logs").size(), 2u);
  StopAndRelease(thread);
}

}  // namespace
