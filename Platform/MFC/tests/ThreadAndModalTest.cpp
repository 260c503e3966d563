// User-interface threads and modal loops on real threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Platform/MFC.h"
#include "Platform/Sync/Event.h"
#include "Platform/Sync/Wait.h"

namespace {

constexpr UINT kCloseHosted = 2127, kHostedGone = 2128;

// The thread-hosted dialog's protocol, reduced to windows: the hosted window
// closes on 2127 and tells its owner with a send of 2128 from PostNcDestroy;
// the owner then ends the hosting thread with WM_QUIT.
std::atomic<HWND> g_owner{nullptr};
// Set by the test before the thread is resumed, and read by the owner when it ends that thread.
std::atomic<DWORD> g_hostThreadId{0};
std::atomic<int> g_exitInstances{0};
std::atomic<int> g_hostedAlive{0};
HANDLE g_hostReady = nullptr;

// The window object does not delete itself when its window goes; the hosting thread does that in
// ExitInstance. g_hostedAlive shows whether it happened.
class CHostedWnd : public CWnd {
 public:
  int m_nDialogId = 0;
  CHostedWnd() { ++g_hostedAlive; }
  ~CHostedWnd() override { --g_hostedAlive; }

 protected:
  LRESULT OnCloseRequest(WPARAM, LPARAM) {
    DestroyWindow();
    return 0;
  }
  // A send blocks the hosting thread until the owner has answered, so the owner's thread must be
  // handling messages at this point or both would wait.
  void PostNcDestroy() override { ::SendMessageW(g_owner, kHostedGone, 0, m_nDialogId); }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CHostedWnd, CWnd)
ON_MESSAGE(kCloseHosted, OnCloseRequest)
END_MESSAGE_MAP()

class CHostThread : public CWinThread {
  DECLARE_DYNCREATE(CHostThread)
 public:
  CHostedWnd* m_pDlg = nullptr;
  // The thread object is deleted after ExitInstance, so this post is the last sign of the thread
  // and tells the test that it may check the results.
  ~CHostThread() override { ::PostMessageW(g_owner, WM_APP + 20, 0, 0); }
  BOOL InitInstance() override {
    // Created here and not in the test because a window belongs to the thread that creates it.
    // m_pDlg must already be set when the thread starts to run.
    m_pDlg->CreateEx(0, nullptr, u"hosted", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr);
    m_pMainWnd = m_pDlg;
    // Signalled only after the window exists, as the test looks it up by title right after the
    // wait.
    SetEvent(g_hostReady);
    return TRUE;
  }
  int ExitInstance() override {
    ++g_exitInstances;
    // The loop has ended and the window is already destroyed, so only the C++ object is left to
    // delete.
    delete m_pDlg;
    m_pDlg = nullptr;
    return CWinThread::ExitInstance();
  }
};
IMPLEMENT_DYNCREATE(CHostThread, CWinThread)

class COwner : public CWnd {
 public:
  int gone = 0;
  LPARAM goneId = -1;
  bool threadDeleted = false;

