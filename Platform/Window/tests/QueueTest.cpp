// Queues: posting, sending across threads, the order of retrieval.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "Platform/Sync/Event.h"
#include "Platform/Thread/FakeClock.h"
#include "Platform/Win32/Error.h"
#include "Platform/Window/UiLog.h"
#include "WindowTestSupport.h"

using namespace WindowTest;

namespace {

// Dispatches until the queue is empty, without blocking. Messages sent by other threads also run
// inside the PeekMessageW calls.
void Drain() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

// Makes all five kinds of message pending in nearly the reverse of the expected order: timer,
// mouse move, post, then send. The recorded sequence therefore shows the queue's priorities and
// not the order of arrival.
TEST(QueueTest, SentThenPostedThenInputThenPaintThenTimer) {
  Recorder recorder;
  HWND window = MakeWindow(nullptr, WS_POPUP | WS_VISIBLE, u"order", u"Recorder", 100, 100, 50, 50);
  Platform::FakeClock& clock = Platform::FakeClock::Install();
  ASSERT_NE(SetTimer(window, 5, 10, nullptr), 0u);
  clock.Advance(10);
  // The point lies inside the window, which covers 100 to 150 on both axes, so the move is
  // addressed to it.
  Platform::Input::MoveMouse({110, 110});
  PostMessageW(window, WM_USER + 1, 0, 0);
  MSG msg;
  // The filter matches nothing, but the look marks the pending input as seen. WaitMessage then
  // waits for something new instead of returning at once for the old input.
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_USER + 100, WM_USER + 100, PM_NOREMOVE));  // a look that takes nothing

  std::thread sender([&] { EXPECT_EQ(SendMessageW(window, WM_USER + 2, 0, 0), 0); });
  EXPECT_TRUE(WaitMessage());  // the send arrives and runs in here
  // This thread runs no messages while it joins, so the join would hang if WaitMessage had
  // returned without running the send.
  sender.join();
  Drain();
  EXPECT_EQ(recorder.Sequence(window, {WM_USER + 2, WM_USER + 1, WM_MOUSEMOVE, WM_PAINT, WM_TIMER}),
            (std::vector<UINT>{WM_USER + 2, WM_USER + 1, WM_MOUSEMOVE, WM_PAINT, WM_TIMER}));
  DestroyWindow(window);
  Platform::FakeClock::Uninstall();
}

