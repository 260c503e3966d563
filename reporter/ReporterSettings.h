// The reporter's settings: values of the machine key
//   HKEY_LOCAL_MACHINE\SOFTWARE\Policies\Tavvo Cloud\Reporter
// each with its built-in default while missing or of another type.
#pragma once

#include <string>
#include <vector>

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

struct ReporterSettings {
  CString reportServerHost;      // "ReportServerHost" (REG_SZ)
  DWORD reportApiPort = 10024;   // "ReportApiPort" (REG_DWORD)
  DWORD reportStorePort = 10040; // "ReportStorePort" (REG_DWORD)
  CString reportStoreUser;       // "ReportStoreUser" (REG_SZ)
  CString reportStorePassword;   // "ReportStorePassword" (REG_SZ)
  CString logCollectorHost;      // "LogCollectorHost" (REG_SZ)
  CString logProjectKey;         // "LogProjectKey" (REG_SZ)
  // "TrustedSignerNames" (REG_MULTI_SZ); default: the makers' signer names.
  std::vector<std::u16string> trustedSignerNames;
  // "FinalFlushSeconds" (REG_DWORD): how long the last flush of the log
  // records waits for their delivery before the program ends.
  DWORD finalFlushSeconds = 10;
  // "ConnectTimeoutSeconds" and "IdleTimeoutSeconds" (REG_DWORD): a request
  // ends when its connection takes longer, or nothing moves that long.
  DWORD connectTimeoutSeconds = 60;
  DWORD idleTimeoutSeconds = 300;
};

inline constexpr char16_t kReporterSettingsKey[] = u"SOFTWARE\\Policies\\Tavvo Cloud\\Reporter";

ReporterSettings ReadReporterSettings();
