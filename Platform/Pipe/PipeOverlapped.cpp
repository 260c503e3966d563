/*
 * Keeps the state of a pending pipe operation in its OVERLAPPED: SetPending marks it and resets
 * its event, StatusOf and ErrorOf turn an error into an NT status and back, and NoteDone, run once
 * the status is stored, wakes callers that wait without an event.
 */
#include "Platform/Pipe/PipeOverlapped.h"

#include "Platform/Pipe/Pipe.h"
#include "Platform/Sync/Event.h"
#include "Platform/Win32/Error.h"

namespace Platform::PipeDetail {

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

HANDLE FailHandle(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

ULONG_PTR StatusOf(DWORD error) {
  switch (error) {
    case 0: return 0;
    case ERROR_BROKEN_PIPE: return STATUS_PIPE_BROKEN;
    case ERROR_OPERATION_ABORTED: return STATUS_CANCELLED;
    case ERROR_PIPE_NOT_CONNECTED: return STATUS_PIPE_DISCONNECTED;
    // Any other error must survive the round trip: 5 becomes 0xE0000005, and ErrorOf masks that
    // back to 5.
    default: return 0xE0000000u | (error & 0xFFFFu);
  }
}

DWORD ErrorOf(ULONG_PTR status) {
  switch (status) {
    case 0: return 0;
    case STATUS_PIPE_BROKEN: return ERROR_BROKEN_PIPE;
    case STATUS_CANCELLED: return ERROR_OPERATION_ABORTED;
    case STATUS_PIPE_DISCONNECTED: return ERROR_PIPE_NOT_CONNECTED;
    default: return static_cast<DWORD>(status & 0xFFFFu);
  }
}

std::mutex g_doneLock;
std::condition_variable g_done;
std::atomic<int> g_eventlessWaiters{0};

void NoteDone() {
  // Without the full fence the count could be read before the status just stored is visible, and a
  // new waiter be missed.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (g_eventlessWaiters.load(std::memory_order_relaxed) == 0) return;
  std::lock_guard<std::mutex> guard(g_doneLock);
  g_done.notify_all();
}

void SetPending(OVERLAPPED* o) {
  __atomic_store_n(&o->Internal, static_cast<ULONG_PTR>(STATUS_PENDING), __ATOMIC_RELEASE);
  if (HANDLE event = EventOf(o)) ResetEvent(event);
}

HANDLE EventOf(const OVERLAPPED* o) {
  return reinterpret_cast<HANDLE>(reinterpret_cast<UINT_PTR>(o->hEvent) & ~static_cast<UINT_PTR>(1));
}

bool SkipsTarget(const OVERLAPPED* o) { return reinterpret_cast<UINT_PTR>(o->hEvent) & 1; }

}  // namespace Platform::PipeDetail
