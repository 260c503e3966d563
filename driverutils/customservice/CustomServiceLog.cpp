/*
 * Sets up crash reporting and then the legacy log from Application.ini in the logged-on user's
 * OrbCommon folder. InitCustomServiceLog runs the whole sequence; ReadLogOutputFlags supplies the
 * log flags and remembers the first valid answer for the process.
 */
#include "driverutils/customservice/CustomServiceLog.h"

#include <atomic>

#include "NuCommon/CrashReportingSetup.h"
#include "OrbCommon/FileUtil.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/PathText.h"
#include "OrbCommon/Profile.h"
#include "OrbCommon/ResourceString.h"
#include "OrbCommon/SystemFolders.h"
#include "OrbCommon/TimeText.h"

namespace {

// -1 stands for "no valid setting read yet".
std::atomic<int> g_flags{-1};

// The log-collection host is a setting of the library's Application.ini.
constexpr char16_t kDefaultCollectionHost[] = u"log-collect.tavvocloud.com";

}  // namespace

int ReadLogOutputFlags(const CString& iniPath) {
  // Once a valid pair has been read, iniPath no longer matters.
  if (const int cached = g_flags.load(); cached != -1) return cached;
  const CString file = OrbCommon::ReadIniString(iniPath, u"LOG", u"FILE", u"N");
  const CString view = OrbCommon::ReadIniString(iniPath, u"LOG", u"VIEW", u"N");
  int flags = -1;
  // Capital letters only; a missing key counts as "N". "Y" and "Y" give 1 | 2 = 3, while "Y" and
  // "y" leave -1.
  if ((file == u"N" || file == u"Y") && (view == u"N" || view == u"Y")) flags = (file == u"Y" ? 1 : 0) | (view == u"Y" ? 2 : 0);
  if (flags != -1) g_flags = flags;
  return flags;
}

void InitCustomServiceLog() {
  CString base = OrbCommon::GetLoggedOnUserLocalAppDataPath(u"");
  // Without a user folder the path is relative, so everything lands below the current folder.
  base = base.IsEmpty() ? CString(u"OrbCommon") : OrbCommon::CombinePath(base, u"OrbCommon", u"\\");
  const CString ini = OrbCommon::CombinePath(base, u"Application.ini", u"\\");
  // The crash reports carry the log-collection address: set before them.
  const CString host = OrbCommon::ReadIniString(ini, u"HOSTS", u"LogCollectionHost", kDefaultCollectionHost);
  OrbCommon::SetTesselBaseUrl(u"https://" + host + u"/k/rivorar/r");
  const CString dump = OrbCommon::CombinePath(base, u"Dump", u"\\");
  ::CreateDirectories(dump);
  NuUtility::SetupCrashReporting(dump);
  const int flags = ReadLogOutputFlags(ini);
  const CString logs = OrbCommon::CombinePath(base, u"Logs", u"\\");
  // -1 has every bit set, so an invalid pair creates the folder too.
  if (flags & 1) ::CreateDirectories(logs);
  const CString name = OrbCommon::FormatTime(u"%Year.%Month.%Day_%Hour%Minute%Second_NuCustomServiceDll.txt");
  OrbCommon::g_enabledLogTags.insert(kCustomServiceLogTag);
  // As a BYTE, -1 becomes 255: all outputs on.
  OrbCommon::InitLog(static_cast<BYTE>(flags), OrbCommon::CombinePath(logs, name, u"\\"));
}

namespace CustomServiceDetails {
void ForgetLogOutputFlags() { g_flags = -1; }
}  // namespace CustomServiceDetails
