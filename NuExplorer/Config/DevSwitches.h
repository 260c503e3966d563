// The developer switches of Application.ini's [DEV] section and the log
// levels of its [ORBLOG] and [TESSEL] sections.
#pragma once

#include <cstdint>

#include "Platform/MFC/CString.h"

struct DevSwitchesRecord {
  CString driveType = u"REMOVABLE";  // DRIVE_TYPE, the text as read
  int testMenu = 0;                  // TEST_MENU
  int notice = 1;                    // NOTICE
  int testNoticeUpdate = 0;          // TEST_NOTICEUPDATE
  int pnpBus = 0;                    // PNP_BUS
};

// Written once by the start-up thread (ReadDevSwitches) before other
// threads read it.
extern DevSwitchesRecord DevSwitches;

// Fills DevSwitches from Application.ini.
void ReadDevSwitches();

// 0 to 6 for "TRACE", "DEBUG", "INFO", "WARN", "ERR", "CRITICAL", "OFF"
// (exact); 3 for any other text.
std::int32_t ParseLogLevelName(CString name);

// The level of the local log sinks: [ORBLOG] LEVEL (default "WARN") in the
// real environment, 0 in every other.
std::int32_t GetOrbLogLevelSetting();
// The level of the log-collection sink: [TESSEL] LEVEL (default "WARN").
std::int32_t GetTesselLogLevelSetting();
