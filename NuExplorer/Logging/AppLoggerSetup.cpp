// The application logger's one-time build.
#include <mutex>

#include "NuCommon/ProductFolders.h"
#include "NuExplorer/Logging/FullCrashDump.h"
#include "NuExplorer/Logging/LogCollectionSettings.h"
#include "NuExplorer/Settings/ProxyUrl.h"
#include "NuExplorer/Settings/SettingsFacade.h"
#include "NuExplorer/Logging/TesselLoggerForOrbLog.h"
#include "NuExplorer/Accounts/WindowsUserName.h"
#include "OrbCommon/CStringUtil.h"
#include "OrbCommon/DeviceIdentity.h"
#include "OrbCommon/SystemFolders.h"
#include "Platform/Tessel/Tessel.h"
#include "security/Base64.h"

namespace {

// Passes the length along, so the copy does not stop at an embedded null character.
std::string Text(const CStringA& text) { return std::string(text.GetString(), text.GetLength()); }

}  // namespace

// Runs inside the call_once of GetAppLogger, so nothing called from here may ask for that logger:
// it would wait for itself. All settings go to the builder before build().
void BuildAppLogger() {
  tessel::AppLogger::Builder builder(Text(GetLogCollectorHost()), Text(GetAppLogProjectKey()),
                                     Text(CStringA(NuUtility::GetInstalledVersion())));
  builder.setLogRootPath(Text(OrbCommon::WideToAnsi(OrbCommon::GetLocalAppDataPath(u"Tavvo Kelmo Drive"))));
  builder.registerCrash();
  // CreateCrashDump ignores its user data, so null is enough.
  builder.setCrashCallback(&CreateCrashDump, nullptr);
  builder.setCrashBackground(true);
  builder.addAttribute("HostName", Text(OrbCommon::GetHostName()));
  builder.addAttribute("DeviceID", Text(OrbCommon::WideToAnsi(OrbCommon::GetPCUniqueID(false))));
  builder.addAttribute("WinUserName", Text(OrbCommon::Base64Encode(GetWindowsUserName())));
  builder.addAttribute("brand", "TAVVO KELMO");

  SettingsFacade& settings = OrbSettingsMgr::GetGlobalSettings();
  auto* manager = settings.manager.get();
  // A proxy is set only when the manager exists, supports drive options, has one of the two proxy
  // switches on and yields both a host and a port. Otherwise the builder is left without one.
  if (manager && manager->SupportsDriveOptions() && (manager->m_nUseSystemProxy || manager->m_nUseProxy)) {
    const NetworkProxy proxy = manager->GetProxyInfo().ToNetworkProxy();
    if (!proxy.host.IsEmpty() && !proxy.port.IsEmpty()) builder.setProxy(Text(BuildProxyUrl(proxy)));
  }
  builder.build();
}

// Threads that arrive during the first call wait until the build is done. If the build throws, the
// flag stays open and the next call tries again.
tessel::Logger& GetAppLogger() {
  static std::once_flag once;
  std::call_once(once, &BuildAppLogger);
  return tessel::AppLogger::get();
}
