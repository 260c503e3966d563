// The custom service library's set-up at load: crash dumps in
// "OrbCommon\Dump" and its legacy log file in "OrbCommon\Logs" of the
// logged-on user's local application data, as "OrbCommon\Application.ini"
// [LOG] FILE and VIEW say.
#pragma once

#include "Platform/MFC/CString.h"

inline constexpr char16_t kCustomServiceLogTag[] = u"NuCustomServiceDll";

// 0 off, bit 1 the file, bit 2 the debugger; -1 (all on, read again next
// time) for any other pair than "Y"/"N" each.
int ReadLogOutputFlags(const CString& iniPath);
void InitCustomServiceLog();

namespace CustomServiceDetails {
void ForgetLogOutputFlags();
}
