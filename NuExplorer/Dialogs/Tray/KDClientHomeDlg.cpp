/*
 * Builds the tray's home window from a profile area, a banner, the sync list, a status line and
 * three shortcut buttons, placed in pixels scaled by the theme's DPI factor. OnInitDialog lays
 * these out, takes on the signed-out look and then subscribes to the account manager; OnDestroy
 * ends the subscription. Login and logout messages show or hide the shortcuts, inform the UI
 * program bridge and may raise a toast. Queued menu commands meet the access policy in
 * PreTranslateMessage before the message map sees them. Sync resets, the failure list and toasts
 * are left to the main window.
 */
#include "NuExplorer/Dialogs/Tray/KDClientHomeDlg.h"
#include "NuExplorer/Notify/OrbPopupManager.h"

#include <algorithm>
#include <set>

#include "controls/OrbTheme.h"
#include "controls/UIFont.h"
#include "controls/WindowPlacement.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/AccountMessages.h"
#include "NuExplorer/Accounts/ConditionalAccessPolicy.h"
#include "NuExplorer/Accounts/MainWindowServices.h"
#include "NuExplorer/Accounts/UIProgramBridge.h"
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "NuExplorer/Dialogs/Tray/TraySkin.h"
#include "NuExplorer/Dialogs/Tray/TrayTexts.h"
#include "NuExplorer/Dialogs/ProfileControl/UserProfileControlKDStrategy.h"
#include "OrbNetwork/NetworkLibrary.h"
#include "Platform/Gdi/Icons.h"
#include "Platform/MFC/MessageMap.h"
#include "Platform/Window/Styles.h"

BEGIN_MESSAGE_MAP(CPCClientHomeDlg, COrbDialog)
  ON_MESSAGE(TrayShowFailedDlg::kShowFailListMessage, OnShowSyncFailList)
  ON_MESSAGE(TrayShowFailedDlg::kHideStripMessage, OnHideSyncFailStrip)
  ON_MESSAGE(UM_ACCOUNT_LOGIN, OnDiskLoginDone)
  ON_MESSAGE(UM_ACCOUNT_LOGOUT, OnDiskLogoutDone)
  ON_MESSAGE(4055, OnIgnored)
  ON_MESSAGE(4056, OnIgnored)
  ON_MESSAGE(4057, OnIgnored)
  ON_MESSAGE(4059, OnIgnored)
  ON_WM_DESTROY()
  ON_COMMAND_RANGE(200, 204, OnNewMenuTestItem)
  ON_COMMAND(211, OnNewMenuSyncStop)
  ON_COMMAND(212, OnNewMenuSyncRestart)
  ON_COMMAND(215, OnIgnoredCommand)
  ON_COMMAND(216, OnNewMenuSetting)
  ON_COMMAND(217, OnNewMenuSyncSetting)
  ON_COMMAND(219, OnNewMenuNotice)
  ON_COMMAND(220, OnNewMenuHelp)
  ON_COMMAND(221, OnNewMenuErrorReport)
  ON_COMMAND(222, OnNewMenuVersion)
  ON_COMMAND(223, OnNewMenuOpenExplorer)
  ON_COMMAND(224, OnNewMenuGoToWeb)
  ON_COMMAND(225, OnNewMenuLogout)
  ON_COMMAND(226, OnNewMenuLogin)
  ON_COMMAND(227, OnNewMenuTerminate)
  ON_COMMAND(1117, OnOpenFolderButton)
  ON_COMMAND(1288, OnWebButton)
  ON_COMMAND(1289, OnTrashButton)
END_MESSAGE_MAP()

namespace {

// Cuts the fraction off rather than rounding: 18 at a scale of 1.25 is 22.5 and gives 22.
int Scaled(int pixels) { return static_cast<int>(pixels * GetThemeInfo().m_fDpiScale); }

}  // namespace

// m_profile is given the strategy, so m_pProfileStrategy has to stay declared before it in the
// class: members are built in the order of their declaration, not of this list.
CPCClientHomeDlg::CPCClientHomeDlg(CDevAvizeMainDlg* main)
    : COrbDialog(kTemplateId, static_cast<CWnd*>(nullptr)),
      m_listSync(this),
      m_pProfileStrategy(std::make_unique<UserProfileControlKDStrategy>()),
      m_profile(m_pProfileStrategy, this),
      m_dlgSyncFailed(this),
      m_pMainDlg(main) {
  // Stays 0 until OnInitDialog has finished the layout and sets it to 1.
  m_bAllowShow = 0;
  GetThemeInfo().RegisterDialog(this);
}

