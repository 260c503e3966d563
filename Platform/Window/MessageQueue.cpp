// Posting, sending and taking messages.
#include "Platform/Window/MessageQueue.h"

#include <algorithm>
#include <atomic>
#include <unordered_set>
#include <vector>

#include "Platform/Sync/ThreadId.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/Tick.h"
#include "Platform/Window/Input.h"
#include "Platform/Window/WindowDirectory.h"
#include "Platform/Window/WindowTable.h"

using namespace Platform::WindowDetail;

namespace {

// What a GetMessageW or PeekMessageW asks for.
class Filter {
 public:
  // The handles of the window's tree are copied here under the table lock, so Accepts can run
  // later with the queue's mutex held and without touching the table. An unknown window leaves the
  // set empty and the filter takes nothing. The handle -1 stands for messages without a window and
  // needs no set.
  Filter(HWND window, UINT min, UINT max) : m_window(window), m_min(min), m_max(max) {
    if (!window || window == reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1))) return;
    std::lock_guard lock(TableLock());
    if (WindowPtr root = FindLocked(window)) {
      std::vector<WindowPtr> tree;
      CollectTreeLocked(root, tree);
      for (const WindowPtr& w : tree) m_windows.insert(w->handle);
    }
  }

  bool Accepts(HWND hwnd, UINT message) const {
    // Both limits 0 mean no range; otherwise the range includes both ends.
    if ((m_min || m_max) && (message < m_min || message > m_max)) return false;
    if (!m_window) return true;
    if (m_window == reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1))) return hwnd == nullptr;
    return m_windows.count(hwnd) != 0;
  }
  // A quit has no window, so it passes for a null or -1 window when the range is open or holds
  // WM_QUIT.
  bool TakesQuit() const { return Accepts(nullptr, WM_QUIT) || (!m_window && !m_min && !m_max); }

 private:
  HWND m_window;
  UINT m_min;
  UINT m_max;
  std::unordered_set<HWND> m_windows;
};

// One look at the queue in the order of retrieval. Answers whether msg was
// filled.
bool Look(const QueuePtr& queue, const Filter& filter, bool remove, MSG* msg) {
  // Runs before the mutex is taken, because the window procedures called here may post messages or
  // set timers on this same queue.
  RunSentMessages(queue);
  const ULONGLONG now = GetTickCount64();
  {
    std::lock_guard lock(queue->mutex);
    // All that has arrived so far counts as seen, even what the filter skips or what is merely
    // peeked at. WaitMessage and MsgWaitForMultipleObjects then wait for something newer.
    queue->seen = queue->arrivals;
    queue->lastLook = now;
    for (auto it = queue->posted.begin(); it != queue->posted.end(); ++it) {
      if (!filter.Accepts(it->hwnd, it->message)) continue;
      *msg = *it;
      if (remove) queue->posted.erase(it);
      return true;
    }
    // The quit is a flag looked at after the posted messages, so those the filter accepts are
    // handed out first.
    if (queue->quit && filter.TakesQuit()) {
      *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue->quitCode), 0, static_cast<DWORD>(now), {}};
      if (remove) queue->quit = false;
      return true;
    }
    for (auto it = queue->input.begin(); it != queue->input.end(); ++it) {
      if (!filter.Accepts(it->msg.hwnd, it->msg.message)) continue;
      *msg = it->msg;
      if (remove) {
        // The thread's key state moves on with the removed message, which is what lets GetKeyState
        // match the input being handled. A peek without removal leaves it alone.
        queue->keys = it->keys;
        queue->input.erase(it);
      }
      return true;
    }
  }
  // WM_PAINT is made on the spot and not stored, so remove has no effect on it: it comes back
  // until the window no longer needs painting. The queue's mutex is free during this search.
  if (HWND painted = Platform::WindowDetail::WindowToPaint(queue, [&](HWND w) { return filter.Accepts(w, WM_PAINT); })) {
    *msg = MSG{painted, WM_PAINT, 0, 0, static_cast<DWORD>(now), {}};
    return true;
  }
  std::lock_guard lock(queue->mutex);
  // Timers come last, and among those due the one that has waited longest is taken. The pointer
  // into the list stays valid because the mutex is held until the message is filled.
  TimerRecord* due = nullptr;
  for (TimerRecord& timer : queue->timers)
    if (timer.due <= now && filter.Accepts(timer.hwnd, timer.message) && (!due || timer.due < due->due)) due = &timer;
  if (!due) return false;
  // Timers with another message, such as the hover timer, fire once and are then erased.
  if (due->message != WM_TIMER) {
    *msg = MSG{due->hwnd, due->message, due->wParam, due->lParam, static_cast<DWORD>(now), {}};
    if (remove) queue->timers.erase(queue->timers.begin() + (due - queue->timers.data()));
    return true;
  }
  *msg = MSG{due->hwnd, WM_TIMER, due->id, reinterpret_cast<LPARAM>(due->proc), static_cast<DWORD>(now), {}};
  // The next tick counts from now, so missed ticks are not made up. With an interval of 100, a
  // timer due at 1000 and taken at 1350 gives one message and is next due at 1450.
  if (remove) due->due = now + due->interval;
  return true;
}

