/*
 * Reads the developer switches and the two log levels from the application's ini file.
 * ReadDevSwitches fills the shared DevSwitches record in one go, whereas the log level functions
 * read the file at each call and keep nothing.
 */
#include "NuExplorer/Config/DevSwitches.h"

#include "NuCommon/ApplicationIni.h"
#include "NuCommon/KelmoDriveServerMode.h"
#include "OrbCommon/Profile.h"

DevSwitchesRecord DevSwitches;

void ReadDevSwitches() {
  const CString ini = NuUtility::GetApplicationIniPath();
  DevSwitches.testMenu = ReadIniSwitch(ini, u"DEV", u"TEST_MENU", 0);
  // The one switch that is on by default: a missing entry gives 1, and the file has to turn it
  // off.
  DevSwitches.notice = ReadIniSwitch(ini, u"DEV", u"NOTICE", 1);
  DevSwitches.driveType = OrbCommon::ReadIniString(ini, u"DEV", u"DRIVE_TYPE", u"REMOVABLE");
  DevSwitches.testNoticeUpdate = ReadIniSwitch(ini, u"DEV", u"TEST_NOTICEUPDATE", 0);
  DevSwitches.pnpBus = ReadIniSwitch(ini, u"DEV", u"PNP_BUS", 0);
}

std::int32_t ParseLogLevelName(CString name) {
  static constexpr const char16_t* kNames[] = {u"TRACE", u"DEBUG", u"INFO", u"WARN", u"ERR", u"CRITICAL", u"OFF"};
  for (std::int32_t level = 0; level < 7; ++level)
    if (name == kNames[level]) return level;
  // The same level as "WARN", so a misspelt name such as "ERROR" acts like the default.
  return 3;
}

std::int32_t GetOrbLogLevelSetting() {
  // Outside the real environment the file is not consulted: level 0 is TRACE, so nothing is
  // filtered by level.
  if (NuUtility::KelmoDriveServerMode::GetInstance().modePrefixes.mode != NuUtility::Real) return 0;
  return ParseLogLevelName(NuUtility::ReadApplicationIni(u"ORBLOG", u"LEVEL", u"WARN"));
}

std::int32_t GetTesselLogLevelSetting() {
  return ParseLogLevelName(NuUtility::ReadApplicationIni(u"TESSEL", u"LEVEL", u"WARN"));
}