// The window is destroyed here, while this class's part of the object still exists, so that
// OnDestroy can still take it off the account manager's listeners. After an earlier DestroyWindow
// the handle is null and the step is skipped.
CPCClientHomeDlg::~CPCClientHomeDlg() {
  GetThemeInfo().UnregisterDialog(this);
  if (m_dlgSyncFailed.m_hWnd) m_dlgSyncFailed.DestroyWindow();
  if (m_hWnd) DestroyWindow();
}

// Runs inside the base's OnInitDialog and ties the template's controls to the members, so none of
// them may be used before that call has succeeded.
void CPCClientHomeDlg::DoDataExchange(CDataExchange* exchange) {
  COrbDialog::DoDataExchange(exchange);
  DDX_Control(exchange, 1108, m_btnSetting);
  DDX_Control(exchange, 1287, m_stcStatus);
  DDX_Control(exchange, 1117, m_btnOpenFolder);
  DDX_Control(exchange, 1288, m_btnWeb);
  DDX_Control(exchange, 1289, m_btnTrash);
  DDX_Control(exchange, 1106, m_stcTransfer);
  DDX_Control(exchange, 1174, m_btnDeleteList);
  DDX_Control(exchange, 1290, m_listSync);
  DDX_Control(exchange, 1382, m_btn1382);
}

CString CPCClientHomeDlg::ShortcutImageFolder(float scale) {
  return CString(u"image/KelmoDrive/") + TraySkin::ScaleFolder(scale);
}

// Windows sends the measuring and drawing of owner-drawn menu items to the window that owns the
// menu. While a tray menu is set, those go to it; items of other control types still reach the
// base class.
LRESULT CPCClientHomeDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (m_pTrayMenu && message == WM_MEASUREITEM) {
    auto* item = reinterpret_cast<LPMEASUREITEMSTRUCT>(lParam);
    if (item->CtlType == ODT_MENU) {
      m_pTrayMenu->MeasureItem(item);
      return TRUE;
    }
  }
  if (m_pTrayMenu && message == WM_DRAWITEM) {
    auto* item = reinterpret_cast<LPDRAWITEMSTRUCT>(lParam);
    if (item->CtlType == ODT_MENU) {
      m_pTrayMenu->DrawItem(item);
      return TRUE;
    }
  }
  return COrbDialog::WindowProc(message, wParam, lParam);
}

// Lists the commands that need the access policy's consent. Logout, login and terminate (225 to
// 227) are not among them, so they work even when the policy refuses access.
bool CPCClientHomeDlg::IsGuardedCommand(UINT id) {
  static const std::set<UINT> guarded = {205, 206, 207, 208, 209, 210, 211, 213, 215, 216,
                                         217, 219, 221, 222, 232, 233, 234, 235, 236};
  return guarded.count(id) != 0;
}

