/*
 * Runs functions on detached pthreads behind Windows-style handles. StartThread builds a
 * ThreadObject, hands it to ThreadEntry in a block on its own stack, and registers the handle once
 * the new thread has attached itself. The thread then waits out any suspension, runs the routine
 * and calls Finish, which stores the exit code and raises the descriptor that waiters watch. The
 * Windows calls at the end turn a handle into its object through LookupThread and report failure
 * in the last error, errno or an HRESULT.
 */
#include "Platform/Thread/Thread.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "Platform/Debug/Exception.h"
#include "Platform/Sync/EventFd.h"
#include "Platform/Sync/ThreadId.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"

namespace Platform {
namespace {

// Windows' value for GetCurrentThread.
const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));

// Set by ThreadEntry for threads started here and by CurrentThreadObject for others; it keeps the
// object alive while its thread runs, even after the handle is closed.
thread_local std::shared_ptr<ThreadObject> t_current;

// Ends the object of a thread that this layer did not start.
struct ForeignThread {
  std::shared_ptr<ThreadObject> object;
  // Runs as the thread's locals are destroyed. Such a thread has no return value to record here,
  // so its exit code becomes 0.
  ~ForeignThread() {
    if (object) object->Finish(0);
  }
};

// Lives on StartThread's stack and is gone soon after isAttached is set, so ThreadEntry copies
// what it needs out of it first.
struct StartBlock {
  std::shared_ptr<ThreadObject> object;
  DWORD (*start)(void*) = nullptr;
  void* parameter = nullptr;
  std::mutex mutex;
  std::condition_variable attached;
  bool isAttached = false;
};

void* ThreadEntry(void* raw) {
  auto* block = static_cast<StartBlock*>(raw);
  std::shared_ptr<ThreadObject> object = block->object;
  DWORD (*start)(void*) = block->start;
  void* parameter = block->parameter;
  t_current = object;
  // Must come before the handshake: the creator reads the thread id as soon as it sees isAttached.
  object->Attach();
  {
    std::lock_guard lock(block->mutex);
    block->isAttached = true;
    // Notified with the mutex held, because the creator could otherwise wake, return and destroy
    // the condition variable before this call.
    block->attached.notify_one();
  }
  // The creator frees the block once it has seen the thread attached.
  object->WaitUntilResumed();
  InstallAlternateSignalStack();  // so a stack overflow here still reaches the crash filter
  const DWORD code = start(parameter);
  object->Finish(code);
  return nullptr;
}

std::shared_ptr<KernelObject> ResolveCurrentThread() { return CurrentThreadObject(); }

// The pseudo-handle means whichever thread is calling, so it is resolved here on each use. Null
// when the handle names no thread.
std::shared_ptr<ThreadObject> LookupThread(HANDLE handle) {
  if (handle == kCurrentThread) return CurrentThreadObject();
  return LookupHandleAs<ThreadObject>(handle);
}

HANDLE StartThread(SIZE_T stackSize, DWORD (*start)(void*), void* parameter, DWORD flags, DWORD* threadId) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto object = std::make_shared<ThreadObject>();
  // Without the descriptor nobody could wait for the thread's end, so it is not started.
  if (object->WaitFd() < 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Set before the thread exists, which is why Suspend can write the count without the mutex.
  if (flags & CREATE_SUSPENDED) object->Suspend(1);
  StartBlock block;
  block.object = object;
  block.start = start;
  block.parameter = parameter;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Nobody joins the thread; its end is reported through the object's descriptor.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stackSize > 0) {
    const SIZE_T page = static_cast<SIZE_T>(sysconf(_SC_PAGESIZE));
    const SIZE_T minimum = static_cast<SIZE_T>(PTHREAD_STACK_MIN);
    SIZE_T size = stackSize < minimum ? minimum : stackSize;
    // Rounds up to whole pages: with 4096-byte pages, 20000 becomes 5 pages, 20480 bytes. A size
    // of 0 skips this block and keeps the default stack.
    size = (size + page - 1) / page * page;
    pthread_attr_setstacksize(&attr, size);
  }
  pthread_t native;
  const int rc = pthread_create(&native, &attr, &ThreadEntry, &block);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    SetLastError(rc == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  {
    std::unique_lock lock(block.mutex);
    // A suspended thread gets past this too, since ThreadEntry attaches before it waits to be
    // resumed.
    block.attached.wait(lock, [&] { return block.isAttached; });
  }
  if (threadId) *threadId = object->ThreadId();
  return RegisterHandle(object);
}

}  // namespace

ThreadObject::ThreadObject() : m_endFd(Detail::NewEventFd()) {}

ThreadObject::~ThreadObject() {
  if (m_endFd >= 0) close(m_endFd);
}

// Takes nothing away, so an ended thread satisfies every later wait as well.
DWORD ThreadObject::TryAcquire() { return IsSignaled() ? WAIT_OBJECT_0 : WAIT_TIMEOUT; }

bool ThreadObject::IsSignaled() const { return m_ended.load(std::memory_order_acquire); }

DWORD ThreadObject::ExitCode() const {
  std::lock_guard lock(m_mutex);
  return m_exitCode;
}

bool ThreadObject::QueueApc(PAPCFUNC function, ULONG_PTR parameter) {
  std::shared_ptr<ApcQueue> apcs;
  {
    std::lock_guard lock(m_mutex);
    apcs = m_apcs;
  }
  // Called without m_mutex, on a copied reference that keeps the queue alive. The pointer is null
  // until Attach has run.
  return apcs && apcs->Queue(function, parameter);
}

