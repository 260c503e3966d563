// Crash-dump capture and the hand-off to the crash reporter.
//
// The handlers run inside signal handlers: everything they need (dump
// paths, the reporter's program and command-line prefix, the fixed parts of
// the payload) is prepared whenever a setting changes, and the handlers only
// fill in the crash's own values with async-signal-safe code.
#pragma once

#include <cstdint>

#include "Platform/Debug/Exception.h"
#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

namespace OrbCommon {

// Dump path (not read), module name, offset, exception code, error.
using CrashCallBack = void (*)(const WCHAR* dumpPath, const WCHAR* moduleName, std::uint64_t offset,
                               std::uint32_t exceptionCode, std::uint32_t error);

// The top-level unhandled-exception filter: writes the full and the normal
// dump and calls the crash callback. 1 when the normal dump was written.
LONG CrashDumpFilter(EXCEPTION_POINTERS* exceptionPointers);

// The crash callback of the main program: reports the fault and, when the
// normal dump was written, starts the reporter.
void CrashDumpCallBackNew(const WCHAR* dumpPath, const WCHAR* moduleName, std::uint64_t offset,
                          std::uint32_t exceptionCode, std::uint32_t error);

// The SIGABRT handler: writes the full dump, starts the reporter and ends
// the process with exit code 1.
void SigAbrtHandlerNew(int signalNumber);

// Installs CrashDumpFilter unless a filter was installed and saved before.
void InstallCrashDumpFilter();
// Puts back the filter that was active before CrashDumpFilter and forgets
// it; without one the crash filter stays.
void RestoreUnhandledExceptionFilter();

// Process-wide crash settings, set at start-up before other threads run.
void SetCrashApplicationId(CString applicationId);
CString GetCrashApplicationId();
// Without a trailing "\"; empty means the folder of the module that holds
// this library.
void SetCrashDumpFolder(CString folder);
// The SIGABRT handler's folder, given a trailing "\" when it has none.
void SetCrashDumpFolderWithSeparator(CString folder);
void SetCrashCallBack(CrashCallBack callBack);

// Takes the reporter's path and the Tessel and Loki base URLs from the
// process-wide texts again, and the device identifier; called once start-up
// has set them and whenever one of them changes.
void RefreshCrashReport();

namespace Details {

// The payload's JSON text for the crash's own values, in a buffer of the
// crash code (valid until the next call; null when it does not fit).
// Async-signal-safe.
const char* FormatCrashPayload(const char* dumpType, const char* fileName, const char* offset);

// The reporter's command line for a payload: "\"<reporter>\" --payload
// <Base64 of the payload>", in a buffer valid until the next call.
// Async-signal-safe.
const char* FormatReporterCommandLine(const char* payload);

}  // namespace Details

}  // namespace OrbCommon
