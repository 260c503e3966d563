/*
 * Builds Win32 events, waits, sleeps and queued thread calls on eventfd and poll. A waiter
 * collects descriptors from its objects, then loops: run pending calls, try to acquire, check the
 * deadline, poll. The descriptor is only a wake-up; whether a wait succeeds is decided by asking
 * the object again. Named events are shared inside the process through a map of weak pointers,
 * while a lock file tells whether other processes hold the name. The single-object waits go
 * through the multiple-object one, and Sleep through SleepEx.
 */
#include "Platform/Win32/Wait.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Win32/Error.h"
#include "Platform/Win32/RuntimeFolder.h"

namespace Platform {
namespace {

using Clock = std::chrono::steady_clock;

// Objects without a descriptor are polled at this interval.
constexpr int kPollSliceMs = 5;

// Non-blocking, so that Drain on a counter already at 0 returns at once instead of hanging its
// caller, which holds a mutex. A failure gives -1, which the users of the descriptor take as
// "none".
int NewEventFd() { return eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

void Raise(int fd) {
  const std::uint64_t one = 1;
  while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// One read sets the counter back to 0, however many raises came before it.
void Drain(int fd) {
  std::uint64_t value = 0;
  while (read(fd, &value, sizeof value) < 0 && errno == EINTR) {
  }
}

// The cross-process mark of a named event: a lock file in the runtime folder
// that every process holding the name keeps read-locked. Whoever can take the
// write lock is alone with the name.
class NameMark {
 public:
  // Opens the mark; *existed tells whether another process holds the name.
  // With mustExist, answers false (ERROR_FILE_NOT_FOUND) when none does.
  bool Open(const std::u16string& name, bool mustExist, bool* existed) {
    std::string folder = UserRuntimeSubfolder("objects");
    if (folder.empty()) return false;
    std::string path = folder + "/event." + RuntimeFileNameFor(name);
    // The file is not removed on closing, so its presence proves nothing; only a lock on it shows
    // that the name is in use.
    m_fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0) {
      SetLastErrorFromErrno();
      return false;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // This attempt does not block: it fails while another process holds its read lock. Locks of
    // the same process do not conflict with each other, so callers look in Names() first.
    if (fcntl(m_fd, F_SETLK, &lock) == 0) {
      *existed = false;
      if (mustExist) {
        Close();
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
      }
    } else {
      *existed = true;
    }
    // The read lock lets further processes hold the name too, while still defeating their attempt
    // at the write lock.
    lock.l_type = F_RDLCK;  // converting a held write lock is atomic
    while (fcntl(m_fd, F_SETLKW, &lock) != 0) {
      if (errno != EINTR) {
        SetLastErrorFromErrno();
        Close();
        return false;
      }
    }
    return true;
  }
  void Close() {
    // Closing the descriptor also drops the lock, which gives the name up for this process.
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
  }
  ~NameMark() { Close(); }

 private:
  int m_fd = -1;
};

// An event whose truth is m_signaled. Once the descriptor exists, it is kept readable just while
// the event is signaled; both change together under m_mutex.
class EventObject : public WaitableObject {
 public:
  EventObject(bool manualReset, bool signaled) : m_manualReset(manualReset), m_signaled(signaled) {}
  ~EventObject() override {
    if (m_fd >= 0) close(m_fd);
  }

  void Set() {
    std::lock_guard lock(m_mutex);
    // A second Set changes nothing, so the signal is not counted: two Sets before a wait release
    // one waiter of an auto-reset event.
    if (m_signaled) return;
    m_signaled = true;
    if (m_fd >= 0) Raise(m_fd);
  }
  void Reset() {
    std::lock_guard lock(m_mutex);
    if (!m_signaled) return;
    m_signaled = false;
    if (m_fd >= 0) Drain(m_fd);
  }
  DWORD TryAcquire() override {
    std::lock_guard lock(m_mutex);
    if (!m_signaled) return WAIT_TIMEOUT;
    // An auto-reset event is consumed in the same locked step that sees it signaled, so one signal
    // goes to one waiter.
    if (!m_manualReset) {
      m_signaled = false;
      if (m_fd >= 0) Drain(m_fd);
    }
    return WAIT_OBJECT_0;
  }
  bool IsSignaled() const override {
    std::lock_guard lock(m_mutex);
    return m_signaled;
  }
  // The descriptor is made on the first wait that needs one, so events that
  // are never waited on cost no descriptor.
  int WaitFd() override {
    std::lock_guard lock(m_mutex);
    if (m_fd < 0) {
      m_fd = NewEventFd();
      // Carries over a Set made before the descriptor existed; without this, a waiter would poll a
      // silent descriptor.
      if (m_fd >= 0 && m_signaled) Raise(m_fd);
    }
    return m_fd;
  }

  // Opened for named events only. It lives as long as the event, so the name is released with the
  // last reference to the object.
  NameMark mark;

 private:
  const bool m_manualReset;
  mutable std::mutex m_mutex;
  bool m_signaled;
  int m_fd = -1;
};

// Named events of this process, so that every handle to a name shares one object.
struct NamedEvents {
  std::mutex mutex;
  // Weak, so the map does not keep an event alive; an expired entry counts as absent and is
  // replaced.
  std::map<std::u16string, std::weak_ptr<EventObject>> byName;
};
NamedEvents& Names() {
  static NamedEvents* names = new NamedEvents;  // outlives static destructors
  return *names;
}

std::shared_ptr<EventObject> EventFor(HANDLE handle) {
  auto event = LookupHandleAs<EventObject>(handle);
  if (!event) SetLastError(ERROR_INVALID_HANDLE);
  return event;
}

// Waits for any descriptor to become readable, up to the deadline.
void PollUntil(std::vector<pollfd>& fds, bool pollOnly, Clock::time_point deadline, bool infinite) {
  int timeout = -1;
  if (!infinite) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The cast drops fractions, so 1 is added: with 2.7 ms left the timeout is 3, not 2, which
    // avoids waking just short of the deadline. The cap keeps the value within an int.
    timeout = left < 0 ? 0 : static_cast<int>(std::min<long long>(left + 1, 1 << 30));
  }
  if (pollOnly && (timeout < 0 || timeout > kPollSliceMs)) timeout = kPollSliceMs;
  for (pollfd& p : fds) p.revents = 0;
  // The result is not needed: after a signal, an error or a timeout alike, the callers test their
  // conditions again. With no descriptors this is a plain sleep.
  poll(fds.data(), fds.size(), timeout);
}

}  // namespace

struct ApcQueue::State {
  std::mutex mutex;
  std::deque<std::pair<PAPCFUNC, ULONG_PTR>> calls;
  bool closed = false;
};

ApcQueue::ApcQueue() : m_state(std::make_unique<State>()), m_fd(NewEventFd()) {}

ApcQueue::~ApcQueue() {
  if (m_fd >= 0) close(m_fd);
}

bool ApcQueue::Queue(PAPCFUNC function, ULONG_PTR parameter) {
  std::lock_guard lock(m_state->mutex);
  if (m_state->closed || !function) return false;
  // Raised only when the queue stops being empty; RunPending drains once for the whole batch.
  if (m_state->calls.empty() && m_fd >= 0) Raise(m_fd);
  m_state->calls.emplace_back(function, parameter);
  return true;
}

bool ApcQueue::RunPending() {
  std::deque<std::pair<PAPCFUNC, ULONG_PTR>> calls;
  {
    std::lock_guard lock(m_state->mutex);
    // The calls are taken out under the lock and run after its release, so a function may queue
    // another call without deadlock. That one waits for the next RunPending.
    calls.swap(m_state->calls);
    if (!calls.empty() && m_fd >= 0) Drain(m_fd);
  }
  for (auto& [function, parameter] : calls) function(parameter);
  // The local batch still holds its entries after they have run, so this tells whether there were
  // any.
  return !calls.empty();
}

void ApcQueue::Close() {
  std::lock_guard lock(m_state->mutex);
  // Refuses later calls; those already queued stay in the queue.
  m_state->closed = true;
}

std::shared_ptr<ApcQueue> CurrentThreadApcQueue() {
  thread_local std::shared_ptr<ApcQueue> queue = std::make_shared<ApcQueue>();
  return queue;
}

}  // namespace Platform

using Platform::WaitableObject;

DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                               BOOL alertable) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // Owning references keep the objects alive through the wait, even if another thread closes a
  // handle.
  std::vector<std::shared_ptr<WaitableObject>> objects;
  objects.reserve(count);
  for (DWORD i = 0; i < count; ++i) {
    auto object = Platform::LookupHandleAs<WaitableObject>(handles[i]);
    if (!object) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    objects.push_back(std::move(object));
  }
  std::shared_ptr<Platform::ApcQueue> apcs = alertable ? Platform::CurrentThreadApcQueue() : nullptr;
  const bool infinite = milliseconds == INFINITE;
  const auto deadline = Platform::Clock::now() + std::chrono::milliseconds(infinite ? 0 : milliseconds);

  std::vector<pollfd> fds;
  bool pollOnly = false;
  for (auto& object : objects) {
    int fd = object->WaitFd();
    // One object without a descriptor is enough to put the whole wait on short slices.
    if (fd < 0) pollOnly = true;
    else fds.push_back({fd, POLLIN, 0});
  }
  if (apcs && apcs->Fd() >= 0) fds.push_back({apcs->Fd(), POLLIN, 0});

  for (;;) {
    // Comes before the objects are tested, so in an alertable wait pending calls win over a
    // signaled handle.
    if (apcs && apcs->RunPending()) return WAIT_IO_COMPLETION;
    if (!waitAll) {
      for (DWORD i = 0; i < count; ++i) {
        DWORD r = objects[i]->TryAcquire();
        // The lowest signaled index wins. The index is added to the object's answer: WAIT_OBJECT_0
        // at index 2 gives 2, WAIT_ABANDONED gives WAIT_ABANDONED_0 + 2.
        if (r != WAIT_TIMEOUT) return r + i;
      }
    } else {
      bool all = true;
      // This pass only looks, so an auto-reset event keeps its signal while others are still
      // missing.
      for (auto& object : objects) all = all && object->IsSignaled();
      if (all) {
        DWORD result = WAIT_OBJECT_0;
        for (auto& object : objects) {
          if (object->TryAcquire() == WAIT_ABANDONED) result = WAIT_ABANDONED_0;
        }
        return result;
      }
    }
    // Checked after the objects, so a timeout of 0 still tests them once.
    if (!infinite && Platform::Clock::now() >= deadline) return WAIT_TIMEOUT;
    // With wait-all a readable descriptor says little: keep to short slices.
    Platform::PollUntil(fds, pollOnly || waitAll, deadline, infinite);
  }
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  return WaitForMultipleObjectsEx(count, handles, waitAll, milliseconds, FALSE);
}

DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable) {
  return WaitForMultipleObjectsEx(1, &handle, FALSE, milliseconds, alertable);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjectsEx(1, &handle, FALSE, milliseconds, FALSE);
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_SUCCESS);
    return Platform::RegisterHandle(std::make_shared<Platform::EventObject>(manualReset, initialState));
  }
  auto& names = Platform::Names();
  // Held from the lookup to the insertion, so two threads creating the same name end up with one
  // object.
  std::lock_guard lock(names.mutex);
  std::u16string key(name);
  // The existing event keeps its reset mode and state; the arguments of this call are ignored.
  if (auto existing = names.byName[key].lock()) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return Platform::RegisterHandle(existing);
  }
  auto event = std::make_shared<Platform::EventObject>(manualReset, initialState);
  bool existed = false;
  // On failure the last error comes from Open, and the new event is dropped.
  if (!event->mark.Open(key, false, &existed)) return nullptr;
  names.byName[key] = event;
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return Platform::RegisterHandle(event);
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto& names = Platform::Names();
  std::lock_guard lock(names.mutex);
  std::u16string key(name);
  if (auto existing = names.byName[key].lock()) return Platform::RegisterHandle(existing);
  auto event = std::make_shared<Platform::EventObject>(true, false);
  bool existed = false;
  // Succeeds only if another process holds the name, as this one was just found to have no live
  // event for it.
  if (!event->mark.Open(key, true, &existed)) return nullptr;
  names.byName[key] = event;
  return Platform::RegisterHandle(event);
}

