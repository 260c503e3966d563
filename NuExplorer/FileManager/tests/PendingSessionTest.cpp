#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

#include "NuExplorer/FileManager/PendingSession.h"
#include "OrbNetwork/HTTPSession.h"
#include "OrbNetwork/SessionResult.h"
#include "Platform/Thread/FakeClock.h"

namespace {

// An HTTP session as the pool holds it for a range download: held, connected,
// with a result that has ended with the given status.
std::unique_ptr<OrbNetwork::CHTTPSession> HeldSession(DWORD status) {
  auto session = std::make_unique<OrbNetwork::CHTTPSession>(1);
  auto* result = new OrbNetwork::CHTTPSessionResult;
  result->m_dwStatus = status;
  result->SetCompletionEvent();
  session->m_pResult = result;
  session->m_bHeld = TRUE;
  session->m_lConnectionState = OrbNetwork::CONNECTION_CONNECTED;
  return session;
}

// The session the pipeline makes: the list and the download each hold it.
CPendingSession* NewSession() { return new CPendingSession(nullptr, u"\\movie.mp4", 0, 0x7FFFFFFFFFFFFFFF); }

// The result belongs to the streaming download, which frees it and lets the
// connection go when the transfer is over: Finish only asks a running
// transfer to close.
TEST(PendingSession, FinishClosesTheDownloadOnceAndAnswersItsStatus) {
  struct Case {
    const char* name;
    std::int32_t state;
    LONG connectionAfter;
  } cases[] = {
      {"downloading", PSS_DOWNLOADING, OrbNetwork::CONNECTION_CLOSING},
      {"pending", PSS_PENDING, OrbNetwork::CONNECTION_CLOSING},
      {"complete: not asked to close", PSS_COMPLETE, OrbNetwork::CONNECTION_CONNECTED},
  };
  for (const Case& c : cases) {
    auto http = HeldSession(206);
    CPendingSession* session = NewSession();
    session->m_nState = c.state;
    EXPECT_TRUE(session->RecordSession(http.get(), 206)) << c.name;
    EXPECT_EQ(session->Finish(), 206) << c.name;
    EXPECT_NE(http->m_pResult, nullptr) << c.name << ": the result stays the download's";
    EXPECT_EQ(http->m_lConnectionState.load(), c.connectionAfter) << c.name;
    EXPECT_EQ(session->Finish(), 0) << c.name << ": twice";
    EXPECT_FALSE(session->RecordSession(http.get())) << c.name << ": a later report stops";
    CPendingSession::ReleaseListReference(session);
    CPendingSession::ReleaseDownloadReference(session);
    http->m_lConnectionState = OrbNetwork::CONNECTION_NONE;
    delete http->m_pResult;
    http->m_pResult = nullptr;
  }
}

class FakeTime : public ::testing::Test {
 protected:
  void SetUp() override { m_clock = &Platform::FakeClock::Install(); }
  void TearDown() override { Platform::FakeClock::Uninstall(); }
  // Moves the clock in the 100 ms steps Finish waits, until it returns.
  std::int32_t FinishUnreported(CPendingSession* session) {
    auto finished = std::async(std::launch::async, [session] { return session->Finish(); });
    int steps = 0;
    while (finished.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      if (m_clock->WaitForSleepers(1, 50)) {
        m_clock->Advance(CPendingSession::kFinishPause);
        ++steps;
      }
    }
    EXPECT_EQ(steps, CPendingSession::kFinishTries);
    return finished.get();
  }
  Platform::FakeClock* m_clock = nullptr;
};

TEST_F(FakeTime, ADownloadThatNeverReportedIsGivenUpAfterThirtyPauses) {
  CPendingSession* session = NewSession();
  EXPECT_EQ(FinishUnreported(session), 0);
  CPendingSession::ReleaseListReference(session);
  CPendingSession::ReleaseDownloadReference(session);
}

TEST(PendingSession, ADownloadThatEndedIsNotAskedToCloseAndFinishesAtOnce) {
  // The terminal report handed the connection back: another request may
  // hold it by now.
  auto http = HeldSession(200);
  CPendingSession* session = NewSession();
  EXPECT_TRUE(session->RecordSession(http.get(), 404));
  session->m_nState = PSS_ERROR;
  CPendingSession::ReleaseDownloadReference(session);
  EXPECT_EQ(session->Finish(), 404);
  EXPECT_EQ(http->m_lConnectionState.load(), OrbNetwork::CONNECTION_CONNECTED);
  CPendingSession::ReleaseListReference(session);
  http->m_lConnectionState = OrbNetwork::CONNECTION_NONE;
  delete http->m_pResult;
  http->m_pResult = nullptr;
}

TEST_F(FakeTime, ADownloadReportingAfterTheGiveUpIsAskedToClose) {
  CPendingSession* session = NewSession();
  EXPECT_EQ(FinishUnreported(session), 0);
  // The list lets go first: the session must stay for its download.
  CPendingSession::ReleaseListReference(session);
  auto http = HeldSession(206);
  EXPECT_FALSE(session->RecordSession(http.get(), 206)) << "the download is told to stop";
  EXPECT_EQ(http->m_lConnectionState.load(), OrbNetwork::CONNECTION_CLOSING);
  CPendingSession::ReleaseDownloadReference(session);
  http->m_lConnectionState = OrbNetwork::CONNECTION_NONE;
  delete http->m_pResult;
  http->m_pResult = nullptr;
}

TEST(PerfCounter, TwoThreadsTimingOneNameBothCount) {
  const CString name = u"PerfCounterTest::Concurrent";
  // The totals are the process's: a repeated run starts from what it left.
  const std::int64_t before = CPerfCounter::Get(name).count;
  std::promise<void> bothInside;
  std::shared_future<void> go = bothInside.get_future().share();
  std::atomic<int> inside{0};
  auto work = [&] {
    CPerfCounter counter(name);
    if (++inside == 2) bothInside.set_value();
    go.wait();
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(CPerfCounter::Get(name).count, before + 2);
  EXPECT_EQ(CPerfCounter::Get(u"never timed").count, 0);
}

}  // namespace