BOOL CPCClientHomeDlg::OnInitDialog() {
  m_bShowIcon = 0;
  m_bShowMinimize = 0;
  m_bShowClose = 0;
  m_bAllowEscape = 0;
  m_bAllowEnter = 0;
  m_bAllowSpace = 0;
  if (!COrbDialog::OnInitDialog()) return FALSE;
  const float s = GetThemeInfo().m_fDpiScale;

  m_profile.Create(CRect(), this, kProfileId);
  m_profile.SetWindowPos(nullptr, Scaled(24), Scaled(24), Scaled(300), Scaled(50), SWP_NOREDRAW | SWP_NOZORDER);
  m_banner.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(), this, kBannerId);
  // Leaves one pixel free on either side: at a scale of 1.5 the window is 600 wide and the banner
  // 598, starting at x = 1.
  m_banner.SetWindowPos(nullptr, 1, 76, static_cast<int>(400 * s) - 2, m_banner.m_nHeight, SWP_NOZORDER);
  // Must follow the banner's creation, which settles the banner's height, and come before the
  // client area is read, since the list and the shortcuts are placed from its size.
  SetDialogLayout(static_cast<int>(400 * s), m_banner.m_nHeight + static_cast<int>(595 * s), 0, 0);
  m_bDraggable = 0;
  const DWORD round = DWMWCP_ROUND;
  // Windows versions before 11 don't know this attribute and refuse it. The result is ignored, so
  // the corners simply stay square there.
  DwmSetWindowAttribute(m_hWnd, DWMWA_WINDOW_CORNER_PREFERENCE, &round, sizeof round);

  CRect client;
  GetClientRect(&client);
  const CString folder = ShortcutImageFolder(s);
  const float imageScale = TraySkin::ImageScale(s);
  const CString setting = folder + u"ic18_menu_setting.png";
  m_btnSetting.LoadStateImages(setting.GetString(), nullptr, nullptr, nullptr);
  m_btnSetting.m_fScale = imageScale;
  m_btnSetting.m_crBack = m_btnSetting.m_crHoverBack = 0xFFFFFF;
  m_btnSetting.SetWindowPos(nullptr, Scaled(358), Scaled(35), Scaled(18), Scaled(18), SWP_NOZORDER);
  // The cursor belongs to the window class, not to this one button, so every window of that class
  // in the process gets the hand.
  SetClassLongPtrW(m_btnSetting.m_hWnd, GCLP_HCURSOR, reinterpret_cast<LONG_PTR>(LoadCursorW(nullptr, IDC_HAND)));

  m_btn1382.ShowWindow(SW_HIDE);
  const int banner = m_banner.m_nHeight;
  // Only a first position: ShowSignedOutLook, called at the end of this method, moves the line up
  // to 266.
  m_stcStatus.SetWindowPos(nullptr, Scaled(10), banner + Scaled(313), Scaled(380), Scaled(16),
                           SWP_NOREDRAW | SWP_NOZORDER);
  m_stcStatus.SetTextFont(Scaled(16), FW_NORMAL, g_strUIFontFace);
  m_stcStatus.ModifyStyle(0, SS_CENTER);
  // Written as blue, green, red: the text has red 93, green 89 and blue A0.
  m_stcStatus.m_crText = 0xA08993;

  // With a client area of 400 by 595 at scale 1, the list runs from x = 24 to the right edge and
  // from y = 89 to 503, which leaves 12 pixels above the shortcuts at 515.
  m_listSync.SetWindowPos(nullptr, Scaled(24), Scaled(89), client.Width() - static_cast<int>(24 * s),
                          client.Height() - static_cast<int>(181 * s), SWP_NOZORDER);
  m_listSync.RefreshList();
  m_listSync.ShowWindow(SW_HIDE);

  // The shortcuts are 116 wide with gaps of 10: 16 + 116 + 10 = 142 and 142 + 116 + 10 = 268. The
  // last one ends at 384, leaving the same margin of 16 as on the left. A new width has to change
  // all three positions.
  struct Shortcut {
    COrbRoundCornerButton* button;
    const char16_t* image;
    const char* key;
    int x;
  } shortcuts[] = {{&m_btnOpenFolder, u"menu_20_folder_line.png", "SYSTRAY_WINDOW_BTN_MOUNT", 16},
                   {&m_btnWeb, u"common_24_website_line.png", "SYSTRAY_WINDOW_BTN_WEBLINK", 142},
                   {&m_btnTrash, u"menu_20_trash_line.png", "SYSTRAY_WINDOW_BTN_TRASH", 268}};
  const COLORREF outer = GetThemeInfo().GetColor(3);
  for (const Shortcut& shortcut : shortcuts) {
    COrbRoundCornerButton& button = *shortcut.button;
    button.SetImage(folder + shortcut.image, Scaled(48), Scaled(10));
    button.m_nRadius = Scaled(8);
    button.m_crText = 0x47423F;
    button.m_argbFill = 0xFFF4F6FA;
    // The theme's colour has red in its lowest byte, while the button wants alpha, red, green,
    // blue. The channels are therefore moved one by one and made opaque: 0x332211 becomes
    // 0xFF112233.
    button.m_argbOuter = 0xFF000000 | (GetRValue(outer) << 16) | (GetGValue(outer) << 8) | GetBValue(outer);
    // Black at an alpha of 13 in 255, about 5 percent, so hovering only darkens the button
    // slightly.
    button.m_argbHoverFill = 0x0D000000;
    button.m_argbOutline = 0xFFF4F6FA;
    button.m_nFontHeight = Scaled(16);
    button.m_bBold = false;
    button.m_fTextX = -1.0f;
    button.m_fTextY = static_cast<float>(Scaled(36));
    button.m_fImageScale = imageScale;
    button.Invalidate();
    button.SetWindowPos(nullptr, Scaled(shortcut.x), client.Height() - Scaled(80), Scaled(116), Scaled(75),
                        SWP_NOREDRAW | SWP_NOZORDER);
    button.SetButtonText(TrayText(shortcut.key));
  }

  m_stcTransfer.SetTextFont(16, FW_NORMAL, g_strFallbackFontFace);
  m_stcTransfer.m_bTransparent = 0;
  m_stcTransfer.SetWindowPos(nullptr, Scaled(45), Scaled(245), Scaled(285), Scaled(20), SWP_NOZORDER);

  m_btnDeleteList.LoadStateImages(u"image/common_task_btn_arrow.png", u"image/common_task_btn_arrow_p.png",
                                  u"image/common_task_btn_arrow_o.png", u"image/common_task_btn_arrow_d.png");
  m_btnDeleteList.SetTextFont(15, FW_NORMAL, g_strFallbackFontFace);
  m_btnDeleteList.m_crBack = m_btnDeleteList.m_crHoverBack = 0xF8F8F8;
  m_btnDeleteList.SetText(u"목록삭제");
  m_btnDeleteList.SetWindowPos(nullptr, Scaled(245), Scaled(72), 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  m_btnDeleteList.SetWindowPos(nullptr, 0, 0, Scaled(64), Scaled(17), SWP_NOMOVE | SWP_NOZORDER);
  m_btnDeleteList.m_nTextOffsetY = static_cast<int>(-1 * s);

  CreateUIFont(m_fontNotice, 15, FW_NORMAL, g_strUIFontFace);
  CreateUIFont(m_fontNormal, 16, FW_NORMAL, g_strUIFontFace);
  m_pNoticeFont = &m_fontNormal;

  m_bAllowShow = 1;
  ShowSignedOutLook();
  // Comes last, so that no account event reaches a window whose controls are not yet in place.
  CAccountManager::GetInstance()->AddListener(this);
  return TRUE;
}

