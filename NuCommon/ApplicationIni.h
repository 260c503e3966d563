// Application.ini, the developers' and support staff's switch file in the
// product folder: its path and the reading of Y/N switches. The program
// never writes it; every read opens the file afresh.
#pragma once

#include "Platform/MFC/CString.h"

namespace NuUtility {

// "<local application data>\Tavvo Kelmo Drive\Application.ini".
CString GetApplicationIniPath();

// The value of section/key in Application.ini, or the default.
CString ReadApplicationIni(CString section, CString key, CString defaultValue);

}  // namespace NuUtility

// 1 when the value read is exactly "Y", else 0; defaultFlag 1 reads a
// missing key as "Y", anything else as "N".
int ReadIniSwitch(CString iniPath, CString section, CString key, int defaultFlag);
