// The shell's home window for the notification area: created hidden and
// never shown (the user-interface program draws the tray window the user
// sees). It owns the tray menu and carries out its commands, follows sign-in
// and sign-out (3435, 3436) in its controls and tells the user-interface
// program, receives the failed-items strip's messages, filters guarded
// commands through the conditional-access policy, and is the anchor of the
// main window's notices.
#pragma once

#include <memory>
#include <string>

#include "controls/OrbBmpButton.h"
#include "controls/OrbButton.h"
#include "controls/OrbDialog.h"
#include "controls/OrbMenu.h"
#include "controls/OrbRoundCornerButton.h"
#include "controls/OrbStatic.h"
#include "NuExplorer/Dialogs/Tray/BannerControl.h"
#include "NuExplorer/Dialogs/Tray/TrayShowFailedDlg.h"
#include "NuExplorer/Dialogs/Tray/TraySyncListCtrl.h"
#include "NuExplorer/Dialogs/ProfileControl/UserProfileControl.h"

class CDevAvizeMainDlg;
class COrbPopupManager;
struct SyncStatusInformation;

class CPCClientHomeDlg : public COrbDialog {
 public:
  static constexpr UINT kTemplateId = 112;
  static constexpr UINT kProfileId = 19100;
  static constexpr UINT kBannerId = 19101;

  explicit CPCClientHomeDlg(CDevAvizeMainDlg* main);
  ~CPCClientHomeDlg() override;

  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;

  // The signed-out look: shortcut buttons hidden, the status text placed,
  // the main window's sync status reset.
  void ShowSignedOutLook();
  // The bottom-right point (screen pixels; y a bottom line) from which the
  // main window places its notices.
  void GetPopupAnchor(int* x, int* y);
  // The same from the client size, the taskbar's edge and rectangle and the
  // screen size.
  static POINT PopupAnchor(int width, int height, int edge, const RECT& taskbar, int screenWidth, int screenHeight);
  // One status change of the main window's sync-status observer, to the
  // user-interface program; any thread, no member used.
  static void RelaySyncStatus(int action, const std::string& accountId, const std::u16string& fullPath,
                              const SyncStatusInformation& status);
  // Whether PreTranslateMessage drops the command while the policy refuses.
  static bool IsGuardedCommand(UINT id);

  // The image folder and scale of the settings icon and shortcut buttons.
  static CString ShortcutImageFolder(float scale);

  CTraySyncListCtrl m_listSync;
  // The tray layout of the profile control, handed over to it.
  std::unique_ptr<UserProfileControlDrawStrategy> m_pProfileStrategy;
  UserProfileControl m_profile;
  BannerControl m_banner;
  COrbStatic m_stcTransfer;
  COrbBmpButton m_btnSetting;
  COrbBmpButton m_btnDeleteList;
  COrbBmpButton m_btn1382;
  COrbRoundCornerButton m_btnOpenFolder;
  COrbRoundCornerButton m_btnWeb;
  COrbRoundCornerButton m_btnTrash;
  COrbStatic m_stcStatus;
  TrayShowFailedDlg m_dlgSyncFailed;
  bool m_bSyncFailedShown = false;
  COrbStatic m_stcExtra;
  COrbButton m_btnExtra1;
  COrbButton m_btnExtra2;
  int m_nModalCount = 0;
  // The balloon list of the main window's balloon requests; made on first
  // use, gone with the window.
  std::unique_ptr<COrbPopupManager> m_pBalloons;
  CDevAvizeMainDlg* m_pMainDlg;
  CFont m_fontNotice;
  CFont* m_pNoticeFont = nullptr;
  // The tray menu while it is open: its items are measured and drawn here.
  COrbMenu* m_pTrayMenu = nullptr;

 protected:
  void DoDataExchange(CDataExchange* exchange) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  LRESULT OnShowSyncFailList(WPARAM wParam, LPARAM lParam);
  LRESULT OnHideSyncFailStrip(WPARAM wParam, LPARAM lParam);
  LRESULT OnDiskLoginDone(WPARAM wParam, LPARAM lParam);
  LRESULT OnDiskLogoutDone(WPARAM wParam, LPARAM lParam);
  LRESULT OnIgnored(WPARAM wParam, LPARAM lParam) { return 0; }
  void OnDestroy();

  // The commands of the tray menu and the shortcut buttons.
  void OnNewMenuTestItem(UINT id);
  void OnNewMenuSyncStop();
  void OnNewMenuSyncRestart();
  void OnNewMenuSetting();
  void OnNewMenuSyncSetting();
  void OnNewMenuNotice();
  void OnNewMenuHelp();
  void OnNewMenuErrorReport();
  void OnNewMenuVersion();
  void OnNewMenuOpenExplorer();
  void OnNewMenuGoToWeb();
  void OnNewMenuLogout();
  void OnNewMenuLogin();
  void OnNewMenuTerminate();
  void OnOpenFolderButton();
  void OnWebButton();
  void OnTrashButton();
  void OnIgnoredCommand() {}
  DECLARE_MESSAGE_MAP()

 private:
  void OpenDriveWebPage();
  void ShowToastIfAvailable(const char* key, int type);
};