// Milliseconds to the next timer the filter takes; INFINITE without one.
// Without a filter, timers already due (and seen) are left out.
DWORD NextTimerWait(const QueuePtr& queue, const Filter* filter) {
  // With a filter, a timer already due gives 0, so the caller looks again at once and takes it.
  // Without one, counting such timers would make the wait return immediately over and over.
  const ULONGLONG now = GetTickCount64();
  std::lock_guard lock(queue->mutex);
  ULONGLONG next = ~0ull;
  for (const TimerRecord& timer : queue->timers)
    if (filter ? filter->Accepts(timer.hwnd, timer.message) : timer.due > now) next = std::min(next, timer.due);
  if (next == ~0ull) return INFINITE;
  // The cap at INFINITE - 1 keeps a very long wait from being read as an endless one.
  return next <= now ? 0 : static_cast<DWORD>(std::min<ULONGLONG>(next - now, INFINITE - 1));
}

// Fails for a queue whose thread has finished with it. The waiting thread is woken after the mutex
// is released, so it does not run straight into the lock.
bool PostTo(const QueuePtr& queue, const MSG& msg) {
  {
    std::lock_guard lock(queue->mutex);
    if (!queue->alive) return false;
    queue->posted.push_back(msg);
    ++queue->arrivals;
  }
  queue->Wake();
  return true;
}

// Takes the input state's lock to read the cursor, so callers must not hold that lock.
MSG MakeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  POINT cursor{};
  GetCursorPos(&cursor);
  return MSG{window, message, wParam, lParam, GetTickCount(), cursor};
}

}  // namespace

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!window) return PostThreadMessageW(GetCurrentThreadId(), message, wParam, lParam);
  if (window == HWND_BROADCAST) {
    std::vector<HWND> targets;
    {
      std::lock_guard lock(TableLock());
      // The list is copied so that posting, which looks each window up in the table, happens
      // without the table lock. Windows destroyed in the meantime just fail their own post.
      targets = TopLevelLocked();
    }
    for (HWND target : targets) PostMessageW(target, message, wParam, lParam);
    return TRUE;
  }
  if (IsRemoteHandle(window)) return Platform::PostToUserWindow(window, message, wParam, lParam);
  WindowPtr record = FindOrFail(window);
  if (!record) return FALSE;
  // The owning thread may end between the lookup and the post; the caller then gets the same error
  // as for an unknown window.
  if (!PostTo(record->queue, MakeMessage(window, message, wParam, lParam))) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  QueuePtr queue = QueueOfThread(threadId);
  if (!queue || !PostTo(queue, MakeMessage(nullptr, message, wParam, lParam))) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  return TRUE;
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Windows reached through a remote handle can be posted to but not sent to, as a send would have
  // to wait for an answer.
  if (IsRemoteHandle(window)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  WindowPtr record = FindOrFail(window);
  if (!record) return 0;
  return SendToWindow(record, message, wParam, lParam);
}

void PostQuitMessage(int exitCode) {
  QueuePtr queue = CurrentQueue();
  if (!queue) return;
  {
    std::lock_guard lock(queue->mutex);
    // A flag and not a queue entry: two calls before the next retrieval give one WM_QUIT with the
    // later code.
    queue->quit = true;
    queue->quitCode = exitCode;
    ++queue->arrivals;
  }
  queue->Wake();
}

BOOL GetMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax) {
  // Errors answer -1, which is not zero, so a message loop has to test for a result above 0.
  if (!msg || (window && window != reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)) && !Find(window))) {
    SetLastError(msg ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
    return -1;
  }
  QueuePtr queue = CurrentQueue();
  if (!queue) return -1;
  // The filter is built once for the whole wait. Each wake-up, or a timer coming due, leads to
  // another look, until a message passes the filter.
  const Filter filter(window, filterMin, filterMax);
  while (!Look(queue, filter, true, msg)) queue->Wait(NextTimerWait(queue, &filter));
  queue->messageTime = msg->time;
  return msg->message == WM_QUIT ? 0 : 1;
}

