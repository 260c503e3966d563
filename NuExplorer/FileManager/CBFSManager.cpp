/*
 * Installs and removes the disk driver by one of two routes and reports its state as a code or as
 * text. With administrator rights the kit object does the work in this process; otherwise
 * RunUtility starts a separate program and polls GetDriverStatus until the driver is present or
 * gone, as asked. Neither route returns a result to the caller: kit errors appear as message
 * boxes, the utility's outcome goes to the log when logging is on.
 */
#include "NuExplorer/FileManager/CBFSManager.h"

#include "NuExplorer/FileManager/DriveHost.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/ModulePath.h"
#include "OrbCommon/Registry.h"
#include "Platform/Process/Process.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Win32/Error.h"

namespace {
constexpr INT kNotAdministrator = 1314;

// Code 0 shows nothing, so this may also be called after a success. The missing-rights code gets
// the caller's text in place of the kit's own.
void ShowKitError(CBFS& kit, const char16_t* rightsText) {
  const INT code = kit.GetLastErrorCode();
  if (code == kNotAdministrator)
    GetDriveHost().ShowMessageBox(rightsText);
  else if (code != 0)
    GetDriveHost().ShowMessageBox(CString(kit.GetLastErrorText().c_str()));
}
}  // namespace

CCBFSManager& CCBFSManager::GetInstance() {
  static CCBFSManager manager;
  return manager;
}

CString CCBFSManager::GetUtilityPath() {
  return OrbCommon::GetModuleDirPath(u"KelmoDriveUtils");
}

void CCBFSManager::InstallDriver() {
  if (OrbCommon::IsAdministrator()) {
    m_Cbfs.Install(OrbCommon::GetModuleDirPath(u"CBFSConnect\\cbfs.cab").GetString(), kCbfsProductName, u"", kInstallModules, 0);
    ShowKitError(m_Cbfs, u"Installation requires administrator rights. Run the app as administrator");
    return;
  }
  InstallByUtility();
}

void CCBFSManager::UninstallDriver() {
  if (OrbCommon::IsAdministrator())
    m_Cbfs.Uninstall(OrbCommon::GetModuleDirPath(u"CBFSConnect\\cbfs.cab").GetString(), kCbfsProductName, u"", 0);
  else
    UninstallByUtility();
  ShowKitError(m_Cbfs, u"Uninstallation requires administrator rights. Run the app as administrator");
}

void CCBFSManager::InstallByUtility() { RunUtility(u"--cbfs-install", true); }
void CCBFSManager::UninstallByUtility() { RunUtility(u"--cbfs-uninstall", false); }

void CCBFSManager::RunUtility(const char16_t* argument, bool untilInstalled) {
  const char16_t* verb = untilInstalled ? u"install" : u"uninstall";
  CString commandLine;
  commandLine.Format(u"\"%s\" %s", GetUtilityPath().GetString(), argument);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  // The path is quoted because it may contain spaces, and with a null application name the system
  // takes the program from this string. CreateProcessW may write into it, hence the mutable
  // buffer.
  if (!CreateProcessW(nullptr, commandLine.GetBuffer(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    if (OrbCommon::g_logOutputFlags)
      OrbCommon::WriteLog(u"Error", u"CBFS %s by UAC fail - %d", verb, static_cast<int>(GetLastError()));
    return;
  }
  commandLine.ReleaseBuffer();
  if (process.hThread) CloseHandle(process.hThread);
  bool ended = false;
  // The calling thread is blocked meanwhile, for at most 10 waits of 3000 ms, 30 seconds.
  for (int attempt = 1; attempt <= kUtilityAttempts; ++attempt) {
    // The utility's end is the moment the status changes; each attempt
    // waits for it at most kUtilityWaitMs.
    if (!ended) ended = WaitForSingleObject(process.hProcess, kUtilityWaitMs) == WAIT_OBJECT_0;
    // Read even when the wait timed out, so a driver that changes state while the utility still
    // runs ends the loop. For an uninstall untilInstalled is false, and the status must become
    // CBFS_DRIVER_NOT_INSTALLED.
    const bool installed = GetDriverStatus() != CBFS_DRIVER_NOT_INSTALLED;
    if (installed == untilInstalled) {
      if (OrbCommon::g_logOutputFlags)
        OrbCommon::WriteLog(u"Error", u"CBFS %s by service or UAC success", verb);
      break;
    }
    if (OrbCommon::g_logOutputFlags)
      OrbCommon::WriteLog(u"Error", u"Wait for CBFS %s by service or UAC success (%d/10) - %s", verb, attempt,
                          GetDriverStatusText().GetString());
  }
  CloseHandle(process.hProcess);
}

INT CCBFSManager::GetDriverStatus() { return m_Cbfs.GetDriverStatus(kCbfsProductName, CBFS_MODULE_DRIVER); }

CString CCBFSManager::GetDriverStatusText() {
  const INT status = GetDriverStatus();
  if (status == CBFS_DRIVER_NOT_INSTALLED) return u"Driver not installed";
  static const char16_t* const kStates[] = {u"is stopped",         u"is starting",      u"is stopping", u"is running",
                                            u"continue is pending", u"pause is pending", u"is paused"};
  // States count from 1, the table from 0: status 4 picks kStates[3], "is running". The range
  // check keeps other values from indexing outside the table.
  const char16_t* state = (status >= 1 && status <= 7) ? kStates[status - 1] : u"in undefined state";
  const auto version = static_cast<ULONGLONG>(m_Cbfs.GetModuleVersion(kCbfsProductName, CBFS_MODULE_DRIVER));
  CString text;
  // Four 16-bit fields, highest first: 0x0014000000010002 prints as 20.0.1.2.
  text.Format(u"Driver (ver %d.%d.%d.%d) installed, service %s", static_cast<int>((version >> 48) & 0xFFFF),
              static_cast<int>((version >> 32) & 0xFFFF), static_cast<int>((version >> 16) & 0xFFFF),
              static_cast<int>(version & 0xFFFF), state);
  return text;
}
