/*
 * Runs the sign-in window, which lists the stored accounts for a quick login, starts a login with
 * a new account, and offers three checkboxes and two web links. UpdateLayout places the controls
 * by the number of stored accounts and the language and then loads the ticks from the settings; it
 * runs when the dialog opens and again after an account is deleted. The login paths create or look
 * up an account, call Login and branch on its result. OnOK and LoginWithRecentID renew auto login
 * and close the dialog when that result is 0.
 */
#include "NuExplorer/Dialogs/Accounts/LoginDlg.h"

#include <algorithm>
#include <tuple>
#include <vector>

#include "controls/BufferDC.h"
#include "controls/OrbTheme.h"
#include "controls/UIFont.h"
#include "NuCommon/HostTable.h"
#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/AccountMessages.h"
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "NuExplorer/Settings/AutoRun.h"
#include "NuExplorer/Settings/KelmoDriveSettingManager.h"
#include "NuExplorer/Settings/SettingKeys.h"
#include "NuExplorer/Settings/SettingsFacade.h"
#include "OrbCommon/ResourceString.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Gdi.h"
#include "Platform/MFC/Dc.h"
#include "Platform/MFC/MessageMap.h"
#include "Platform/Window.h"

// The single-button entries stand before the range, because the first matching entry takes a
// command. OnUsedIdClicked compares the id with kUsedIdIds, so other ids within the range do
// nothing.
BEGIN_MESSAGE_MAP(LoginDlg, COrbDialog)
  ON_WM_ERASEBKGND()
  ON_WM_DESTROY()
  ON_MESSAGE(UM_ACCOUNT_DELETED, OnAccountDeleted)
  ON_MESSAGE(WM_PROFILE_DELETE_ACCOUNT, OnDeleteAccount)
  ON_BN_CLICKED(LoginDlg::kSignInId, OnSignInClicked)
  ON_BN_CLICKED(LoginDlg::kFindIdId, OnFindIdClicked)
  ON_BN_CLICKED(LoginDlg::kJoinId, OnJoinClicked)
  ON_BN_CLICKED(LoginDlg::kAutoStartId, OnAutoStartClicked)
  ON_BN_CLICKED(LoginDlg::kAutoLoginId, OnAutoLoginClicked)
  ON_BN_CLICKED(LoginDlg::kSignOutOthersId, OnSignOutOthersClicked)
  ON_COMMAND_RANGE(1344, 1397, OnUsedIdClicked)
END_MESSAGE_MAP()

