// The window layer's own records: classes, windows, the per-thread queues and
// the table that holds them. Internal to Platform/Window.
//
// One lock (TableLock) guards the windows and classes; each queue has its
// own lock, taken after the table's when both are held. Neither is held
// while a window procedure or any other outside code runs.
#pragma once

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/Window/Window.h"

namespace Platform::WindowDetail {

struct ClassRecord {
  std::u16string name;
  WNDCLASSEXW info{};
  ATOM atom = 0;
  int windows = 0;
};

class ThreadQueue;

struct WindowRecord {
  HWND handle = nullptr;
  std::shared_ptr<ClassRecord> cls;
  std::shared_ptr<ThreadQueue> queue;
  DWORD threadId = 0;
  WNDPROC proc = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  LONG_PTR id = 0;
  LONG_PTR userData = 0;
  HINSTANCE instance = nullptr;
  std::vector<BYTE> extra;
  HWND parent = nullptr;  // null for top-level, HWND_MESSAGE for message-only
  HWND owner = nullptr;
  std::vector<HWND> children;  // top of the z-order first
  std::u16string text;
  std::vector<std::pair<std::u16string, HANDLE>> props;
  RECT rect{};    // in the parent's client coordinates (screen for top-level)
  RECT client{};  // in the same coordinates as rect
  HICON iconBig = nullptr;
  HICON iconSmall = nullptr;
  bool destroying = false;
  bool hasUpdate = false;
  bool erase = false;
  RECT update{};  // client coordinates
  bool sessionNotify = false;
  // The drawing layer's pixels of a top-level window.
  std::shared_ptr<void> pixels;

  bool MessageOnly() const { return parent == HWND_MESSAGE; }
  bool Child() const { return (style & WS_CHILD) && parent && parent != HWND_MESSAGE; }
  bool TopLevel() const { return !parent; }
};
using WindowPtr = std::shared_ptr<WindowRecord>;

// A message sent to another thread, or a layer call to run there.
struct SentMessage {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  std::function<LRESULT()> call;
  std::shared_ptr<ThreadQueue> sender;
  LRESULT result = 0;
  bool done = false;  // under the sender's queue lock
};

struct TimerRecord {
  HWND hwnd;
  UINT_PTR id;
  UINT interval;
  TIMERPROC proc;
  ULONGLONG due;
  // The layer's own one-shot timers (mouse hover) deliver another message.
  UINT message = WM_TIMER;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

struct InputMessage {
  MSG msg;
  std::array<BYTE, 256> keys;  // the key state when the input happened
};

class ThreadQueue {
 public:
  explicit ThreadQueue(DWORD threadId);
  ~ThreadQueue();
  ThreadQueue(const ThreadQueue&) = delete;
  ThreadQueue& operator=(const ThreadQueue&) = delete;

  // Raises the queue's wake event; call with or without the lock.
  void Wake();
  // Blocks until woken or until milliseconds pass.
  void Wait(DWORD milliseconds);
  // The auto-reset event that Wake raises, for waits beside other objects.
  HANDLE WakeHandle() const { return m_wake; }

  const DWORD threadId;
  std::mutex mutex;
  bool alive = true;
  std::deque<MSG> posted;
  std::deque<InputMessage> input;
  std::deque<std::shared_ptr<SentMessage>> sent;
  std::vector<TimerRecord> timers;
  bool quit = false;
  int quitCode = 0;
  unsigned long long arrivals = 0;  // messages that arrived, for WaitMessage
  unsigned long long seen = 0;      // arrivals at the last look
  ULONGLONG lastLook = 0;

  // Windows of the thread with a pending update region; under TableLock.
  std::vector<HWND> needsPaint;

  // Changed by the queue's thread alone; input routing reads them.
  std::atomic<HWND> focus{nullptr};
  std::atomic<HWND> active{nullptr};

  // Owned by the queue's thread alone.
  std::array<BYTE, 256> keys{};
  int sendDepth = 0;
  DWORD messageTime = 0;

 private:
  HANDLE m_wake;
};
using QueuePtr = std::shared_ptr<ThreadQueue>;

std::mutex& TableLock();
// Under TableLock.
WindowPtr FindLocked(HWND window);
std::unordered_map<HWND, WindowPtr>& WindowsLocked();
std::vector<HWND>& TopLevelLocked();      // z-order, top first
std::vector<HWND>& MessageOnlyLocked();   // creation order
std::map<std::u16string, std::shared_ptr<ClassRecord>>& ClassesLocked();  // folded names
HWND NewHandleLocked();

// Takes and releases TableLock.
WindowPtr Find(HWND window);
// Finds the window or sets ERROR_INVALID_WINDOW_HANDLE.
WindowPtr FindOrFail(HWND window);

// The calling thread's queue, made on first use; null once the thread's
// storage is being torn down.
QueuePtr CurrentQueue();
QueuePtr QueueOfThread(DWORD threadId);

// Runs the messages sent to the calling thread so far.
void RunSentMessages(const QueuePtr& queue);
// Carries out call on the window's thread: at once on that thread, else as a
// sent layer call (0 when the thread ends first).
LRESULT RunOnOwner(const WindowPtr& window, const std::function<LRESULT()>& call);
// Queues call for the window's thread among its sent messages without
// waiting for it (at once on that thread); dropped when the thread ends.
void RunOnOwnerLater(const WindowPtr& window, const std::function<LRESULT()>& call);
// SendMessageW to a window of this process.
LRESULT SendToWindow(const WindowPtr& window, UINT message, WPARAM wParam, LPARAM lParam);
// The window procedure of the window, called on its thread.
LRESULT CallProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Upper-case ASCII folding for class and property names.
std::u16string Fold(std::u16string_view text);
std::u16string TextOf(LPCWSTR text);

std::shared_ptr<ClassRecord> LookupClass(LPCWSTR name);

// The windows of a tree, the window first.
void CollectTreeLocked(const WindowPtr& root, std::vector<WindowPtr>& out);
std::vector<HWND>* SiblingsLocked(const WindowRecord& window);

// The first window of the queue's thread that is visible, has an update
// region and that accepts takes.
HWND WindowToPaint(const QueuePtr& queue, const std::function<bool(HWND)>& accepts);
// Under TableLock: the window and all its parents are visible.
bool VisibleLocked(const WindowRecord& window);
// Under TableLock: the screen position of the window's client area.
POINT ClientOriginLocked(const WindowRecord& window);
// Runs on the window's thread: makes the top-level window the thread's
// active window (WM_NCACTIVATE, WM_ACTIVATE to both).
void ActivateOnThread(HWND window);

// Input state that names a window (capture, mouse tracking) forgets it.
void ForgetWindowInput(HWND window);
// Starts the watcher of session, power and termination events, once.
void StartSessionEventsOnce();
// Whether the handle stands for a window of another process: as handed
// out, or still there (which asks that process).
bool IsRemoteHandle(HWND window);
bool IsRemoteWindow(HWND window);
// Starts serving this process's top-level windows to the user's others.
void StartWindowDirectoryOnce();

// A line of the window layer's log (tag "UI").
void LogDropped(const MSG& msg, const char* why);

}  // namespace Platform::WindowDetail
