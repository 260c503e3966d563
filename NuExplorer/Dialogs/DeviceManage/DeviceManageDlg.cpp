/*
 * Shows the account's logins as cards and signs a chosen one out through the notification
 * provider. OnInitDialog fetches the logins once, filters out this session if asked, and gives
 * them to the list control, which sizes the dialog and fills the cards. A card's button comes back
 * through OnSignOutDevice, which changes the local list and hands it over again without asking the
 * provider anew. An empty list makes the list control post the dialog's close; the account's
 * sign-out message closes it too. The account listener is added only at the end of a successful
 * start and removed in OnDestroy.
 */
#include "NuExplorer/Dialogs/DeviceManage/DeviceManageDlg.h"

#include <algorithm>

#include "controls/BufferDC.h"
#include "controls/OrbTheme.h"
#include "controls/UIFont.h"
#include "controls/WindowPlacement.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/AccountMessages.h"
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "OrbCommon/ResourceString.h"
#include "Platform/Gdi.h"
#include "Platform/MFC/Dc.h"
#include "Platform/MFC/MessageMap.h"
#include "Platform/Window.h"

BEGIN_MESSAGE_MAP(CDeviceManageDlg, COrbDialog)
  ON_WM_PAINT()
  ON_MESSAGE(UM_ACCOUNT_LOGOUT, OnAccountSignedOut)
  ON_WM_DESTROY()
END_MESSAGE_MAP()

namespace {

COLORREF Theme(std::int32_t index) { return GetThemeInfo().GetColor(index); }
// Scales a length for the current DPI and cuts off the fraction: 25 at a scale of 1.5 gives 37.
int Px(double length) { return static_cast<int>(length * GetThemeInfo().m_fDpiScale); }

}  // namespace

bool SameDevice(const NotifyLoginData& a, const NotifyLoginData& b) {
  // The address and the sign-in time are not compared, so records that differ only there count as
  // the same device, and OnSignOutDevice removes them together.
  return a.clientKey == b.clientKey && a.loginNumber1 == b.loginNumber1 && a.loginNumber2 == b.loginNumber2;
}

CDeviceManageDlg::CDeviceManageDlg(std::shared_ptr<NotifyInterface> provider, bool excludeOwnDevice)
    : COrbDialog(kTemplateId, static_cast<CWnd*>(nullptr)),
      m_pProvider(std::move(provider)),
      m_bExcludeOwnDevice(excludeOwnDevice) {
  // The list needs both pointers before its first SetDeviceList, which copies the command into
  // each card and resizes the dialog.
  m_List.m_pCommand = this;
  m_List.m_pDialog = this;
  m_fScale = GetThemeInfo().m_fDpiScale;
  GetThemeInfo().RegisterDialog(this);
}

CDeviceManageDlg::~CDeviceManageDlg() { GetThemeInfo().UnregisterDialog(this); }

void CDeviceManageDlg::DoDataExchange(CDataExchange* dx) {
  COrbDialog::DoDataExchange(dx);
  DDX_Control(dx, kTitleId, m_stTitle);
  DDX_Control(dx, kSubtitleId, m_stSubtitle);
  DDX_Control(dx, kListId, m_List);
}

