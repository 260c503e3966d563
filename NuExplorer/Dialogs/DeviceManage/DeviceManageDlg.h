// The computers on which the active account is signed in, one card each,
// and the remote sign-out of one of them, through the account's
// notification manager. Closes when the account signs out or the last
// device is signed out.
#pragma once

#include <memory>
#include <vector>

#include "controls/OrbDialog.h"
#include "controls/OrbStatic.h"
#include "NuExplorer/Dialogs/DeviceManage/DeviceManageCommand.h"
#include "NuExplorer/Dialogs/DeviceManage/DeviceManageListCtrl.h"
#include "NuExplorer/Notify/NotifyInterface.h"

class CDeviceManageDlg : public COrbDialog, public IDeviceManageCommand {
 public:
  static constexpr UINT kTemplateId = 153;
  enum : UINT { kListId = 1260, kTitleId = 1261, kSubtitleId = 1262 };

  CDeviceManageDlg(std::shared_ptr<NotifyInterface> provider, bool excludeOwnDevice);
  ~CDeviceManageDlg() override;

  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  int OnSignOutDevice(const NotifyLoginData& device) override;

  std::shared_ptr<NotifyInterface> m_pProvider;
  bool m_bExcludeOwnDevice;
  std::vector<NotifyLoginData> m_Devices;
  COrbStatic m_stTitle;
  COrbStatic m_stSubtitle;
  CDeviceManageListCtrl m_List;

 protected:
  void OnPaint();
  LRESULT OnAccountSignedOut(WPARAM wParam, LPARAM lParam);
  void OnDestroy();
  DECLARE_MESSAGE_MAP()

 private:
  bool m_bObserving = false;
};

// Two records of one device: the same client key and the same numbers.
bool SameDevice(const NotifyLoginData& a, const NotifyLoginData& b);