BOOL PeekMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
  QueuePtr queue = CurrentQueue();
  if (!msg || !queue) return FALSE;
  const Filter filter(window, filterMin, filterMax);
  if (!Look(queue, filter, (removeFlags & PM_REMOVE) != 0, msg)) return FALSE;
  if (removeFlags & PM_REMOVE) queue->messageTime = msg->time;
  return TRUE;
}

BOOL WaitMessage() {
  QueuePtr queue = CurrentQueue();
  if (!queue) return FALSE;
  for (;;) {
    // Sent messages are handled here without ending the wait.
    RunSentMessages(queue);
    {
      const ULONGLONG now = GetTickCount64();
      std::lock_guard lock(queue->mutex);
      if (queue->arrivals != queue->seen) return TRUE;
      // A timer ends the wait if it came due after the last look. With a last look at 1000 and the
      // time now 1060, one due at 1050 counts, while one due at 900 had its chance and does not.
      for (const TimerRecord& timer : queue->timers)
        if (timer.due <= now && timer.due > queue->lastLook) return TRUE;
    }
    queue->Wait(NextTimerWait(queue, nullptr));
  }
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask) {
  // Waiting for all handles is refused, and so is a full set, because the queue's own wake handle
  // needs one place.
  if (waitAll || count >= MAXIMUM_WAIT_OBJECTS || (count && !handles)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  QueuePtr queue = CurrentQueue();
  if (!queue) return WaitForMultipleObjects(count, handles, FALSE, milliseconds);
  std::vector<HANDLE> all(handles, handles + count);
  // Placed last, so the index count in the result means the queue and the lower ones keep the
  // caller's numbering.
  all.push_back(queue->WakeHandle());
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    {
      const ULONGLONG now = GetTickCount64();
      std::lock_guard lock(queue->mutex);
      if ((wakeMask & QS_SENDMESSAGE) && !queue->sent.empty()) return WAIT_OBJECT_0 + count;
      if ((wakeMask & QS_POSTMESSAGE) && queue->arrivals != queue->seen) return WAIT_OBJECT_0 + count;
      if (wakeMask & QS_TIMER)
        for (const TimerRecord& timer : queue->timers)
          if (timer.due <= now && timer.due > queue->lastLook) return WAIT_OBJECT_0 + count;
    }
    DWORD left = INFINITE;
    if (milliseconds != INFINITE) {
      // The limit covers all rounds together: of 500 ms with 200 already spent, 300 are left. Once
      // it is used up, the handles are still tested one more time with a wait of 0.
      const ULONGLONG elapsed = GetTickCount64() - start;
      left = elapsed >= milliseconds ? 0 : static_cast<DWORD>(milliseconds - elapsed);
    }
    // A timer coming due ends the wait as an arrival does.
    const DWORD timerLeft = (wakeMask & QS_TIMER) ? NextTimerWait(queue, nullptr) : INFINITE;
    // When both end together the caller's limit wins and the result is WAIT_TIMEOUT.
    const bool timerFirst = timerLeft < left;
    const DWORD r = WaitForMultipleObjects(count + 1, all.data(), FALSE, timerFirst ? timerLeft : left);
    if (r == WAIT_OBJECT_0 + count) continue;  // queue activity: look again
    // This timeout was the timer's, not the caller's; the next round finds the timer due and
    // reports the queue.
    if (r == WAIT_TIMEOUT && timerFirst) continue;
    return r;
  }
}

BOOL InSendMessage() {
  QueuePtr queue = CurrentQueue();
  return queue && queue->sendDepth > 0;
}

DWORD GetMessageTime() {
  QueuePtr queue = CurrentQueue();
  return queue ? queue->messageTime : 0;
}

// Tells what is waiting now, whether seen or not, and does not mark anything as seen.
DWORD GetQueueStatus(UINT flags) {
  QueuePtr queue = CurrentQueue();
  if (!queue) return 0;
  DWORD status = 0;
  const ULONGLONG now = GetTickCount64();
  {
    std::lock_guard lock(queue->mutex);
    if (!queue->posted.empty() || queue->quit) status |= QS_POSTMESSAGE;
    if (!queue->sent.empty()) status |= QS_SENDMESSAGE;
    for (const InputMessage& m : queue->input)
      status |= m.msg.message >= WM_KEYFIRST && m.msg.message <= WM_KEYLAST ? QS_KEY : QS_MOUSEBUTTON;
    for (const TimerRecord& timer : queue->timers)
      if (timer.due <= now) status |= QS_TIMER;
  }
  if (WindowToPaint(queue, [](HWND) { return true; })) status |= QS_PAINT;
  return status & flags;
}