// Undoes the AddListener of OnInitDialog before the base class handles the message, so the manager
// keeps no pointer to a window that is gone.
void CPCClientHomeDlg::OnDestroy() {
  CAccountManager::GetInstance()->RemoveListener(this);
  COrbDialog::OnDestroy();
}

// Serves both the start and each logout. It also resets the main window's sync status, which
// empties the list and hides its buttons, provided the tray window is already stored there.
void CPCClientHomeDlg::ShowSignedOutLook() {
  for (CWnd* button : {static_cast<CWnd*>(&m_btnOpenFolder), static_cast<CWnd*>(&m_btnWeb),
                       static_cast<CWnd*>(&m_btnTrash)})
    button->ShowWindow(SW_HIDE);
  m_stcStatus.SetWindowPos(nullptr, Scaled(10), m_banner.m_nHeight + Scaled(266), Scaled(380), Scaled(16),
                           SWP_NOREDRAW | SWP_NOZORDER);
  if (m_pMainDlg) m_pMainDlg->SyncStatusReset();
}

// Asks the same policy question as the guarded menu commands, because this message does not come
// as a command. It returns 1 when access is refused and 0 otherwise.
LRESULT CPCClientHomeDlg::OnShowSyncFailList(WPARAM, LPARAM) {
  if (!CConditionalAccessPolicy::CanAccessService(false, true, false)) return 1;
  if (m_pMainDlg) m_pMainDlg->OnNewMenuSyncFailList();
  return 0;
}

// The flag is cleared even if the strip has no window, so the two cannot disagree afterwards.
LRESULT CPCClientHomeDlg::OnHideSyncFailStrip(WPARAM, LPARAM) {
  m_bSyncFailedShown = false;
  if (m_dlgSyncFailed.m_hWnd) m_dlgSyncFailed.ShowWindow(SW_HIDE);
  return 0;
}

// The text found under the key is itself a format string and gets one argument, the application's
// name. A translation may therefore hold no more than one placeholder, and a literal percent sign
// must be doubled.
void CPCClientHomeDlg::ShowToastIfAvailable(const char* key, int type) {
  CString text;
  text.Format(TrayText(key).GetString(), TrayText("IDS_APP_NAME").GetString());
  if (m_pMainDlg && m_pMainDlg->ToastsSupported()) m_pMainDlg->ShowTrayToast(text, type);
}

