/*
 * Keeps a count of units under a mutex and mirrors it in an eventfd that is meant to be readable
 * just while the count is above 0. Waits take units through TryAcquire, and ReleaseSemaphore adds
 * them through Release. Count and descriptor change under the same lock, and the descriptor is
 * touched only when the count leaves or reaches 0.
 */
#include "Platform/Sync/Semaphore.h"

#include <mutex>

#include "Platform/Sync/EventFd.h"
#include "Platform/Win32/Error.h"

namespace Platform {
namespace {

class SemaphoreObject : public WaitableObject {
 public:
  SemaphoreObject(LONG count, LONG maximum) : m_count(count), m_maximum(maximum) {}
  ~SemaphoreObject() override {
    if (m_fd >= 0) close(m_fd);
  }

  bool Release(LONG n, LONG* previous) {
    std::lock_guard lock(m_mutex);
    // A subtraction, because m_count + n could overflow. With a maximum of 5 and a count of 3, n =
    // 3 exceeds the 2 left and is refused whole.
    if (n < 1 || n > m_maximum - m_count) return false;
    if (previous) *previous = m_count;
    if (m_count == 0 && m_fd >= 0) Detail::RaiseEventFd(m_fd);
    m_count += n;
    return true;
  }
  DWORD TryAcquire() override {
    std::lock_guard lock(m_mutex);
    if (m_count == 0) return WAIT_TIMEOUT;
    if (--m_count == 0 && m_fd >= 0) Detail::DrainEventFd(m_fd);
    return WAIT_OBJECT_0;
  }
  bool IsSignaled() const override {
    std::lock_guard lock(m_mutex);
    return m_count > 0;
  }
  // Readable while units are left.
  int WaitFd() override {
    std::lock_guard lock(m_mutex);
    if (m_fd < 0) {
      m_fd = Detail::NewEventFd();
      // Units already present must be signalled now, since Release raises the descriptor only when
      // the count was 0.
      if (m_fd >= 0 && m_count > 0) Detail::RaiseEventFd(m_fd);
    }
    return m_fd;
  }

 private:
  mutable std::mutex m_mutex;
  LONG m_count;
  const LONG m_maximum;
  int m_fd = -1;
};

}  // namespace
}  // namespace Platform

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCWSTR name) {
  if (name && *name) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (initialCount < 0 || maximumCount < 1 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return Platform::RegisterHandle(std::make_shared<Platform::SemaphoreObject>(initialCount, maximumCount));
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount) {
  auto object = Platform::LookupHandleAs<Platform::SemaphoreObject>(semaphore);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Checked apart, so a false from Release can only mean too many units.
  if (releaseCount < 1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!object->Release(releaseCount, previousCount)) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  return TRUE;
}
