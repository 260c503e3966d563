// Opening documents, folders and addresses with the desktop's handler:
// xdg-open, started with an argument vector through posix_spawn (never a
// shell), its standard input from /dev/null and no other descriptor
// inherited.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Platform/Win32/Types.h"

#ifndef SW_SHOWNORMAL
#define SW_SHOWNORMAL 1
#endif
#define SE_ERR_FNF 2
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_NOASSOC 31
#ifndef ERROR_NO_ASSOCIATION
#define ERROR_NO_ASSOCIATION 1155L
#endif

// Verbs "open" and "explore" (or none). file is a Windows-form local path or
// an address with a scheme ("https://..."), opened by the desktop's handler.
// With parameters, "open" (or no verb) starts file itself, which must be an
// executable regular file, with the parameters split by the Windows rules as
// its arguments (ERROR_NOT_SUPPORTED for anything else).
// Answers a value above 32 once the handler has started, else an SE_ERR_
// code with the last error set.
HINSTANCE ShellExecuteW(HWND owner, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                        INT showCommand);

namespace Platform {

// Starts a program from an argument vector (argv[0] looked up in PATH) and
// reaps it when it ends; false with the last error when it cannot start.
using ShellSpawner = std::function<bool(const std::vector<std::string>& argv)>;
// Tests install their own; null restores posix_spawn.
void SetShellSpawner(ShellSpawner spawner);
bool SpawnDetached(const std::vector<std::string>& argv);

}  // namespace Platform