TEST(QueueTest, FailedPostsNameTheirReason) {
  Recorder recorder;
  HWND window = MakeWindow();
  DestroyWindow(window);
  // The pointer is passed with get() and not release(): a failed post has no receiver to free the
  // record, so ownership must stay here.
  auto record = std::make_unique<int>(7);
  EXPECT_FALSE(PostMessageW(window, WM_USER, 0, reinterpret_cast<LPARAM>(record.get())));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);  // the record stays with the sender
  // The thread is joined before its id is used, so the id names a thread that has already ended.
  const DWORD endedId = [&] {
    DWORD id = 0;
    std::thread t([&] { id = GetCurrentThreadId(); });
    t.join();
    return id;
  }();
  EXPECT_FALSE(PostThreadMessageW(endedId, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
  // Zero is also a valid answer to a send, so the last error has to tell the failure. It held
  // ERROR_INVALID_THREAD_ID before this call, so the new value comes from the send.
  EXPECT_EQ(SendMessageW(window, WM_USER, 0, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

// Points at a list on the running test's stack, or is null when nothing is being captured. Read
// and written under g_logMutex, because a line may be logged from another thread.
std::vector<std::u16string>* g_logLines = nullptr;
std::mutex g_logMutex;
// The dropped-message lines of tag "UI" (a fresh process may also say that
// it has no system bus).
void CaptureLog(std::u16string_view tag, std::u16string_view line) {
  std::lock_guard lock(g_logMutex);
  if (g_logLines && tag == u"UI" && line.find(u"dropped") != std::u16string_view::npos) g_logLines->emplace_back(line);
}

TEST(QueueTest, PostsDroppedWithTheirWindowAreLogged) {
  Recorder recorder;
  std::vector<std::u16string> lines;
  {
    std::lock_guard lock(g_logMutex);
    g_logLines = &lines;
  }
  Platform::SetUiLogSink(&CaptureLog);
  HWND window = MakeWindow();
  PostMessageW(window, WM_USER + 3, 1, 2);
  // Nothing was dispatched since the post, so the message is still queued when its window goes.
  DestroyWindow(window);
  Drain();
  // The sink is taken out before the list is detached. The lock below is then held to the end of
  // the test, so a late call of CaptureLog cannot add a line while the list is read.
  Platform::SetUiLogSink(nullptr);
  std::lock_guard lock(g_logMutex);
  g_logLines = nullptr;
  EXPECT_TRUE(recorder.Messages(WM_USER + 3, WM_USER + 3).empty());
  ASSERT_EQ(lines.size(), 1u);
  // WM_USER is 1024, so WM_USER + 3 is logged as 1027.
  EXPECT_NE(lines[0].find(u"message 1027"), std::u16string::npos);
  EXPECT_NE(lines[0].find(u"destroyed"), std::u16string::npos);
}

// Two threads with a window each send to each other at the same moment.
TEST(QueueTest, CrossedSendsBothFinish) {
  Recorder recorder;
  // Serves the windows of both threads. Returning true makes `result` the answer of the send, here
  // the 7 that both sides expect.
  recorder.SetHandler([](HWND, UINT message, WPARAM, LPARAM, LRESULT& result) {
    if (message != WM_USER + 4) return false;
    result = 7;
    return true;
  });
  std::atomic<HWND> windows[2] = {nullptr, nullptr};
  std::atomic<DWORD> ids[2] = {0, 0};
  std::atomic<int> ready{0}, done{0};
  auto side = [&](int me) {
    windows[me] = MakeWindow();
    ids[me] = GetCurrentThreadId();
    ready.fetch_add(1);
    ready.notify_all();
    // Neither side sends before both windows exist. wait(r) blocks while the count still equals r,
    // and the loop reads it again after each wake.
    for (int r = ready.load(); r < 2; r = ready.load()) ready.wait(r);
    // Each thread has to run the other's message while it waits for its own answer; otherwise the
    // two sends would block each other for good.
    EXPECT_EQ(SendMessageW(windows[1 - me], WM_USER + 4, me, 0), 7);
    done.fetch_add(1);
    // Wakes the other side if it sits in GetMessageW. The first to finish counts 1 and keeps
    // serving messages; the second counts 2 before it posts, so the first wakes, sees 2 and leaves
    // the loop.
    PostThreadMessageW(ids[1 - me], WM_USER + 5, 0, 0);
    MSG msg;
    while (done.load() < 2 && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    DestroyWindow(windows[me]);
  };
  std::thread a(side, 0), b(side, 1);
  a.join();
  b.join();
  EXPECT_EQ(recorder.Messages(WM_USER + 4, WM_USER + 4).size(), 2u);
}

// The receiver leaves a queued send unanswered: its window is destroyed, or
// its thread ends, first. The sender's wait is proven to have begun by a
// third thread whose send to the sender only runs while the sender waits.
TEST(QueueTest, ASendWhoseWindowOrThreadGoesFirstAnswersZero) {
  // The first round destroys the window under the queued send, the second ends the receiving
  // thread.
  for (const bool endThread : {false, true}) {
    Recorder recorder;
    HWND mine = MakeWindow();
    HANDLE busy = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<HWND> target{nullptr};
    recorder.SetHandler([&](HWND window, UINT message, WPARAM, LPARAM, LRESULT& result) {
      if (message == WM_USER + 6) {  // posted to the receiver: block until the send is queued
        SetEvent(busy);
        WaitForSingleObject(go, 20000);
        if (!endThread) DestroyWindow(window);
        return true;
      }
      // 99 would give away a send that ran after all, since the sender must get 0.
      if (message == WM_USER + 7) result = 99;  // the send itself, if it ran
      return message == WM_USER + 7;
    });
    std::thread receiver([&] {
      HWND window = MakeWindow();
      target = window;
      PostMessageW(window, WM_USER + 6, 0, 0);
      MSG msg;
      // Takes the posted WM_USER + 6, whose handler then blocks this thread until `go` is set.
      GetMessageW(&msg, nullptr, 0, 0);
      DispatchMessageW(&msg);
      if (endThread) return;  // ends with the send still queued
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    });
    // Once `busy` is set, `target` has been stored and the receiver is inside its handler, so it
    // cannot take the send below too early.
    ASSERT_EQ(WaitForSingleObject(busy, 20000), WAIT_OBJECT_0);
    std::thread prober([&] {
      SendMessageW(mine, WM_NULL, 0, 0);  // runs only inside the main thread's send wait
      // Reached only after the main thread has answered WM_NULL, which it does while waiting in
      // its own send. WM_USER + 7 is therefore queued before the receiver is let go.
      SetEvent(go);
    });
    EXPECT_EQ(SendMessageW(target.load(), WM_USER + 7, 0, 0), 0) << endThread;
    prober.join();
    receiver.join();
    EXPECT_TRUE(recorder.Messages(WM_USER + 7, WM_USER + 7).empty());
    DestroyWindow(mine);
    CloseHandle(busy);
    CloseHandle(go);
  }
}

TEST(QueueTest, EightPostingThreadsKeepTheirOwnOrder) {
  Recorder recorder;
  HWND window = MakeWindow();
  constexpr int kThreads = 8, kEach = 500;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([=] {
      // wParam names the posting thread and lParam numbers its posts, so the order can be checked
      // for each thread on its own.
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(PostMessageW(window, WM_USER + 8, t, i));
    });
  MSG msg;
  std::size_t got = 0;
  // Retrieval runs while the posters are still posting, and ends after 8 * 500 = 4000 counted
  // messages.
  while (got < kThreads * kEach && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    DispatchMessageW(&msg);
    if (msg.message == WM_USER + 8) ++got;
  }
  for (auto& poster : posters) poster.join();
  // next[t] is the number expected next from thread t. How the threads interleave is left open; a
  // lost, doubled or swapped post breaks the count.
  std::vector<LPARAM> next(kThreads, 0);
  for (const Seen& s : recorder.Messages(WM_USER + 8, WM_USER + 8)) {
    ASSERT_EQ(s.lParam, next[s.wParam]) << "thread " << s.wParam;
    ++next[s.wParam];
  }
  DestroyWindow(window);
}

TEST(QueueTest, QuitComesAfterThePostedMessagesAndEndsGetMessage) {
  Recorder recorder;
  HWND window = MakeWindow();
  // The quit is requested before the post, yet it must be handed out after it, with the exit code
  // 3 in wParam.
  PostQuitMessage(3);
  PostMessageW(window, WM_USER + 9, 0, 0);
  MSG msg;
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), 1);
  EXPECT_EQ(msg.message, WM_USER + 9);
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), 0);
  EXPECT_EQ(msg.wParam, 3u);
  // An invalid window handle gives -1, distinct from the 0 of a quit. That is why the loops here
  // test for > 0 and not for nonzero.
  EXPECT_EQ(GetMessageW(&msg, reinterpret_cast<HWND>(0x4), 0, 0), -1);
  DestroyWindow(window);
}

TEST(QueueTest, ThreadMessagesReachTheThreadAndCopyDataIsSentInProcess) {
  Recorder recorder;
  UiThread ui;
  HWND window = nullptr;
  // The window belongs to the UI thread, so the send below crosses threads and is answered there.
  ui.Run([&] { window = MakeWindow(); });
  const char16_t text[] = u"payload";
  // sizeof counts the terminator, (7 + 1) * 2 = 16 bytes, and the handler relies on it when it
  // builds a string from the bare pointer. Both `data` and `text` may live on this stack because
  // SendMessageW returns only after the handler is done.
  COPYDATASTRUCT data{100, sizeof text, const_cast<char16_t*>(text)};
  recorder.SetHandler([&](HWND, UINT message, WPARAM, LPARAM lParam, LRESULT& result) {
    if (message != WM_COPYDATA) return false;
    auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    result = copy->dwData == 100 && std::u16string(static_cast<const char16_t*>(copy->lpData)) == u"payload";
    return true;
  });
  EXPECT_EQ(SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)), 1);
  ui.Run([&] { DestroyWindow(window); });
}

}  // namespace

