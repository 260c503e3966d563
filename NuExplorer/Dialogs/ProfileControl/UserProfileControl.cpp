/*
 * Shows the active account's avatar, id and usage text, and turns mouse actions on them into
 * tints, underlines and opened pages. Refresh takes the account from the account manager, and the
 * remaining code branches on whether there is one. A strategy object supplies the avatar's
 * geometry, lays out the two texts and fills them. Mouse moves arm tracking, the hover handler
 * draws the highlights, and the leave handler removes them; flags remember which highlights are
 * showing. Highlights are drawn directly on the window, outside normal painting.
 */
#include "NuExplorer/Dialogs/ProfileControl/UserProfileControl.h"

#include "controls/OrbTheme.h"
#include "controls/UIFont.h"
#include "NuCommon/KelmoDriveServerMode.h"
#include "NuCommon/MainWindow.h"
#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/AccountMessages.h"
#include "NuExplorer/Accounts/UserServiceInfo.h"
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "NuExplorer/Logging/OrbLOGManager.h"
#include "NuExplorer/Dialogs/ProfileControl/ProfilePicture.h"
#include "OrbCommon/ModulePath.h"
#include "Platform/Gdi.h"
#include "Platform/GdiPlus.h"
#include "Platform/MFC/Dc.h"
#include "Platform/MFC/MessageMap.h"
#include "Platform/Window.h"

BEGIN_MESSAGE_MAP(UserProfileControl, CWnd)
  ON_WM_CREATE()
  ON_WM_SIZE()
  ON_WM_PAINT()
  ON_WM_LBUTTONDOWN()
  ON_WM_MOUSEMOVE()
  ON_WM_MOUSEHOVER()
  ON_WM_MOUSELEAVE()
  ON_WM_SETCURSOR()
END_MESSAGE_MAP()

namespace {

float Scale() { return GetThemeInfo().m_fDpiScale; }
int Px(double length) { return static_cast<int>(length * Scale()); }
COLORREF Theme(std::int32_t index) { return GetThemeInfo().GetColor(index); }
Gdiplus::Color Opaque(COLORREF c) { return Gdiplus::Color(GetRValue(c), GetGValue(c), GetBValue(c)); }
Gdiplus::REAL Real(int value) { return static_cast<Gdiplus::REAL>(value); }

// Scales the offset from the centre by the two radii and compares it with the unit circle; the
// edge counts as inside, and an empty box contains nothing, which also avoids dividing by zero.
// For the box (147, 57) to (173, 83), centre (160, 70) and radii 13, the point (170, 70) gives
// 0.59 and is inside, while (171, 81) gives 1.43 and is outside.
bool InEllipse(const CRect& box, CPoint point) {
  if (box.Width() <= 0 || box.Height() <= 0) return false;
  const double rx = box.Width() / 2.0, ry = box.Height() / 2.0;
  const double dx = (point.x - (box.left + rx)) / rx, dy = (point.y - (box.top + ry)) / ry;
  return dx * dx + dy * dy <= 1.0;
}

bool Light() { return GetThemeInfo().m_bLightTheme != 0; }

// Creates the text with no width, leaving its place to the strategy's Layout. The colours are
// starting values that OnPaint replaces with the theme's.
void SetUpText(COrbStatic& text, CWnd* parent, UINT id, int height, int weight, COLORREF colour) {
  text.Create(_T(""), WS_CHILD | WS_VISIBLE | SS_ENDELLIPSIS, CRect(0, 0, 0, Px(16)), parent, id);
  text.SetTextFont(height, weight, g_strUIFontFace);
  text.m_crText = colour;
  text.m_crBack = RGB(255, 255, 255);
}

}  // namespace

// Takes the strategy out of the caller's variable, which is null afterwards, even though the call
// site shows no std::move.
UserProfileControl::UserProfileControl(std::unique_ptr<UserProfileControlDrawStrategy>& strategy, CWnd* owner)
    : m_pOwner(owner), m_pStrategy(std::move(strategy)) {}

