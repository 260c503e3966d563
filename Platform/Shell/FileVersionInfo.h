// Version information of a file in the shape of the version resource calls,
// over the file's version note (VersionNote.h): the fixed block ("\") holds
// the note's "FileVersion" and "ProductVersion" as four 16-bit parts each.
#pragma once

#include "Platform/Win32/Types.h"

struct VS_FIXEDFILEINFO {
  DWORD dwSignature;  // 0xFEEF04BD
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};

#ifndef ERROR_RESOURCE_TYPE_NOT_FOUND
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#endif

// The size of the file's version block; 0 with ERROR_RESOURCE_TYPE_NOT_FOUND
// when the file has no version note with a "FileVersion", or with the file's
// own error when it cannot be read. *handle is set to 0.
DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle);
// The block into data (at least the size above).
BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD handle, DWORD length, LPVOID data);
// Only the root block "\": *buffer points at the VS_FIXEDFILEINFO inside the
// block, *length its size.
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length);