DWORD ThreadObject::Resume() {
  std::lock_guard lock(m_mutex);
  const DWORD before = m_suspendCount;
  // A thread created suspended has count 1: the first call answers 1 and lets it run, a second
  // answers 0 and changes nothing.
  if (m_suspendCount > 0 && --m_suspendCount == 0) m_resumed.notify_all();
  return before;
}

// Has to run on the thread being described, since the queue, pthread_t and id are all those of the
// caller. A nonzero id tells SetName that m_native is set.
void ThreadObject::Attach() {
  std::lock_guard lock(m_mutex);
  m_apcs = CurrentThreadApcQueue();
  m_native = pthread_self();
  m_threadId.store(GetCurrentThreadId(), std::memory_order_release);
}

bool ThreadObject::SetName(const std::string& name) {
  std::lock_guard lock(m_mutex);
  // A thread past Finish may be gone with its pthread_t.
  if (m_ended.load(std::memory_order_relaxed) || m_threadId.load(std::memory_order_relaxed) == 0) return false;
  // Still under the mutex, which Finish needs before it can mark the end, so the thread cannot
  // exit during this call.
  return pthread_setname_np(m_native, name.c_str()) == 0;
}

void ThreadObject::WaitUntilResumed() {
  std::unique_lock lock(m_mutex);
  m_resumed.wait(lock, [&] { return m_suspendCount == 0; });
}

void ThreadObject::Finish(DWORD exitCode) {
  std::shared_ptr<ApcQueue> apcs;
  {
    std::lock_guard lock(m_mutex);
    apcs = m_apcs;
  }
  // Calls still queued are dropped with the thread, as on Windows; later ones
  // are refused.
  if (apcs) apcs->Close();
  {
    std::lock_guard lock(m_mutex);
    m_exitCode = exitCode;
    // Stored after the exit code and before the descriptor is raised, so a waiter woken by it
    // finds the thread signaled and its final code in place.
    m_ended.store(true, std::memory_order_release);
  }
  if (m_endFd >= 0) Detail::RaiseEventFd(m_endFd);
}

std::shared_ptr<ThreadObject> CurrentThreadObject() {
  if (!t_current) {
    // Constructed only on threads that reach this branch, so one started by StartThread keeps its
    // routine's exit code.
    thread_local ForeignThread foreign;
    auto object = std::make_shared<ThreadObject>();
    t_current = object;
    object->Attach();
    foreign.object = object;
  }
  return t_current;
}

}  // namespace Platform

using Platform::LookupThread;
using Platform::ThreadObject;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId) {
  return Platform::StartThread(stackSize, start, parameter, creationFlags, threadId);
}

namespace {
// _beginthreadex's routine returns unsigned; both are 32 bits here.
static_assert(sizeof(unsigned) == sizeof(DWORD));
}  // namespace

uintptr_t _beginthreadex(void*, unsigned stackSize, unsigned (*start)(void*), void* argument, unsigned initFlag,
                         unsigned* threadId) {
  DWORD id = 0;
  HANDLE handle = Platform::StartThread(stackSize, start, argument,
                                        initFlag, &id);
  if (!handle) {
    // A null routine gives EINVAL; any other failure is reported as EAGAIN, whatever the last
    // error says.
    errno = start ? EAGAIN : EINVAL;
    return 0;
  }
  if (threadId) *threadId = id;
  return reinterpret_cast<uintptr_t>(handle);
}

DWORD ResumeThread(HANDLE thread) {
  auto object = LookupThread(thread);
  if (!object) {
    if (auto other = Platform::LookupHandleAs<Platform::ResumableObject>(thread)) return other->Resume();
    SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<DWORD>(-1);
  }
  return object->Resume();
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
  auto object = LookupThread(thread);
  if (!object || !exitCode) {
    // A bad handle is reported ahead of a null pointer when both are wrong.
    SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *exitCode = object->ExitCode();
  return TRUE;
}

DWORD GetThreadId(HANDLE thread) {
  auto object = LookupThread(thread);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return object->ThreadId();
}

DWORD QueueUserAPC(PAPCFUNC function, HANDLE thread, ULONG_PTR data) {
  auto object = LookupThread(thread);
  if (!object || !function) {
    SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return 0;
  }
  if (!object->QueueApc(function, data)) {
    SetLastError(ERROR_GEN_FAILURE);
    return 0;
  }
  return 1;
}

HANDLE GetCurrentThread() {
  // The first call registers the pseudo-handle, once for the process, so code that goes through
  // the handle table can resolve it too.
  static const bool registered = [] {
    Platform::RegisterPseudoHandle(Platform::kCurrentThread, &Platform::ResolveCurrentThread);
    return true;
  }();
  (void)registered;
  return Platform::kCurrentThread;
}

BOOL TerminateThread(HANDLE, DWORD) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

HRESULT SetThreadDescription(HANDLE thread, PCWSTR description) {
  auto object = LookupThread(thread);
  if (!object) return E_HANDLE;
  if (!description) return E_INVALIDARG;
  std::string name = Platform::Utf16ToUtf8(description);
  // pthread names hold 15 bytes; cut on a character boundary.
  if (name.size() > 15) {
    // Steps back over UTF-8 continuation bytes. Fourteen ASCII letters and a two-byte character
    // make 16 bytes; byte 15 is a continuation, so the cut moves to 14 and drops the whole
    // character.
    std::size_t cut = 15;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return object->SetName(name) ? S_OK : E_HANDLE;
}
