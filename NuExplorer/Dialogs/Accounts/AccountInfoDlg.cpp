/*
 * Runs the account-settings window, where the user switches to another stored account, adds or
 * deletes one, or signs out. A click on a row becomes a posted message that carries the account
 * pointer, and its handler checks that pointer against the manager's list before it logs in. The
 * dialog listens to the account manager from OnInitDialog to OnDestroy, and the account messages
 * lead back to UpdateLayout, which rebuilds rows and positions from the manager's current state.
 * The rows hold plain account pointers, so UpdateLayout has to follow a change in the list.
 */
#include "NuExplorer/Dialogs/Accounts/AccountInfoDlg.h"

#include <vector>

#include "controls/BufferDC.h"
#include "controls/OrbTheme.h"
#include "controls/UIFont.h"
#include "controls/WindowPlacement.h"
#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/AccountMessages.h"
#include "NuExplorer/Accounts/UIProgramBridge.h"
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "NuExplorer/Dialogs/ProfileControl/UserProfileControlMainStrategy.h"
#include "NuExplorer/Settings/KelmoDriveSettingManager.h"
#include "NuExplorer/Settings/SettingsFacade.h"
#include "OrbCommon/ResourceString.h"
#include "Platform/Gdi.h"
#include "Platform/MFC/Dc.h"
#include "Platform/MFC/MessageMap.h"
#include "Platform/Window.h"

// The range 1390 to 1398 also spans 1394, the add-account button. That button's own entry stands
// first and takes the click, and OnUsedIdClicked ignores ids that are not in kUsedIdIds.
BEGIN_MESSAGE_MAP(AccountInfoDlg, COrbDialog)
  ON_BN_CLICKED(AccountInfoDlg::kSignOutId, OnSignOutClicked)
  ON_MESSAGE(WM_ACCOUNT_INFO_SIGN_IN, OnSignInRequest)
  ON_MESSAGE(UM_ACCOUNT_LOGIN, OnAccountLoggedIn)
  ON_MESSAGE(UM_ACCOUNT_LOGOUT, OnAccountListChanged)
  ON_MESSAGE(UM_ACCOUNT_DELETED, OnAccountListChanged)
  ON_BN_CLICKED(AccountInfoDlg::kSignInId, OnSignInClicked)
  ON_BN_CLICKED(AccountInfoDlg::kAddAccountId, OnAddAccountClicked)
  ON_COMMAND_RANGE(1390, 1398, OnUsedIdClicked)
  ON_MESSAGE(WM_PROFILE_DELETE_ACCOUNT, OnDeleteAccount)
  ON_WM_ERASEBKGND()
  ON_WM_PAINT()
  ON_WM_DESTROY()
END_MESSAGE_MAP()