BOOL CDeviceManageDlg::OnInitDialog() {
  m_bShowMinimize = 0;
  m_bShowClose = 1;
  m_bShowIcon = 0;
  m_bAppWindow = 0;
  m_bAllowEnter = 0;
  if (!COrbDialog::OnInitDialog()) return FALSE;
  m_ptClosePos = {static_cast<LONG>(-24 * m_fScale), static_cast<LONG>(5 * m_fScale)};
  m_ptMinimizePos = {static_cast<LONG>(-47 * m_fScale), static_cast<LONG>(5 * m_fScale)};
  // Starting sizes, for two or three cards. SetDeviceList sets both again from the real count by
  // its 88 * count + 119: two cards give the 295 used here for the dialog, three give 383.
  m_List.SetWindowPos(nullptr, Px(25), Px(99), Px(370), Px(m_bExcludeOwnDevice ? 166 : 254),
                      SWP_NOZORDER | SWP_NOACTIVATE);
  SetDialogLayout(Px(420), Px(m_bExcludeOwnDevice ? 295 : 383), Px(30), 0);

  m_stTitle.SetTextFont(Px(16), FW_NORMAL, g_strUIFontFace);
  m_stTitle.SetWindowText(OrbCommon::GetResourceStringOr(2402, _T("타보리움 Quillet 탐색기")));
  m_stTitle.m_crText = Theme(6);
  m_stTitle.SetWindowPos(nullptr, Px(20), Px(7), Px(180), Px(16), SWP_NOZORDER | SWP_NOACTIVATE);
  m_stSubtitle.SetTextFont(Px(16), FW_NORMAL, g_strUIFontFace);
  m_stSubtitle.m_crText = Theme(7);
  m_stSubtitle.SetWindowPos(nullptr, 0, Px(60), Px(420), Px(14), SWP_NOZORDER | SWP_NOACTIVATE);

  // Both early returns come before the listener is added, so m_bObserving stays false and
  // OnDestroy has nothing to remove.
  if (!m_pProvider) return FALSE;
  NotifyLoginListResult result = m_pProvider->GetLoginList();
  if (result.code != 0) return FALSE;
  m_Devices.clear();
  // IsSessionOf looks at the record before it is moved out of the result; the moved-from entries
  // are not used again.
  for (NotifyLoginData& device : result.loginList)
    if (!m_bExcludeOwnDevice || !m_pProvider->IsSessionOf(device)) m_Devices.push_back(std::move(device));
  m_List.SetDeviceList(m_Devices);
  m_stSubtitle.SetWindowText(OrbCommon::GetResourceString(m_Devices.empty() ? 1404 : 1402));
  m_stSubtitle.Invalidate();
  CenterWindowOnScreen(this);
  CAccountManager::GetInstance()->AddListener(this);
  m_bObserving = true;
  return TRUE;
}

int CDeviceManageDlg::OnSignOutDevice(const NotifyLoginData& device) {
  const NotifyLoginData chosen = device;  // the card's record goes with the cards
  // A missing provider counts as result 4, which ends in the general failure message. Only 0 takes
  // the device off the list; 3 has its own explanation for devices that cannot be signed out
  // remotely.
  const int result = m_pProvider ? m_pProvider->Kickout(chosen) : 4;
  if (result == 0) {
    m_Devices.erase(std::remove_if(m_Devices.begin(), m_Devices.end(),
                                   [&](const NotifyLoginData& d) { return SameDevice(d, chosen); }),
                    m_Devices.end());
    // This rebuilds the cards, the clicked one included, and posts the dialog's close if that was
    // the last device. The success message comes after it, so the list is already up to date
    // behind it.
    m_List.SetDeviceList(m_Devices);
    if (g_pCDevAvizeMainDlg)
      g_pCDevAvizeMainDlg->ShowCommonDlgFull(OrbCommon::GetResourceString(1033), 1, 400, CString(), CString(),
                                             CString(), CString(), CString());
  } else if (result == 3) {
    if (g_pCDevAvizeMainDlg)
      g_pCDevAvizeMainDlg->ShowCommonDlgFull(
          OrbCommon::GetResourceStringOr(
              2609, _T("새로운 버전이 아닌 Quillet 탐색기에 로그인 중인 기기의 경우 중복 로그인 제한이 불가합니다.")
                    _T("\r\n중복 로그인 된 PC가 있을 경우 해당 기기에서 직접 로그아웃 부탁드립니다.")),
          1, 520, CString(), CString(), CString(), CString(), CString());
  } else if (g_pCDevAvizeMainDlg) {
    g_pCDevAvizeMainDlg->ShowCommonDlgWithTitle(u"Error",
                                                OrbCommon::GetResourceStringOr(1058, _T("로그아웃에 실패하였습니다.")),
                                                CString(), CString(), CString(), CString(), CString());
  }
  return 0;
}

void CDeviceManageDlg::OnPaint() {
  CPaintDC dc(this);
  // Set again at each paint, so the dialog's frame follows a change of theme.
  SetDarkMode(!GetThemeInfo().m_bLightTheme);
  CRect client;
  GetClientRect(&client);
  dc.FillSolidRect(&client, Theme(2));
  DrawDialogFrame(dc, client.Width(), client.Height(), Theme(13));
}

LRESULT CDeviceManageDlg::OnAccountSignedOut(WPARAM, LPARAM) {
  // The listed logins belong to the account that has just signed out, so the dialog does not stay
  // open over them.
  CloseDialog(2);
  return 0;
}

void CDeviceManageDlg::OnDestroy() {
  COrbDialog::OnDestroy();
  // Existing can give null, and then there is no listener left to remove. The flag keeps a dialog
  // whose start failed from removing a listener it never added.
  if (m_bObserving)
    if (CAccountManager* manager = CAccountManager::Existing()) manager->RemoveListener(this);
  m_bObserving = false;
}
