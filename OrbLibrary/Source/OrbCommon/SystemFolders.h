// The shell's special folders and three system programs. Each folder getter
// asks the shell once per process and keeps the folder with one trailing
// "\"; the sub path is appended unchanged.
#pragma once

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

namespace OrbCommon {

CString GetLocalAppDataPath(CString subPath);
// The local application-data folder of the user logged on interactively,
// asked for on every call while impersonating that user. In a process of
// the system account with no user to impersonate the result is empty (the
// last error ERROR_NO_SUCH_LOGON_SESSION), never the system account's own
// folder; an ordinary user's process, which cannot impersonate, gets its
// own folder.
CString GetLoggedOnUserLocalAppDataPath(CString subPath);
CString GetProgramFilesPath(CString subPath);
CString GetWindowsPath(CString subPath);
CString GetSystemPath(CString subPath);
CString GetUserProfilePath(CString subPath);
CString GetCommonDesktopPath(CString subPath);
CString GetDesktopPath(CString subPath);
CString GetDocumentsPath(CString subPath);

CString GetExplorerExePath();
CString GetRobocopyExePath();
CString GetDllhostExePath();

namespace Details {
// The shell query behind the getters; tests install their own. Null
// restores SHGetSpecialFolderPathW.
using SpecialFolderQuery = BOOL (*)(HWND owner, LPWSTR path, int csidl, BOOL create);
void SetSpecialFolderQuery(SpecialFolderQuery query);
// Empties every cache.
void ResetSpecialFolderCaches();
}  // namespace Details

}  // namespace OrbCommon