BOOL SetEvent(HANDLE handle) {
  auto event = Platform::EventFor(handle);
  if (!event) return FALSE;
  event->Set();
  return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
  auto event = Platform::EventFor(handle);
  if (!event) return FALSE;
  event->Reset();
  return TRUE;
}

// Winsock events are unnamed, manual-reset and start unsignaled.
WSAEVENT WSACreateEvent() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }
BOOL WSACloseEvent(WSAEVENT event) { return CloseHandle(event); }
BOOL WSASetEvent(WSAEVENT event) { return SetEvent(event); }
BOOL WSAResetEvent(WSAEVENT event) { return ResetEvent(event); }

void Sleep(DWORD milliseconds) { SleepEx(milliseconds, FALSE); }

DWORD SleepEx(DWORD milliseconds, BOOL alertable) {
  const bool infinite = milliseconds == INFINITE;
  const auto deadline = Platform::Clock::now() + std::chrono::milliseconds(infinite ? 0 : milliseconds);
  std::shared_ptr<Platform::ApcQueue> apcs = alertable ? Platform::CurrentThreadApcQueue() : nullptr;
  std::vector<pollfd> fds;
  if (apcs && apcs->Fd() >= 0) fds.push_back({apcs->Fd(), POLLIN, 0});
  for (;;) {
    // Comes before the deadline test, so an alertable sleep of 0 still runs the calls that are
    // pending.
    if (apcs && apcs->RunPending()) return WAIT_IO_COMPLETION;
    if (!infinite && Platform::Clock::now() >= deadline) return 0;
    Platform::PollUntil(fds, false, deadline, infinite);
  }
}
