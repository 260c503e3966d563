// Internal: what the pipes leave in an OVERLAPPED and how a caller waits for
// it: NT statuses for Win32 errors, the event (its low bit: skip the
// completion target), and the wake-up of GetOverlappedResult without one.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "Platform/Win32/File.h"
#include "Platform/Win32/Types.h"

namespace Platform::PipeDetail {

// Set the last error; FALSE or INVALID_HANDLE_VALUE.
BOOL Fail(DWORD error);
HANDLE FailHandle(DWORD error);

// A Win32 error as the NT status of OVERLAPPED::Internal, and back.
ULONG_PTR StatusOf(DWORD error);
DWORD ErrorOf(ULONG_PTR status);

// GetOverlappedResult's wait for an operation without a usable event: the
// completions wake it through one condition when somebody waits so.
extern std::mutex g_doneLock;
extern std::condition_variable g_done;
extern std::atomic<int> g_eventlessWaiters;

// After an operation's status was stored.
void NoteDone();

// As the system does when an operation goes pending, its event is reset.
void SetPending(OVERLAPPED* o);
// The operation's event, and whether it skips the completion target.
HANDLE EventOf(const OVERLAPPED* o);
bool SkipsTarget(const OVERLAPPED* o);

}  // namespace Platform::PipeDetail