UserProfileControl::UserProfileControl(std::unique_ptr<UserProfileControlDrawStrategy>&& strategy, CWnd* owner)
    : m_pOwner(owner), m_pStrategy(std::move(strategy)) {}

UserProfileControl::~UserProfileControl() = default;

BOOL UserProfileControl::Create(const RECT& rect, CWnd* parent, UINT id) {
  return CWnd::Create(nullptr, _T(""), WS_CHILD | WS_VISIBLE, rect, parent, id);
}

int UserProfileControl::OnCreate(LPCREATESTRUCT create) {
  // Returning -1 makes the window's creation fail, so no children are created after a failed base
  // call.
  if (CWnd::OnCreate(create) == -1) return -1;
  SetUpText(m_stId, this, kIdTextId, Px(17), FW_BOLD, RGB(0, 0, 0));
  SetUpText(m_stUsage, this, kUsageTextId, Px(14), FW_NORMAL, RGB(113, 118, 122));
  m_btnArrow.Create(_T(""), WS_CHILD | WS_VISIBLE | BS_NOTIFY | BS_OWNERDRAW, CRect(0, 0, Px(12), Px(12)), this,
                    kArrowButtonId);
  m_btnArrow.m_crBack = m_btnArrow.m_crHoverBack = Theme(2);
  m_imgArrow.Load(Light() ? _T("image/icon_12_arrow_right.png") : _T("image/icon_12_arrow_right_darkmode.png"));
  m_btnArrow.m_pStateImages[0] = &m_imgArrow;
  m_btnArrow.m_fScale = Scale();
  m_btnArrow.SizeToImage();
  return 0;
}

void UserProfileControl::OnSize(UINT type, int cx, int cy) {
  CWnd::OnSize(type, cx, cy);
  // A zero width or height, as when minimised, is skipped and the children keep their last layout.
  if (cx && cy && m_pStrategy) m_pStrategy->Layout(this, m_nMode, m_stId, m_stUsage);
}

void UserProfileControl::OnPaint() {
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  // The fill comes first because the avatar is drawn over it. The text colours are assigned anew
  // with each paint, so a changed theme is picked up here.
  dc.FillSolidRect(&client, Theme(2));
  m_stId.m_crBack = Theme(2);
  m_stId.m_crText = Theme(6);
  m_stUsage.m_crBack = Theme(2);
  m_stUsage.m_crText = Theme(8);
  DrawAvatar(&dc);
}

// Repaints the avatar at once, without waiting for WM_PAINT; the hover code uses it to cover the
// translucent tint with a fresh picture.
void UserProfileControl::DrawAvatar() {
  CClientDC dc(this);
  DrawAvatar(&dc);
}

CRect UserProfileControl::AvatarRect() {
  const int d = Px(m_pStrategy->GetAvatarSize()), x = Px(m_pStrategy->GetAvatarLeft());
  return CRect(x, 0, x + d, d);
}

// The hit area of the settings icon in client pixels. The icon itself is drawn at the avatar's
// left plus 57, so the two coincide for an avatar left of 90 (90 + 57 = 147); a change to one
// needs the other checked.
CRect UserProfileControl::SettingsRect() const { return CRect(Px(147), Px(57), Px(173), Px(83)); }

// Converts to this window's client coordinates, in which the mouse handlers receive their points.
CRect UserProfileControl::ChildRect(CWnd& child) {
  CRect rect;
  child.GetWindowRect(&rect);
  ScreenToClient(&rect);
  return rect;
}