namespace {

constexpr char16_t kWindowProperty[] = u"AccountInfoDlg";

COLORREF Theme(std::int32_t index) { return GetThemeInfo().GetColor(index); }
// A COLORREF holds its bytes as 0x00BBGGRR, so red and blue trade places and the alpha is set to
// opaque: 0x00112233 becomes 0xFF332211.
DWORD Argb(std::int32_t index) {
  const COLORREF c = Theme(index);
  return 0xFF000000u | (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
}
// Scales a design length by the current DPI factor and cuts the fraction: at 1.25, 75 gives 93.
int Px(double length) { return static_cast<int>(length * GetThemeInfo().m_fDpiScale); }
CString Text(std::uint32_t id, const char16_t* fallback) { return OrbCommon::GetResourceStringOr(id, fallback); }

void Place(CWnd& control, int x, int y, int width, int height) {
  control.SetWindowPos(nullptr, Px(x), Px(y), Px(width), Px(height), SWP_NOZORDER | SWP_NOACTIVATE);
}

void SwitchAutoLoginOff() {
  if (auto& manager = OrbSettingsMgr::GetGlobalSettings().manager) manager->SetAutoLogin(0);
}

}  // namespace

AccountInfoDlg::AccountInfoDlg(CGlobalPopupController* host)
    : COrbDialog(kTemplateId, host),
      m_ProfileControl(std::make_unique<UserProfileControlMainStrategy>(), this) {
  m_fScale = GetThemeInfo().m_fDpiScale;
  GetThemeInfo().RegisterDialog(this);
}

AccountInfoDlg::~AccountInfoDlg() { GetThemeInfo().UnregisterDialog(this); }

void AccountInfoDlg::DoDataExchange(CDataExchange* dx) {
  COrbDialog::DoDataExchange(dx);
  DDX_Control(dx, kUsedIdLabelId, m_stUsedIds);
  DDX_Control(dx, kSignOutId, m_btnSignOut);
  DDX_Control(dx, kSignInId, m_btnSignIn);
  for (std::size_t i = 0; i < kUsedIdIds.size(); ++i) DDX_Control(dx, kUsedIdIds[i], m_btnUsedIds[i]);
  DDX_Control(dx, kAddAccountId, m_btnAddAccount);
}

// Copies theme colours and scaled sizes into the button. The copies do not follow a theme change,
// which is why RefreshThemeColors calls this again.
void AccountInfoDlg::StyleRoundButton(COrbRoundCornerButton& button) {
  button.m_nRadius = Px(15);
  button.m_crText = Theme(GetThemeInfo().m_bLightTheme ? 7 : 6);
  button.m_argbFill = Argb(11);
  button.m_argbOuter = Argb(2);
  button.m_argbHoverFill = Argb(12);
  button.m_argbOutline = Argb(2);
  button.m_nFontHeight = Px(16);
  button.m_bBold = false;
  button.m_fTextX = -1.0f;
  button.m_fTextY = -1.0f;
  button.m_fImageScale = 1.0f;
}

BOOL AccountInfoDlg::OnInitDialog() {
  m_bShowMinimize = 1;
  m_bShowClose = 1;
  m_bShowIcon = 0;
  m_bAppWindow = 1;
  m_bAllowEnter = 0;
  if (!COrbDialog::OnInitDialog()) return FALSE;
  ::SetPropW(m_hWnd, kWindowProperty, reinterpret_cast<HANDLE>(1));
  m_ptClosePos = {static_cast<LONG>(-24 * m_fScale), static_cast<LONG>(5 * m_fScale)};
  m_ptMinimizePos = {static_cast<LONG>(-47 * m_fScale), static_cast<LONG>(5 * m_fScale)};
  SetWindowText(Text(2112, u"계정 설정"));
  SetDialogLayout(Px(310), Px(500), Px(30), 0);

  m_ProfileControl.Create(CRect(Px(25), Px(60), Px(25) + Px(260), Px(60) + Px(250)), this, kProfileId);
  m_ProfileControl.Refresh();

  StyleRoundButton(m_btnSignIn);
  m_btnSignIn.SetButtonText(Text(2311, u"로그인"));
  Place(m_btnSignIn, 110, 155, 90, 30);
  StyleRoundButton(m_btnSignOut);
  m_btnSignOut.SetButtonText(Text(2004, u"로그아웃"));
  Place(m_btnSignOut, 110, 201, 90, 30);

  m_stUsedIds.SetWindowText(Text(2005, u"등록된 아이디로 간편 로그인"));
  m_stUsedIds.ModifyStyle(0, SS_CENTER);
  m_stUsedIds.SetTextFont(Px(14), FW_NORMAL, g_strUIFontFace);
  m_stUsedIds.m_crText = Theme(7);

  m_ProgressDlg.m_strTitle = Text(2402, u"타보리움 Quillet 탐색기");
  m_ProgressDlg.m_strHeading = Text(1938, u"처리 중입니다.");
  m_ProgressDlg.m_strMessage = Text(1129, u"잠시만 기다려 주세요.");
  m_ProgressDlg.m_nMode = 1;
  m_ProgressDlg.m_bAllowEscape = 0;

  // Registered once the controls exist, since the messages that follow run UpdateLayout on them.
  // OnDestroy undoes it.
  CAccountManager::GetInstance()->AddListener(this);
  UpdateLayout();
  return TRUE;
}

// Hides the rows, refills them from the manager's list and stacks everything below the sign-in or
// sign-out button. With that button at y 155, a scale of 1 and two other accounts, the label lands
// at 230, the rows at 261 and 319, the add row at 377, and the window becomes 465 high.
void AccountInfoDlg::UpdateLayout() {
  for (OrbProfileButton& button : m_btnUsedIds) {
    if (button.m_btnMore.m_hWnd) button.m_btnMore.ShowWindow(SW_SHOW);
    button.m_pOwner = this;
    button.m_bNewAccount = 0;
    button.ShowWindow(SW_HIDE);
  }
  CAccountManager* manager = CAccountManager::GetInstance();
  const std::vector<CAccount*> accounts = manager->GetAccounts();
  CAccount* active = manager->GetActiveAccount();
  std::size_t shown = 0;
  for (CAccount* account : accounts) {
    // The active account gets no row, because the profile control already shows it.
    if (account == active) continue;
    if (shown == m_btnUsedIds.size()) break;
    OrbProfileButton& button = m_btnUsedIds[shown++];
    // The row keeps the address as an integer. Rows beyond `shown` may still hold an old one, but
    // they stay hidden and cannot be clicked.
    button.m_account = reinterpret_cast<std::uintptr_t>(account);
    button.m_strText = account->GetDisplayName();
    button.Invalidate();
    button.ShowWindow(SW_SHOW);
  }
  m_btnAddAccount.m_strText = Text(2002, u"새로운 계정");
  m_btnAddAccount.m_bNewAccount = 1;
  m_btnAddAccount.ShowWindow(SW_SHOW);

  m_btnSignOut.ShowWindow(active ? SW_SHOW : SW_HIDE);
  m_btnSignIn.ShowWindow(active ? SW_HIDE : SW_SHOW);
  CWnd& visible = active ? static_cast<CWnd&>(m_btnSignOut) : static_cast<CWnd&>(m_btnSignIn);

  // The position is read back from whichever button is visible, because the two sit at different
  // heights and the rest flows down from it.
  const int labelTop = GetPositionInParent(&visible).y + Px(75);
  m_stUsedIds.SetWindowPos(nullptr, Px(25), labelTop, Px(260), Px(14), SWP_NOZORDER | SWP_NOACTIVATE);
  int y = GetPositionInParent(&m_stUsedIds).y + Px(31);
  for (std::size_t i = 0; i < shown; ++i) {
    m_btnUsedIds[i].SetWindowPos(nullptr, Px(25), y, Px(260), Px(48), SWP_NOZORDER | SWP_NOACTIVATE);
    y += Px(58);
  }
  m_btnAddAccount.SetWindowPos(nullptr, Px(25), y, Px(260), Px(48), SWP_NOZORDER | SWP_NOACTIVATE);
  SetDialogLayout(Px(310), GetPositionInParent(&m_btnAddAccount).y + Px(88), Px(30), 0);
  Invalidate();
  m_ProfileControl.Refresh();
}

void AccountInfoDlg::OnSignOutClicked() {
  if (UIProgramBridge* bridge = UIProgram::Bridge()) bridge->ShowWindow("SyncErrorWindow", false);
  CAccount* active = CAccountManager::GetInstance()->GetActiveAccount();
  // Without an active account there is nothing to log out, so the window is only brought up to
  // date.
  if (!active) {
    UpdateLayout();
    return;
  }
  // Auto login goes off before the logout. The 0 passed to Logout sets this call apart from the
  // deletion worker, which passes 1.
  SwitchAutoLoginOff();
  active->Logout(0, 0, nullptr);
}

void AccountInfoDlg::StartNewSignIn() {
  // A count of 4 still lets a new sign-in start; at 5 the user gets the notice instead.
  if (CAccountManager::GetInstance()->GetAccountCount() < kAccountLimit) {
    OnSignInRequest(0, 0);
    return;
  }
  if (g_pCDevAvizeMainDlg)
    g_pCDevAvizeMainDlg->ShowCommonDlg(
        Text(1041, u"최대 5개 계정까지 등록이 가능합니다.\r\n새로운 계정을 추가하시려면 기존 계정 삭제 후 다시 시도 해 주세요."),
        1);
}

void AccountInfoDlg::OnSignInClicked() { StartNewSignIn(); }

void AccountInfoDlg::OnAddAccountClicked() { StartNewSignIn(); }

void AccountInfoDlg::OnUsedIdClicked(UINT id) {
  // The ids have a gap (1393 is followed by 1398), so the row index has to be searched: 1398 is
  // row 4, not row 8.
  for (std::size_t k = 0; k < kUsedIdIds.size(); ++k) {
    if (kUsedIdIds[k] != id) continue;
    if (m_btnUsedIds[k].m_bNewAccount)
      OnSignInClicked();
    else
      PostMessage(WM_ACCOUNT_INFO_SIGN_IN, 0, static_cast<LPARAM>(m_btnUsedIds[k].m_account));
    return;
  }
}

// Handles both kinds of request. A nonzero lParam names a stored account to switch to; zero
// creates a new account and logs it in.
LRESULT AccountInfoDlg::OnSignInRequest(WPARAM, LPARAM lParam) {
  auto* requested = reinterpret_cast<CAccount*>(lParam);
  if (requested) {
    // The account may have been removed since the message was posted.
    CAccount* account = FindListedAccount(requested);
    // Becomes null when the account is no longer listed, so no stale pointer is kept.
    m_pRequestedAccount = account;
    if (!account) {
      UpdateLayout();
      return -1;
    }
    const int result = account->Login(account->m_AccountData.m_strLoginId);
    // Results 0 and 11 both go on to the switch; other values show the error and leave the dialogs
    // open.
    if (result != 0 && result != 11) {
      if (g_pCDevAvizeMainDlg) g_pCDevAvizeMainDlg->ShowLoginErrorMessage(result);
      UpdateLayout();
      return -1;
    }
    // Switching accounts also ends auto login, as signing out does.
    SwitchAutoLoginOff();
    if (g_pCDevAvizeMainDlg) g_pCDevAvizeMainDlg->CloseAllDlg();
    return 0;
  }
  m_pRequestedAccount = nullptr;
  CAccountData data;
  data.m_nType = 50;
  data.m_strDriveName = u"Tavvo Kelmo Drive";
  CAccount* account = CAccountManager::CreateAccount(data);
  if (!account) return 0;
  // The account is passed as its own callback context, and the callback is in place before Login
  // starts.
  account->Initialize(&CAccountManager::OnAccountCallbackReceived, account);
  const int result = account->Login(CString());
  // The new account belongs to this method until Login returns 11. On other results it is deleted
  // here after the message.
  if (result != 11) {
    if (g_pCDevAvizeMainDlg) g_pCDevAvizeMainDlg->ShowLoginErrorMessage(result);
    delete account;
  }
  return 0;
}

LRESULT AccountInfoDlg::OnAccountLoggedIn(WPARAM, LPARAM) {
  if (g_pCDevAvizeMainDlg) g_pCDevAvizeMainDlg->ShowInfoBalloon(Text(1811, u"타보리움 Quillet 탐색기에 로그인 되었습니다."));
  auto& manager = OrbSettingsMgr::GetGlobalSettings().manager;
  // Called only when auto login is already on, so a login by itself does not turn the option on.
  if (manager && manager->SupportsLoginOptions() && manager->m_nAutoLogin) manager->SetAutoLogin(1);
  // Hidden rather than destroyed: the dialog stays a listener, and the layout below is current
  // when it is shown again.
  ShowWindow(SW_HIDE);
  UpdateLayout();
  return 0;
}

LRESULT AccountInfoDlg::OnAccountListChanged(WPARAM, LPARAM) {
  UpdateLayout();
  return 0;
}

LRESULT AccountInfoDlg::OnDeleteAccount(WPARAM wParam, LPARAM) {
  // The drive is not unmounted first here, unlike in the sign-in window. The result can be ignored
  // because UM_ACCOUNT_DELETED refreshes the rows.
  DeleteAccountWithProgress(reinterpret_cast<CAccount*>(wParam), false, m_ProgressDlg);
  return 0;
}

// Claims the erase as done, since OnPaint fills the whole client area; erasing as well would
// flicker.
BOOL AccountInfoDlg::OnEraseBkgnd(CDC*) { return TRUE; }

void AccountInfoDlg::OnPaint() {
  CPaintDC dc(this);
  SetDarkMode(!GetThemeInfo().m_bLightTheme);
  CRect client;
  GetClientRect(&client);
  dc.FillSolidRect(&client, Theme(2));
  DrawDialogFrame(dc, client.Width(), client.Height(), Theme(13));
}

void AccountInfoDlg::OnDestroy() {
  ::RemovePropW(m_hWnd, kWindowProperty);
  // Existing() can be null, and then there is no registration left to undo.
  if (CAccountManager* manager = CAccountManager::Existing()) manager->RemoveListener(this);
  COrbDialog::OnDestroy();
}

// Renews only the colours that were copied into controls; OnPaint looks up its own each time.
void AccountInfoDlg::RefreshThemeColors() {
  StyleRoundButton(m_btnSignIn);
  StyleRoundButton(m_btnSignOut);
  m_stUsedIds.m_crText = Theme(7);
}
