/*
 * Counts down on a one-second window timer and ends the dialog with a preset result. OnInitDialog
 * starts the timer and picks the button that carries the count; a tick passes from OnTimer to
 * OnCountdownTimer, which rewrites that button's text or closes the dialog. PreTranslateMessage
 * keeps m_bHover up to date, and the cursor is chosen from it.
 */
#include "controls/OrbCommonTimerDlg.h"

#include "Platform/Gdi.h"
#include "Platform/MFC/MessageMap.h"
#include "Platform/Window.h"

BEGIN_MESSAGE_MAP(COrbCommonTimerDlg, COrbCommonDlg)
  ON_WM_SETCURSOR()
  ON_WM_TIMER()
END_MESSAGE_MAP()

COrbCommonTimerDlg::COrbCommonTimerDlg(CWnd* parent, int seconds, int expiryResult)
    : COrbCommonDlg(parent), m_nExpiryResult(expiryResult), m_nSecondsLeft(seconds) {}

COrbCommonTimerDlg::~COrbCommonTimerDlg() { m_strSavedText.Empty(); }

BOOL COrbCommonTimerDlg::OnInitDialog() {
  SetTimer(kCountdownTimer, 1000, nullptr);
  COrbTextButton* buttons[] = {&m_btnFirst, &m_btnSecond, &m_btnThird};
  for (int i = 0; i < 3; ++i)
    if (m_nButtonResult[i] == m_nExpiryResult) {
      m_pCountdownButton = buttons[i];
      break;
    }
  return COrbCommonDlg::OnInitDialog();
}

void COrbCommonTimerDlg::OnTimer(UINT_PTR) { OnCountdownTimer(); }

// The zero test comes before the decrement, so a start of 3 shows (2), (1) and (0), and the fourth
// tick closes the dialog.
void COrbCommonTimerDlg::OnCountdownTimer() {
  if (m_nSecondsLeft <= 0) {
    KillTimer(kCountdownTimer);
    COrbDialog::CloseDialog(m_nExpiryResult);
    return;
  }
  if (!m_pCountdownButton) return;
  --m_nSecondsLeft;
  // The plain text is saved once, before the first count is added; otherwise the counts would pile
  // up as (2)(1).
  if (!m_bTextSaved) {
    m_strSavedText = m_pCountdownButton->m_strText;
    m_bTextSaved = true;
  }
  CString count;
  count.Format(_T("(%d)"), m_nSecondsLeft);
  m_pCountdownButton->SetButtonText(m_strSavedText + count);
}

BOOL COrbCommonTimerDlg::OnSetCursorHook() {
  ::SetCursor(::LoadCursorW(nullptr, m_bHover ? IDC_HAND : IDC_ARROW));
  return 1;
}

BOOL COrbCommonTimerDlg::OnSetCursor(CWnd*, UINT, UINT) { return OnSetCursorHook(); }

BOOL COrbCommonTimerDlg::PreTranslateMessage(MSG* msg) {
  if (msg->message == WM_MOUSEMOVE) {
    // The message's point is in screen coordinates, as are the rectangles from GetWindowRect.
    POINT at = msg->pt;
    bool over = false;
    for (CWnd* control : {static_cast<CWnd*>(&m_btnClose), static_cast<CWnd*>(&m_btnMinimize),
                          static_cast<CWnd*>(&m_btnFirst), static_cast<CWnd*>(&m_btnSecond),
                          static_cast<CWnd*>(&m_btnThird)}) {
      if (!control->GetSafeHwnd()) continue;
      CRect rect;
      control->GetWindowRect(&rect);
      over |= rect.PtInRect(at) != 0;
    }
    m_bHover = over;
  } else {
    m_bHover = false;
  }
  return CWnd::PreTranslateMessage(msg);
}
