// Creation and destruction of windows.
#include <algorithm>

#include "Platform/Win32/Error.h"
#include "Platform/Window/Backend.h"
#include "Platform/Window/MessageQueue.h"
#include "Platform/Window/WindowPos.h"
#include "Platform/Window/WindowTable.h"

using namespace Platform::WindowDetail;

namespace {

// Set per thread, so it sees the windows made on its own thread. CreateWindowExW calls it once the
// handle is in the table and before the first message is sent.
thread_local Platform::WindowCreateHook t_createHook = nullptr;

// Where a new window goes in its siblings' z-order: on top, though below the
// topmost windows unless it is one.
void InsertSiblingLocked(std::vector<HWND>& siblings, const WindowRecord& window) {
  // Children and topmost windows go to the very front. With siblings T1, T2 (topmost) and A, a
  // plain top-level window goes in at index 2, between T2 and A.
  auto at = siblings.begin();
  if (window.TopLevel() && !(window.exStyle & WS_EX_TOPMOST)) {
    while (at != siblings.end()) {
      WindowPtr other = FindLocked(*at);
      if (!other || !(other->exStyle & WS_EX_TOPMOST)) break;
      ++at;
    }
  }
  siblings.insert(at, window.handle);
}

// Takes a destroyed window out of the table, with its timers and posts.
void RemoveWindow(const WindowPtr& window) {
  {
    // From here the handle no longer resolves; the caller's WindowPtr keeps the record alive for
    // the steps below. This lock is let go before the queue's mutex is taken, so the two are not
    // nested here.
    std::lock_guard lock(TableLock());
    WindowsLocked().erase(window->handle);
    if (std::vector<HWND>* siblings = SiblingsLocked(*window)) std::erase(*siblings, window->handle);
    // Balances the increment in CreateWindowExW.
    if (window->cls) --window->cls->windows;
    // DestroyWindow takes down owned windows of its own queue, so those of other threads outlive
    // their owner and must not keep its dead handle.
    for (auto& [handle, other] : WindowsLocked())
      if (other->owner == window->handle) other->owner = nullptr;
  }
  // Collected first, so that the logging runs without the queue's mutex.
  std::vector<MSG> dropped;
  {
    std::lock_guard lock(window->queue->mutex);
    auto& posted = window->queue->posted;
    for (auto it = posted.begin(); it != posted.end();) {
      if (it->hwnd == window->handle) {
        dropped.push_back(*it);
        it = posted.erase(it);
      } else {
        ++it;
      }
    }
    std::erase_if(window->queue->input, [&](const InputMessage& m) { return m.msg.hwnd == window->handle; });
    std::erase_if(window->queue->timers, [&](const TimerRecord& t) { return t.hwnd == window->handle; });
  }
  for (const MSG& msg : dropped) LogDropped(msg, "its window was destroyed");
  ThreadQueue& queue = *window->queue;
  if (queue.focus == window->handle) queue.focus = nullptr;
  if (queue.active == window->handle) queue.active = nullptr;
  Platform::WindowDetail::ForgetWindowInput(window->handle);
  if (window->TopLevel()) Platform::GetWindowBackend().WindowDestroyed(window->handle);
}

// Returns a copy, because the message handlers run during the callers' loops may add or remove
// children.
std::vector<HWND> ChildrenOf(HWND handle) {
  std::lock_guard lock(TableLock());
  WindowPtr window = FindLocked(handle);
  return window ? window->children : std::vector<HWND>{};
}

// Parents hear WM_DESTROY before their children. The flag is set first, so that a handler calling
// DestroyWindow on the same window gets TRUE at once instead of starting over.
void SendDestroy(HWND handle) {
  if (WindowPtr window = Find(handle)) window->destroying = true;
  CallProc(handle, WM_DESTROY, 0, 0);
  for (HWND child : ChildrenOf(handle)) SendDestroy(child);
}

// Runs the other way round from SendDestroy: children go first, while their parent still exists.
// The record leaves the table after WM_NCDESTROY, so the procedure can still use the handle in
// that message.
void SendNcDestroy(HWND handle) {
  for (HWND child : ChildrenOf(handle)) SendNcDestroy(child);
  WindowPtr window = Find(handle);
  if (!window) return;
  CallProc(handle, WM_NCDESTROY, 0, 0);
  RemoveWindow(window);
}

}  // namespace

