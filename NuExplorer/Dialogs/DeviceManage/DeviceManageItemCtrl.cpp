/*
 * Draws one device's card and passes its button click on to the command. The controls are made
 * empty in OnCreate; OnSize fills and places them from m_Device, so the owner must set the record
 * before giving the card its real size. A card whose record has no address hides its controls,
 * which is how unused cards stay blank. A later change of m_Device shows only after another size
 * change.
 */
#include "NuExplorer/Dialogs/DeviceManage/DeviceManageItemCtrl.h"

#include "controls/OrbTheme.h"
#include "controls/UIFont.h"
#include "NuExplorer/Dialogs/DeviceManage/DeviceManageCommand.h"
#include "NuExplorer/Dialogs/DeviceManage/DeviceSignInTime.h"
#include "OrbCommon/ResourceString.h"
#include "Platform/Gdi.h"
#include "Platform/MFC/Dc.h"
#include "Platform/MFC/MessageMap.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Window.h"

BEGIN_MESSAGE_MAP(CDeviceManageItemCtrl, CWnd)
  ON_WM_CREATE()
  ON_WM_ERASEBKGND()
  ON_WM_SIZE()
  ON_BN_CLICKED(CDeviceManageItemCtrl::kSignOutId, OnSignOutClicked)
END_MESSAGE_MAP()

namespace {

COLORREF Theme(std::int32_t index) { return GetThemeInfo().GetColor(index); }
// A COLORREF keeps red in the lowest byte, while the button wants it above green and blue with the
// alpha on top. RGB(1, 2, 3), stored as 0x00030201, becomes 0xFF010203, fully opaque.
DWORD ArgbOf(COLORREF c) { return 0xFF000000u | (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }
int Px(double length) { return static_cast<int>(length * GetThemeInfo().m_fDpiScale); }

}  // namespace

int CDeviceManageItemCtrl::OnCreate(LPCREATESTRUCT create) {
  // Returning -1 makes Windows give up creating the card, so no controls are made on a failed
  // window.
  if (CWnd::OnCreate(create) == -1) return -1;
  OnCreateControls();
  return 0;
}

void CDeviceManageItemCtrl::OnCreateControls() {
  CreateUIFont(m_font, Px(15), FW_NORMAL, g_strUIFontFace);
  // Both lines start without size or text; OnSize gives them both.
  for (auto [line, id] : {std::pair{&m_stIp, kIpId}, std::pair{&m_stTime, kTimeId}}) {
    line->Create(_T(""), WS_CHILD | WS_VISIBLE | SS_ENDELLIPSIS, CRect(0, 0, 0, 0), this, id);
    line->SetTextFont(Px(15), FW_NORMAL, g_strUIFontFace);
    line->m_crText = Theme(6);
    line->m_crBack = Theme(2);
    line->m_bTransparent = 0;
  }
  const bool light = GetThemeInfo().m_bLightTheme != 0;
  m_btnSignOut.Create(_T(""), WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, CRect(0, 0, Px(86), Px(30)), this, kSignOutId);
  m_btnSignOut.SetButtonText(OrbCommon::GetResourceStringOr(1401, _T("로그아웃")));
  m_btnSignOut.m_nRadius = Px(18);
  m_btnSignOut.m_crText = Theme(light ? 7 : 6);
  m_btnSignOut.m_argbFill = ArgbOf(Theme(light ? 11 : 14));
  m_btnSignOut.m_argbOuter = ArgbOf(Theme(2));
  m_btnSignOut.m_argbHoverFill = ArgbOf(light ? BlendThemeColor(11, 244, 0) : BlendThemeColor(14, 217, 0));
  m_btnSignOut.m_argbOutline = m_btnSignOut.m_argbFill;
  m_btnSignOut.m_nFontHeight = Px(15);
  m_btnSignOut.m_bBold = false;
  m_btnSignOut.m_fTextX = m_btnSignOut.m_fTextY = -1.0f;
  m_btnSignOut.m_fImageScale = 1.0f;
}

BOOL CDeviceManageItemCtrl::OnEraseBkgnd(CDC* dc) {
  CRect client;
  GetClientRect(&client);
  // The outermost pixel on each side is left unpainted.
  client.DeflateRect(1, 1);
  dc->FillSolidRect(&client, Theme(2));
  return TRUE;
}

void CDeviceManageItemCtrl::OnSize(UINT type, int cx, int cy) {
  CWnd::OnSize(type, cx, cy);
  // The list creates the card with no size, before its record is set. That first call must not lay
  // anything out; the real one follows with the record in place.
  if (!cx || !cy) return;
  if (m_Device.clientIp.empty()) {
    for (CWnd* control : {static_cast<CWnd*>(&m_stIp), static_cast<CWnd*>(&m_stTime),
                          static_cast<CWnd*>(&m_btnSignOut)})
      if (control->m_hWnd) control->ShowWindow(SW_HIDE);
    return;
  }
  const int margin = Px(8);
  // At a scale of 1 the address takes the rows from 8 to 24 and the time those from 30 to 46,
  // within a card 58 high.
  m_stIp.SetWindowPos(nullptr, margin, Px(8), cx - 2 * margin, Px(16), SWP_NOZORDER | SWP_NOACTIVATE);
  m_stIp.SetWindowText(u"IP: " + CString(Platform::Utf8ToUtf16(m_Device.clientIp).c_str()));
  m_stTime.SetWindowPos(nullptr, margin, Px(8) + Px(22), cx - 2 * margin, Px(16), SWP_NOZORDER | SWP_NOACTIVATE);
  CString time;
  // Format takes its arguments variadically, hence the plain GetString pointers. The resource text
  // must keep exactly one %s for the time.
  time.Format(OrbCommon::GetResourceStringOr(1405, _T("로그인한 시각 %s")).GetString(),
              FormatSignInTime(m_Device.loggedInTime).GetString());
  m_stTime.SetWindowText(time);
  m_btnSignOut.SetWindowPos(nullptr, Px(254), Px(14), Px(86), Px(30), SWP_NOZORDER | SWP_NOACTIVATE);
  m_btnSignOut.SetButtonText(OrbCommon::GetResourceStringOr(1401, _T("로그아웃")));
  m_stIp.ShowWindow(SW_SHOW);
  m_stTime.ShowWindow(SW_SHOW);
  m_btnSignOut.ShowWindow(SW_SHOW);
  Invalidate();
}

void CDeviceManageItemCtrl::OnSignOutClicked() {
  // The call can rebuild the list, which destroys this window and clears m_Device, so nothing of
  // the card is used after it.
  if (m_pCommand) m_pCommand->OnSignOutDevice(m_Device);
}
