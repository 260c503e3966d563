/*
 * Holds the process-wide table of windows, classes and thread queues, and carries calls to the
 * thread that owns a window. A call for the current thread's own window runs directly; otherwise a
 * SentMessage goes onto the owner's queue, the owner is woken, and RunSentMessages there runs it
 * and hands the result back through Complete. A sender waiting in SendAcross keeps running what is
 * sent to itself, so two threads sending to each other both get answers. When a thread ends, its
 * QueueHolder retires the queue and answers the senders still waiting.
 */
#include "Platform/Window/WindowTable.h"

#include <fmt/format.h>

#include <algorithm>

#include "Platform/Sync/Event.h"
#include "Platform/Sync/ThreadId.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Win32/Error.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Window/UiLog.h"

namespace Platform::WindowDetail {

namespace {

// The table outlives every thread: it is never destroyed.
struct Table {
  std::mutex lock;
  std::unordered_map<HWND, WindowPtr> windows;
  std::vector<HWND> topLevel;
  std::vector<HWND> messageOnly;
  std::map<std::u16string, std::shared_ptr<ClassRecord>> classes;
  // Weak, so an entry here does not keep a queue alive once its thread, windows and messages have
  // let go of it.
  std::unordered_map<DWORD, std::weak_ptr<ThreadQueue>> queues;
  ULONG_PTR nextHandle = 0x10010;
};

Table& TheTable() {
  static Table* table = new Table;
  return *table;
}

void Complete(const std::shared_ptr<SentMessage>& message, LRESULT result) {
  const QueuePtr sender = message->sender;
  if (!sender) return;  // nobody waits for it
  {
    // SendAcross reads result and done under this same lock, so a sender that sees done also sees
    // the result.
    std::lock_guard lock(sender->mutex);
    message->result = result;
    message->done = true;
  }
  sender->Wake();
}

// Everything of a thread whose storage is torn down: its windows leave the
// table, posts are dropped, senders are answered 0.
void Retire(const QueuePtr& queue) {
  // Declared outside the locked scope: these references keep the records alive until the table's
  // lock is released. Collecting first also avoids erasing from the map while iterating over it.
  std::vector<WindowPtr> gone;
  {
    std::lock_guard lock(TheTable().lock);
    Table& table = TheTable();
    for (auto& [handle, window] : table.windows)
      if (window->queue == queue) gone.push_back(window);
    for (const WindowPtr& window : gone) {
      table.windows.erase(window->handle);
      // Null when the parent was erased earlier in this loop; there is then no list left to clean.
      if (std::vector<HWND>* siblings = SiblingsLocked(*window))
        std::erase(*siblings, window->handle);
      if (window->cls) --window->cls->windows;
    }
    auto it = table.queues.find(queue->threadId);
    // An entry that a different queue has registered under the same id stays.
    if (it != table.queues.end() && it->second.lock() == queue) table.queues.erase(it);
  }
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  {
    std::lock_guard lock(queue->mutex);
    // Senders check alive under this lock before they push. A message is therefore either in the
    // list swapped out below and answered, or refused by the sender itself.
    queue->alive = false;
    posted.swap(queue->posted);
    sent.swap(queue->sent);
    queue->input.clear();
    queue->timers.clear();
  }
  for (const MSG& msg : posted) LogDropped(msg, "its thread ended");
  for (const auto& message : sent) Complete(message, 0);
  if (!gone.empty())
    WriteUiLog(Utf8ToUtf16(fmt::format("{} window(s) went with their thread {}", gone.size(), queue->threadId)));
}

struct QueueHolder {
  QueuePtr queue;
  bool tornDown = false;
  ~QueueHolder() {
    // Set before Retire, so that CurrentQueue called during the rest of the teardown gives null
    // instead of a queue.
    tornDown = true;
    if (queue) Retire(queue);
  }
};

thread_local QueueHolder t_holder;

}  // namespace

// Auto-reset and initially unset: a wake raised before the wait is kept, but several collapse into
// one. Waiters must therefore recheck their condition in a loop.
ThreadQueue::ThreadQueue(DWORD id) : threadId(id), m_wake(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

ThreadQueue::~ThreadQueue() { CloseHandle(m_wake); }

void ThreadQueue::Wake() { SetEvent(m_wake); }

void ThreadQueue::Wait(DWORD milliseconds) { WaitForSingleObject(m_wake, milliseconds); }

std::mutex& TableLock() { return TheTable().lock; }

std::unordered_map<HWND, WindowPtr>& WindowsLocked() { return TheTable().windows; }
std::vector<HWND>& TopLevelLocked() { return TheTable().topLevel; }
std::vector<HWND>& MessageOnlyLocked() { return TheTable().messageOnly; }
std::map<std::u16string, std::shared_ptr<ClassRecord>>& ClassesLocked() { return TheTable().classes; }

// Handles count up from 0x10010 in steps of 2 (0x10010, 0x10012, ...) and are not given out again,
// so a stale handle does not come to name a newer window.
HWND NewHandleLocked() {
  Table& table = TheTable();
  HWND handle = reinterpret_cast<HWND>(table.nextHandle);
  table.nextHandle += 2;
  return handle;
}

WindowPtr FindLocked(HWND window) {
  auto& windows = TheTable().windows;
  auto it = windows.find(window);
  return it == windows.end() ? nullptr : it->second;
}

// Must not be called with TableLock held, because the mutex is not recursive; use FindLocked
// there. The result keeps the record alive, but the window may leave the table as soon as the lock
// is released.
WindowPtr Find(HWND window) {
  if (!window) return nullptr;
  std::lock_guard lock(TheTable().lock);
  return FindLocked(window);
}

WindowPtr FindOrFail(HWND window) {
  WindowPtr found = Find(window);
  if (!found) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return found;
}

QueuePtr CurrentQueue() {
  QueueHolder& holder = t_holder;
  if (holder.tornDown) return nullptr;
  if (!holder.queue) {
    holder.queue = std::make_shared<ThreadQueue>(GetCurrentThreadId());
    std::lock_guard lock(TheTable().lock);
    TheTable().queues[holder.queue->threadId] = holder.queue;
  }
  return holder.queue;
}

// Null for a thread that has not made its queue yet as well as for one whose queue is gone.
QueuePtr QueueOfThread(DWORD threadId) {
  std::lock_guard lock(TheTable().lock);
  auto it = TheTable().queues.find(threadId);
  if (it == TheTable().queues.end()) return nullptr;
  return it->second.lock();
}

// Takes one message at a time and runs it unlocked, because it may send in turn and re-enter this
// function. Messages that arrive meanwhile are picked up by the same loop.
void RunSentMessages(const QueuePtr& queue) {
  for (;;) {
    std::shared_ptr<SentMessage> message;
    {
      std::lock_guard lock(queue->mutex);
      if (queue->sent.empty()) return;
      message = std::move(queue->sent.front());
      queue->sent.pop_front();
    }
    LRESULT result = 0;
    // Counts nesting: a message that sends across threads and runs another while waiting raises it
    // from 1 to 2.
    ++queue->sendDepth;
    if (message->call) {
      result = message->call();
    } else if (WindowPtr window = Find(message->hwnd); window && window->queue == queue) {
      result = CallProc(message->hwnd, message->message, message->wParam, message->lParam);
    }
    --queue->sendDepth;
    Complete(message, result);
  }
}

namespace {

// Queues the message on the receiver and waits for its answer, running the
// messages sent to this thread meanwhile.
LRESULT SendAcross(const QueuePtr& receiver, std::shared_ptr<SentMessage> message) {
  QueuePtr self = CurrentQueue();
  // A thread in teardown has no queue to be answered on, so nothing is sent.
  if (!self) return 0;
  message->sender = self;
  {
    std::lock_guard lock(receiver->mutex);
    if (!receiver->alive) return 0;
    receiver->sent.push_back(message);
    ++receiver->arrivals;
  }
  receiver->Wake();
  for (;;) {
    // If A sends to B and B's procedure sends back to A, A runs B's message here, which lets B
    // finish and answer A.
    RunSentMessages(self);
    {
      std::lock_guard lock(self->mutex);
      if (message->done) return message->result;
    }
    // Any wake ends the wait, not just the answer, hence the loop. An answer that lands between
    // the check and this wait leaves the event set, so it is not missed.
    self->Wait(INFINITE);
  }
}

}  // namespace

LRESULT SendToWindow(const WindowPtr& window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window->queue == t_holder.queue && !t_holder.tornDown)
    return CallProc(window->handle, message, wParam, lParam);
  auto sent = std::make_shared<SentMessage>();
  sent->hwnd = window->handle;
  sent->message = message;
  sent->wParam = wParam;
  sent->lParam = lParam;
  return SendAcross(window->queue, std::move(sent));
}

LRESULT RunOnOwner(const WindowPtr& window, const std::function<LRESULT()>& call) {
  if (window->queue == t_holder.queue && !t_holder.tornDown) return call();
  auto sent = std::make_shared<SentMessage>();
  sent->hwnd = window->handle;
  // RunSentMessages runs call without looking the window up, so call must cope with a window that
  // has been destroyed meanwhile.
  sent->call = call;
  return SendAcross(window->queue, std::move(sent));
}

// Nobody waits for the result, so whatever call refers to must still be valid when it runs later.
// With no sender set, Complete returns at once.
void RunOnOwnerLater(const WindowPtr& window, const std::function<LRESULT()>& call) {
  if (window->queue == t_holder.queue && !t_holder.tornDown) {
    call();
    return;
  }
  auto sent = std::make_shared<SentMessage>();
  sent->hwnd = window->handle;
  sent->call = call;
  const QueuePtr& receiver = window->queue;
  {
    std::lock_guard lock(receiver->mutex);
    if (!receiver->alive) return;
    receiver->sent.push_back(std::move(sent));
    ++receiver->arrivals;
  }
  receiver->Wake();
}

LRESULT CallProc(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  // Copied out under the lock and called after it is released, since the procedure may well use
  // the table itself.
  WNDPROC proc = nullptr;
  {
    std::lock_guard lock(TheTable().lock);
    WindowPtr window = FindLocked(handle);
    if (!window) return 0;
    proc = window->proc;
  }
  if (!proc) return DefWindowProcW(handle, message, wParam, lParam);
  return proc(handle, message, wParam, lParam);
}

// Changes a to z alone: "Btn1" becomes "BTN1", while a letter such as é stays as it is.
std::u16string Fold(std::u16string_view text) {
  std::u16string folded(text);
  for (char16_t& c : folded)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return folded;
}

std::u16string TextOf(LPCWSTR text) { return text ? std::u16string(text) : std::u16string(); }

// Depth first, so a parent comes before its descendants; child handles without a record are
// skipped.
void CollectTreeLocked(const WindowPtr& root, std::vector<WindowPtr>& out) {
  out.push_back(root);
  for (HWND child : root->children)
    if (WindowPtr window = FindLocked(child)) CollectTreeLocked(window, out);
}

std::vector<HWND>* SiblingsLocked(const WindowRecord& window) {
  // Tested before the parent lookup, because HWND_MESSAGE is a non-null parent that has no record
  // of its own.
  if (window.MessageOnly()) return &TheTable().messageOnly;
  if (!window.parent) return &TheTable().topLevel;
  WindowPtr parent = FindLocked(window.parent);
  return parent ? &parent->children : nullptr;
}

void LogDropped(const MSG& msg, const char* why) {
  WriteUiLog(Utf8ToUtf16(fmt::format("message {} (wParam {:#x}, lParam {:#x}) to window {} dropped: {}", msg.message,
                                      msg.wParam, static_cast<ULONG_PTR>(msg.lParam),
                                      static_cast<const void*>(msg.hwnd), why)));
}

}  // namespace Platform::WindowDetail
