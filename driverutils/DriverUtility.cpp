/*
 * Turns the utility's command line into a single install or uninstall call to the CBFS kit, and
 * does nothing when neither switch is given.
 */
#include "driverutils/DriverUtility.h"

#include "Platform/Cbfs/CBFS.h"
#include "driverutils/UtilsCommandLine.h"

int RunDriverUtility(std::u16string_view commandLine) {
  QuilletUtilsCommandLine info;
  Platform::Mfc::ParseCommandLine(commandLine, info);
  if (!info.m_bInstall && !info.m_bUninstall) return 0;
  const CString cab = GetCabFilePath(info);
  CBFS kit;
  // The kit's answer and its reboot indication are not looked at.
  if (info.m_bInstall) {
    // Install is looked at first, so a command line with both switches installs. The array has one
    // slot more than the 5 arguments passed, because the kit answers in the slot behind them.
    void* params[6] = {const_cast<WCHAR*>(cab.GetString()), const_cast<char16_t*>(kCbfsProductId),
                       const_cast<char16_t*>(u""), reinterpret_cast<void*>(static_cast<INT_PTR>(kCbfsModules)),
                       nullptr, nullptr};
    INT sizes[6] = {};
    CBFSConnect_CBFS_Do(&kit, CBFS_METHOD_INSTALL, 5, params, sizes, nullptr);
  } else {
    void* params[5] = {const_cast<WCHAR*>(cab.GetString()), const_cast<char16_t*>(kCbfsProductId),
                       const_cast<char16_t*>(u""), nullptr, nullptr};
    INT sizes[5] = {};
    CBFSConnect_CBFS_Do(&kit, CBFS_METHOD_UNINSTALL, 4, params, sizes, nullptr);
  }
  return 0;
}
