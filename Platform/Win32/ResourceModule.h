// Language modules: string tables loaded as data, in a text format of our
// own. A language module is a UTF-8 file (a leading byte-order mark is
// allowed), one entry per line:
//
//   # comment
//   1001=Sign in to your drive
//   1002=Line one\nLine two
//
// The identifier is decimal, 0 to 65535, each at most once; the text is
// everything after the first "=", with the escapes \\, \n, \r and \t. Blank
// lines and lines starting with "#" are skipped; a line ending in CR LF
// loses the CR. An empty text is the same as a missing identifier, as in a
// Windows string table.
#pragma once

#include "Platform/Win32/Types.h"

#define LOAD_LIBRARY_AS_DATAFILE 0x00000002u
#define LOAD_LIBRARY_AS_IMAGE_RESOURCE 0x00000020u
#define LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE 0x00000040u

#ifndef ERROR_BAD_EXE_FORMAT
#define ERROR_BAD_EXE_FORMAT 193L
#endif
#ifndef ERROR_RESOURCE_TYPE_NOT_FOUND
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#endif
#ifndef ERROR_RESOURCE_NAME_NOT_FOUND
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#endif

// Loads a language module as data; one of the three data flags must be
// given (program code is not loaded this way). Null with the last error:
// ERROR_MOD_NOT_FOUND for a missing file, ERROR_BAD_EXE_FORMAT for a file
// that is not in the format above, ERROR_NOT_SUPPORTED without a data flag.
HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE file, DWORD flags);
// Frees a module that LoadLibraryExW loaded; ERROR_INVALID_HANDLE otherwise.
BOOL FreeLibrary(HMODULE module);

// Copies the text of an identifier, cut to bufferMax - 1 characters, and
// terminates it; a module that is not a language module answers from its
// compiled-in strings (Platform/Dialog/Resources.h). Answers the characters
// copied; 0 with
// ERROR_RESOURCE_NAME_NOT_FOUND for a missing identifier or an empty text,
// ERROR_RESOURCE_TYPE_NOT_FOUND for a module without strings (null), and
// ERROR_INVALID_PARAMETER for no buffer or bufferMax below 1.
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax);
