/*
 * Implements Win32 mutexes in two layers: a lock and condition variable settle which thread of
 * this process owns the mutex, then a byte lock on a shared file settles which process does. Each
 * handle gets its own MutexObject, while the MutexCore behind it is shared by the handles of one
 * name. Waits reach Acquire through that object, and ReleaseMutex reaches Release. A per-thread
 * list of owned cores lets a thread's end hand its mutexes on as abandoned. Unnamed mutexes have
 * no file and skip the second layer.
 */
#include "Platform/Sync/Mutex.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Sync/RuntimeFolder.h"
#include "Platform/Sync/ThreadId.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"

namespace Platform {
namespace {

using Clock = std::chrono::steady_clock;

// Byte-range locks on one open file description.
bool RangeLock(int fd, short type, off_t byte, bool wait) {
  // The zeroed l_pid matters: open-file-description locks require it to be 0.
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}

void RangeUnlock(int fd, off_t byte) { RangeLock(fd, F_UNLCK, byte, false); }

// Whether a lock of another open file description blocks a write lock on the byte.
bool RangeHeldElsewhere(int fd, off_t byte) {
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  // The kernel sets l_type to F_UNLCK when nothing conflicts; locks taken through fd itself do not
  // conflict.
  return fl.l_type != F_UNLCK;
}

constexpr off_t kOwnerByte = 0;
constexpr off_t kOpenByte = 1;
constexpr off_t kCreateByte = 2;

class MutexCore;
void NoteOwned(const std::shared_ptr<MutexCore>& core);
void NoteReleased(const MutexCore* core);

class MutexCore : public std::enable_shared_from_this<MutexCore> {
 public:
  explicit MutexCore(int fd) : m_fd(fd) {}
  ~MutexCore() {
    if (m_fd >= 0) ::close(m_fd);
  }

  // Takes the mutex for the calling thread or gives up at the deadline; 0 milliseconds makes one
  // attempt. A repeated take by the owner only raises the count, so it touches neither the file
  // nor the thread's list.
  DWORD Acquire(DWORD milliseconds) {
    const DWORD self = GetCurrentThreadId();
    const bool forever = milliseconds == INFINITE;
    const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : milliseconds);
    std::unique_lock<std::mutex> lk(m_lock);
    if (m_owner == self) {
      ++m_count;
      return WAIT_OBJECT_0;
    }
    while (m_owner != 0) {
      if (forever) {
        m_free.wait(lk);
      } else if (m_free.wait_until(lk, deadline) == std::cv_status::timeout && m_owner != 0) {
        return WAIT_TIMEOUT;
      }
    }
    // Ours within the process; now the other processes.
    m_owner = self;
    // Claimed before the lock is dropped for the file: threads here share one file description,
    // whose locks do not conflict with each other, so m_owner alone keeps them apart.
    m_count = 1;
    bool abandoned = m_abandoned;
    m_abandoned = false;
    if (m_fd >= 0) {
      lk.unlock();
      bool locked = LockOwnerByte(forever, deadline);
      if (locked) {
        char state = '0';
        // A '1' found under the freshly won lock means the last holder went away without Release;
        // a new, empty file reads 0 bytes and counts as not abandoned.
        if (::pread(m_fd, &state, 1, 0) == 1 && state == '1') abandoned = true;
        state = '1';
        (void)!::pwrite(m_fd, &state, 1, 0);
      }
      lk.lock();
      if (!locked) {
        m_owner = 0;
        m_count = 0;
        // Puts back the abandoned mark taken above, so the next successful waiter still hears of
        // it.
        m_abandoned = m_abandoned || abandoned;
        m_free.notify_one();
        return WAIT_TIMEOUT;
      }
    }
    lk.unlock();
    NoteOwned(shared_from_this());
    return abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
  }

  BOOL Release() {
    std::unique_lock<std::mutex> lk(m_lock);
    if (m_owner != GetCurrentThreadId()) {
      SetLastError(ERROR_NOT_OWNER);
      return FALSE;
    }
    if (--m_count > 0) return TRUE;
    if (m_fd >= 0) {
      // '0' is written before the unlock; the other way round, another process could win the byte,
      // read '1' and report an abandoned mutex.
      char state = '0';
      (void)!::pwrite(m_fd, &state, 1, 0);
      RangeUnlock(m_fd, kOwnerByte);
    }
    m_owner = 0;
    lk.unlock();
    NoteReleased(this);
    m_free.notify_one();
    return TRUE;
  }

  // Whether a wait by the calling thread would take it now.
  bool IsFree() {
    std::lock_guard<std::mutex> lk(m_lock);
    if (m_owner == GetCurrentThreadId()) return true;
    return m_owner == 0 && (m_fd < 0 || !RangeHeldElsewhere(m_fd, kOwnerByte));
  }

  // The owner thread is ending: the mutex passes on as abandoned. The state
  // byte stays '1' so another process learns it too.
  void Abandon(DWORD thread) {
    std::lock_guard<std::mutex> lk(m_lock);
    // The thread's list may name a core it no longer owns; this check makes such an entry
    // harmless.
    if (m_owner != thread) return;
    if (m_fd >= 0) RangeUnlock(m_fd, kOwnerByte);
    m_owner = 0;
    m_count = 0;
    m_abandoned = true;
    m_free.notify_one();
  }

