// The service control dispatcher for a daemon under systemd.
//
// A program started by systemd as a notify service finds NOTIFY_SOCKET in
// its environment: StartServiceCtrlDispatcherW then runs the table's first
// service main on a thread of its own and serves its controls on the calling
// thread until that main returns. SIGTERM (blocked in every thread the
// process starts afterwards) is the stop control, handed to the registered
// handler once the service accepts it. Status reports reach systemd on a
// change of state: running as "READY=1", stop pending as "STOPPING=1".
// Without NOTIFY_SOCKET the dispatcher fails at once with
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, as for a program started from a
// command prompt.
#pragma once

#include "Platform/Win32/Types.h"

#define SERVICE_WIN32_OWN_PROCESS 0x00000010u

#define SERVICE_STOPPED 0x00000001u
#define SERVICE_START_PENDING 0x00000002u
#define SERVICE_STOP_PENDING 0x00000003u
#define SERVICE_RUNNING 0x00000004u

#define SERVICE_ACCEPT_STOP 0x00000001u

#define SERVICE_CONTROL_STOP 0x00000001u
#define SERVICE_CONTROL_INTERROGATE 0x00000004u

#ifndef ERROR_SERVICE_DOES_NOT_EXIST
#define ERROR_SERVICE_DOES_NOT_EXIST 1060L
#endif
#ifndef ERROR_FAILED_SERVICE_CONTROLLER_CONNECT
#define ERROR_FAILED_SERVICE_CONTROLLER_CONNECT 1063L
#endif
#ifndef ERROR_SERVICE_ALREADY_RUNNING
#define ERROR_SERVICE_ALREADY_RUNNING 1056L
#endif
#ifndef ERROR_SERVICE_SPECIFIC_ERROR
#define ERROR_SERVICE_SPECIFIC_ERROR 1066L
#endif

struct SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
};
using LPSERVICE_STATUS = SERVICE_STATUS*;

using LPSERVICE_MAIN_FUNCTIONW = void (*)(DWORD argc, LPWSTR* argv);
using LPHANDLER_FUNCTION = void (*)(DWORD control);

struct SERVICE_TABLE_ENTRYW {
  LPWSTR lpServiceName;
  LPSERVICE_MAIN_FUNCTIONW lpServiceProc;
};

struct SERVICE_STATUS_HANDLE__ {
  int unused;
};
using SERVICE_STATUS_HANDLE = SERVICE_STATUS_HANDLE__*;

// Returns once the service main has returned: TRUE. FALSE with
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT without NOTIFY_SOCKET,
// ERROR_SERVICE_ALREADY_RUNNING while a dispatcher runs, ERROR_INVALID_PARAMETER
// for an empty table.
BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* serviceTable);
// From the service main: its control handler. Null with
// ERROR_SERVICE_DOES_NOT_EXIST when no dispatcher runs the service of that
// name (compared without case).
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(LPCWSTR serviceName, LPHANDLER_FUNCTION handler);
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE status, LPSERVICE_STATUS serviceStatus);

namespace Platform {
// The exit code the daemon's process ends with: 0 unless the service last
// reported stopped with a non-zero exit code (then 1), so that systemd
// restarts a service that stopped on an error.
int ServiceProcessExitCode();
}  // namespace Platform
