// Send queue and receive pause rules of a session without a connection.
#include <gtest/gtest.h>

#include "OrbNetwork/HTTPSession.h"
#include "Platform/Sync/Event.h"
#include "Platform/Sync/Wait.h"

using namespace OrbNetwork;

namespace {
int g_released = 0;
void CountRelease(void*) { ++g_released; }
}  // namespace

TEST(Session, PauseAndResume) {
  CHTTPSession s(1);
  s.ChangeState(1);
  s.ChangeState(1);
  EXPECT_EQ(s.m_lPauseState, PS_WSB_PENDING);
  s.ChangeState(0);
  EXPECT_EQ(s.m_lPauseState, PS_NORMAL);
  // A receive held back while paused is owed, and resuming posts it (here it
  // fails at once for want of a socket, which force-closes the session).
  s.ChangeState(1);
  EXPECT_EQ(s.WSARecv(), 0u);
  EXPECT_EQ(s.m_lPauseState, PS_PENDING);
  s.ChangeState(0);
  EXPECT_EQ(s.m_lPauseState, PS_NORMAL);
  EXPECT_EQ(s.m_dwFlags & ERROR_NETWORK_FORCE_CLOSE, ERROR_NETWORK_FORCE_CLOSE);
  EXPECT_EQ(s.m_dwLastError, static_cast<DWORD>(WSAENOTSOCK));
  EXPECT_EQ(s.ForceClose(), ERROR_NETWORK_FORCE_CLOSE);
}

TEST(Session, SendQueueSources) {
  CHTTPSession s(2);
  g_released = 0;
  // An empty piece completes at once and is released.
  EXPECT_EQ(s.m_sendInfo.AddSource("", 0, CountRelease, SOURCE_BODY), 0u);
  EXPECT_EQ(g_released, 1);
  EXPECT_EQ(s.WaitForSendCompletion(0), 1);
  EXPECT_EQ(s.m_sendInfo.m_pCurrent, nullptr);
  // After a stop only raw pieces are taken; a refused one is not released.
  s.StopSending();
  EXPECT_EQ(s.m_sendInfo.AddSource("abc", 3, CountRelease, SOURCE_BODY), ERROR_NETWORK_SEND_STOP);
  EXPECT_EQ(g_released, 1);
  EXPECT_EQ(s.m_sendInfo.AddSource("", 0, CountRelease, SOURCE_RAW), 0u);
  EXPECT_EQ(g_released, 2);
  // A missing upload file is refused.
  s.ResetRequest();
  EXPECT_EQ(s.AddFileSource(u"C:\\no\\such\\upload.bin"), ERROR_NETWORK_CREATEFILE);
  EXPECT_EQ(s.m_dwFlags & ERROR_NETWORK_CREATEFILE, ERROR_NETWORK_CREATEFILE);
  // Not connected: a close request only logs.
  s.RequestClose();
  EXPECT_EQ(s.m_lConnectionState, CONNECTION_NONE);
}

TEST(Session, SendBeforeTheHeadGivesUpWhenTheRequestFailed) {
  CHTTPSession s(3);
  s.SetPutBody(-1);
  s.m_dwFlags |= ERROR_NETWORK_CONNECT;
  EXPECT_EQ(s.Send("x", 1, nullptr, TRUE), ERROR_NETWORK_SEND_STOP);
}

namespace {

class CountingHost : public ISessionHost {
 public:
  void OnClose(CSession*) override { ++closes; }
  BOOL StartExtraWorker() override {
    ++started;
    return TRUE;
  }
  BOOL PostCompletion(CSession*, DWORD, OVERLAPPED*) override { return FALSE; }
  int closes = 0;
  int started = 0;
};

}  // namespace

TEST(Session, WaitingSenderStartsAWorkerWhenEveryWorkerMayBeBlocked) {
  CountingHost host;
  host.m_lRunningWorkers = 1;
  CHTTPSession s(4);
  s.m_pManager = &host;
  ResetEvent(s.m_sendInfo.m_hSendComplete);  // a queue that does not drain
  EXPECT_EQ(s.WaitForSendCompletion(20), 0);
  EXPECT_EQ(host.started, 1);
  EXPECT_EQ(host.m_lWaitingSenders, 0);
  // The queue was given up: later waiters do not block.
  EXPECT_EQ(s.WaitForSendCompletion(0), 1);
  EXPECT_EQ(host.started, 1);
  // A forced close runs the host's close processing once.
  EXPECT_EQ(s.ForceClose(), ERROR_NETWORK_FORCE_CLOSE);
  EXPECT_EQ(s.ForceClose(), ERROR_NETWORK_FORCE_CLOSE);
  EXPECT_EQ(host.closes, 1);
}
