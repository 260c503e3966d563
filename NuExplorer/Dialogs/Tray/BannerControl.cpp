/*
 * Paints a coloured strip with a caption and, through mouse tracking renewed on each move, shows
 * the hand while the pointer rests on it and the arrow once it leaves.
 */
#include "NuExplorer/Dialogs/Tray/BannerControl.h"

#include "controls/OrbTheme.h"
#include "Platform/MFC/Dc.h"
#include "Platform/MFC/MessageMap.h"
#include "Platform/Window/Input.h"

BEGIN_MESSAGE_MAP(BannerControl, CWnd)
  ON_WM_CREATE()
  ON_WM_PAINT()
  ON_WM_LBUTTONDOWN()
  ON_WM_MOUSEMOVE()
  ON_WM_MOUSEHOVER()
  ON_WM_MOUSELEAVE()
  ON_WM_SETCURSOR()
END_MESSAGE_MAP()

int BannerControl::OnCreate(LPCREATESTRUCT create) {
  if (CWnd::OnCreate(create) == -1) return -1;
  m_nHeight = static_cast<int>(0 * GetThemeInfo().m_fDpiScale);
  m_strCaption = u"Tavvo Quillet test banner";
  // A COLORREF keeps blue in its high byte: red E9, green F0, blue FF, a pale blue.
  m_crBackground = 0xFFF0E9;
  return 0;
}

void BannerControl::OnPaint() {
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  dc.SetBkColor(m_crBackground);
  dc.ExtTextOut(0, 0, ETO_OPAQUE, &client, CString(), nullptr);
  const float s = GetThemeInfo().m_fDpiScale;
  dc.TextOut(static_cast<int>(20 * s), static_cast<int>(11 * s), m_strCaption);
}

void BannerControl::OnMouseMove(UINT flags, CPoint point) {
  // Windows drops a tracking request once it has reported, so each move asks again. The hover time
  // of 1 ms brings the hand up almost at once.
  TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_HOVER | TME_LEAVE, m_hWnd, 1};
  TrackMouseEvent(&track);
  CWnd::OnMouseMove(flags, point);
}

// The cursor set here stays because OnSetCursor returns TRUE, which keeps the default handling
// from restoring the class cursor.
void BannerControl::OnMouseHover(UINT flags, CPoint point) {
  CWnd::OnMouseHover(flags, point);
  ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
}

void BannerControl::OnMouseLeave() {
  ::SetCursor(::LoadCursorW(nullptr, IDC_ARROW));
  CWnd::OnMouseLeave();
}
