// The service control manager over systemd.
//
// A service is the unit "<name>.service" in the unit folder (the setting
// KELMODRIVE_UNIT_FOLDER, by default /etc/systemd/system), shaped as the
// common service's unit, and is driven through systemd's manager on the
// system bus (DBUS_SYSTEM_BUS_ADDRESS when set). A service exists while its
// unit file does. Failures answer FALSE or null with the error set.
#pragma once

#include <string>

#include "Platform/Service/Service.h"
#include "Platform/Win32/Types.h"

#define SC_MANAGER_ALL_ACCESS 0x000F003Fu
#define SERVICE_ALL_ACCESS 0x000F01FFu

#define SERVICE_AUTO_START 0x00000002u
#define SERVICE_DEMAND_START 0x00000003u
#define SERVICE_ERROR_NORMAL 0x00000001u

#ifndef ERROR_SERVICE_NOT_ACTIVE
#define ERROR_SERVICE_NOT_ACTIVE 1062L
#endif
#ifndef ERROR_SERVICE_EXISTS
#define ERROR_SERVICE_EXISTS 1073L
#endif
#ifndef ERROR_SERVICE_REQUEST_TIMEOUT
#define ERROR_SERVICE_REQUEST_TIMEOUT 1053L
#endif
#ifndef ERROR_INVALID_NAME
#define ERROR_INVALID_NAME 123L
#endif

struct SC_HANDLE__;
using SC_HANDLE = SC_HANDLE__*;

// Connects to the manager; the machine and database must be null.
SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName, DWORD desiredAccess);
// ERROR_SERVICE_DOES_NOT_EXIST without a unit file of that name.
SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD desiredAccess);
// Writes the unit with the image as ExecStart (the binary path is one
// program path, optionally in double quotes; no arguments), reloads the
// manager and, for an auto-start service, enables the unit. A service of
// the local system account (no account) must run an image that it alone can
// change: the image and every folder above it owned by root and writable by
// nobody else, else ERROR_ACCESS_DENIED. Only own-process services.
SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName, DWORD desiredAccess,
                         DWORD serviceType, DWORD startType, DWORD errorControl, LPCWSTR binaryPathName,
                         LPCWSTR loadOrderGroup, LPDWORD tagId, LPCWSTR dependencies, LPCWSTR serviceStartName,
                         LPCWSTR password);
// SERVICE_CONTROL_STOP only: ERROR_SERVICE_NOT_ACTIVE when the unit is not
// active, else the stop is queued (the status says stop pending).
BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status);
// Queues the unit's start; arguments are not supported.
BOOL StartServiceW(SC_HANDLE service, DWORD argc, LPCWSTR* argv);
// Disables the unit, removes its file and reloads the manager.
BOOL DeleteService(SC_HANDLE service);
BOOL CloseServiceHandle(SC_HANDLE handle);

namespace Platform {
// The unit folder in effect.
std::string ServiceUnitFolder();
// ExecStart's value for one program path by systemd's rules: in double
// quotes, '\' and '"' escaped, '%' and '$' doubled. Empty for a path that is
// not absolute or holds a control character.
std::string QuoteExecStartPath(const std::string& path);
// Whether only root can change the file at the path: it and every folder
// above it (the path as given and its resolved form) owned by root and
// writable by neither group nor others.
bool IsRootOnlyWritable(const std::string& path);
}  // namespace Platform
