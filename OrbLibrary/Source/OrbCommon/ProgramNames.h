// The programs of the product by the file names the code uses for them
// ("KelmoDriveLauncher_x64_MT.exe") and the names they are installed under
// in the program folder ("KelmoDriveLauncher").
#pragma once

#include "Platform/MFC/CString.h"

namespace OrbCommon {

// The installed name of a program file name (without regard to case); the
// name itself for a name the table does not hold.
CString InstalledProgramName(const CString& fileName);
// The path with its last component ("\\"-separated) as installed.
CString InstalledProgramPath(const CString& path);

}  // namespace OrbCommon