BOOL TranslateMessage(const MSG* msg) {
  if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
  QueuePtr queue = CurrentQueue();
  if (!queue) return FALSE;
  // Uses the key state that came with the removed key message, so a Shift released since then
  // still counts.
  const WCHAR character = KeyCharacter(static_cast<UINT>(msg->wParam), queue->keys);
  if (!character) return FALSE;
  MSG translated = *msg;
  translated.message = msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
  translated.wParam = character;
  {
    std::lock_guard lock(queue->mutex);
    // Put at the front, and posted messages go before input, so the character is retrieved ahead
    // of the next key. No wake-up is needed, as the queue is the calling thread's own.
    queue->posted.push_front(translated);
    ++queue->arrivals;
  }
  return TRUE;
}

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg) return 0;
  QueuePtr queue = CurrentQueue();
  if (msg->message == WM_TIMER && msg->lParam && queue) {
    // The procedure is taken from the live timer list and lParam merely compared with it. If the
    // timer was killed after retrieval there is no match, and the message goes on to the window
    // procedure, if it has a window.
    TIMERPROC proc = nullptr;
    {
      std::lock_guard lock(queue->mutex);
      for (const TimerRecord& timer : queue->timers)
        if (timer.hwnd == msg->hwnd && timer.id == msg->wParam &&
            reinterpret_cast<LPARAM>(timer.proc) == msg->lParam)
          proc = timer.proc;
    }
    if (proc) {
      // Called with the mutex free, since the procedure may set or kill timers itself.
      proc(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
      return 0;
    }
  }
  if (!msg->hwnd) return 0;
  WindowPtr window = FindOrFail(msg->hwnd);
  if (!window) return 0;
  // A window procedure runs on the thread that owns the window, so a message for another thread's
  // window is turned down.
  if (window->queue != queue) {
    SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
    return 0;
  }
  return CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  QueuePtr queue = CurrentQueue();
  if (!queue) return 0;
  if (window) {
    WindowPtr record = FindOrFail(window);
    if (!record) return 0;
    if (record->queue != queue) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
  }
  // An interval of 0 becomes USER_TIMER_MINIMUM.
  elapse = std::clamp<UINT>(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
  const ULONGLONG due = GetTickCount64() + elapse;
  std::lock_guard lock(queue->mutex);
  // Without a window the given id is kept only if it names an existing timer of this thread;
  // otherwise a new id is drawn from a counter shared by all threads.
  if (!window) {
    static std::atomic<UINT_PTR> nextThreadTimer{0x7FF0};
    bool known = false;
    for (const TimerRecord& timer : queue->timers) known = known || (!timer.hwnd && timer.id == id && id);
    if (!known) id = nextThreadTimer++;
  }
  for (TimerRecord& timer : queue->timers)
    if (timer.hwnd == window && timer.id == id && timer.message == WM_TIMER) {
      timer.interval = elapse;
      timer.proc = proc;
      timer.due = due;
      // A window timer may have the id 0, but 0 as a result means failure, so 1 is answered for
      // it.
      return window && id == 0 ? 1 : id;
    }
  queue->timers.push_back({window, id, elapse, proc, due, WM_TIMER, 0, 0});
  return window && id == 0 ? 1 : id;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
  QueuePtr queue;
  if (window) {
    WindowPtr record = FindOrFail(window);
    if (!record) return FALSE;
    // The window's own queue is used, so another thread can kill the timer, although setting it is
    // reserved for the owning thread.
    queue = record->queue;
  } else {
    queue = CurrentQueue();
  }
  if (!queue) return FALSE;
  std::lock_guard lock(queue->mutex);
  auto it = std::find_if(queue->timers.begin(), queue->timers.end(),
                         [&](const TimerRecord& t) { return t.hwnd == window && t.id == id && t.message == WM_TIMER; });
  if (it == queue->timers.end()) return FALSE;
  // Ticks are made at retrieval and not stored, so removing the record leaves none pending.
  queue->timers.erase(it);
  return TRUE;
}
