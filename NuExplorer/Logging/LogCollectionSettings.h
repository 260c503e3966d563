// Where the log records go: the collector host ([HOSTS] LOG_COLLECTOR of
// Application.ini, no built-in value) and the two project keys ([TESSEL]
// APP_PROJECT_KEY and STATISTICS_PROJECT_KEY).
#pragma once

#include "Platform/MFC/CString.h"

inline constexpr char16_t kLogCollectorHostKey[] = u"LOG_COLLECTOR";
inline constexpr char kDefaultAppLogProjectKey[] = "e81c4a7f2b09d635c7e4f0a8b2d1963e";
inline constexpr char kDefaultStatisticsProjectKey[] = "7b0e9c4f18a26d3b5f70c8e2a49d1b6c";

CStringA GetLogCollectorHost();
// The setting when it is 32 lower-case hexadecimal characters, else the default.
CStringA GetAppLogProjectKey();
CStringA GetStatisticsProjectKey();