// Builds the record privately, enters it in the table under the lock, then sends the creation
// messages without the lock. The window procedure can destroy the window in those messages, which
// is why IsWindow is asked again between them.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  QueuePtr queue = CurrentQueue();
  std::shared_ptr<ClassRecord> cls = LookupClass(className);
  if (!cls) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  if (!queue) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return nullptr;
  }
  auto window = std::make_shared<WindowRecord>();
  window->cls = cls;
  window->queue = queue;
  window->threadId = queue->threadId;
  window->proc = cls->info.lpfnWndProc;
  // Visibility is held back until ShowWindow at the end, so the window is not marked visible while
  // its creation messages run.
  window->style = style & ~WS_VISIBLE;
  window->exStyle = exStyle;
  window->instance = instance;
  window->extra.assign(static_cast<std::size_t>(cls->info.cbWndExtra), 0);
  window->text = TextOf(windowName);
  const bool child = (style & WS_CHILD) && parent != HWND_MESSAGE;
  // A default x makes y 0 too, whatever y was given.
  if (x == CW_USEDEFAULT) x = y = 0;
  // A default width also replaces the height: on a 1920 by 1080 screen a top-level window gets
  // 1440 by 810, a child 0 by 0.
  if (width == CW_USEDEFAULT) {
    const SIZE screen = Platform::GetWindowBackend().ScreenSize();
    width = child ? 0 : screen.cx * 3 / 4;
    height = child ? 0 : screen.cy * 3 / 4;
  }
  window->rect = {x, y, x + std::max(width, 0), y + std::max(height, 0)};
  // Stands in until WM_NCCALCSIZE has answered with the real client area.
  window->client = window->rect;
  {
    std::lock_guard lock(TableLock());
    if (parent == HWND_MESSAGE) {
      window->parent = HWND_MESSAGE;
    } else if (child) {
      if (!FindLocked(parent)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
      }
      window->parent = parent;
      window->id = reinterpret_cast<LONG_PTR>(menu);
    } else if (parent) {
      // A child given as parent is traded for its nearest ancestor that is not a child, which
      // becomes the owner.
      WindowPtr owner = FindLocked(parent);
      if (!owner) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
      }
      while (owner && owner->Child()) owner = FindLocked(owner->parent);
      window->owner = owner ? owner->handle : nullptr;
    }
    // Comes after the parent checks, so a failed check leaves no table entry and no class count to
    // undo.
    window->handle = NewHandleLocked();
    WindowsLocked()[window->handle] = window;
    if (std::vector<HWND>* siblings = SiblingsLocked(*window)) InsertSiblingLocked(*siblings, *window);
    ++cls->windows;
  }
  HWND handle = window->handle;
  if (t_createHook) t_createHook(handle);
  CREATESTRUCTW create{param,  instance, menu,       parent, height, width, y, x, static_cast<LONG>(style),
                       windowName, className, exStyle};
  if (window->TopLevel()) {
    MINMAXINFO info{};
    CallProc(handle, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  }
  if (!IsWindow(handle)) return nullptr;
  // Zero refuses the window. It is in the table by now, so it needs the full DestroyWindow; the
  // error is set afterwards because the handlers run by it could overwrite it.
  if (!CallProc(handle, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create))) {
    DestroyWindow(handle);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  RECT client = window->rect;
  CallProc(handle, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&client));
  if (!IsWindow(handle)) return nullptr;
  {
    std::lock_guard lock(TableLock());
    window->client = client;
  }
  // Here -1 refuses the window, and 0 lets it continue, unlike WM_NCCREATE.
  if (CallProc(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    DestroyWindow(handle);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!IsWindow(handle)) return nullptr;
  CallProc(handle, WM_SIZE, SIZE_RESTORED,
           MAKELPARAM(static_cast<WORD>(client.right - client.left), static_cast<WORD>(client.bottom - client.top)));
  CallProc(handle, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(client.left), static_cast<WORD>(client.top)));
  if (child && !(exStyle & WS_EX_NOPARENTNOTIFY))
    SendMessageW(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, static_cast<WORD>(window->id)),
                 reinterpret_cast<LPARAM>(handle));
  if (window->TopLevel()) {
    Platform::WindowDetail::StartSessionEventsOnce();
    Platform::WindowDetail::StartWindowDirectoryOnce();
  }
  if ((style & WS_VISIBLE) && IsWindow(handle)) ShowWindow(handle, child ? SW_SHOWNA : SW_SHOW);
  // Showing can also run handlers that destroy the window, so the handle is checked once more.
  return IsWindow(handle) ? handle : nullptr;
}

// Order matters: owned windows go first, then the window is hidden and its parent told while the
// handle still works, and then come the two destroy passes.
BOOL DestroyWindow(HWND handle) {
  WindowPtr window = FindOrFail(handle);
  if (!window) return FALSE;
  // A window can be destroyed on the thread that created it and on no other.
  if (window->queue != CurrentQueue()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (window->destroying) return TRUE;
  // Gathered under the lock and destroyed after it, since destroying erases entries from the table
  // being walked.
  std::vector<HWND> owned;
  {
    std::lock_guard lock(TableLock());
    for (auto& [other, record] : WindowsLocked())
      if (record->owner == handle && record->queue == window->queue) owned.push_back(other);
  }
  for (HWND other : owned) DestroyWindow(other);
  if (IsWindowVisible(handle))
    SetWindowPos(handle, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (window->Child() && !(window->exStyle & WS_EX_NOPARENTNOTIFY))
    SendMessageW(window->parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_DESTROY, static_cast<WORD>(window->id)),
                 reinterpret_cast<LPARAM>(handle));
  // Hiding and notifying run handlers, and one of them may have destroyed the window already.
  if (!IsWindow(handle)) return TRUE;
  SendDestroy(handle);
  SendNcDestroy(handle);
  return TRUE;
}

// Can be true for a handle that Find does not know, so a caller that needs the record must still
// check for null.
BOOL IsWindow(HWND handle) { return Find(handle) || Platform::WindowDetail::IsRemoteWindow(handle); }

LRESULT CallWindowProcW(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!proc) return 0;
  return proc(window, message, wParam, lParam);
}

namespace Platform {
void SetThreadCreateHook(WindowCreateHook hook) { t_createHook = hook; }
}  // namespace Platform
