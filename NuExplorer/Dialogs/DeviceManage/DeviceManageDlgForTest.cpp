/*
 * Shares a generated provider with a stack dialog, own-device filter off, and blocks until it
 * closes.
 */
#include "NuExplorer/Dialogs/DeviceManage/DeviceManageDlgForTest.h"

#include <memory>

#include "NuExplorer/Dialogs/DeviceManage/DeviceManageDlg.h"

void RunDeviceManageDlgForTest(int logins) {
  auto provider = std::make_shared<NotifyManagerForTest>(CString(), logins);
  CDeviceManageDlg dialog(provider, false);
  dialog.DoModal();
}
