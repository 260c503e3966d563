// The statistics logger: single information lines about abnormal events,
// under a project key of their own.
#pragma once

#include "Platform/MFC/CString.h"

namespace tessel {
class Logger;
}

// Builds the statistics logger: collector host, statistics project key,
// installed version and the attribute "DeviceID".
tessel::Logger InitLogCollector();

// The process's statistics logger, built on first use.
tessel::Logger& GetStatisticsLogger();

// Sends the text (in the thread code page) as an information line.
void WriteStatisticsLog(tessel::Logger& logger, const CString& text);
