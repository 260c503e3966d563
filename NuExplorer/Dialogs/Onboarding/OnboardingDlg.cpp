/*
 * Shows an introduction window with a product name, a subtitle, a text, a picture and a start
 * button. OnInitDialog fills and places the controls once, in lengths scaled by the theme's DPI
 * factor, while the background takes its colours from the theme at each erase. The start button
 * stores show_onboarding as 0 for the current user and closes the dialog with 1; nothing else here
 * writes that value.
 */
#include "NuExplorer/Dialogs/Onboarding/OnboardingDlg.h"

#include "controls/BufferDC.h"
#include "controls/OrbTheme.h"
#include "controls/UIFont.h"
#include "controls/WindowPlacement.h"
#include "NuCommon/ProductRegistryKey.h"
#include "OrbCommon/Registry.h"
#include "OrbCommon/ResourceString.h"
#include "Platform/Gdi.h"
#include "Platform/MFC/Dc.h"
#include "Platform/MFC/MessageMap.h"
#include "Platform/Window.h"

BEGIN_MESSAGE_MAP(OnboardingDlg, COrbDialog)
  ON_WM_ERASEBKGND()
  ON_BN_CLICKED(OnboardingDlg::kStartId, OnStart)
END_MESSAGE_MAP()

namespace {

COLORREF Theme(std::int32_t index) { return GetThemeInfo().GetColor(index); }
// A COLORREF keeps red in its lowest byte and ARGB keeps blue there, so the channels are reordered
// and full alpha is added: RGB(0x12, 0x34, 0x56) becomes 0xFF123456.
DWORD OpaqueArgb(COLORREF c) { return 0xFF000000u | (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }
int Px(double length) { return static_cast<int>(length * GetThemeInfo().m_fDpiScale); }

void Place(CWnd& control, int x, int y, int width, int height) {
  control.SetWindowPos(nullptr, Px(x), Px(y), Px(width), Px(height), SWP_NOZORDER);
}

}  // namespace

// The theme is given a pointer to this dialog, so the destructor has to unregister it before the
// object goes away.
OnboardingDlg::OnboardingDlg() : COrbDialog(kTemplateId, static_cast<CWnd*>(nullptr)) {
  m_fScale = GetThemeInfo().m_fDpiScale;
  GetThemeInfo().RegisterDialog(this);
}

OnboardingDlg::~OnboardingDlg() { GetThemeInfo().UnregisterDialog(this); }

void OnboardingDlg::DoDataExchange(CDataExchange* dx) {
  COrbDialog::DoDataExchange(dx);
  DDX_Control(dx, kProductId, m_stProduct);
  DDX_Control(dx, kSubtitleId, m_stSubtitle);
  DDX_Control(dx, kBodyId, m_stBody);
  DDX_Control(dx, kPictureId, m_btnPicture);
  DDX_Control(dx, kStartId, m_btnStart);
}

BOOL OnboardingDlg::OnInitDialog() {
  m_bShowMinimize = 1;
  m_bShowClose = 1;
  m_bShowIcon = 0;
  m_bAppWindow = 1;
  // The base class's initialisation attaches the controls through DoDataExchange, so the code that
  // touches them has to come after it.
  if (!COrbDialog::OnInitDialog()) return FALSE;
  m_ptClosePos = {static_cast<LONG>(-24 * m_fScale), static_cast<LONG>(5 * m_fScale)};
  m_ptMinimizePos = {static_cast<LONG>(-47 * m_fScale), static_cast<LONG>(5 * m_fScale)};
  SetDialogLayout(Px(500), Px(579), Px(30), 0);

  m_stProduct.SetTextFont(-Px(23), FW_BOLD, g_strUIFontFace);
  m_stProduct.SetWindowText(OrbCommon::GetResourceStringOr(4001, _T("Kelmo Drive Explorer")));
  m_stProduct.Invalidate();
  Place(m_stProduct, 0, 75, 500, 35);
  m_stProduct.m_crText = Theme(9);

  m_stSubtitle.SetTextFont(-Px(23), FW_BOLD, g_strUIFontFace);
  m_stSubtitle.SetWindowText(OrbCommon::GetResourceStringOr(1909, _T("새로워진 Orb 드라이브를 사용해 보세요.")));
  Place(m_stSubtitle, 0, 110, 500, 35);
  m_stSubtitle.m_crText = Theme(6);

  m_stBody.m_nLineSpacing = Px(7);
  m_stBody.SetTextFont(Px(17), FW_NORMAL, g_strUIFontFace);
  m_stBody.SetWindowText(OrbCommon::GetResourceStringOr(
      1908, _T("Quillet 탐색기 3.0의 Orb 드라이브는 보다 빠른 속도와 안정성을 제공합니다\r\n")
            _T("가상 드라이브를 사용하면 보다 빠르게 Quillet 드라이브에\r\n")
            _T("접근할 수 있으며 내 컴퓨터의 용량을 최적화할 수 있어요.")));
  Place(m_stBody, 0, 156, 500, 69);
  m_stBody.m_crText = Theme(7);

  m_Picture.Load(_T("image/img_300.png"));
  m_btnPicture.m_fScale = GetThemeInfo().m_fDpiScale;
  // The button gets a pointer to the picture, not a copy, so m_Picture must stay alive while the
  // button can draw. The other three states have no picture of their own.
  m_btnPicture.m_pStateImages[0] = &m_Picture;
  for (int state = 1; state < 4; ++state) m_btnPicture.m_pStateImages[state] = nullptr;
  m_btnPicture.SizeToImage();
  m_btnPicture.m_crBack = m_btnPicture.m_crHoverBack = Theme(2);
  // SWP_NOSIZE makes the zero width and height ignored, which keeps the size set by SizeToImage.
  m_btnPicture.SetWindowPos(nullptr, Px(100), Px(250), 0, 0, SWP_NOZORDER | SWP_NOSIZE);

  m_btnStart.m_nRadius = Px(6);
  m_btnStart.m_crText = RGB(255, 255, 255);
  m_btnStart.m_argbFill = OpaqueArgb(Theme(9));
  m_btnStart.m_argbOuter = OpaqueArgb(Theme(2));
  m_btnStart.m_argbHoverFill = OpaqueArgb(Theme(9));
  m_btnStart.m_argbOutline = OpaqueArgb(Theme(9));
  m_btnStart.m_nFontHeight = Px(18);
  m_btnStart.m_bBold = true;
  m_btnStart.m_fTextX = -1.0f;
  m_btnStart.m_fTextY = -1.0f;
  m_btnStart.m_fImageScale = 1.0f;
  m_btnStart.Invalidate();
  m_btnStart.SetButtonText(OrbCommon::GetResourceStringOr(1907, _T("Quillet 탐색기 시작하기")));
  // Centred in the 500-unit width: (500 - 206) / 2 = 147.
  Place(m_btnStart, 147, 475, 206, 44);

  CenterWindowOnScreen(this);
  return TRUE;
}

// Setting the dark mode here lets a change of theme take effect with the next erase. The fill
// leaves out the outermost pixels at the left, top and right, and the frame is drawn after it so
// that the fill cannot cover it. TRUE tells Windows that the background needs no further erasing.
BOOL OnboardingDlg::OnEraseBkgnd(CDC* dc) {
  SetDarkMode(!GetThemeInfo().m_bLightTheme);
  CRect client;
  GetClientRect(&client);
  dc->FillSolidRect(CRect(1, 1, client.Width() - 1, client.Height()), Theme(2));
  DrawDialogFrame(*dc, client.right, client.bottom, Theme(13));
  return TRUE;
}

void OnboardingDlg::OnStart() {
  // A failed write is not reported: the introduction closes all the same.
  OrbCommon::RegWriteDword(HKEY_CURRENT_USER, kProductRegistryKey, _T("show_onboarding"), 0, false);
  CloseDialog(1);
}
