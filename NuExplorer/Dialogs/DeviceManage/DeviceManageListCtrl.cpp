/*
 * Lays out the device cards and draws a rounded frame around each. SetDeviceList is the one way
 * in: it sizes the dialog and itself from the count, then makes the card windows again and hands
 * each its record. The frames are painted in the background from the same count, so the card
 * positions there and the frame positions in OnEraseBkgnd must change together. m_pCommand and
 * m_pDialog must be set before the first call.
 */
#include "NuExplorer/Dialogs/DeviceManage/DeviceManageListCtrl.h"

#include <algorithm>

#include "controls/OrbDialog.h"
#include "controls/OrbTheme.h"
#include "controls/UIFont.h"
#include "Platform/Gdi.h"
#include "Platform/GdiPlus.h"
#include "Platform/MFC/Dc.h"
#include "Platform/MFC/MessageMap.h"
#include "Platform/Window.h"

BEGIN_MESSAGE_MAP(CDeviceManageListCtrl, CWnd)
  ON_WM_ERASEBKGND()
  ON_WM_PAINT()
  ON_WM_SIZE()
END_MESSAGE_MAP()

namespace {

COLORREF Theme(std::int32_t index) { return GetThemeInfo().GetColor(index); }
int Px(double length) { return static_cast<int>(length * GetThemeInfo().m_fDpiScale); }

}  // namespace

CDeviceManageListCtrl::CDeviceManageListCtrl() { CreateUIFont(m_font, 15, FW_NORMAL, g_strUIFontFace); }

void CDeviceManageListCtrl::SetDeviceList(const std::vector<NotifyLoginData>& devices) {
  const int d = static_cast<int>(devices.size());
  m_nDeviceCount = d;
  if (d > 0) {
    // Each card takes 88: a frame of 78 and a gap of 10. Two devices give a dialog height of 295
    // and a list height of 175.
    const int height = 88 * d + 119;
    if (m_pDialog) {
      m_pDialog->SetDialogLayout(Px(420), Px(height), Px(30), 0);
      m_pDialog->Invalidate();
    }
    SetWindowPos(nullptr, Px(25), Px(99), Px(370), Px(height - 120), SWP_NOZORDER | SWP_NOACTIVATE);
  } else if (m_pDialog && m_pDialog->m_hWnd) {
    // Posted, not sent: the caller is often still inside a card's click or the dialog's start and
    // must be able to finish first.
    m_pDialog->PostMessage(WM_CLOSE, 0, 0);
  }
  // Each slot is made anew, also those beyond the count. They keep an empty record, by which their
  // OnSize hides the controls.
  for (int b = 0; b < kCards; ++b) {
    CDeviceManageItemCtrl& card = m_Cards[static_cast<std::size_t>(b)];
    card.m_Device = NotifyLoginData();
    if (card.m_hWnd) card.DestroyWindow();
    card.Create(nullptr, _T(""), WS_CHILD | WS_VISIBLE, CRect(0, 0, 0, 0), this, kFirstCardId + b);
    card.m_pCommand = m_pCommand;
    // The record must be in place before SetWindowPos, whose size change makes the card read it.
    if (b < d) card.m_Device = devices[static_cast<std::size_t>(b)];
    // The card sits 10 inside its frame on each side: for the second card the frame covers 88 to
    // 166 and the card 98 to 156.
    card.SetWindowPos(nullptr, Px(10), Px(10 + 88 * b), Px(350), Px(58), SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
  }
}

BOOL CDeviceManageListCtrl::OnEraseBkgnd(CDC* dc) {
  CRect client;
  GetClientRect(&client);
  dc->FillSolidRect(1, 1, client.Width() - 2, client.Height() - 1, Theme(2));
  for (int i = 0; i < m_nDeviceCount; ++i) DrawCardFrame(dc, Px(88 * i), Px(370), Px(78), Px(6));
  return TRUE;
}

// Nothing depends on the size here, since SetDeviceList places the cards itself.
void CDeviceManageListCtrl::OnSize(UINT, int, int) {}

// The list-view window it stands on would paint its own (empty) view.
void CDeviceManageListCtrl::OnPaint() {
  CPaintDC dc(this);
  OnEraseBkgnd(&dc);
}

void CDeviceManageListCtrl::DrawCardFrame(CDC* dc, int y, int width, int height, int diameter) {
  Gdiplus::Graphics graphics(dc->GetSafeHdc());
  graphics.SetSmoothingMode(Gdiplus::SmoothingModeHighQuality);
  graphics.SetTextRenderingHint(static_cast<Gdiplus::TextRenderingHint>(5));
  // The corner cannot be larger than the frame, or the arcs would overlap.
  const int d = std::min({diameter, width, height});
  // The library's quirk for a 20-pixel corner: the three other arcs one
  // pixel larger and nearer the inside.
  const int other = d == 20 ? 21 : d;
  // The larger arc and the shift cancel out at the outer edge. For a width of 370, a corner of 6
  // starts at 363 and one of 20 starts at 348 with size 21; both end at 369, the last column
  // inside.
  const int shift = d == 20 ? 1 : 0;
  const auto real = [](int v) { return static_cast<Gdiplus::REAL>(v); };
  Gdiplus::GraphicsPath path;
  // The arcs run clockwise from the top left, and GDI+ joins each to the next with a straight
  // line, so the sides need no calls of their own.
  path.AddArc(0.0f, real(y), real(d), real(d), 180.0f, 90.0f);
  path.AddArc(real(width - d - 1 - shift), real(y), real(other), real(other), 270.0f, 90.0f);
  path.AddArc(real(width - d - 1 - shift), real(y + height - d - 1 - shift), real(other), real(other), 0.0f, 90.0f);
  path.AddArc(0.0f, real(y + height - d - 1 - shift), real(other), real(other), 90.0f, 90.0f);
  path.CloseFigure();
  const COLORREF c = Theme(14);
  Gdiplus::Pen pen(Gdiplus::Color(GetRValue(c), GetGValue(c), GetBValue(c)), 1.0f);
  graphics.DrawPath(&pen, &path);
}
