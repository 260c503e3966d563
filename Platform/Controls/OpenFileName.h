// GetOpenFileNameW over the layer's picker (Platform/Controls/Picker.h);
// the filter's chosen pair narrows the files listed.
#pragma once

#include <string>
#include <vector>

#include "Platform/Window/Messages.h"

#define OFN_READONLY 0x00000001u
#define OFN_OVERWRITEPROMPT 0x00000002u
#define OFN_HIDEREADONLY 0x00000004u
#define OFN_NOCHANGEDIR 0x00000008u
#define OFN_PATHMUSTEXIST 0x00000800u
#define OFN_FILEMUSTEXIST 0x00001000u
#define OFN_EXPLORER 0x00080000u

struct OPENFILENAMEW {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCWSTR lpstrFilter;
  LPWSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;
  LPWSTR lpstrFile;  // in: the first name shown; out: the chosen path
  DWORD nMaxFile;
  LPWSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCWSTR lpstrInitialDir;
  LPCWSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  LPCWSTR lpstrDefExt;
  LPARAM lCustData;
  void* lpfnHook;
  LPCWSTR lpTemplateName;
  void* pvReserved;
  DWORD dwReserved;
  DWORD FlagsEx;
};
using LPOPENFILENAMEW = OPENFILENAMEW*;

// TRUE with the chosen file in lpstrFile; FALSE when cancelled or when the
// path does not fit nMaxFile.
BOOL GetOpenFileNameW(LPOPENFILENAMEW ofn);

namespace Platform {
// The masks of the index-th pair (from 1; 0: the first) of a filter: pairs
// of a name and its patterns ("*.htm;*.html"), each ended by a NUL, the list
// by another. None for no filter or an index past its end.
std::vector<std::u16string> FilterMasks(LPCWSTR filter, DWORD index);
}  // namespace Platform
