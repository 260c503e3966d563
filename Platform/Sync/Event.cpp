#include "Platform/Sync/Event.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "Platform/Sync/EventFd.h"
#include "Platform/Sync/RuntimeFolder.h"
#include "Platform/Win32/Error.h"

namespace Platform {
namespace {

using Detail::DrainEventFd;
using Detail::NewEventFd;
using Detail::RaiseEventFd;

// The cross-process mark of a named event: a lock file in the runtime folder
// that every process holding the name keeps read-locked. Whoever can take the
// write lock is alone with the name.
class NameMark {
 public:
  // Opens the mark; *existed tells whether another process holds the name.
  // With mustExist, answers false (ERROR_FILE_NOT_FOUND) when none does.
  bool Open(const std::u16string& name, bool mustExist, bool* existed) {
    auto folder = GetUserRuntimeSubfolder("event");
    if (!folder) return false;
    std::string path = *folder + "/" + RuntimeObjectFileName(name);
    m_fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0) {
      SetLastErrorFromErrno();
      return false;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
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
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
  }
  ~NameMark() { Close(); }

 private:
  int m_fd = -1;
};

class EventObject : public WaitableObject {
 public:
  EventObject(bool manualReset, bool signaled) : m_manualReset(manualReset), m_signaled(signaled) {}
  ~EventObject() override {
    if (m_fd >= 0) close(m_fd);
  }

  void Set() {
    int waiters = 0;
    {
      std::lock_guard lock(m_mutex);
      if (m_signaled) return;
      m_signaled = true;
      if (m_fd >= 0) RaiseEventFd(m_fd);
      waiters = m_aloneWaiters;
    }
    // The object outlives the call: SetEvent holds it.
    if (waiters == 0) return;
    if (m_manualReset) m_changed.notify_all();
    else m_changed.notify_one();
  }
  void Reset() {
    std::lock_guard lock(m_mutex);
    if (!m_signaled) return;
    m_signaled = false;
    if (m_fd >= 0) DrainEventFd(m_fd);
  }
  DWORD TryAcquire() override {
    std::lock_guard lock(m_mutex);
    return TakeLocked();
  }
  // A wait on this event alone blocks on its condition variable: Set wakes
  // it without a descriptor. Timed waits under a wait timer poll as usual.
  DWORD WaitAlone(DWORD milliseconds) override {
    if (milliseconds != INFINITE && WaitTimerInstalled()) return WaitableObject::WaitAlone(milliseconds);
    std::unique_lock lock(m_mutex);
    if (!m_signaled) {
      lock.unlock();
      BeforeBlocking();
      lock.lock();
    }
    if (!m_signaled) {
      ++m_aloneWaiters;
      WaitableObject* self = this;
      const BlockedMark blocked(&self, 1);
      const auto signaled = [this] { return m_signaled.load(); };
      if (milliseconds == INFINITE) m_changed.wait(lock, signaled);
      else m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds), signaled);
      --m_aloneWaiters;
      if (!m_signaled) return WAIT_TIMEOUT;
    }
    if (!m_manualReset) {
      m_signaled = false;
      if (m_fd >= 0) DrainEventFd(m_fd);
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
      if (m_fd >= 0 && m_signaled) RaiseEventFd(m_fd);
    }
    return m_fd;
  }

  NameMark mark;

 private:
  DWORD TakeLocked() {
    if (!m_signaled) return WAIT_TIMEOUT;
    if (!m_manualReset) {
      m_signaled = false;
      if (m_fd >= 0) DrainEventFd(m_fd);
    }
    return WAIT_OBJECT_0;
  }

  const bool m_manualReset;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::atomic<bool> m_signaled;  // changed under m_mutex
  int m_aloneWaiters = 0;  // threads in WaitAlone
  int m_fd = -1;
};

// Named events of this process, so that every handle to a name shares one object.
struct NamedEvents {
  std::mutex mutex;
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

}  // namespace
}  // namespace Platform

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_SUCCESS);
    return Platform::RegisterHandle(std::make_shared<Platform::EventObject>(manualReset, initialState));
  }
  auto& names = Platform::Names();
  std::lock_guard lock(names.mutex);
  std::u16string key = Platform::ObjectNameWithoutScope(name);
  if (auto existing = names.byName[key].lock()) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return Platform::RegisterHandle(existing);
  }
  auto event = std::make_shared<Platform::EventObject>(manualReset, initialState);
  bool existed = false;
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
  std::u16string key = Platform::ObjectNameWithoutScope(name);
  if (auto existing = names.byName[key].lock()) return Platform::RegisterHandle(existing);
  auto event = std::make_shared<Platform::EventObject>(true, false);
  bool existed = false;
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

WSAEVENT WSACreateEvent() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }
BOOL WSACloseEvent(WSAEVENT event) { return CloseHandle(event); }
BOOL WSASetEvent(WSAEVENT event) { return SetEvent(event); }
BOOL WSAResetEvent(WSAEVENT event) { return ResetEvent(event); }
