// Item identifier lists of file-system paths, and showing items selected in
// their folder: the desktop's file manager is asked over the session bus
// (org.freedesktop.FileManager1.ShowItems).
#pragma once

#include "Platform/Win32/Types.h"

// An absolute item identifier list; here it holds the item's path.
struct ITEMIDLIST;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;
using PCUITEMID_CHILD = const ITEMIDLIST*;

// Null for an empty or unrepresentable path. Freed with ILFree.
PIDLIST_ABSOLUTE ILCreateFromPathW(LPCWSTR path);
void ILFree(PIDLIST_ABSOLUTE list);

// Shows the folder with the items selected (or the folder itself when there
// are none); S_OK once the file manager took the call, E_FAIL when no file
// manager answered, E_INVALIDARG for a null folder.
HRESULT SHOpenFolderAndSelectItems(PCIDLIST_ABSOLUTE folder, UINT count, PCUITEMID_CHILD* items, DWORD flags);