// Works in layers whose order matters: the square picture, the mask that rounds it, a faint ring
// on its edge, and last the settings icon, which the mask could otherwise paint over.
void UserProfileControl::DrawAvatar(CDC* dc) {
  if (!m_pStrategy) return;
  const CRect avatar = AvatarRect();
  const int d = avatar.Width(), x = avatar.left;
  Gdiplus::Graphics graphics(dc->GetSafeHdc());
  graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
  graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHighQuality);
  graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);

  // Looked up anew for each drawing, so no image is held between paints.
  std::unique_ptr<Gdiplus::Image> picture =
      m_pAccount ? LoadProfilePicture(m_pAccount->m_AccountData.m_strLoginId) : DefaultProfilePicture();
  DrawCentredSquare(graphics, *picture, x, 0, d);

  // Rectangle and ellipse cancel where they overlap under the alternate fill mode, so the
  // background colour covers just the corners outside the circle.
  Gdiplus::GraphicsPath mask(Gdiplus::FillModeAlternate);
  mask.AddRectangle(Gdiplus::RectF(Real(x - 1), -1.0f, Real(d + 1), Real(d + 1)));
  mask.AddEllipse(Real(x), 0.0f, Real(d), Real(d));
  Gdiplus::SolidBrush background(Opaque(Theme(2)));
  graphics.FillPath(&background, &mask);

  Gdiplus::GraphicsPath ring(Gdiplus::FillModeAlternate);
  // The second ellipse is inset by one pixel on each side, so alternate filling leaves a ring one
  // pixel wide. Alpha 11 of 255 makes it black at about 4 percent.
  ring.AddEllipse(Real(x), 0.0f, Real(d), Real(d));
  ring.AddEllipse(Real(x + 1), 1.0f, Real(d - 2), Real(d - 2));
  Gdiplus::SolidBrush shade(Gdiplus::Color(11, 0, 0, 0));
  graphics.FillPath(&shade, &ring);

  if (m_pAccount) {
    const bool light = Light();
    Gdiplus::Image icon(OrbCommon::GetModuleDirPath(light ? u"\\Image\\icon_26_setting_default.png"
                                                          : u"\\Image\\icon_26_setting_default_darkmode.png")
                            .GetString());
    if (icon.GetLastStatus() == Gdiplus::Ok)
      graphics.DrawImage(&icon, Px(m_pStrategy->GetAvatarLeft() + 57), Px(57), Px(26), Px(26));
  }
}

// Draws directly on the window, so the hovered look lasts until the next full paint, which draws
// the default icon again. If the image does not load, the icon already on screen stays. Callers
// make sure that there is an account.
void UserProfileControl::DrawSettingsIcon(bool hovered) {
  const bool light = Light();
  const char16_t* path = hovered ? (light ? u"\\Image\\icon_26_setting_sel.png"
                                          : u"\\Image\\icon_26_setting_sel_darkmode.png")
                                 : (light ? u"\\Image\\icon_26_setting_default.png"
                                          : u"\\Image\\icon_26_setting_default_darkmode.png");
  Gdiplus::Image icon(OrbCommon::GetModuleDirPath(path).GetString());
  if (icon.GetLastStatus() != Gdiplus::Ok) return;
  CClientDC dc(this);
  Gdiplus::Graphics graphics(dc.GetSafeHdc());
  graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
  graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
  graphics.DrawImage(&icon, Px(m_pStrategy->GetAvatarLeft() + 57), Px(57), Px(26), Px(26));
}

void UserProfileControl::Refresh() {
  // Taken before the texts are updated, since the strategy fills them from this account; painting
  // and clicks use the same pointer until the next refresh.
  m_pAccount = CAccountManager::GetInstance()->GetActiveAccount();
  if (m_pStrategy) m_pStrategy->UpdateTexts(m_pAccount, m_stId, m_stUsage);
  if (m_pOwner && m_pOwner->m_hWnd) m_pOwner->Invalidate(FALSE);
  if (m_btnArrow.m_hWnd) m_btnArrow.ShowWindow(SW_HIDE);
}

