// The private-profile (INI file) calls.
//
// Files: a file that starts with the byte-order mark FF FE is UTF-16LE
// (FE FF: UTF-16BE, EF BB BF: UTF-8 with its mark); any other file is text in
// the thread's ANSI code page. A write keeps the file's form and mark; a new
// file is ANSI. Lines end in CR LF or LF; lines the write adds end like the
// file's first line (CR LF in a new file).
//
// Rules: section and key names compare ignoring the case of A-Z and the
// blanks around them; lines before the first section, lines without "=",
// and lines starting with ";" are kept but never match. A value loses the
// blanks around it and then one pair of enclosing quotes (" or '). The first
// matching section and key win.
//
// Paths are in Windows form and mapped as the file calls map them.
#pragma once

#include "Platform/Win32/Types.h"

// key null: every key of the section; section null: every section name. Each
// name ends with NUL and the list with another; a list cut short by the
// buffer ends with two NULs and the result is size - 2. Otherwise the value,
// or the default (trailing blanks removed; null is "") when the file,
// section or key is missing, cut to size - 1 characters. Returns the
// characters copied, without the terminator.
DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR buffer, DWORD size,
                               LPCWSTR fileName);

// value null deletes the key; key null deletes the section (every section of
// that name). Otherwise writes "key=value" in the section's first line of
// that key, or appends it to the section (after its last key), or appends the
// section to the file. The file is created when missing (never for a delete);
// a missing folder fails with ERROR_PATH_NOT_FOUND. The file is rewritten in
// place, so it keeps its identity and creation time.
BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR fileName);
