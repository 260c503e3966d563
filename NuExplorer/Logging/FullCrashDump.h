// The full memory dump written when the log SDK catches a crash.
#pragma once

#include "Platform/MFC/CString.h"
#include "Platform/Tessel/Tessel.h"

// The folder of the full dump: "<product folder>\Dump" once the start-up
// has prepared it; empty means the running program's folder. Set before
// other threads run, never changed afterwards.
extern CString g_fullDumpFolder;

// Creates "<product folder>\Dump" readable by the user alone (the dump
// holds the process's memory, cookies and passwords too) and makes it the
// dump folder.
void PrepareFullDumpFolder();

// The SDK's crash callback: writes "<program>_Crash_Full.dmp" (mode 0600)
// in the dump folder, replacing an older one. Any failure leaves silently.
void CreateCrashDump(const tessel::CrashContext_t* crashContext, void* userData);