// Sees mouse moves before they are dispatched, including those aimed at child windows, so the
// point is converted from the receiving window to the screen first. It just records whether a hand
// is due; OnSetCursor applies it.
BOOL UserProfileControl::PreTranslateMessage(MSG* msg) {
  if (msg->message == WM_MOUSEMOVE && m_pStrategy && m_hWnd) {
    CPoint screen(GET_X_LPARAM(msg->lParam), GET_Y_LPARAM(msg->lParam));
    ::ClientToScreen(msg->hwnd, &screen);
    std::vector<CRect> areas;
    // In mode 1 the avatar and the id do not ask for a hand, in step with OnMouseHover, which
    // gives them no highlight there. The usage text counts in all modes.
    if (m_nMode != 1) {
      CRect avatar = AvatarRect();
      ClientToScreen(&avatar);
      areas.push_back(avatar);
      CRect id;
      m_stId.GetWindowRect(&id);
      areas.push_back(id);
    }
    CRect usage;
    m_stUsage.GetWindowRect(&usage);
    areas.push_back(usage);
    BOOL hand = FALSE;
    for (const CRect& area : areas) hand = hand || area.PtInRect(screen);
    CPoint client = screen;
    ScreenToClient(&client);
    // The settings area is in client coordinates, unlike the screen rectangles above, and it
    // responds only while there is an account.
    if (m_pAccount && InEllipse(SettingsRect(), client)) hand = TRUE;
    m_bHandCursor = hand;
  }
  return CWnd::PreTranslateMessage(msg);
}

BOOL UserProfileControl::OnSetCursor(CWnd*, UINT, UINT) {
  SetCursor(LoadCursorW(nullptr, m_bHandCursor ? IDC_HAND : IDC_ARROW));
  // TRUE ends the cursor handling here; passing it on could let the default processing set another
  // cursor.
  return TRUE;
}

void UserProfileControl::OnMouseMove(UINT flags, CPoint point) {
  // A tracking request is used up when its message is delivered, so each move asks again. The
  // hover time of 1 millisecond makes the hover message follow almost as soon as the pointer
  // rests.
  TRACKMOUSEEVENT track{sizeof track, TME_HOVER | TME_LEAVE, m_hWnd, 1};
  m_bTracking = TrackMouseEvent(&track);
  CWnd::OnMouseMove(flags, point);
}

// An existing font's underline cannot be switched, so a new font is made with the height of the
// current one, or 17 scaled pixels when that cannot be read. The font object belongs to the caller
// and must outlive its use by the text.
void UserProfileControl::SetTextUnderline(COrbStatic& text, CFont& font, int weight, BOOL underline) {
  LOGFONTW current{};
  int height = Px(17);
  HFONT now = reinterpret_cast<HFONT>(text.SendMessage(WM_GETFONT, 0, 0));
  if (!now) now = text.m_font;
  if (now && GetObjectW(now, sizeof current, &current)) height = current.lfHeight;
  CreateUIFontEx(font, height, weight, underline, g_strFallbackFontFace);
  text.ApplyFont(&font);
}

// Compares what is under the pointer with the flags and acts on changes, since hover messages keep
// coming while the pointer moves.
void UserProfileControl::OnMouseHover(UINT flags, CPoint point) {
  const CRect avatar = AvatarRect();
  const bool onAvatar = InEllipse(avatar, point);
  // The tint is translucent, alpha 13 of 255, so without the flag repeated hovers would add up and
  // darken the avatar.
  if (onAvatar && !m_bAvatarDimmed && m_nMode != 1) {
    CClientDC dc(this);
    Gdiplus::Graphics graphics(dc.GetSafeHdc());
    graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    Gdiplus::SolidBrush dim(Gdiplus::Color(13, 0, 0, 0));
    graphics.FillEllipse(&dim, Real(avatar.left), Real(avatar.top), Real(avatar.Width()), Real(avatar.Height()));
    m_bAvatarDimmed = TRUE;
  } else if (!onAvatar && m_bAvatarDimmed) {
    DrawAvatar();
    m_bAvatarDimmed = FALSE;
  }

  const bool onId = ChildRect(m_stId).PtInRect(point) != 0;
  if (onId && !m_bIdUnderlined && m_nMode != 1) {
    SetTextUnderline(m_stId, m_fontIdHover, FW_BOLD, TRUE);
    m_bIdUnderlined = TRUE;
  } else if (!onId && m_bIdUnderlined) {
    SetTextUnderline(m_stId, m_fontIdHover, FW_BOLD, FALSE);
    m_bIdUnderlined = FALSE;
  }

  // Without an account neither the usage text nor the settings icon reacts.
  if (m_pAccount) {
    const bool onUsage = ChildRect(m_stUsage).PtInRect(point) != 0;
    if (onUsage && !m_bUsageUnderlined) {
      SetTextUnderline(m_stUsage, m_fontUsageHover, FW_NORMAL, TRUE);
      m_bUsageUnderlined = TRUE;
    } else if (!onUsage && m_bUsageUnderlined) {
      SetTextUnderline(m_stUsage, m_fontUsageHover, FW_NORMAL, FALSE);
      m_bUsageUnderlined = FALSE;
    }
    // Comes after the avatar's possible redraw, which puts the default icon back and would undo
    // the hovered one.
    DrawSettingsIcon(InEllipse(SettingsRect(), point));
  }
  CWnd::OnMouseHover(flags, point);
}

