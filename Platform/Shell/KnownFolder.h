// Known folders (SHGetKnownFolderPath), answered through the special
// folders of ShellFolders.h:
//   FOLDERID_Profile         CSIDL_PROFILE
//   FOLDERID_Desktop         CSIDL_DESKTOPDIRECTORY
//   FOLDERID_Documents       CSIDL_PERSONAL
//   FOLDERID_Downloads       CSIDL_XDG_DOWNLOAD
//   FOLDERID_Music           CSIDL_MYMUSIC
//   FOLDERID_Pictures        CSIDL_MYPICTURES
//   FOLDERID_Videos          CSIDL_MYVIDEO
//   FOLDERID_Templates       CSIDL_TEMPLATES
//   FOLDERID_Public          CSIDL_XDG_PUBLICSHARE
//   FOLDERID_LocalAppData    CSIDL_LOCAL_APPDATA
//   FOLDERID_RoamingAppData  CSIDL_APPDATA
//   FOLDERID_ProgramFiles    CSIDL_PROGRAM_FILES
//   FOLDERID_Windows         CSIDL_WINDOWS
//   FOLDERID_System          CSIDL_SYSTEM
// Other ids, and virtual folders such as the Computer folder, fail with
// E_INVALIDARG.
#pragma once

#include <vector>

#include "Platform/Win32/Types.h"

#define KF_FLAG_DEFAULT 0x00000000u

extern const GUID FOLDERID_Profile;
extern const GUID FOLDERID_Desktop;
extern const GUID FOLDERID_Documents;
extern const GUID FOLDERID_Downloads;
extern const GUID FOLDERID_Music;
extern const GUID FOLDERID_Pictures;
extern const GUID FOLDERID_Videos;
extern const GUID FOLDERID_Templates;
extern const GUID FOLDERID_Public;
extern const GUID FOLDERID_LocalAppData;
extern const GUID FOLDERID_RoamingAppData;
extern const GUID FOLDERID_ProgramFiles;
extern const GUID FOLDERID_Windows;
extern const GUID FOLDERID_System;
extern const GUID FOLDERID_ComputerFolder;

// *path is allocated with CoTaskMemAlloc (null on failure); the caller frees
// it with CoTaskMemFree in every case. token: null for the calling thread's
// user.
HRESULT SHGetKnownFolderPath(const GUID& id, DWORD flags, HANDLE token, PWSTR* path);

// The known-folder manager's list of folder ids (IKnownFolderManager's
// GetFolderIds): the user's home and XDG user folders, then the application
// data and system folders. Always S_OK.
HRESULT GetKnownFolderIds(std::vector<GUID>& ids);

LPVOID CoTaskMemAlloc(SIZE_T size);
void CoTaskMemFree(LPVOID memory);
