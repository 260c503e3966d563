// Private thread pools with work objects and cleanup groups.
//
// A pool runs the callbacks of its work objects on at most its maximum
// number of threads; the minimum number is started at once. Work objects
// created without a pool in their environment use the process's default
// pool. A work object may be closed while callbacks are queued or running:
// they still run, and the object goes when the last one has. Closing a pool
// lets its threads finish what is queued and end; it does not wait for them.
//
// A cleanup group collects the work objects created in its environment.
// CloseThreadpoolCleanupGroupMembers with cancelPending takes their queued
// callbacks off the queue (calling the environment's cancel callback, when
// there is one, once for each member that lost callbacks), then waits for
// the running ones and closes the members.
#pragma once

#include <cstddef>

#include "Platform/Win32/Types.h"

struct TP_POOL;
struct TP_WORK;
struct TP_CLEANUP_GROUP;
struct TP_CALLBACK_INSTANCE;
using PTP_POOL = TP_POOL*;
using PTP_WORK = TP_WORK*;
using PTP_CLEANUP_GROUP = TP_CLEANUP_GROUP*;
using PTP_CALLBACK_INSTANCE = TP_CALLBACK_INSTANCE*;

using PTP_WORK_CALLBACK = void (*)(PTP_CALLBACK_INSTANCE instance, PVOID context, PTP_WORK work);
using PTP_CLEANUP_GROUP_CANCEL_CALLBACK = void (*)(PVOID objectContext, PVOID cleanupContext);

enum TP_CALLBACK_PRIORITY {
  TP_CALLBACK_PRIORITY_HIGH,
  TP_CALLBACK_PRIORITY_NORMAL,
  TP_CALLBACK_PRIORITY_LOW,
  TP_CALLBACK_PRIORITY_INVALID,
};

struct TP_CALLBACK_ENVIRON {
  DWORD Version = 3;
  PTP_POOL Pool = nullptr;
  PTP_CLEANUP_GROUP CleanupGroup = nullptr;
  PTP_CLEANUP_GROUP_CANCEL_CALLBACK CleanupGroupCancelCallback = nullptr;
  TP_CALLBACK_PRIORITY CallbackPriority = TP_CALLBACK_PRIORITY_NORMAL;
  DWORD Size = sizeof(TP_CALLBACK_ENVIRON);
};
using PTP_CALLBACK_ENVIRON = TP_CALLBACK_ENVIRON*;

inline void InitializeThreadpoolEnvironment(PTP_CALLBACK_ENVIRON environment) { *environment = TP_CALLBACK_ENVIRON(); }
inline void DestroyThreadpoolEnvironment(PTP_CALLBACK_ENVIRON) {}
inline void SetThreadpoolCallbackPool(PTP_CALLBACK_ENVIRON environment, PTP_POOL pool) { environment->Pool = pool; }
inline void SetThreadpoolCallbackPriority(PTP_CALLBACK_ENVIRON environment, TP_CALLBACK_PRIORITY priority) {
  environment->CallbackPriority = priority;
}
inline void SetThreadpoolCallbackCleanupGroup(PTP_CALLBACK_ENVIRON environment, PTP_CLEANUP_GROUP group,
                                              PTP_CLEANUP_GROUP_CANCEL_CALLBACK cancel) {
  environment->CleanupGroup = group;
  environment->CleanupGroupCancelCallback = cancel;
}

// Null when no thread could be started.
PTP_POOL CreateThreadpool(PVOID reserved);
void CloseThreadpool(PTP_POOL pool);
// FALSE (last error set) when the threads cannot be started.
BOOL SetThreadpoolThreadMinimum(PTP_POOL pool, DWORD minimum);
void SetThreadpoolThreadMaximum(PTP_POOL pool, DWORD maximum);

PTP_CLEANUP_GROUP CreateThreadpoolCleanupGroup();
// Frees the group; its members stay as they are.
void CloseThreadpoolCleanupGroup(PTP_CLEANUP_GROUP group);
void CloseThreadpoolCleanupGroupMembers(PTP_CLEANUP_GROUP group, BOOL cancelPending, PVOID cleanupContext);

PTP_WORK CreateThreadpoolWork(PTP_WORK_CALLBACK callback, PVOID context, PTP_CALLBACK_ENVIRON environment);
// Queues one callback of the work object.
void SubmitThreadpoolWork(PTP_WORK work);
void CloseThreadpoolWork(PTP_WORK work);
// Waits until no callback of the work object is queued or running;
// cancelPending first takes its queued callbacks off the queue.
void WaitForThreadpoolWorkCallbacks(PTP_WORK work, BOOL cancelPending);
// Releases the semaphore by `count` once the running callback has returned.
void ReleaseSemaphoreWhenCallbackReturns(PTP_CALLBACK_INSTANCE instance, HANDLE semaphore, DWORD count);

namespace Platform {
// Waits until exactly `length` callbacks wait in the pool's queue: a state
// tests synchronise on.
void WaitForThreadpoolQueueLength(PTP_POOL pool, std::size_t length);
}  // namespace Platform
