/*
 * Passes the application id, dump folder, callback and reporter path to OrbCommon's crash support,
 * and calls its refresh last, when all of them are set.
 */
#include "NuCommon/CrashReportingSetup.h"

#include "OrbCommon/CrashDump.h"
#include "OrbCommon/ModulePath.h"
#include "OrbCommon/ResourceString.h"

namespace NuUtility {

void SetupCrashReporting(CString dumpFolder) {
  OrbCommon::SetCrashApplicationId(u"kelmodrive_tk");
  OrbCommon::SetCrashDumpFolder(dumpFolder);
  OrbCommon::SetCrashCallBack(&OrbCommon::CrashDumpCallBackNew);
  OrbCommon::SetReporterPath(OrbCommon::GetModuleDirPath(u"..\\OrbCommon\\OrbReporter_x64.exe"));
  OrbCommon::SetCrashDumpFolderWithSeparator(dumpFolder);
  OrbCommon::RefreshCrashReport();
}

}  // namespace NuUtility
