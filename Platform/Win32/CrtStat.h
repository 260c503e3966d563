// The C library's 64-bit file status call on a Windows-form wide path,
// following links. Fails with -1 and errno set (ENOENT for a path that has
// no local mapping).
#pragma once

#include <cstdint>

#include "Platform/Win32/Types.h"

#define _S_IFMT 0xF000
#define _S_IFDIR 0x4000
#define _S_IFREG 0x8000

struct _stat64 {
  unsigned int st_mode;  // _S_IFDIR or _S_IFREG (0 for other kinds) and the permission bits
  std::int64_t st_size;
};

int _wstat64(const WCHAR* path, struct _stat64* buffer);