// Takes back whatever highlights the flags record, because no further hover message will do so
// once the pointer is outside.
void UserProfileControl::OnMouseLeave() {
  m_bTracking = FALSE;
  if (m_bIdUnderlined) {
    SetTextUnderline(m_stId, m_fontIdHover, FW_BOLD, FALSE);
    m_bIdUnderlined = FALSE;
  }
  if (m_bAvatarDimmed) {
    DrawAvatar();
    m_bAvatarDimmed = FALSE;
  }
  if (m_pAccount) {
    if (m_bUsageUnderlined) {
      SetTextUnderline(m_stUsage, m_fontUsageHover, FW_NORMAL, FALSE);
      m_bUsageUnderlined = FALSE;
    }
    DrawSettingsIcon(false);
  }
  CWnd::OnMouseLeave();
}

// Chooses the root landing page for accounts that use a private folder and the share root page for
// the others; nothing opens while the main dialog does not exist.
void UserProfileControl::OpenStoragePage() {
  const NuUtility::KelmoDriveServerMode& pages = NuUtility::KelmoDriveServerMode::GetInstance();
  const CString address =
      UserServiceInfo::GetInstance().UsePrivateFolder() ? pages.GetRootLandingUrl() : pages.GetShareRootPageUrl();
  if (g_pCDevAvizeMainDlg) g_pCDevAvizeMainDlg->OpenURLWithCookie_IfExists(address);
}

void UserProfileControl::OnLButtonDown(UINT flags, CPoint point) {
  // Posted for any press, whatever it hits, so the owner handles it after this handler has
  // returned.
  if (m_pOwner && m_pOwner->m_hWnd) m_pOwner->PostMessage(WM_PROFILE_CONTROL_PRESSED, 0, 0);
  if (!m_pAccount) {
    // With no account the id text is the one active area: it closes the open dialogs and then asks
    // the main window to start signing in.
    if (ChildRect(m_stId).PtInRect(point)) {
      if (g_pCDevAvizeMainDlg) g_pCDevAvizeMainDlg->CloseAllDlg();
      if (HWND main = NuUtility::GetMainWindow()) PostMessageW(main, UM_START_SIGN_IN, 0, 0);
    }
  } else if (ChildRect(m_stUsage).PtInRect(point)) {
    COrbLOGManager::GetInstance().SubmitEvent("tray", "profile", "loginprofilespace");
    OpenStoragePage();
  } else if (InEllipse(SettingsRect(), point)) {
    // The settings icon answers nothing here.
  } else if (m_nMode == 4) {
    // Reached in mode 4 for a press outside the usage text and the settings icon. Both are tested
    // earlier, so pressing them does not open the personal information page.
    COrbLOGManager::GetInstance().SubmitEvent("tray", "profile", "loginprofile");
    if (g_pCDevAvizeMainDlg)
      g_pCDevAvizeMainDlg->OpenURLWithCookie_IfExists(NuUtility::KelmoDriveServerMode::GetInstance().GetPersonalInfoSettingsUrl());
  }
  CWnd::OnLButtonDown(flags, point);
}
