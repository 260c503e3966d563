// AssocQueryStringW for URL schemes: the desktop's default handler of a
// scheme, from the XDG MIME application lists ("x-scheme-handler/<scheme>"
// in [Default Applications] of mimeapps.list under $XDG_CONFIG_HOME,
// $XDG_CONFIG_DIRS, $XDG_DATA_HOME/applications and
// $XDG_DATA_DIRS/applications, in that order) and the handler's desktop
// entry in the applications folders of the data folders.
#pragma once

#include "Platform/Win32/Types.h"

using ASSOCF = DWORD;
enum ASSOCSTR : int {
  ASSOCSTR_COMMAND = 1,     // the desktop entry's Exec line
  ASSOCSTR_EXECUTABLE = 2,  // the full path of its program, Windows form
};

#define HRESULT_ERROR_NO_ASSOCIATION (static_cast<HRESULT>(0x80070483L))
#ifndef E_POINTER
#define E_POINTER (static_cast<HRESULT>(0x80004003L))
#endif

// assoc is a scheme name ("http"); extra must be null. outLength holds the
// buffer's size in characters and receives the length of the answer with
// its terminating zero (also when the buffer is too small: E_POINTER).
// HRESULT_ERROR_NO_ASSOCIATION when no handler (or its program) is found.
HRESULT AssocQueryStringW(ASSOCF flags, ASSOCSTR str, LPCWSTR assoc, LPCWSTR extra, LPWSTR out, DWORD* outLength);
