// A folder's custom look, kept in the folder's "desktop.ini" file.
#pragma once

#include "Platform/Win32/Types.h"

#define FCSM_ICONFILE 0x00000010
#define FCS_READ 0x00000001
#define FCS_FORCEWRITE 0x00000002

struct SHFOLDERCUSTOMSETTINGS {
  DWORD dwSize;
  DWORD dwMask;
  LPWSTR pszIconFile;
  DWORD cchIconFile;
  int iIconIndex;
};

// With FCS_FORCEWRITE and FCSM_ICONFILE writes the folder's desktop.ini
// anew: the section line and, when pszIconFile is set, the line
// "IconResource=<file>,<index>"; without an icon file the icon is cleared.
// Other masks and flags are not served (E_NOTIMPL). A failed write answers
// E_FAIL with the last error set.
HRESULT SHGetSetFolderCustomSettings(SHFOLDERCUSTOMSETTINGS* settings, LPCWSTR folderPath, DWORD flags);
