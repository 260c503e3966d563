// Known folders (SHGetKnownFolderPath) over the XDG folders:
//   FOLDERID_Profile         $HOME
//   FOLDERID_Desktop         XDG_DESKTOP_DIR   (environment, then user-dirs.dirs), else ~/Desktop
//   FOLDERID_Documents       XDG_DOCUMENTS_DIR likewise, else ~/Documents
//   FOLDERID_Downloads       XDG_DOWNLOAD_DIR  likewise, else ~/Downloads
//   FOLDERID_LocalAppData    $XDG_DATA_HOME, else ~/.local/share
//   FOLDERID_RoamingAppData  $XDG_CONFIG_HOME, else ~/.config
// Other ids, and virtual folders such as the Computer folder, fail with
// E_INVALIDARG. Paths come in Windows form without a trailing separator.
#pragma once

#include "Platform/Win32/Types.h"

#define KF_FLAG_DEFAULT 0x00000000u

extern const GUID FOLDERID_Profile;
extern const GUID FOLDERID_Desktop;
extern const GUID FOLDERID_Documents;
extern const GUID FOLDERID_Downloads;
extern const GUID FOLDERID_LocalAppData;
extern const GUID FOLDERID_RoamingAppData;
extern const GUID FOLDERID_ComputerFolder;

// *path is allocated with CoTaskMemAlloc (null on failure); the caller frees
// it with CoTaskMemFree in every case.
HRESULT SHGetKnownFolderPath(const GUID& id, DWORD flags, HANDLE token, PWSTR* path);

LPVOID CoTaskMemAlloc(SIZE_T size);
void CoTaskMemFree(LPVOID memory);
