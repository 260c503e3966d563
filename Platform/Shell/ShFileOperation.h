// The shell's one-call file operation, for renames and deletions of paths
// in Windows form. A rename never replaces or merges into an existing entry
// (183); renaming an entry onto itself under another case passes. A
// deletion without FOF_NOCONFIRMATION asks first (Yes and No, No the
// default) and deletes nothing unless the answer is Yes; FOF_ALLOWUNDO
// moves to the trash (IFileOperation), or, on a volume without one, asks
// to delete for good and does so.
#pragma once

#include "Platform/Shell/FileOperation.h"
#include "Platform/Win32/Types.h"

#define FO_MOVE 0x0001u
#define FO_COPY 0x0002u
#define FO_DELETE 0x0003u
#define FO_RENAME 0x0004u

using FILEOP_FLAGS = WORD;

struct SHFILEOPSTRUCTW {
  HWND hwnd = nullptr;
  UINT wFunc = 0;
  LPCWSTR pFrom = nullptr;  // double-NUL-terminated list
  LPCWSTR pTo = nullptr;    // double-NUL-terminated list
  FILEOP_FLAGS fFlags = 0;
  BOOL fAnyOperationsAborted = FALSE;
  void* hNameMappings = nullptr;
  LPCWSTR lpszProgressTitle = nullptr;
};
using LPSHFILEOPSTRUCTW = SHFILEOPSTRUCTW*;

// 0 on success; a Win32 error code otherwise: 183 for a rename onto an
// existing name, 1223 when the confirmation was declined (and
// fAnyOperationsAborted set), 120 for FO_MOVE and FO_COPY (not offered).
int SHFileOperationW(LPSHFILEOPSTRUCTW operation);
