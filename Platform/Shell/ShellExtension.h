// The interfaces a file manager calls its extensions through: a context
// menu's handler (IShellExtInit, IContextMenu) and an icon overlay
// identifier (IShellIconOverlayIdentifier).
#pragma once

#include "Platform/Controls/Menu.h"
#include "Platform/Shell/DataObject.h"
#include "Platform/Shell/OpenFolderAndSelect.h"
#include "Platform/Shell/Unknown.h"
#include "Platform/Win32/Types.h"

#ifndef MAKE_HRESULT
#define MAKE_HRESULT(severity, facility, code) \
  (static_cast<HRESULT>((static_cast<ULONG>(severity) << 31) | (static_cast<ULONG>(facility) << 16) | static_cast<ULONG>(code)))
#endif
#define SEVERITY_SUCCESS 0u

// QueryContextMenu flags.
#define CMF_NORMAL 0x00000000u
#define CMF_DEFAULTONLY 0x00000001u

// IShellIconOverlayIdentifier::GetOverlayInfo flags.
#define ISIOI_ICONFILE 0x00000001u
#define ISIOI_ICONINDEX 0x00000002u

extern const IID IID_IShellExtInit;
extern const IID IID_IContextMenu;
extern const IID IID_IShellIconOverlayIdentifier;

class IShellExtInit : public IUnknown {
 public:
  virtual HRESULT Initialize(PCIDLIST_ABSOLUTE folder, IDataObject* dataObject, HKEY progId) = 0;
};

struct CMINVOKECOMMANDINFO {
  DWORD cbSize;
  DWORD fMask;
  HWND hwnd;
  LPCSTR lpVerb;  // a text verb, or the command offset in the low word
  LPCSTR lpParameters;
  LPCSTR lpDirectory;  // text, or a string resource id below 0x10000
  int nShow;
  DWORD dwHotKey;
  HANDLE hIcon;
};
using LPCMINVOKECOMMANDINFO = CMINVOKECOMMANDINFO*;

class IContextMenu : public IUnknown {
 public:
  virtual HRESULT QueryContextMenu(HMENU menu, UINT position, UINT firstCommand, UINT lastCommand, UINT flags) = 0;
  virtual HRESULT InvokeCommand(LPCMINVOKECOMMANDINFO info) = 0;
  virtual HRESULT GetCommandString(UINT_PTR command, UINT type, UINT* reserved, LPSTR name, UINT nameMax) = 0;
};

class IShellIconOverlayIdentifier : public IUnknown {
 public:
  virtual HRESULT IsMemberOf(LPCWSTR path, DWORD attributes) = 0;
  virtual HRESULT GetOverlayInfo(LPWSTR iconFile, int capacity, int* index, DWORD* flags) = 0;
  virtual HRESULT GetPriority(int* priority) = 0;
};
