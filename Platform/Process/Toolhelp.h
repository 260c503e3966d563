// Process snapshots and process handles over /proc: the process list with
// each entry's parent, and a process opened for its program file. A process
// handle pins the process by its start time, so a pid taken over by another
// process since fails every later query.
#pragma once

#include "Platform/Sync/ThreadId.h"
#include "Platform/Win32/Handle.h"
#include "Platform/Win32/Types.h"

#define TH32CS_SNAPPROCESS 0x00000002u
#define PROCESS_TERMINATE 0x0001u
#define PROCESS_QUERY_INFORMATION 0x0400u
#define PROCESS_VM_READ 0x0010u
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000u

struct PROCESSENTRY32W {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ProcessID;
  ULONG_PTR th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  WCHAR szExeFile[260];
};
using LPPROCESSENTRY32W = PROCESSENTRY32W*;

// Only TH32CS_SNAPPROCESS; the list of every process at the call
// (INVALID_HANDLE_VALUE with ERROR_INVALID_PARAMETER for other flags).
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
// The first / next entry of the snapshot; FALSE with ERROR_NO_MORE_FILES past
// the last. szExeFile is the program's name as the kernel keeps it.
BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry);
BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry);

// Opens a running process: null with ERROR_INVALID_PARAMETER when no such
// process runs, ERROR_ACCESS_DENIED when its program cannot be looked at.
HANDLE OpenProcess(DWORD access, BOOL inheritHandle, DWORD processId);
// The full path of the program the process runs (module must be null), in
// the program's path form; 0 when the process has ended or been replaced
// since it was opened. A path longer than the buffer is cut, as on Windows.
DWORD GetModuleFileNameExW(HANDLE process, HMODULE module, LPWSTR fileName, DWORD size);

namespace Platform {
// The very program file the opened process runs, open for reading (not a
// file put at its path since); INVALID_HANDLE_VALUE when the process has
// ended or been replaced since it was opened, or its file was deleted or
// renamed over.
HANDLE OpenProcessImage(HANDLE process);
// What TerminateProcess does with a handle of OpenProcess: SIGKILL, FALSE
// with ERROR_ACCESS_DENIED when the process has ended or been replaced
// since it was opened.
bool IsOpenedProcess(HANDLE process);
BOOL TerminateOpenedProcess(HANDLE process);
}  // namespace Platform
