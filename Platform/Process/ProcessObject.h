// The object behind a process handle, shared by the process and job code.
#pragma once

#include <sys/types.h>

#include <mutex>

#include "Platform/Process/Process.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Win32/Types.h"

namespace Platform {

class ProcessObject : public WaitableObject {
 public:
  explicit ProcessObject(pid_t pid);
  // Closing the last handle does not end the process; its status is still
  // collected when it ends.
  ~ProcessObject() override;

  DWORD TryAcquire() override { return Reap() ? WAIT_OBJECT_0 : WAIT_TIMEOUT; }
  bool IsSignaled() const override { return Reap(); }
  int WaitFd() override { return m_pidFd; }

  pid_t Pid() const { return m_pid; }
  // Through the process descriptor, so that a pid already reused by another
  // process is never signalled; false with errno set.
  bool Signal(int signal) const;
  DWORD ExitCode() const;
  // Whether the process has ended and been collected (its pid may then be
  // reused).
  bool Reap() const;

 private:
  const pid_t m_pid;
  int m_pidFd = -1;
  mutable std::mutex m_mutex;
  mutable bool m_reaped = false;
  mutable DWORD m_exitCode = STILL_ACTIVE;
};

// Hands out the handles of a started process (its "thread" handle resumes a
// suspended one) and clears the last error; TRUE.
BOOL EnterProcess(pid_t pid, bool suspended, LPPROCESS_INFORMATION processInformation);

}  // namespace Platform
