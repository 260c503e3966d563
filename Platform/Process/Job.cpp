/*
 * Keeps a job as a process group and a list of its members. The first process assigned becomes the
 * group's leader and later ones join its group, so one signal reaches them all when the job object
 * is destroyed. The Win32 functions look the job up by its handle and report failures through
 * SetLastError.
 */
#include "Platform/Process/Job.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Process/ProcessObject.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/Handle.h"

namespace Platform {
namespace {

class JobObject : public KernelObject {
 public:
  ~JobObject() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Without a member m_group is 0, and kill with 0 would signal the caller's own process group.
    if (!m_killOnClose || m_group <= 0) return;
    // The group lives as long as one member does; the leader's handle kept
    // here keeps its id from being reused before that.
    ::kill(-m_group, SIGKILL);
  }

  void SetKillOnClose(bool kill) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_killOnClose = kill;
  }

  DWORD Assign(const std::shared_ptr<ProcessObject>& process) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The first member's pid becomes the group id: if 500 is assigned first, 501 then joins group
    // 500.
    const pid_t group = m_group > 0 ? m_group : process->Pid();
    if (::setpgid(process->Pid(), group) != 0) {
      // EACCES: the process already runs its program; ESRCH: not our child.
      return errno == ESRCH ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED;
    }
    // Set only after setpgid succeeded, so a failed first assignment leaves the job without a
    // group.
    m_group = group;
    m_members.push_back(process);
    return ERROR_SUCCESS;
  }

 private:
  std::mutex m_mutex;
  bool m_killOnClose = false;
  pid_t m_group = 0;
  std::vector<std::shared_ptr<ProcessObject>> m_members;
};

}  // namespace
}  // namespace Platform

HANDLE CreateJobObjectW(LPSECURITY_ATTRIBUTES, LPCWSTR name) {
  if (name) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return Platform::RegisterHandle(std::make_shared<Platform::JobObject>());
}

BOOL SetInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS infoClass, LPVOID info, DWORD length) {
  auto object = Platform::LookupHandleAs<Platform::JobObject>(job);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (infoClass != JobObjectExtendedLimitInformation || !info ||
      length != sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  const auto* limits = static_cast<const JOBOBJECT_EXTENDED_LIMIT_INFORMATION*>(info);
  // Other limits are refused before anything changes, so a caller never believes in a limit that
  // is not kept.
  if ((limits->BasicLimitInformation.LimitFlags & ~JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE) != 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // A call without the flag turns an earlier kill-on-close off again.
  object->SetKillOnClose((limits->BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE) != 0);
  return TRUE;
}

BOOL AssignProcessToJobObject(HANDLE job, HANDLE process) {
  auto object = Platform::LookupHandleAs<Platform::JobObject>(job);
  auto member = Platform::LookupHandleAs<Platform::ProcessObject>(process);
  if (!object || !member) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const DWORD error = object->Assign(member);
  SetLastError(error);
  return error == ERROR_SUCCESS;
}