TEST(QueueTest, MessageWaitsEndOnTheirObjectOrOnQueueInput) {
  Recorder recorder;
  HWND window = MakeWindow();
  // An auto-reset event: the wait that reports it also resets it.
  HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // Clears what making the window has queued, so that it cannot end the waits below.
  Drain();

  // A message sent meanwhile ends the wait; the caller runs it.
  std::thread sender([&] { EXPECT_EQ(SendMessageW(window, WM_USER + 7, 0, 0), 0); });
  // The result is the object's index, and queue input counts as one past the last handle: with one
  // handle, WAIT_OBJECT_0 + 1.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &done, FALSE, INFINITE, QS_SENDMESSAGE), WAIT_OBJECT_0 + 1);
  MSG msg;
  // Looking at the queue is what runs the waiting send. Without it the sender would stay blocked
  // and the join would hang.
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  sender.join();
  EXPECT_EQ(recorder.Messages(WM_USER + 7, WM_USER + 7).size(), 1u);

  // A post counts only when the mask asks for posts.
  PostMessageW(window, WM_USER + 8, 0, 0);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &done, FALSE, 0, QS_SENDMESSAGE), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &done, FALSE, 0, QS_POSTMESSAGE), WAIT_OBJECT_0 + 1);
  Drain();

  std::thread setter([&] { SetEvent(done); });
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &done, FALSE, INFINITE, QS_SENDMESSAGE), WAIT_OBJECT_0);
  setter.join();
  // This layer refuses to wait for all handles together with the queue, even with a timeout of 0.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &done, TRUE, 0, QS_SENDMESSAGE), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  CloseHandle(done);
  DestroyWindow(window);
}

