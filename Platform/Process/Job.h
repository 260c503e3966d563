// Job objects over process groups: a job holds processes started suspended
// (CREATE_SUSPENDED), which join its process group before they run; with
// JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE the whole group is killed when the last
// handle to the job closes. Members also die when the thread that started
// them ends (see CreateProcessW), so the group ends with its program even
// when that program is killed.
#pragma once

#include "Platform/Win32/Handle.h"
#include "Platform/Win32/Types.h"

#define JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE 0x00002000u

enum JOBOBJECTINFOCLASS { JobObjectExtendedLimitInformation = 9 };

struct IO_COUNTERS {
  ULONGLONG ReadOperationCount;
  ULONGLONG WriteOperationCount;
  ULONGLONG OtherOperationCount;
  ULONGLONG ReadTransferCount;
  ULONGLONG WriteTransferCount;
  ULONGLONG OtherTransferCount;
};

struct JOBOBJECT_BASIC_LIMIT_INFORMATION {
  LARGE_INTEGER PerProcessUserTimeLimit;
  LARGE_INTEGER PerJobUserTimeLimit;
  DWORD LimitFlags;
  SIZE_T MinimumWorkingSetSize;
  SIZE_T MaximumWorkingSetSize;
  DWORD ActiveProcessLimit;
  ULONG_PTR Affinity;
  DWORD PriorityClass;
  DWORD SchedulingClass;
};

struct JOBOBJECT_EXTENDED_LIMIT_INFORMATION {
  JOBOBJECT_BASIC_LIMIT_INFORMATION BasicLimitInformation;
  IO_COUNTERS IoInfo;
  SIZE_T ProcessMemoryLimit;
  SIZE_T JobMemoryLimit;
  SIZE_T PeakProcessMemoryUsed;
  SIZE_T PeakJobMemoryUsed;
};

// An unnamed job (a name fails with ERROR_NOT_SUPPORTED).
HANDLE CreateJobObjectW(LPSECURITY_ATTRIBUTES attributes, LPCWSTR name);
// Only the extended limits with no flag but kill-on-job-close are supported
// (ERROR_NOT_SUPPORTED otherwise).
BOOL SetInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS infoClass, LPVOID info, DWORD length);
// The process must still be suspended, not yet running its program
// (ERROR_ACCESS_DENIED otherwise).
BOOL AssignProcessToJobObject(HANDLE job, HANDLE process);
