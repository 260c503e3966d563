// Starting programs: CreateProcessW over posix_spawn with an argument vector
// (never through a shell), process handles that are waitable and answer
// the exit code, and a form for signal handlers.
#pragma once

#include <string>
#include <vector>

#include "Platform/Thread/Thread.h"
#include "Platform/Win32/Handle.h"
#include "Platform/Win32/Types.h"

#ifndef STILL_ACTIVE
#define STILL_ACTIVE 259u
#endif

struct STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
using LPSTARTUPINFOW = STARTUPINFOW*;

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

// Starts a program. The program is applicationName (Windows form, mapped to
// the local path) or, when that is null, the command line's first argument
// (searched on PATH when it has no separator). The command line is split
// into the argument vector by the Windows rules and passed on whole: its
// first argument becomes argv[0]. With inheritHandles FALSE no descriptor
// besides standard input, output and error reaches the child. Only null
// environments are supported, and of the creation flags only CREATE_SUSPENDED
// (ERROR_INVALID_PARAMETER otherwise): the process then stops before it runs
// the program until ResumeThread on its thread handle, so that it can join a
// job first, and it is killed when the thread that started it ends (as
// members of a job die with the program). A missing program fails with
// ERROR_FILE_NOT_FOUND.
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                    LPPROCESS_INFORMATION processInformation);

// STILL_ACTIVE while the process runs, then its exit status; a process ended
// by a signal answers 128 plus the signal number, as shells do.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
DWORD GetProcessId(HANDLE process);

// The pseudo-handle of this process; TerminateProcess on it ends the process
// at once with the exit code's low 8 bits (async-signal-safe), on another
// process's handle (also one of OpenProcess) it kills that process.
HANDLE GetCurrentProcess();
BOOL TerminateProcess(HANDLE process, UINT exitCode);

namespace Platform {

// The arguments of a command line by the Windows rules: the first argument
// ends at the first blank or closing quote, without backslash escapes; the
// others honour quotes, 2n backslashes before a quote give n backslashes,
// 2n + 1 give n and a literal quote, and "" inside quotes is one quote.
std::vector<std::u16string> SplitCommandLine(std::u16string_view commandLine);

// The same on UTF-8 text in place, for signal handlers: the arguments are
// rewritten inside `line` and argv receives pointers to them, null-ended.
// Answers the count, or -1 when argv (capacity entries with the null) is too
// small. Async-signal-safe.
int SplitCommandLineInPlace(char* line, char** argv, int capacity);

// Sends a signal to a started process (SIGTERM to ask it to end); a process
// that has already ended is not signalled and the call succeeds. FALSE with
// ERROR_INVALID_HANDLE for a handle that is no process.
BOOL SignalProcess(HANDLE process, int signal);

// Starts `program` (a native path) with argv and this process's environment,
// detached: the new process is not this process's child and outlives it.
// Descriptors other than 0, 1 and 2 are closed and the signal mask cleared in
// the new process. Answers whether the intermediate child could be started
// (not whether the program could be run). Async-signal-safe.
bool SpawnDetached(const char* program, char* const argv[]);

}  // namespace Platform