LRESULT CPCClientHomeDlg::OnDiskLoginDone(WPARAM, LPARAM) {
  for (CWnd* button : {static_cast<CWnd*>(&m_btnOpenFolder), static_cast<CWnd*>(&m_btnWeb),
                       static_cast<CWnd*>(&m_btnTrash)})
    button->ShowWindow(SW_SHOW);
  // The same place as in the signed-out look, so the line does not jump at login.
  m_stcStatus.SetWindowPos(nullptr, Scaled(10), m_banner.m_nHeight + Scaled(266), Scaled(380), Scaled(16),
                           SWP_NOREDRAW | SWP_NOZORDER);
  if (UIProgramBridge* bridge = UIProgram::Bridge()) {
    bridge->NotifyLoginStatus(true);
    bridge->RefreshLogInList();
  }
  ShowToastIfAvailable("IDS_LOGIN_BALLOON_TIP", 1);
  return 1;
}

LRESULT CPCClientHomeDlg::OnDiskLogoutDone(WPARAM, LPARAM) {
  ShowSignedOutLook();
  if (UIProgramBridge* bridge = UIProgram::Bridge()) bridge->NotifyLoginStatus(false);
  // A logout during a forced update or while the network is down passes without a toast. The
  // bridge has been told by then in either case.
  if (!MainWindow::IsForcedUpdateInProgress() && NetworkLibrary::IsNetworkAvailableCached())
    ShowToastIfAvailable("IDS_LOGOUT_BALLOON_TIP", 5);
  return 1;
}

// Returning TRUE marks the message as handled, so a refused command never reaches its handler. The
// policy is asked only for guarded ids; other commands go on to the key checks.
BOOL CPCClientHomeDlg::PreTranslateMessage(MSG* msg) {
  if (msg->message == WM_COMMAND && IsGuardedCommand(LOWORD(msg->wParam)) &&
      !CConditionalAccessPolicy::CanAccessService(false, true, false))
    return TRUE;
  // The base's key filter with every pass-through off, whatever the message.
  if (msg->wParam == 13 || msg->wParam == 27 || msg->wParam == 32) return TRUE;
  // Alt+F4 arrives as a system key, which the checks above don't cover; swallowing it keeps the
  // keyboard from closing the window.
  if (msg->message == WM_SYSKEYDOWN && msg->wParam == VK_F4) return TRUE;
  // Goes to CDialog and past COrbDialog, whose key filter has already been applied above in its
  // strictest form.
  return CDialog::PreTranslateMessage(msg);
}

// Gives the point 10 pixels in from the lower right corner, after taking off the taskbar's width
// for edge 1 or its height for edge 2. With a 1920 by 1080 screen, a width of 400 and a taskbar 48
// high on edge 2, that is x = 1510 and y = 1022. The popup's own height is not subtracted, so y
// marks its lower end.
POINT CPCClientHomeDlg::PopupAnchor(int width, int, int edge, const RECT& taskbar, int screenWidth,
                                    int screenHeight) {
  int x = screenWidth - width, y = screenHeight;
  if (edge == 1) x = screenWidth - (taskbar.right - taskbar.left) - width;
  if (edge == 2) y = screenHeight - (taskbar.bottom - taskbar.top);
  return POINT{x - 10, y - 10};
}

// The screen size asked for is that of the primary monitor, so the anchor lies there.
void CPCClientHomeDlg::GetPopupAnchor(int* x, int* y) {
  CRect client;
  GetClientRect(&client);
  RECT taskbar{};
  const int edge = GetTaskbarEdge(&taskbar);
  const POINT anchor = PopupAnchor(client.Width(), client.Height(), edge, taskbar, GetSystemMetrics(SM_CXSCREEN),
                                   GetSystemMetrics(SM_CYSCREEN));
  *x = anchor.x;
  *y = anchor.y;
}

// Static and free of window state, so the main window's observer can call it whether or not the
// tray window exists. Without a bridge the status is dropped.
void CPCClientHomeDlg::RelaySyncStatus(int action, const std::string& accountId, const std::u16string& fullPath,
                                       const SyncStatusInformation& status) {
  if (UIProgramBridge* bridge = UIProgram::Bridge()) bridge->UpdateSyncItem(action, accountId, fullPath, status);
}