namespace {

COLORREF Theme(std::int32_t index) { return GetThemeInfo().GetColor(index); }
// Swaps red and blue from COLORREF order and makes the colour opaque: 0x00010203 becomes
// 0xFF030201.
DWORD Argb(std::int32_t index) {
  const COLORREF c = Theme(index);
  return 0xFF000000u | (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
}
float Scale() { return GetThemeInfo().m_fDpiScale; }
// Truncates rather than rounds: at a scale of 1.5, 15 gives 22.
int Px(double length) { return static_cast<int>(length * Scale()); }
CString Text(std::uint32_t id, const char16_t* fallback) { return OrbCommon::GetResourceStringOr(id, fallback); }
bool Light() { return GetThemeInfo().m_bLightTheme != 0; }

void Place(CWnd& control, int x, int y, int width, int height) {
  control.SetWindowPos(nullptr, Px(x), Px(y), Px(width), Px(height), SWP_NOZORDER | SWP_NOACTIVATE);
}

// Null stands for both a missing settings manager and one without login options, so callers need a
// single test. The pointer is borrowed from the global settings and must not be deleted.
OrbSettingsMgr::KelmoDriveSettingManager* LoginOptions() {
  auto& manager = OrbSettingsMgr::GetGlobalSettings().manager;
  return manager && manager->SupportsLoginOptions() ? manager.get() : nullptr;
}

// Calls SetAutoLogin(1) only when the option is already on; a successful login does not switch it
// on for a user who left it off.
void RenewAutoLogin() {
  if (auto* options = LoginOptions(); options && options->m_nAutoLogin) options->SetAutoLogin(1);
}

// Gives -1 when the checkbox has no window, which keeps "not known" apart from an unticked 0.
int Ticked(COrbCheckbox& option) { return option.m_hWnd ? (option.GetChecked() ? 1 : 0) : -1; }

// Changes only what is drawn. It sends no click and saves nothing, so loading the ticks does not
// run the click handlers.
void SetTicked(COrbCheckbox& option, bool ticked) {
  if (!option.m_pButton) return;
  option.m_pButton->m_bChecked = ticked ? 1 : 0;
  option.m_pButton->Invalidate();
}

const CString kLimitNotice = u"최대 5개 계정까지 등록이 가능합니다.\r\n새로운 계정을 추가하시려면 기존 계정 삭제 후 다시 시도 해 주세요.";

}  // namespace

LoginDlg::LoginDlg() : COrbDialog(kTemplateId, static_cast<CWnd*>(nullptr)) {
  m_fScale = GetThemeInfo().m_fDpiScale;
  GetThemeInfo().RegisterDialog(this);
}

LoginDlg::~LoginDlg() { GetThemeInfo().UnregisterDialog(this); }

void LoginDlg::DoDataExchange(CDataExchange* dx) {
  COrbDialog::DoDataExchange(dx);
  DDX_Control(dx, kStartLineId, m_stStart);
  DDX_Control(dx, kWarningId, m_stWarning);
  DDX_Control(dx, kSignInId, m_btnSignIn);
  DDX_Control(dx, kFindIdId, m_btnFindId);
  DDX_Control(dx, kJoinId, m_btnJoin);
  DDX_Control(dx, kAutoStartId, m_chkAutoStart);
  DDX_Control(dx, kAutoLoginId, m_chkAutoLogin);
  DDX_Control(dx, kSignOutOthersId, m_chkSignOutOthers);
  DDX_Control(dx, kLogoId, m_btnLogo);
  for (std::size_t i = 0; i < kUsedIdIds.size(); ++i) DDX_Control(dx, kUsedIdIds[i], m_btnUsedIds[i]);
  DDX_Control(dx, kSeparatorId, m_stSeparator);
}

BOOL LoginDlg::OnInitDialog() {
  m_bShowMinimize = 1;
  m_bShowClose = 1;
  m_bShowIcon = 0;
  m_bAppWindow = 1;
  m_stStart.m_crText = Theme(7);
  m_stStart.m_bBold = 1;
  if (!COrbDialog::OnInitDialog()) return FALSE;
  m_ptClosePos = {static_cast<LONG>(-24 * m_fScale), static_cast<LONG>(5 * m_fScale)};
  m_ptMinimizePos = {static_cast<LONG>(-47 * m_fScale), static_cast<LONG>(5 * m_fScale)};
  SetWindowText(Text(2402, u"타보리움 Quillet 탐색기"));
  // From here account messages can arrive; OnDestroy removes the listener again.
  CAccountManager::GetInstance()->AddListener(this);

  m_stWarning.SetWindowText(
      Text(1709, u"여러 사람이 사용하는 컴퓨터에서는 보안을 위해 타보리움 Quillet 사용한 후 로그아웃 해 주세요."));
  Invalidate();
  m_chkAutoStart.SetText(Text(1702, u"자동 실행"));
  m_chkAutoLogin.SetText(Text(1701, u"자동 로그인"));
  m_chkSignOutOthers.SetText(Text(1708, u"로그인 시 다른 컴퓨터에서는 로그아웃되도록 설정"));
  for (COrbCheckbox* option : {&m_chkAutoStart, &m_chkAutoLogin, &m_chkSignOutOthers})
    if (option->m_pButton) option->m_pButton->m_fScale = Scale();

  m_ProgressDlg.m_strTitle = Text(2402, u"타보리움 Quillet 탐색기");
  m_ProgressDlg.m_strHeading = Text(1938, u"처리 중입니다.");
  m_ProgressDlg.m_strMessage = Text(1129, u"잠시만 기다려 주세요.");
  m_ProgressDlg.m_nMode = 1;
  m_ProgressDlg.m_bAllowEscape = 0;

  // Comes last because it measures and places controls whose texts and scale are set above, and it
  // also loads the checkbox states.
  UpdateLayout();
  return TRUE;
}

// Styles one checkbox. A given `font` takes precedence and `fontHeight` is then unused, which is
// why the caller with a font passes 0. Colours are copied, so a theme change needs another call.
void LoginDlg::StyleOption(COrbCheckbox& option, CFont* font, int fontHeight, COLORREF back, int textOffset) {
  COrbBmpButton* check = option.m_pButton;
  if (!check) return;
  if (font)
    check->SetFontFrom(font);
  else
    check->SetTextFont(fontHeight, FW_NORMAL, g_strUIFontFace);
  check->m_crText = Theme(6);
  check->m_crBack = check->m_crHoverBack = back;
  check->m_nTextOffsetY = textOffset;
  option.SetDarkMode(!Light());
}

// Lays out the window in unscaled units from the top down and, for the lower block, from the
// bottom up. With two accounts and a language other than English, the height is 465 + 120 = 585,
// the rows sit at 156 and 216, the sign-in button at 282, the first two checkboxes at 348, the
// third at 443 and the warning at 467.
void LoginDlg::UpdateLayout() {
  // English gets 20 more units, which make the third checkbox taller and push down what lies below
  // it.
  const int extra = GetThemeInfo().GetLanguage() == ExplorerLanguage::English ? 20 : 0;
  const std::vector<CAccount*> accounts = CAccountManager::GetInstance()->GetAccounts();
  const int n = static_cast<int>(accounts.size());

  m_imgLogo.Load(Light() ? _T("image/logo_quillet.png") : _T("image/logo_quillet_darkmode.png"));
  m_btnLogo.m_pStateImages[0] = &m_imgLogo;
  m_btnLogo.m_crBack = m_btnLogo.m_crHoverBack = Theme(2);
  m_btnLogo.m_fScale = Scale();
  m_btnLogo.SizeToImage();
  m_btnLogo.Invalidate();
  m_btnLogo.SetWindowPos(nullptr, Px(95), Px(70), 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);

  // Rows start hidden, so one left over from a longer list does not stay visible after a deletion.
  for (OrbProfileButton& button : m_btnUsedIds) {
    if (button.m_btnMore.m_hWnd) button.m_btnMore.ShowWindow(SW_SHOW);
    button.m_pOwner = this;
    button.m_bNewAccount = 0;
    button.ShowWindow(SW_HIDE);
  }

  int height = 0, y = 0;
  if (n >= 1) {
    m_stStart.ShowWindow(SW_HIDE);
    height = 465 + 60 * n;
    SetDialogLayout(Px(350), Px(height + extra), Px(27), 0);
    const int shown = std::min(n, kAccountLimit);
    for (int k = 0; k < shown; ++k) {
      OrbProfileButton& button = m_btnUsedIds[static_cast<std::size_t>(k)];
      Place(button, 40, 156 + 60 * k, 270, 48);
      button.m_account = reinterpret_cast<std::uintptr_t>(accounts[static_cast<std::size_t>(k)]);
      button.m_strText = accounts[static_cast<std::size_t>(k)]->GetDisplayName();
      button.Invalidate();
      button.ShowWindow(SW_SHOW);
    }
    // Leaves 18 units under the last row: with two rows it ends at 216 + 48 = 264 and the button
    // starts at 282. The 66 added further down is the button's 48 plus the same gap.
    y = 156 + 60 * shown + 6;
  } else {
    height = 493;
    SetDialogLayout(Px(350), Px(height + extra), Px(27), 0);
    m_stStart.SetTextFont(Px(15), FW_NORMAL, g_strUIFontFace);
    m_stStart.SetWindowText(Text(1707, u"Quillet 탐색기를 시작합니다"));
    // The 1 and the 2 are device pixels, not scaled: the control stays clear of the one-pixel
    // frame on both sides.
    m_stStart.SetWindowPos(nullptr, 1, Px(151), Px(350) - 2, Px(15), SWP_NOZORDER | SWP_NOACTIVATE);
    m_stStart.ShowWindow(SW_SHOW);
    y = 191;
  }

  Place(m_btnSignIn, 40, y, 270, 48);
  m_btnSignIn.m_nRadius = Px(6);
  m_btnSignIn.m_crText = 0x00D500;
  m_btnSignIn.m_argbFill = Argb(2);
  m_btnSignIn.m_argbOuter = Argb(2);
  // The top byte is alpha: 0x19 is 25 of 255, a faint tint of the same green that the outline
  // draws opaque.
  m_btnSignIn.m_argbHoverFill = 0x1903C71E;
  m_btnSignIn.m_argbOutline = 0xFF03C71E;
  m_btnSignIn.m_nFontHeight = Px(17);
  m_btnSignIn.m_bBold = true;
  m_btnSignIn.m_fTextX = m_btnSignIn.m_fTextY = -1.0f;
  m_btnSignIn.m_fImageScale = 1.0f;
  m_btnSignIn.SetButtonText(Text(1711, u"KelmoDrive Log-in"));

  y += 66;
  Place(m_chkAutoStart, 40, y, 90, 20);
  Place(m_chkAutoLogin, 134, y, 100, 20);
  StyleOption(m_chkAutoStart, nullptr, Px(16), Theme(2), -2);
  StyleOption(m_chkAutoLogin, nullptr, Px(16), Theme(2), -2);
  // The top leaves out `extra` and the height includes it, so the control grows downwards in
  // English.
  Place(m_chkSignOutOthers, 40, height - 142, 270, extra + 20);
  // The layout runs more than once, so the former font is released before a new one is created. It
  // is a member because RefreshThemeColors passes it on again.
  if (m_fontOption.GetSafeHandle()) m_fontOption.DeleteObject();
  CreateUIFont(m_fontOption, Px(14), FW_NORMAL, g_strUIFontFace);
  StyleOption(m_chkSignOutOthers, &m_fontOption, 0, Theme(3), -1);

  Place(m_stWarning, 40, height + extra - 118, 270, 30);
  m_stWarning.m_nLineSpacing = Px(4);
  m_stWarning.SetTextFont(Px(14), FW_NORMAL, g_strUIFontFace);
  m_stWarning.m_crText = Theme(8);

  for (auto [link, id, fallback] : {std::tuple{&m_btnFindId, 1703u, u"아이디/비밀번호 찾기"},
                                    std::tuple{&m_btnJoin, 1704u, u"회원가입"}}) {
    link->m_nFontHeight = Px(15);
    link->m_crBack = Theme(3);
    link->m_crNormal = link->m_crHover = link->m_crPressed = Theme(7);
    link->m_bUnderlineNormal = 0;
    link->m_bUnderlineHover = link->m_bUnderlinePressed = 1;
    link->m_bBoldNormal = link->m_bBoldHover = link->m_bBoldPressed = 0;
    link->SetButtonText(Text(id, fallback));
    // Painting sizes a link to its text; measured here, so that a hidden
    // window is placed by the same width.
    CFont font;
    CreateUIFont(font, link->m_nFontHeight, FW_NORMAL, g_strUIFontFace);
    CClientDC dc(link);
    CFont* old = font.GetSafeHandle() ? dc.SelectObject(&font) : nullptr;
    const CSize extent = dc.GetTextExtent(link->m_strText);
    // The old font goes back before `font` is destroyed at the end of the pass; GDI does not
    // delete a font that is still selected into a device context.
    if (old) dc.SelectObject(old);
    CRect rect;
    link->GetClientRect(&rect);
    // The width becomes that of the text, while the height only grows when the text is taller than
    // the control.
    link->SetWindowPos(nullptr, 0, 0, extent.cx, std::max<int>(rect.Height(), extent.cy),
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  m_stSeparator.SetWindowText(CString());
  m_stSeparator.m_bTransparent = 0;
  m_stSeparator.m_crBack = Light() ? 0xD9D9D9 : 0x57595A;

  CRect first, second;
  m_btnFindId.GetWindowRect(&first);
  m_btnJoin.GetWindowRect(&second);
  const int w1 = first.Width(), w2 = second.Width(), gap = Px(8);
  // Centres link, gap, one-pixel separator, gap, link, using the widths set in the loop above.
  // With widths 120 and 60, a gap of 8 and a scale of 1, x is (350 - 196 - 1) / 2 = 76, the
  // separator stands at 204 and the second link at 213.
  const int x = (Px(350) - (w1 + w2 + 2 * gap) - 1) / 2;
  m_btnFindId.SetWindowPos(nullptr, x, Px(height + extra - 38), 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  m_stSeparator.SetWindowPos(nullptr, x + w1 + gap, Px(height + extra - 37), 1, Px(14), SWP_NOZORDER | SWP_NOACTIVATE);
  m_btnJoin.SetWindowPos(nullptr, x + w1 + gap + 1 + gap, Px(height + extra - 38), 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);

  LoadOptionStates();
  Invalidate();
}

// Shows the stored settings. Without a settings manager all three boxes are unticked; the last two
// also need a manager that supports login options.
void LoginDlg::LoadOptionStates() {
  auto& manager = OrbSettingsMgr::GetGlobalSettings().manager;
  SetTicked(m_chkAutoStart, manager && manager->IsAutoRunEnabled());
  OrbSettingsMgr::KelmoDriveSettingManager* options = LoginOptions();
  SetTicked(m_chkAutoLogin, options && options->m_nAutoLogin);
  SetTicked(m_chkSignOutOthers,
            options && options->GetBool(OrbSettingsMgr::Keys::General, OrbSettingsMgr::Keys::MultiLoginPrevent, 0));
}

// Paints the whole background, a main area and a lower band in a second colour, and leaves the
// one-pixel border to DrawDialogFrame. Returning TRUE tells Windows that nothing is left to erase.
BOOL LoginDlg::OnEraseBkgnd(CDC* dc) {
  SetDarkMode(!Light());
  CRect client;
  GetClientRect(&client);
  const int w = client.Width(), h = client.Height();
  dc->FillSolidRect(1, 1, w - 2, h - 1, Theme(2));
  // The English band is 20 taller, matching `extra` in UpdateLayout, so it starts 20 units above
  // the third checkbox in either case. At a height of 585 that is 585 - 162 = 423, with the
  // checkbox at 443.
  const int band = GetThemeInfo().GetLanguage() == ExplorerLanguage::English ? 182 : 162;
  dc->FillSolidRect(1, h - Px(band), w - 2, Px(band - 1), Theme(3));
  DrawDialogFrame(*dc, w, h, Theme(13));
  return TRUE;
}

void LoginDlg::OnDestroy() {
  // The manager may already be gone, hence Existing() and the null test.
  if (CAccountManager* manager = CAccountManager::Existing()) manager->RemoveListener(this);
  COrbDialog::OnDestroy();
}

LRESULT LoginDlg::OnAccountDeleted(WPARAM, LPARAM) {
  UpdateLayout();
  return 0;
}

LRESULT LoginDlg::OnDeleteAccount(WPARAM wParam, LPARAM) {
  // Passing true has a mounted drive unmounted before the deletion. The rows are rebuilt by
  // OnAccountDeleted, not here.
  DeleteAccountWithProgress(reinterpret_cast<CAccount*>(wParam), true, m_ProgressDlg);
  return 0;
}

// Shows the notice itself, so a caller only has to return on true. Reaching the limit already
// counts, because the new account would exceed it.
bool LoginDlg::AtAccountLimit() {
  if (CAccountManager::GetInstance()->GetAccountCount() < kAccountLimit) return false;
  if (g_pCDevAvizeMainDlg) g_pCDevAvizeMainDlg->ShowCommonDlg(Text(1041, kLimitNotice), 1);
  return true;
}

void LoginDlg::OnSignInClicked() {
  if (AtAccountLimit()) return;
  CAccountData data;
  data.m_nType = 50;
  CAccount* account = CAccountManager::CreateAccount(data);
  if (!account) return;
  // The callback is set before Login, with the account as its context.
  account->Initialize(&CAccountManager::OnAccountCallbackReceived, account);
  const int result = account->Login(CString());
  // Only 11 keeps the new account; otherwise it is still owned here and is deleted after the
  // message. The dialog stays open in both cases.
  if (result != 11) {
    if (g_pCDevAvizeMainDlg) g_pCDevAvizeMainDlg->ShowLoginErrorMessage(result);
    delete account;
  }
}

void LoginDlg::OnOK() {
  if (AtAccountLimit()) return;
  const CString letter = CAccountManager::GetFreeDriveLetter(CString(), CString());
  CAccountData data;
  // Builds a drive name such as "Z:" from the first character. When no letter is free, the field
  // keeps its default.
  if (!letter.IsEmpty()) data.m_strDriveLetter.Format(_T("%c:"), letter[0]);
  data.m_nType = 10;
  data.m_strDriveName = u"Tavvo Kelmo Drive";
  CAccount* account = CAccountManager::CreateAccount(data);
  if (!account) return;
  account->Initialize(&CAccountManager::OnAccountCallbackReceived, account);
  const int result = account->Login(CString());
  // This path needs a result of 0; even 11 counts as a failure here and deletes the account.
  if (result != 0) {
    if (g_pCDevAvizeMainDlg) g_pCDevAvizeMainDlg->ShowLoginErrorMessage(result);
    delete account;
    return;
  }
  // The account is handed to the manager only after the login succeeded, and from then on this
  // method must not delete it.
  CAccountManager::GetInstance()->AddAccount(account);
  RenewAutoLogin();
  CloseDialog(1);
}

void LoginDlg::OnUsedIdClicked(UINT id) {
  // The account is looked up by the text on the button, not by the pointer stored in the row.
  for (std::size_t k = 0; k < kUsedIdIds.size(); ++k)
    if (kUsedIdIds[k] == id) LoginWithRecentID(m_btnUsedIds[k].m_strText);
}

void LoginDlg::LoginWithRecentID(const CString& text) {
  const std::vector<CAccount*> accounts = CAccountManager::GetInstance()->GetAccounts();
  CAccount* found = nullptr;
  CString all;
  // Goes on after a match, since `all` collects the names for the log line below. With equal
  // display names the first account in the list wins.
  for (CAccount* account : accounts) {
    const CString name = account->GetDisplayName();
    if (!all.IsEmpty()) all += u",";
    all += name;
    if (!found && name == text) found = account;
  }
  if (!found) {
    if (g_pCDevAvizeMainDlg) g_pCDevAvizeMainDlg->ShowLoginErrorMessage(10);
    OrbLogger(u"UI").Info("ID를 찾을 수 없습니다. ({} != [{}])", text.View(), all.View());
    return;
  }
  const int result = found->Login(text);
  // On 11 the dialog stays open without a message; only 0 goes on to close it.
  if (result == 11) return;
  if (result != 0) {
    if (g_pCDevAvizeMainDlg) g_pCDevAvizeMainDlg->ShowLoginErrorMessage(result);
    return;
  }
  RenewAutoLogin();
  CloseDialog(1);
}

// `path` has to start with a slash and `query` comes without its question mark, which is added
// here.
void LoginDlg::OpenAccountServicePage(const char16_t* path, const char16_t* query) {
  const CString address = u"https://" + NuUtility::GetHost(NuUtility::HostKeys::kAccountService) + path + u"?" + query;
  if (g_pCDevAvizeMainDlg) g_pCDevAvizeMainDlg->OpenURLWithCookie_IfExists(address);
}

void LoginDlg::OnFindIdClicked() { OpenAccountServicePage(u"/user2/help/idInquiry", u"menu=idinquiry"); }

void LoginDlg::OnJoinClicked() { OpenAccountServicePage(u"/user2/V2Join", u"m=agree"); }

void LoginDlg::OnAutoStartClicked() {
  const int ticked = Ticked(m_chkAutoStart);
  auto& manager = OrbSettingsMgr::GetGlobalSettings().manager;
  SetAutoRunValue(manager.get(), ticked);
}

void LoginDlg::OnAutoLoginClicked() {
  const int ticked = Ticked(m_chkAutoLogin);
  // Switching off needs no question and takes effect at once.
  if (ticked == 0) {
    if (auto* options = LoginOptions()) options->m_nAutoLogin = 0;
    return;
  }
  // Without a main dialog to ask through, the answer is 0 and counts as a refusal.
  const int answer =
      g_pCDevAvizeMainDlg
          ? g_pCDevAvizeMainDlg->ShowCommonDlgFull(
                Text(1013, u"Quillet 탐색기 실행 시 가장 최근 로그인 한 계정으로 자동 로그인합니다. 자동 로그인 설정을 "
                           u"사용하시겠습니까?\r\n한 PC에서 여러 개의 계정을 사용하실 경우 보안에 주의하세요. 로그아웃 "
                           u"또는 계정 전환 시 자동 로그인 설정은 해제됩니다."),
                0, 520, CString(), CString(), CString(), CString(), CString())
          : 0;
  if (answer == 1) {
    if (auto* options = LoginOptions()) options->m_nAutoLogin = ticked;
    return;
  }
  // The click has already ticked the box, so a refusal has to take the tick back.
  SetTicked(m_chkAutoLogin, false);
}

void LoginDlg::OnSignOutOthersClicked() { OrbSettingsMgr::GetGlobalSettings().SetMultiLoginPrevent(Ticked(m_chkSignOutOthers)); }

// Repeats the colour part of UpdateLayout without moving anything. The logo button holds a pointer
// to m_imgLogo, so loading the other picture into that object is enough.
void LoginDlg::RefreshThemeColors() {
  m_imgLogo.Load(Light() ? _T("image/logo_quillet.png") : _T("image/logo_quillet_darkmode.png"));
  m_btnLogo.m_crBack = m_btnLogo.m_crHoverBack = Theme(2);
  m_btnSignIn.m_argbFill = m_btnSignIn.m_argbOuter = Argb(2);
  StyleOption(m_chkAutoStart, nullptr, Px(16), Theme(2), -2);
  StyleOption(m_chkAutoLogin, nullptr, Px(16), Theme(2), -2);
  StyleOption(m_chkSignOutOthers, &m_fontOption, 0, Theme(3), -1);
  for (COrbTextButton* link : {&m_btnFindId, &m_btnJoin}) {
    link->m_crBack = Theme(3);
    link->m_crNormal = link->m_crHover = link->m_crPressed = Theme(7);
  }
}