 private:
  bool LockOwnerByte(bool forever, Clock::time_point deadline) {
    if (forever) return RangeLock(m_fd, F_WRLCK, kOwnerByte, true);
    // Polls because fcntl has no timed lock. With 10 ms allowed it sleeps about 1, 2 and 4 ms,
    // then only the 3 ms left, and tries once more before giving up; longer waits settle at 20 ms
    // a pause.
    for (auto pause = std::chrono::milliseconds(1);; pause = std::min(pause * 2, std::chrono::milliseconds(20))) {
      if (RangeLock(m_fd, F_WRLCK, kOwnerByte, false)) return true;
      if (errno != EAGAIN && errno != EACCES) return false;
      auto now = Clock::now();
      if (now >= deadline) return false;
      std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    }
  }

  std::mutex m_lock;
  std::condition_variable m_free;
  DWORD m_owner = 0;
  unsigned m_count = 0;
  bool m_abandoned = false;
  // -1 for an unnamed mutex.
  int m_fd;
};

// The mutexes a thread owns, abandoned when it ends.
struct OwnedMutexes {
  // Weak, so the list does not keep a mutex alive after its handles are closed.
  std::vector<std::weak_ptr<MutexCore>> cores;
  ~OwnedMutexes() {
    const DWORD self = GetCurrentThreadId();
    for (auto& weak : cores)
      if (auto core = weak.lock()) core->Abandon(self);
  }
};
thread_local OwnedMutexes t_owned;

void NoteOwned(const std::shared_ptr<MutexCore>& core) { t_owned.cores.push_back(core); }

void NoteReleased(const MutexCore* core) {
  auto& cores = t_owned.cores;
  for (auto it = cores.begin(); it != cores.end(); ++it) {
    auto live = it->lock();
    if (!live || live.get() == core) {
      cores.erase(it);
      return;
    }
  }
}

class MutexObject : public WaitableObject {
 public:
  explicit MutexObject(std::shared_ptr<MutexCore> core) : core(std::move(core)) {}
  DWORD TryAcquire() override { return core->Acquire(0); }
  bool IsSignaled() const override { return core->IsFree(); }
  int WaitFd() override { return -1; }  // waits with others poll it
  DWORD WaitAlone(DWORD milliseconds) override { return core->Acquire(milliseconds); }
  std::shared_ptr<MutexCore> core;
};

// Named mutexes open in this process.
std::mutex g_namesLock;
// The map is never freed, so lookups during static destruction still find it.
std::map<std::u16string, std::weak_ptr<MutexCore>>& Names() {
  static auto* names = new std::map<std::u16string, std::weak_ptr<MutexCore>>;
  return *names;
}

HANDLE Issue(std::shared_ptr<MutexCore> core) { return RegisterHandle(std::make_shared<MutexObject>(std::move(core))); }

// Opens (create: or makes) the lock file of a name. existed tells whether
// another process has it open. -1 with the last error set on failure.
int OpenLockFile(const std::u16string& name, bool create, bool& existed) {
  auto folder = GetUserRuntimeSubfolder("mutex");
  if (!folder) return -1;
  std::string path = *folder + "/" + RuntimeObjectFileName(name);
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return -1;
  }
  // Held until the open byte is read-locked: otherwise two processes could both find that byte
  // free and both believe they made the mutex.
  RangeLock(fd, F_WRLCK, kCreateByte, true);
  existed = RangeHeldElsewhere(fd, kOpenByte);
  // The file stays on disk after its users are gone, so only the open byte tells whether the mutex
  // exists.
  if (!existed && !create) {
    RangeUnlock(fd, kCreateByte);
    ::close(fd);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return -1;
  }
  RangeLock(fd, F_RDLCK, kOpenByte, true);
  RangeUnlock(fd, kCreateByte);
  return fd;
}

HANDLE OpenNamed(LPCWSTR rawName, bool create, bool& existed) {
  std::u16string name = ObjectNameWithoutScope(rawName);
  // Held across the file open, so two threads cannot build two cores for one name.
  std::lock_guard<std::mutex> guard(g_namesLock);
  auto& names = Names();
  if (auto it = names.find(name); it != names.end()) {
    if (auto core = it->second.lock()) {
      existed = true;
      return Issue(std::move(core));
    }
    names.erase(it);
  }
  int fd = OpenLockFile(name, create, existed);
  if (fd < 0) return nullptr;
  auto core = std::make_shared<MutexCore>(fd);
  names[name] = core;
  return Issue(std::move(core));
}

}  // namespace
}  // namespace Platform

using namespace Platform;

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name) {
  HANDLE handle = nullptr;
  bool existed = false;
  if (name && *name) {
    handle = OpenNamed(name, true, existed);
    if (!handle) return nullptr;
  } else {
    handle = Issue(std::make_shared<MutexCore>(-1));
  }
  if (initialOwner && !existed) WaitForSingleObject(handle, INFINITE);
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

HANDLE OpenMutexW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool existed = false;
  HANDLE handle = OpenNamed(name, false, existed);
  if (handle) SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL ReleaseMutex(HANDLE mutex) {
  auto object = LookupHandleAs<MutexObject>(mutex);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Ownership lies in the core, so the owner may release through any of its handles to the mutex.
  return object->core->Release();
}
