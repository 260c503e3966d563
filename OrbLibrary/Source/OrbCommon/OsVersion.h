// The operating system's version, read once per process, and its name as
// the client identity sends it.
#pragma once

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

namespace OrbCommon {

// Copies the cached version to every out pointer that is not null. Here the
// numbers are the kernel's release (major, minor, patch as the build), no
// service pack, product type 1 (client) or 3 (server, when os-release says
// so) and the program's bitness. TRUE; zeros when the system could not be
// asked.
BOOL GetOSVersionNumbers(DWORD* major, DWORD* minor, DWORD* build, DWORD* servicePackMajor,
                         DWORD* servicePackMinor, DWORD* productType, DWORD* bitness);

// The version name for the client identity. This system is not one of the
// named Windows releases, so the name is "WINDOWS_UNKNOWN".
CString GetWindowsVersionName();

namespace Details {

// The name table: major and minor Windows version, build number, product
// type (1 = client), whether the system is the R2 server release, and the
// processor architecture (9 = x64).
CString WindowsVersionName(DWORD major, DWORD minor, DWORD build, DWORD productType, bool serverR2,
                           WORD processorArchitecture);

// Parses a kernel release such as "6.1.0-18-amd64" into major, minor and
// patch (missing parts are 0).
void ParseKernelRelease(const char* release, DWORD* major, DWORD* minor, DWORD* patch);

// Whether os-release text names a server edition (VARIANT_ID=server).
bool OsReleaseIsServer(const char* osReleaseText);

}  // namespace Details
}  // namespace OrbCommon
