/*
 * Paints an account row, or the row for a new account, and runs the account's popup menu. Painting
 * composes background, outline and picture in an off-screen bitmap, copies it to the window and
 * then writes the text with GDI. The more button is a child window created hidden when the row is
 * attached, placed by the size handler and shown or hidden by painting. Its click opens the menu,
 * whose drawing messages come back through the window procedure while the menu is tracked. The
 * chosen command then becomes a message posted to the owner.
 */
#include "NuExplorer/Dialogs/ProfileControl/OrbProfileButton.h"

#include "controls/OrbMenu.h"
#include "controls/OrbTheme.h"
#include "controls/UIFont.h"
#include "NuExplorer/Dialogs/ProfileControl/ProfilePicture.h"
#include "OrbCommon/ButtonDrawing.h"
#include "OrbCommon/ModulePath.h"
#include "OrbCommon/ResourceString.h"
#include "Platform/Gdi.h"
#include "Platform/GdiPlus.h"
#include "Platform/MFC/Dc.h"
#include "Platform/MFC/MessageMap.h"
#include "Platform/Window.h"

BEGIN_MESSAGE_MAP(OrbProfileButton, COrbButtonBase)
  ON_WM_SIZE()
  ON_WM_ERASEBKGND()
  ON_WM_PAINT()
  ON_BN_CLICKED(OrbProfileButton::kMoreButtonId, OnMoreMenu)
  ON_COMMAND(OrbProfileButton::kDeleteAccountCommand, OnDeleteAccount)
END_MESSAGE_MAP()

namespace {

float Scale() { return GetThemeInfo().m_fDpiScale; }
// Scales a design length and drops the fraction: 35 at scale 1.5 is 52.5, giving 52.
int Px(double length) { return static_cast<int>(length * Scale()); }
COLORREF Theme(std::int32_t index) { return GetThemeInfo().GetColor(index); }
Gdiplus::Color Opaque(COLORREF c) { return Gdiplus::Color(GetRValue(c), GetGValue(c), GetBValue(c)); }

// Lets the shared CreateRoundRectPath build its figure directly in a GDI+ path, which OnPaint then
// both fills and strokes.
class PathFigures : public OrbCommon::IGraphicsPath {
 public:
  int Reset() override { return path.Reset(); }
  int AddArc(int x, int y, int width, int height, float startAngle, float sweepAngle) override {
    return path.AddArc(static_cast<Gdiplus::REAL>(x), static_cast<Gdiplus::REAL>(y), static_cast<Gdiplus::REAL>(width),
                       static_cast<Gdiplus::REAL>(height), startAngle, sweepAngle);
  }
  int CloseFigure() override { return path.CloseFigure(); }
  Gdiplus::GraphicsPath path;
};

}  // namespace

OrbProfileButton::OrbProfileButton() = default;

OrbProfileButton::~OrbProfileButton() = default;

void OrbProfileButton::DrawItem(LPDRAWITEMSTRUCT) {}

// Picks the images by the current theme. OnPaint calls it again for account rows that have an
// owner, so a theme switch reaches the button with the next paint.
void OrbProfileButton::LoadMoreImages() {
  const bool light = GetThemeInfo().m_bLightTheme != 0;
  const LPCTSTR normal = light ? _T("image/icon_22_more.png") : _T("image/icon_22_more_default_darkmode.png");
  const LPCTSTR hover = light ? _T("image/icon_22_more_hover.png") : _T("image/icon_22_more_hover_darkmode.png");
  m_btnMore.LoadStateImages(normal, hover, hover, normal);
}

void OrbProfileButton::PreSubclassWindow() {
  COrbButtonBase::PreSubclassWindow();
  // Created without an area, because the row's final size is not known here; OnSize gives it its
  // place, and OnPaint decides whether it shows.
  m_btnMore.Create(_T(""), WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, CRect(0, 0, 0, 0), this, kMoreButtonId);
  m_btnMore.ShowWindow(SW_HIDE);
  LoadMoreImages();
}

