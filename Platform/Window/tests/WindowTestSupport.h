// Shared pieces of the window tests: a class whose procedure records what it
// gets, and a thread that runs a message loop.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Sync/ThreadId.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Window.h"

namespace WindowTest {

// Lets a test see what a window procedure received and run code on a second thread that has a
// message loop. Messages enter through the static Recorder::Proc, which stores them in the current
// Recorder under its mutex, wakes waiting tests, and then asks the optional handler before
// DefWindowProcW. One Recorder is current at a time, and it has to exist before the windows whose
// creation messages matter. UiThread takes functions as pointers inside posted thread messages,
// and its Run blocks until the function has finished.
struct Seen {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// Messages of every window of the class "Recorder", in order, and an
// optional handler that answers them first.
class Recorder {
 public:
  using Handler = std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT&)>;

  Recorder() {
    static std::once_flag once;
    std::call_once(once, [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = &Recorder::Proc;
      wc.lpszClassName = u"Recorder";
      // Room for two 8-byte window longs, at offsets 0 and 8.
      wc.cbWndExtra = 16;
      RegisterClassExW(&wc);
      // The structure is reused, so "RecorderDbl" has the same procedure and extra bytes and
      // differs only in its style.
      wc.style = CS_DBLCLKS;
      wc.lpszClassName = u"RecorderDbl";
      RegisterClassExW(&wc);
    });
    Current() = this;
  }
  ~Recorder() { Current() = nullptr; }

  // Replaces the earlier handler; an empty one leaves every message to DefWindowProcW. A call
  // already under way finishes with the handler it copied.
  void SetHandler(Handler handler) {
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
  }

  // Messages in [first, last] so far.
  std::vector<Seen> Messages(UINT first = 0, UINT last = 0xFFFFFFFF) {
    std::lock_guard lock(m_mutex);
    // A copy, because other threads may add messages while the caller looks through the result.
    std::vector<Seen> out;
    for (const Seen& s : m_seen)
      if (s.message >= first && s.message <= last) out.push_back(s);
    return out;
  }
  // Keeps arrival order and repeats; the order inside `only` has no effect.
  std::vector<UINT> Sequence(HWND window, const std::vector<UINT>& only) {
    std::lock_guard lock(m_mutex);
    std::vector<UINT> out;
    for (const Seen& s : m_seen)
      if (s.window == window && std::find(only.begin(), only.end(), s.message) != only.end()) out.push_back(s.message);
    return out;
  }
  void Clear() {
    std::lock_guard lock(m_mutex);
    m_seen.clear();
  }

  // Waits (real time, bounded) until pred holds over the messages seen.
  bool WaitFor(const std::function<bool(const std::vector<Seen>&)>& pred, int seconds = 20) {
    // pred runs with m_mutex held, so it must use the list it is given and not call Messages or
    // Sequence, which would lock the mutex again.
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(seconds), [&] { return pred(m_seen); });
  }
  // Satisfied by count or more messages, from all windows together, since the last Clear.
  bool WaitForCount(UINT message, std::size_t count, int seconds = 20) {
    return WaitFor([&](const std::vector<Seen>& seen) {
      return static_cast<std::size_t>(std::count_if(seen.begin(), seen.end(),
                                                    [&](const Seen& s) { return s.message == message; })) >= count;
    }, seconds);
  }

 private:
  static Recorder*& Current() {
    static Recorder* current = nullptr;
    return current;
  }
  static LRESULT Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Recorder* self = Current();
    if (!self) return DefWindowProcW(window, message, wParam, lParam);
    Handler handler;
    {
      std::lock_guard lock(self->m_mutex);
      // Stored before it is handled, so messages sent from within the handler come later in the
      // list.
      self->m_seen.push_back({window, message, wParam, lParam});
      // The handler is copied and then called without the lock. It may therefore send messages,
      // which re-enter Proc, or query the Recorder.
      handler = self->m_handler;
    }
    self->m_changed.notify_all();
    LRESULT result = 0;
    // When the handler returns false, whatever it put in result is dropped.
    if (handler && handler(window, message, wParam, lParam, result)) return result;
    return DefWindowProcW(window, message, wParam, lParam);
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Seen> m_seen;
  Handler m_handler;
};

inline HWND MakeWindow(HWND parent = nullptr, DWORD style = WS_POPUP, LPCWSTR title = u"",
                       LPCWSTR cls = u"Recorder", int x = 0, int y = 0, int w = 100, int h = 80) {
  return CreateWindowExW(0, cls, title, style, x, y, w, h, parent, nullptr, nullptr, nullptr);
}

// A thread with a message loop; Run queues work onto it and waits.
class UiThread {
 public:
  UiThread() {
    m_thread = std::thread([this] {
      MSG msg;
      // Peeking creates the thread's message queue, so a message posted as soon as the id is known
      // has somewhere to go.
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
      m_id = GetCurrentThreadId();
      // m_id is a plain field: it is written before this store and read by others after the wait
      // on m_ready, which makes it visible to them.
      m_ready.store(true);
      m_ready.notify_all();
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // Thread messages have no window, so DispatchMessageW could not deliver them.
        if (msg.hwnd == nullptr && msg.message == kRun) {
          auto* work = reinterpret_cast<std::function<void()>*>(msg.lParam);
          (*work)();
          delete work;
          continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    });
    m_ready.wait(false);
  }
  ~UiThread() { Quit(); }

  DWORD Id() const { return m_id; }
  // Runs work on the thread and waits for it.
  void Run(std::function<void()> work) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    // The loop owns this object once it is posted and deletes it after the call. Run must not be
    // called on the UiThread itself, whose loop could not turn while it waits.
    auto* wrapped = new std::function<void()>([&] {
      work();
      // The lock is held through notify_all, so Run cannot return and destroy cv while it is still
      // in use.
      std::lock_guard lock(m);
      done = true;
      cv.notify_all();
    });
    ASSERT_TRUE(PostThreadMessageW(m_id, kRun, 0, reinterpret_cast<LPARAM>(wrapped)));
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return done; }));
  }
  // A second call finds the thread already joined and does nothing, so a test may quit early and
  // leave the rest to the destructor.
  void Quit() {
    if (!m_thread.joinable()) return;
    PostThreadMessageW(m_id, WM_QUIT, 0, 0);
    m_thread.join();
  }

  static constexpr UINT kRun = WM_APP + 0x3FF;

 private:
  // Started in the constructor's body, when m_ready and m_id below are already initialised.
  std::thread m_thread;
  std::atomic<bool> m_ready{false};
  DWORD m_id = 0;
};

}  // namespace WindowTest
