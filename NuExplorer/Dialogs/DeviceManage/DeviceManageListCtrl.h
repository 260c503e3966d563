// The list of the signed-in devices dialog: up to five cards over the
// template's list-view window, each framed with a rounded outline; it sizes
// the dialog to the devices and closes it when none is left.
#pragma once

#include <array>
#include <vector>

#include "NuExplorer/Dialogs/DeviceManage/DeviceManageItemCtrl.h"
#include "NuExplorer/Notify/NotifyInterface.h"
#include "Platform/MFC/GdiObject.h"
#include "Platform/MFC/Wnd.h"

class COrbDialog;
class IDeviceManageCommand;

class CDeviceManageListCtrl : public CWnd {
 public:
  static constexpr int kCards = 5;
  static constexpr UINT kFirstCardId = 12001;

  CDeviceManageListCtrl();
  void SetDeviceList(const std::vector<NotifyLoginData>& devices);

  CFont m_font;
  int m_nDeviceCount = 0;
  std::array<CDeviceManageItemCtrl, kCards> m_Cards;
  IDeviceManageCommand* m_pCommand = nullptr;
  COrbDialog* m_pDialog = nullptr;  // the dialog it sizes

 protected:
  BOOL OnEraseBkgnd(CDC* dc);
  void OnPaint();
  void OnSize(UINT type, int cx, int cy);
  void DrawCardFrame(CDC* dc, int y, int width, int height, int diameter);
  DECLARE_MESSAGE_MAP()
};
