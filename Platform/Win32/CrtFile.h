// The C library's stream calls on Windows-form wide paths and on file
// handles: _wfopen, _open_osfhandle with _fdopen, _fileno, _close and
// _chsize_s.
// Failures set errno (ENOENT for a path that has no local mapping).
#pragma once

#include <cstdint>
#include <cstdio>

#include "Platform/Win32/Types.h"

#define _O_RDONLY 0x0000
#define _O_WRONLY 0x0001
#define _O_APPEND 0x0008
#define _O_BINARY 0x8000

// Modes "r", "w", "a" with optional "b" and "+"; "b" changes nothing here.
FILE* _wfopen(const WCHAR* path, const WCHAR* mode);
// A descriptor that takes over the file handle: closing the descriptor (or
// its stream) closes the file, and the handle must not be closed again.
// -1 for a handle that is no open file.
int _open_osfhandle(std::intptr_t handle, int flags);
FILE* _fdopen(int fd, const char* mode);
int _fileno(FILE* stream);
int _close(int fd);
// Cuts or extends the file of the descriptor to size bytes; 0 or an errno value.
int _chsize_s(int fd, std::int64_t size);
