/*
 * Draws a pale red strip with two buttons and turns their clicks into messages for the home
 * window. The strip neither opens the list nor hides itself: OnShowFailed and OnDismiss post a
 * message and leave the rest to the receiver. The home window also supplies the width by which the
 * dismiss button is placed.
 */
#include "NuExplorer/Dialogs/Tray/TrayShowFailedDlg.h"

#include "Platform/MFC/Dc.h"
#include "Platform/MFC/MessageMap.h"

BEGIN_MESSAGE_MAP(TrayShowFailedDlg, COrbDialog)
  ON_WM_PAINT()
  ON_BN_CLICKED(TrayShowFailedDlg::kShowFailedId, OnShowFailedClicked)
  ON_BN_CLICKED(TrayShowFailedDlg::kDismissId, OnDismissClicked)
END_MESSAGE_MAP()

TrayShowFailedDlg::TrayShowFailedDlg(CWnd* home) : COrbDialog(kTemplateId, home), m_pHome(home) {
  m_bShowMinimize = 0;
  m_bShowClose = 0;
  m_bDraggable = 0;
}

TrayShowFailedDlg::~TrayShowFailedDlg() {
  if (m_btnShowFailed.m_hWnd) m_btnShowFailed.DestroyWindow();
  if (m_btnDismiss.m_hWnd) m_btnDismiss.DestroyWindow();
}

void TrayShowFailedDlg::DoDataExchange(CDataExchange* exchange) {
  COrbDialog::DoDataExchange(exchange);
  DDX_Control(exchange, kShowFailedId, m_btnShowFailed);
  DDX_Control(exchange, kDismissId, m_btnDismiss);
}

BOOL TrayShowFailedDlg::OnInitDialog() {
  m_bShowIcon = 0;
  if (!COrbDialog::OnInitDialog()) return FALSE;
  CRect home;
  if (m_pHome && m_pHome->m_hWnd) m_pHome->GetClientRect(&home);
  m_btnShowFailed.SetWindowPos(nullptr, 17, 3, 200, 20, SWP_NOREDRAW | SWP_NOZORDER);
  // Placed from the home window's width, not the strip's own: at 360 pixels the button starts at
  // 335 and ends at 355, five short of the edge. This runs once, at creation.
  m_btnDismiss.SetWindowPos(nullptr, home.Width() - 25, 3, 20, 20, SWP_NOREDRAW | SWP_NOZORDER);
  return TRUE;
}

void TrayShowFailedDlg::OnPaint() {
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  dc.FillSolidRect(&client, RGB(255, 214, 214));
  CPen pen;
  pen.CreatePen(PS_SOLID, 1, RGB(17, 17, 17));
  CPen* old = dc.SelectObject(&pen);
  // Only the top and bottom edges are lined; the left and right sides stay open.
  dc.MoveTo(client.right - 1, 0);
  dc.LineTo(client.left, 0);
  dc.MoveTo(client.left, client.bottom - 1);
  dc.LineTo(client.right - 1, client.bottom - 1);
  // The pen must leave the device context before its destructor deletes it.
  dc.SelectObject(old);
}

BOOL TrayShowFailedDlg::PreTranslateMessage(MSG* msg) {
  if (msg->wParam == 13 || msg->wParam == 27) return TRUE;
  return CDialog::PreTranslateMessage(msg);
}

BOOL TrayShowFailedDlg::OnShowFailed() {
  return m_pHome && m_pHome->m_hWnd ? m_pHome->PostMessage(kShowFailListMessage, 0, 0) : FALSE;
}

BOOL TrayShowFailedDlg::OnDismiss() {
  // Posted, not sent, so the button's click handler has returned before the home window acts on
  // the strip. FALSE tells that there was no window to post to.
  return m_pHome && m_pHome->m_hWnd ? m_pHome->PostMessage(kHideStripMessage, 0, 0) : FALSE;
}