 protected:
  LRESULT OnHostedGone(WPARAM, LPARAM id) {
    ++gone;
    // Carries the m_nDialogId of the hosted window, 42 in the test.
    goneId = id;
    ::PostThreadMessageW(g_hostThreadId, WM_QUIT, 0, 0);
    return 1;
  }
  LRESULT OnThreadDeleted(WPARAM, LPARAM) {
    threadDeleted = true;
    return 0;
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(COwner, CWnd)
ON_MESSAGE(kHostedGone, OnHostedGone)
ON_MESSAGE(WM_APP + 20, OnThreadDeleted)
END_MESSAGE_MAP()

TEST(UiThreadTest, AHostedWindowReportsItsEndAndItsThreadDeletesItself) {
  COwner owner;
  ASSERT_TRUE(owner.CreateEx(0, nullptr, u"owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
  g_owner = owner.m_hWnd;
  g_hostReady = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_exitInstances = 0;
  // Starts suspended because InitInstance uses m_pDlg, and that can only be set once the thread
  // object is there. The thread id is stored in the same gap.
  auto* thread = static_cast<CHostThread*>(AfxBeginThread(RUNTIME_CLASS(CHostThread), THREAD_PRIORITY_NORMAL, 0,
                                                          CREATE_SUSPENDED));
  ASSERT_NE(thread, nullptr);
  thread->m_pDlg = new CHostedWnd;
  thread->m_pDlg->m_nDialogId = 42;
  g_hostThreadId = thread->m_nThreadID;
  EXPECT_TRUE(thread->PostThreadMessage(WM_NULL, 0, 0));  // the queue exists while suspended
  thread->ResumeThread();
  // Nothing in InitInstance sends to the owner, so this thread can block here without handling
  // messages.
  ASSERT_EQ(WaitForSingleObject(g_hostReady, 20000), WAIT_OBJECT_0);
  HWND hosted = ::FindWindowW(nullptr, u"hosted");
  ASSERT_NE(hosted, nullptr);
  ::PostMessageW(hosted, kCloseHosted, 0, 0);
  // Waiting in GetMessage lets the send from PostNcDestroy through. The chain is: the close
  // request destroys the window, the owner counts it and posts WM_QUIT, the loop over there ends,
  // ExitInstance runs, and the destructor's post sets threadDeleted.
  MSG msg;
  while (!owner.threadDeleted && ::GetMessageW(&msg, nullptr, 0, 0) > 0) ::DispatchMessageW(&msg);
  EXPECT_EQ(owner.gone, 1);
  EXPECT_EQ(owner.goneId, 42);
  EXPECT_EQ(g_exitInstances.load(), 1);
  EXPECT_EQ(g_hostedAlive.load(), 0);
  EXPECT_FALSE(::IsWindow(hosted));
  owner.DestroyWindow();
  CloseHandle(g_hostReady);
}

std::atomic<int> g_failedExits{0};
HANDLE g_failedGone = nullptr;

// InitInstance returning FALSE skips the message loop but not ExitInstance, after which the object
// is deleted. The destructor sets the event, so the count is final when the wait ends.
class CFailingThread : public CWinThread {
  DECLARE_DYNCREATE(CFailingThread)
 public:
  ~CFailingThread() override { SetEvent(g_failedGone); }
  BOOL InitInstance() override { return FALSE; }
  int ExitInstance() override {
    ++g_failedExits;
    return 3;
  }
};
IMPLEMENT_DYNCREATE(CFailingThread, CWinThread)

TEST(UiThreadTest, AFunctionThreadAndAThreadWhoseInitFails) {
  g_failedGone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The start itself succeeds, as InitInstance fails only later on the new thread. The pointer is
  // not kept because the object deletes itself.
  ASSERT_NE(AfxBeginThread(RUNTIME_CLASS(CFailingThread)), nullptr);
  ASSERT_EQ(WaitForSingleObject(g_failedGone, 20000), WAIT_OBJECT_0);  // ExitInstance, then the object goes
  EXPECT_EQ(g_failedExits.load(), 1);
  CloseHandle(g_failedGone);

  std::atomic<int> ran{0};
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Lives on the test's stack, so the test must not return while the thread still uses it. The
  // wait for done ensures that.
  struct Args {
    std::atomic<int>* ran;
    HANDLE done;
  } args{&ran, done};
  CWinThread* thread = AfxBeginThread(
      [](LPVOID p) -> UINT {
        auto* a = static_cast<Args*>(p);
        // Counts before it signals, so the test reads 1 after the wait. Setting the event is the
        // last use of the arguments.
        ++*a->ran;
        SetEvent(a->done);
        return 0;
      },
      &args);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(done, 20000), WAIT_OBJECT_0);
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(AfxBeginThread(RUNTIME_CLASS(CWnd)), nullptr);  // not a thread class
  CloseHandle(done);
}

// A modal window whose loop is driven by posted messages.
class CModal : public CWnd {
 public:
  std::function<void(CModal&, UINT, WPARAM, LPARAM)> onMessage;
  bool vetoShow = false;
  bool sawShow = false;

 protected:
  LRESULT OnStep(WPARAM wParam, LPARAM lParam) {
    // One handler serves WM_APP + 1 to WM_APP + 4, so the number is taken from the current message
    // for the callback to tell them apart.
    if (onMessage) onMessage(*this, GetCurrentMessage()->message, wParam, lParam);
    return 0;
  }
  void OnWindowPosChanging(WINDOWPOS* pos) {
    if (pos->flags & SWP_SHOWWINDOW) {
      sawShow = true;
      // Without the flag the window stays hidden, although the loop asked for it to be shown.
      if (vetoShow) pos->flags &= ~SWP_SHOWWINDOW;
      // Posted and not called directly, so the step runs from the loop once the show is over. It
      // is posted after a veto too; otherwise such a loop would have nothing to end it.
      PostMessage(WM_APP + 1);
    }
    CWnd::OnWindowPosChanging(pos);
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CModal, CWnd)
ON_WM_WINDOWPOSCHANGING()
ON_MESSAGE(WM_APP + 1, OnStep)
ON_MESSAGE(WM_APP + 2, OnStep)
ON_MESSAGE(WM_APP + 3, OnStep)
ON_MESSAGE(WM_APP + 4, OnStep)
END_MESSAGE_MAP()

bool Make(CModal& modal, HWND owner, LPCWSTR title) {
  // Created without WS_VISIBLE, so that the first show is the one a loop with MLF_SHOWONIDLE
  // makes.
  return modal.CreateEx(0, nullptr, title, WS_POPUP, 0, 0, 40, 40, owner, nullptr) != FALSE;
}

class ModalLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(owner.CreateEx(0, nullptr, u"owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr)); }
  void TearDown() override { owner.DestroyWindow(); }
  CWnd owner;
};

TEST_F(ModalLoopTest, NestedLoopsEndInnerFirstAndARecordArrivesOnce) {
  CModal outer, inner;
  ASSERT_TRUE(Make(outer, owner.m_hWnd, u"outer"));
  std::vector<int> results;
  int records = 0;
  bool ownerDisabledInside = false;
  outer.onMessage = [&](CModal& self, UINT message, WPARAM, LPARAM lParam) {
    if (message == WM_APP + 1) {  // shown: open the inner loop
      ownerDisabledInside = !::IsWindowEnabled(owner.m_hWnd);
      auto* record = new int(5);
      // Queued before the inner loop starts, so it is the inner loop that delivers it to the outer
      // window, while this handler is still running. The handler frees the record, so a second
      // delivery would free it twice.
      self.PostMessage(WM_APP + 3, 0, reinterpret_cast<LPARAM>(record));
      ASSERT_TRUE(Make(inner, self.m_hWnd, u"inner"));
      inner.onMessage = [&](CModal& in, UINT m, WPARAM, LPARAM) {
        if (m == WM_APP + 1) in.PostMessage(WM_APP + 2);
        if (m == WM_APP + 2) in.EndModalLoop(2);
      };
      // Returns only when the inner window has gone through its steps 1 and 2, so 2 is stored
      // before the outer loop's 1.
      results.push_back(inner.RunModalLoop(MLF_SHOWONIDLE));
      EXPECT_TRUE(::IsWindowEnabled(self.m_hWnd));  // the inner loop's owner again
      inner.DestroyWindow();
      self.EndModalLoop(1);
    } else if (message == WM_APP + 3) {
      delete reinterpret_cast<int*>(lParam);
      ++records;
    }
  };
  results.push_back(outer.RunModalLoop(MLF_SHOWONIDLE));
  EXPECT_EQ(results, (std::vector<int>{2, 1}));
  EXPECT_EQ(records, 1);
  EXPECT_TRUE(ownerDisabledInside);
  EXPECT_TRUE(::IsWindowEnabled(owner.m_hWnd));
  // Empties the queue to show that no second copy of the record was left for later.
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
  EXPECT_EQ(records, 1);
  outer.DestroyWindow();
}

TEST_F(ModalLoopTest, QuitInsideEndsBothLoopsAndStaysForTheThreadsLoop) {
  CModal outer, inner;
  ASSERT_TRUE(Make(outer, owner.m_hWnd, u"outer"));
  int innerResult = 0;
  outer.onMessage = [&](CModal& self, UINT message, WPARAM, LPARAM) {
    if (message != WM_APP + 1) return;
    ASSERT_TRUE(Make(inner, self.m_hWnd, u"inner"));
    inner.onMessage = [&](CModal&, UINT m, WPARAM, LPARAM) {
      if (m == WM_APP + 1) ::PostQuitMessage(4);
    };
    // The quit ends this loop with -1 but is put back for the loop around it, which ends the same
    // way. That is why neither window calls EndModalLoop.
    innerResult = inner.RunModalLoop(MLF_SHOWONIDLE);
    inner.DestroyWindow();
  };
  EXPECT_EQ(outer.RunModalLoop(MLF_SHOWONIDLE), -1);
  EXPECT_EQ(innerResult, -1);
  EXPECT_TRUE(::IsWindowEnabled(owner.m_hWnd));
  MSG msg;
  // The quit is still there for the thread's own loop, with its exit code 4. Fetching it also
  // takes it off the queue, where it would end the next loop on this thread.
  EXPECT_EQ(::GetMessageW(&msg, nullptr, 0, 0), 0);
  EXPECT_EQ(msg.wParam, 4u);
  outer.DestroyWindow();
}

TEST_F(ModalLoopTest, TheShowAtIdleGoesThroughWindowPosChanging) {
  for (const bool veto : {true, false}) {
    CModal modal;
    ASSERT_TRUE(Make(modal, owner.m_hWnd, u"modal"));
    modal.vetoShow = veto;
    bool visible = !veto;
    modal.onMessage = [&](CModal& self, UINT message, WPARAM, LPARAM) {
      if (message != WM_APP + 1) return;
      visible = ::IsWindowVisible(self.m_hWnd) != FALSE;
      self.EndModalLoop(3);
    };
    // Only the callback ends this loop, so a result of 3 proves that the step ran with the veto as
    // well as without.
    EXPECT_EQ(modal.RunModalLoop(MLF_SHOWONIDLE), 3);
    EXPECT_TRUE(modal.sawShow);
    EXPECT_EQ(visible, !veto) << veto;
    modal.DestroyWindow();
  }
}

// Each loop can only end through the other one running.
TEST_F(ModalLoopTest, AWorkersModalLoopRunsBesideTheMainOne) {
  CModal mine;
  ASSERT_TRUE(Make(mine, owner.m_hWnd, u"main modal"));
  std::atomic<HWND> theirs{nullptr};
  // The two loops pass messages in turn: the worker's window is shown and sends its handle with
  // WM_APP + 2, this side answers with WM_APP + 3, the worker ends with 8 and posts WM_APP + 4,
  // and this loop ends with 9.
  mine.onMessage = [&](CModal& self, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_APP + 2) ::PostMessageW(reinterpret_cast<HWND>(wParam), WM_APP + 3, 0, 0);
    if (message == WM_APP + 4) self.EndModalLoop(9);
  };
  // The worker gets the bare handle and so never touches the window object of this thread.
  const HWND mainWindow = mine.m_hWnd;
  int workerResult = 0;
  std::thread worker([&] {
    // Created inside the worker, so that its messages go to the worker's queue and its own loop
    // fetches them.
    CModal modal;
    ASSERT_TRUE(Make(modal, nullptr, u"worker modal"));
    modal.onMessage = [&](CModal& self, UINT message, WPARAM, LPARAM) {
      if (message == WM_APP + 1) ::PostMessageW(mainWindow, WM_APP + 2, reinterpret_cast<WPARAM>(self.m_hWnd), 0);
      if (message == WM_APP + 3) {
        self.EndModalLoop(8);
        ::PostMessageW(mainWindow, WM_APP + 4, 0, 0);
      }
    };
    workerResult = modal.RunModalLoop(MLF_SHOWONIDLE);
    modal.DestroyWindow();
  });
  // Runs without MLF_SHOWONIDLE: the window is not shown, and the loop waits for the worker to
  // make the first move.
  EXPECT_EQ(mine.RunModalLoop(), 9);
  worker.join();
  // workerResult is a plain int written by the worker, so it is read only after the join.
  EXPECT_EQ(workerResult, 8);
  mine.DestroyWindow();
}

}  // namespace

namespace {

// InitInstance returns FALSE, so no message loop runs and the 6 from ExitInstance becomes the
// result of AfxWinMain.
class CTestApp : public CWinApp {
 public:
  CString seen;
  BOOL InitInstance() override {
    seen = m_lpCmdLine;
    return FALSE;
  }
  int ExitInstance() override { return 6; }
};

TEST(WinAppTest, TheMainRunsTheApplicationObjectWithItsCommandLine) {
  CTestApp app;
  // Constructing the object is enough to make it the application.
  EXPECT_EQ(AfxGetApp(), &app);
  char program[] = "KelmoDriveExplorer", plain[] = "/start", spaced[] = "C:\\My Files\\", quoted[] = "say \"hi\"";
  char* argv[] = {program, plain, spaced, quoted};
  EXPECT_EQ(AfxWinMain(4, argv), 6);
  // The program name is left out and the rest is joined with quotes where needed. /start stays
  // bare. The path has a blank, so it is quoted, and its last backslash is doubled so as not to
  // escape the closing quote. Quotes inside an argument get a backslash.
  EXPECT_EQ(std::u16string(app.seen.GetString()), u"/start \"C:\\My Files\\\\\" \"say \\\"hi\\\"\"");
  EXPECT_EQ(AfxGetThread(), &app);
}

}  // namespace
