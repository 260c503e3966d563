/*
 * Checks how the ini file's entries become switches, log levels and the legacy log mode, including
 * missing and misspelt values. Tests that need entries write them with the fixture's WriteIni and
 * then call the reader; the name-to-level table is tested without the fixture.
 */
#include "NuExplorer/Config/DevSwitches.h"

#include <gtest/gtest.h>

#include "NuCommon/KelmoDriveServerMode.h"
#include "NuCommon/LegacyLogMode.h"
#include "NuCommon/tests/ProductEnvironment.h"

using ApplicationIni = ProductEnvironment;

TEST_F(ApplicationIni, DefaultsWithoutTheFile) {
  // Starts from values that differ from the defaults, so the checks prove that ReadDevSwitches
  // assigns each field even when there is no file.
  DevSwitches = DevSwitchesRecord{u"X", 5, 5, 5, 5};
  ReadDevSwitches();
  EXPECT_EQ(DevSwitches.driveType, u"REMOVABLE");
  EXPECT_EQ(DevSwitches.testMenu, 0);
  EXPECT_EQ(DevSwitches.notice, 1);
  EXPECT_EQ(DevSwitches.testNoticeUpdate, 0);
  EXPECT_EQ(DevSwitches.pnpBus, 0);
  EXPECT_EQ(NuUtility::GetLegacyLogMode(), 0);
  EXPECT_EQ(NuUtility::KelmoDriveServerMode::GetInstance().modePrefixes.mode, NuUtility::Real);
  EXPECT_EQ(GetOrbLogLevelSetting(), 3);
  EXPECT_EQ(GetTesselLogLevelSetting(), 3);
}

// Neither "y" nor "Yes" counts as on. "N" turns off NOTICE, which is on by default, and DRIVE_TYPE
// is passed through as written, without a check against known types.
TEST_F(ApplicationIni, OnlyAnExactYTurnsASwitchOn) {
  WriteIni(u"DEV", u"TEST_MENU", u"y");
  WriteIni(u"DEV", u"NOTICE", u"N");
  WriteIni(u"DEV", u"DRIVE_TYPE", u"fixed");
  WriteIni(u"DEV", u"TEST_NOTICEUPDATE", u"Y");
  WriteIni(u"DEV", u"PNP_BUS", u"Yes");
  ReadDevSwitches();
  EXPECT_EQ(DevSwitches.testMenu, 0);
  EXPECT_EQ(DevSwitches.notice, 0);
  EXPECT_EQ(DevSwitches.driveType, u"fixed");
  EXPECT_EQ(DevSwitches.testNoticeUpdate, 1);
  EXPECT_EQ(DevSwitches.pnpBus, 0);
}

// "YES" is not understood and gives -1, which is not remembered, so the corrected entry is picked
// up by the next call. Once 1 has been returned it is kept: the later VIEW entry would otherwise
// make it 3, as in the next test.
TEST_F(ApplicationIni, LegacyLogModeIsReadUntilKnown) {
  WriteIni(u"LOG", u"FILE", u"YES");
  EXPECT_EQ(NuUtility::GetLegacyLogMode(), -1);
  EXPECT_EQ(NuUtility::GetLegacyLogMode(), -1);
  WriteIni(u"LOG", u"FILE", u"Y");
  EXPECT_EQ(NuUtility::GetLegacyLogMode(), 1);
  WriteIni(u"LOG", u"VIEW", u"Y");
  EXPECT_EQ(NuUtility::GetLegacyLogMode(), 1);  // known from now on
}

TEST_F(ApplicationIni, LegacyLogModeCombinations) {
  WriteIni(u"LOG", u"FILE", u"Y");
  WriteIni(u"LOG", u"VIEW", u"Y");
  EXPECT_EQ(NuUtility::GetLegacyLogMode(), 3);
}

// Near misses such as "ERROR", "err", the empty text and the digit "7" all fall back to 3.
TEST(LogLevelNames, ExactNamesOnly) {
  struct Case {
    const char16_t* name;
    int level;
  } cases[] = {{u"TRACE", 0}, {u"DEBUG", 1}, {u"INFO", 2}, {u"WARN", 3}, {u"ERR", 4},  {u"CRITICAL", 5},
               {u"OFF", 6},   {u"ERROR", 3}, {u"err", 3},  {u"", 3},     {u"7", 3}};
  for (const Case& c : cases) EXPECT_EQ(ParseLogLevelName(c.name), c.level) << CStringA(c.name).GetString();
}

// "ERR" is a known name and gives 4, while "ERROR" is not and ends at 3, so the two sections are
// seen to be read separately.
TEST_F(ApplicationIni, LogLevelsFromTheFile) {
  WriteIni(u"ORBLOG", u"LEVEL", u"ERR");
  WriteIni(u"TESSEL", u"LEVEL", u"ERROR");
  EXPECT_EQ(GetOrbLogLevelSetting(), 4);
  EXPECT_EQ(GetTesselLogLevelSetting(), 3);
}

// With the mode set to Stage, the ERR entry, which would give 4, is ignored.
TEST_F(ApplicationIni, LocalLogLevelIsZeroOutsideTheRealEnvironment) {
  WriteIni(u"SERVER", u"MODE", u"Stage");
  WriteIni(u"ORBLOG", u"LEVEL", u"ERR");
  EXPECT_EQ(GetOrbLogLevelSetting(), 0);
}