void OrbProfileButton::OnSize(UINT type, int cx, int cy) {
  COrbButtonBase::OnSize(type, cx, cy);
  // A size message can arrive before the more button exists, and an empty row has no place for it.
  if (!cx || !cy || !m_btnMore.m_hWnd) return;
  // At scale 1 a row 300 wide puts the button at x 265 to 287, which leaves 13 pixels to the right
  // edge.
  m_btnMore.SetWindowPos(nullptr, cx - Px(35), Px(13), Px(22), Px(22), SWP_NOZORDER | SWP_NOACTIVATE);
  m_btnMore.m_fScale = Scale();
}

// Claims the erase without drawing, so no separate background flashes up before OnPaint copies its
// finished bitmap.
BOOL OrbProfileButton::OnEraseBkgnd(CDC*) { return TRUE; }

void OrbProfileButton::OnPaint() {
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  const int width = client.Width(), height = client.Height();
  if (width <= 0 || height <= 0) return;
  const COLORREF background = Theme(m_bHovered ? 5 : 2);
  {
    // This block ends before the text is drawn, so the GDI+ objects, including the one on the
    // window's DC, are gone when GDI writes to that DC.
    Gdiplus::Bitmap bitmap(width, height, Gdiplus::PixelFormat32bppARGB);
    Gdiplus::Graphics graphics(&bitmap);
    graphics.SetSmoothingMode(Gdiplus::SmoothingModeHighQuality);
    graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHighQuality);
    graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
    PathFigures outline;
    // One pixel less than the client each way, so that the outline's right and bottom strokes stay
    // inside the bitmap.
    CreateRoundRectPath(outline, 0, 0, width - 1, height - 1, Px(12));
    Gdiplus::SolidBrush fill(Opaque(background));
    // Hovering fills just the rounded shape and leaves the bitmap's corners transparent; otherwise
    // the whole rectangle takes the background.
    if (m_bHovered)
      graphics.FillPath(&fill, &outline.path);
    else
      graphics.FillRectangle(&fill, 0, 0, width, height);
    m_btnMore.m_crBack = background;
    m_btnMore.m_crHoverBack = background;
    Gdiplus::Pen pen(Opaque(Theme(14)), 1.0f);
    graphics.DrawPath(&pen, &outline.path);

    if (m_bNewAccount) {
      Gdiplus::Image plus(OrbCommon::GetModuleDirPath(u"\\Image\\icon_14_plus.png").GetString());
      if (plus.GetLastStatus() == Gdiplus::Ok) graphics.DrawImage(&plus, Px(22), Px(16), Px(14), Px(14));
      if (m_btnMore.m_hWnd) m_btnMore.ShowWindow(SW_HIDE);
    } else {
      std::unique_ptr<Gdiplus::Image> picture = LoadProfilePicture(m_strText);
      DrawCentredSquare(graphics, *picture, Px(20), Px(10), Px(28));
      // The alternate fill mode leaves a hole where the ellipse overlaps the rectangle, so filling
      // this path covers the picture's corners and leaves a disc. At scale 1 the rectangle runs
      // from (19, 9) to (48, 38) around the circle at (20, 10) with diameter 28.
      Gdiplus::GraphicsPath corners(Gdiplus::FillModeAlternate);
      corners.AddRectangle(Gdiplus::RectF(static_cast<Gdiplus::REAL>(Px(20) - 1), static_cast<Gdiplus::REAL>(Px(10) - 1),
                                          static_cast<Gdiplus::REAL>(Px(28) + 1),
                                          static_cast<Gdiplus::REAL>(Px(28) + 1)));
      corners.AddEllipse(static_cast<Gdiplus::REAL>(Px(20)), static_cast<Gdiplus::REAL>(Px(10)),
                         static_cast<Gdiplus::REAL>(Px(28)), static_cast<Gdiplus::REAL>(Px(28)));
      graphics.FillPath(&fill, &corners);
      // Without an owner nobody could receive the delete request, so the button stays hidden as it
      // was created.
      if (m_pOwner && m_btnMore.m_hWnd) {
        LoadMoreImages();
        m_btnMore.ShowWindow(SW_SHOW);
      }
    }
    Gdiplus::Graphics window(dc.GetSafeHdc());
    window.DrawImage(&bitmap, 0, 0);
  }

  CFont font;
  CString text;
  COLORREF colour;
  if (m_bNewAccount) {
    CreateUIFontEx(font, Px(17), FW_NORMAL, FALSE, g_strUIFontFace);
    text = OrbCommon::GetResourceStringOr(2002, _T("새로운 계정"));
    colour = Theme(8);
  } else {
    CreateUIFontEx(font, Px(16), FW_BOLD, FALSE, g_strUIFontFace);
    text = m_strText;
    colour = Theme(6);
  }
  // The font is declared after the DC and so destroyed before it; the old font is selected back
  // below because a GDI object must not be deleted while selected. If creation failed, the DC's
  // own font is used.
  CFont* old = font.GetSafeHandle() ? dc.SelectObject(&font) : nullptr;
  dc.SetBkMode(TRANSPARENT);
  dc.SetTextColor(colour);
  dc.TextOut(Px(60), Px(15), text);
  if (old) dc.SelectObject(old);
  // Makes the child repaint with the background colour assigned above, which changes with
  // hovering.
  if (m_btnMore.m_hWnd) m_btnMore.Invalidate(TRUE);
}

