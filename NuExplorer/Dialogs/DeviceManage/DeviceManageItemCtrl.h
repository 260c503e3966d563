// One card of the signed-in devices list: the device's IP address, its
// sign-in time in the current time zone and a sign-out button.
#pragma once

#include "controls/OrbRoundCornerButton.h"
#include "controls/OrbStatic.h"
#include "NuExplorer/Notify/NotifyInterface.h"
#include "Platform/MFC/GdiObject.h"
#include "Platform/MFC/Wnd.h"

class IDeviceManageCommand;

class CDeviceManageItemCtrl : public CWnd {
 public:
  enum : UINT { kIpId = 12021, kTimeId = 12022, kSignOutId = 12023 };

  COrbStatic m_stIp;
  COrbStatic m_stTime;
  COrbRoundCornerButton m_btnSignOut;
  CFont m_font;
  IDeviceManageCommand* m_pCommand = nullptr;
  NotifyLoginData m_Device;

 protected:
  int OnCreate(LPCREATESTRUCT create);
  BOOL OnEraseBkgnd(CDC* dc);
  void OnSize(UINT type, int cx, int cy);
  void OnSignOutClicked();
  DECLARE_MESSAGE_MAP()

 private:
  void OnCreateControls();
};
