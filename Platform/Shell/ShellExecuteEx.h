// Starting a program file with a handle to its process: the verb "open" (or
// none) starts the file itself, an executable regular file, with the
// parameters split by the Windows rules as its arguments. There is no
// elevation: "runas" and any other verb fail with ERROR_CANCELLED.
#pragma once

#include "Platform/Win32/Types.h"

#define SEE_MASK_DEFAULT 0x00000000u
#define SEE_MASK_NOCLOSEPROCESS 0x00000040u

struct SHELLEXECUTEINFOW {
  DWORD cbSize;
  ULONG fMask;
  HWND hwnd;
  LPCWSTR lpVerb;
  LPCWSTR lpFile;
  LPCWSTR lpParameters;
  LPCWSTR lpDirectory;
  int nShow;
  HINSTANCE hInstApp;
  HANDLE hProcess;  // with SEE_MASK_NOCLOSEPROCESS: waitable, answers the exit code
};
using LPSHELLEXECUTEINFOW = SHELLEXECUTEINFOW*;

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info);