void OrbProfileButton::OnMoreMenu() {
  const bool light = GetThemeInfo().m_bLightTheme != 0;
  COrbMenu menu(Scale());
  menu.CreatePopupMenu();
  menu.m_crBack = Theme(4);
  menu.m_crSelectedBack = BlendThemeColor(light ? 0 : 1, light ? 10 : 26, 4);
  menu.m_crSeparator = menu.m_crText = menu.m_crSelectedText = menu.m_crDisabledText = Theme(6);
  // The menu's list owns the item, and the raw pointer goes along as item data. The item is
  // allocated on its own, so its address would survive growth of the list.
  OrbMenuItem* item = menu.m_items
                          .emplace_back(std::make_unique<OrbMenuItem>(OrbMenuItem{
                              static_cast<int>(kDeleteAccountCommand), 0,
                              OrbCommon::GetResourceStringOr(2003, _T("계정 삭제")), nullptr}))
                          .get();
  menu.AppendMenu(MF_OWNERDRAW, kDeleteAccountCommand, reinterpret_cast<LPCTSTR>(item));
  // The menu holds just the brush's handle, so the brush has to live until tracking ends.
  CBrush brush;
  brush.CreateSolidBrush(Theme(4));
  MENUINFO info{sizeof info, MIM_BACKGROUND | MIM_APPLYTOSUBMENUS, 0, 0, static_cast<HBRUSH>(brush.GetSafeHandle()),
                0, 0};
  menu.SetMenuInfo(&info);
  CPoint cursor;
  GetCursorPos(&cursor);
  // Set for the duration of the blocking TrackPopupMenu call, so that WindowProc can pass drawing
  // messages on; cleared afterwards because the menu is a local object.
  m_pOpenMenu = &menu;
  menu.TrackPopupMenu(TPM_LEFTALIGN | TPM_TOPALIGN | TPM_LEFTBUTTON, cursor.x, cursor.y, this);
  m_pOpenMenu = nullptr;
}

// Reached through WM_COMMAND from the popup. The request is posted, so this handler has returned
// before the owner acts on the row.
void OrbProfileButton::OnDeleteAccount() {
  if (m_pOwner && m_pOwner->m_hWnd)
    m_pOwner->PostMessage(WM_PROFILE_DELETE_ACCOUNT, static_cast<WPARAM>(m_account), 0);
}

LRESULT OrbProfileButton::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // The open menu's items are drawn by the menu.
  if (m_pOpenMenu && wParam == 0) {
    if (message == WM_MEASUREITEM) {
      m_pOpenMenu->MeasureItem(reinterpret_cast<LPMEASUREITEMSTRUCT>(lParam));
      return TRUE;
    }
    if (message == WM_DRAWITEM) {
      m_pOpenMenu->DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
      return TRUE;
    }
  }
  return COrbButtonBase::WindowProc(message, wParam, lParam);
}
