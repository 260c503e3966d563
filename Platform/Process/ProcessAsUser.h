// Starting a program as the user of a token (CreateProcessAsUserW): only a
// root process can. The child takes the user's groups, gid and uid (real,
// effective and saved) before it runs the program, so that it cannot take
// root back.
#pragma once

#include "Platform/Process/Process.h"

#ifndef CREATE_UNICODE_ENVIRONMENT
#define CREATE_UNICODE_ENVIRONMENT 0x00000400u
#endif
#ifndef ERROR_PRIVILEGE_NOT_HELD
#define ERROR_PRIVILEGE_NOT_HELD 1314L
#endif

// As CreateProcessW, with the token's user. The environment is a UTF-16
// block (CREATE_UNICODE_ENVIRONMENT, the only creation flag taken) or null
// for this process's own; the start-up information's desktop is ignored.
// ERROR_INVALID_HANDLE for a handle that is not a token,
// ERROR_PRIVILEGE_NOT_HELD when this process is not root, and the error of
// the program's start (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ...) when
// the child cannot run it.
BOOL CreateProcessAsUserW(HANDLE token, LPCWSTR applicationName, LPWSTR commandLine,
                          LPSECURITY_ATTRIBUTES processAttributes, LPSECURITY_ATTRIBUTES threadAttributes,
                          BOOL inheritHandles, DWORD creationFlags, LPVOID environment, LPCWSTR currentDirectory,
                          LPSTARTUPINFOW startupInfo, LPPROCESS_INFORMATION processInformation);