TEST(QueueTest, ATimerComingDueEndsAMessageWaitThatAsksForTimers) {
  Recorder recorder;
  Platform::FakeClock& clock = Platform::FakeClock::Install();
  HWND window = MakeWindow();
  ASSERT_NE(window, nullptr);
  HANDLE never = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  Drain();
  ASSERT_EQ(SetTimer(window, 5, 100, nullptr), 5u);
  // The timer is due at 100 and the clock still stands at its start, so a look with timeout 0
  // finds nothing.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &never, FALSE, 0, QS_TIMER), static_cast<DWORD>(WAIT_TIMEOUT));
  // Blocked without an end of its own, the wait ends when the timer is due.
  std::thread mover([&] {
    // Time moves only once the main thread sleeps on the fake clock; otherwise the timer could be
    // due before the wait began, and nothing would show that a wait in progress is woken.
    ASSERT_TRUE(clock.WaitForSleepers(1));
    clock.Advance(100);
  });
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &never, FALSE, INFINITE, QS_TIMER), WAIT_OBJECT_0 + 1);
  mover.join();
  MSG msg;
  // Takes the tick off, so that the checks below depend on the next one alone.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 5u);
  // A due timer counts only when the mask asks for timers.
  clock.Advance(100);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &never, FALSE, 0, QS_POSTMESSAGE), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &never, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
  KillTimer(window, 5);
  CloseHandle(never);
  DestroyWindow(window);
  Platform::FakeClock::Uninstall();
}
