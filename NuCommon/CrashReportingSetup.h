// The start-up set-up of the crash-report path.
#pragma once

#include "Platform/MFC/CString.h"

namespace NuUtility {

// Sets the crash-report settings once, after the dump folder exists: the
// application name "kelmodrive_tk", the dump folder, the crash callback,
// the reporter "<program folder>\..\OrbCommon\OrbReporter_x64.exe" and the
// dump folder with a trailing backslash.
void SetupCrashReporting(CString dumpFolder);

}  // namespace NuUtility
