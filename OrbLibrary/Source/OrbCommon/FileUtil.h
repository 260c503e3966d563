// File and folder primitives on paths given as CString. No long-path prefix
// is added and no path is made absolute. Returned buffers are allocated with
// the global operator new and released by the caller with ::operator delete.
//
// OrbCommon (PathUtil.h) forwards to these under partly the same names
// (CreateDirectories, DeleteDirectoryTree, WriteFileData): code that uses
// namespace OrbCommon names these ones with "::".
#pragma once

#include <cstdint>

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

// Whether anything is at the path ("/" counts as "\"; one trailing "\" is
// ignored; a wildcard path is true when anything matches). Only "file not
// found" and "path not found" count as absent.
BOOL PathExists(CString path);

// Creates every missing folder of a "\"-separated path; TRUE when the whole
// path exists at the end. Folders made before a failure stay.
BOOL CreateDirectories(CString path);

// Deletes a folder with everything in it; TRUE when the folder is gone (also
// when it was not there). Symbolic links inside are removed themselves and
// never followed.
BOOL DeleteDirectoryTree(CString path);

// Size of the first match, -1 when nothing is found.
std::int64_t GetFileSizeByPath(CString path);

// Kind 0 creation, 1 last access, 2 last write, as a FILETIME value; 0 on
// failure, for another kind, or for times past the last calendar date.
std::uint64_t GetFileTimeByKind(CString path, int kind);

// The whole file in a new buffer; size -1 and null on failure, size 0 and
// null for an empty file.
BYTE* ReadWholeFile(CString path, std::int64_t& size);

// A UTF-16LE (FF FE), UTF-8 (EF BB BF) or ANSI text file as a new
// NUL-terminated UTF-16 buffer, or null.
WCHAR* ReadTextFileToWide(CString path);

// The same as a CString; lastError (optional) receives GetLastError right
// after reading.
CString ReadTextFile(CString path, int* lastError = nullptr);

// Writes the bytes to the file, creating or truncating it.
BOOL WriteFileData(CString path, const BYTE* data, std::int64_t size);

// Writes FF FE and the text in UTF-16LE, creating or truncating the file.
BOOL WriteTextFileUtf16(CString path, CString text);

// Copies the first `limit` bytes (-1: all) of a file to a new or truncated
// destination. FALSE also when the source could not be read to that count.
BOOL CopyFilePart(CString sourcePath, CString destinationPath, std::int64_t limit);

// Deletes a file, clearing its read-only attribute first; TRUE when it was
// not there.
BOOL DeleteFileForce(CString path);
