// The common service's program entry, its service main and control handler.
#pragma once

#include "Platform/Win32/Types.h"

// Runs the service under the service control dispatcher; 0 in every case
// (the process's exit code is the service's, see main.cpp).
int CommonServiceEntry();
void CommonServiceMain(DWORD argc, LPWSTR* argv);
void CommonServiceCtrlHandler(DWORD control);
