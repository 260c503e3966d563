/*
 * Builds two progress dialogs on one shared face, which lays out the controls and shows either a
 * marquee or an animation with a percentage. CProgressDlg2 hands its window and a bound task to
 * m_Wait; progress and message text are stored under locks until the window is ready and sent to
 * it as messages afterwards. BindTask therefore has to come before DoModal. CProgressDlg is the
 * plain form, with a marquee and no task.
 */
#include "controls/ProgressDlg.h"

#include "controls/BufferDC.h"
#include "controls/OrbTheme.h"
#include "controls/UIFont.h"
#include "OrbCommon/ShellHelpers.h"
#include "Platform/Gdi.h"
#include "Platform/MFC/Dc.h"
#include "Platform/MFC/MessageMap.h"
#include "Platform/Window.h"

BEGIN_MESSAGE_MAP(CProgressDlgFace, COrbDialog)
  ON_COMMAND(CProgressDlgFace::kCancelId, OnOK)
  ON_WM_SHOWWINDOW()
  ON_MESSAGE(CProgressDlgFace::kUpdatePercentMessage, OnUpdatePercent)
  ON_MESSAGE(CProgressDlgFace::kUpdateMessageText, OnUpdateMessageText)
END_MESSAGE_MAP()

BEGIN_MESSAGE_MAP(CProgressDlg2, CProgressDlgFace)
  ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

BEGIN_MESSAGE_MAP(CProgressDlg, CProgressDlgFace)
  ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

namespace {

COLORREF Theme(std::int32_t index) { return GetThemeInfo().GetColor(index); }
// Scales a 96-DPI length and drops the fraction: at a scale of 1.5, 177 becomes 265.
int Px(double length) { return static_cast<int>(length * GetThemeInfo().m_fDpiScale); }

constexpr COLORREF kTitleText = RGB(50, 50, 50);
constexpr COLORREF kPercentText = RGB(97, 97, 97);

}  // namespace

CProgressDlgFace::CProgressDlgFace(UINT templateId, int mode, int result)
    : COrbDialog(templateId, static_cast<CWnd*>(nullptr)), m_nMode(mode), m_strHeading(_T("업데이트 진행중")),
      m_nResult(result) {
  m_strTitle = _T("Update");
}

CProgressDlgFace::~CProgressDlgFace() {
  // Stops the frame timer that InitFace starts in mode 0, if the control still has its window.
  if (m_Animation.GetSafeHwnd()) m_Animation.KillTimer(COrbAnimateStatic::kFrameTimer);
}

void CProgressDlgFace::DoDataExchange(CDataExchange* dx) {
  COrbDialog::DoDataExchange(dx);
  DDX_Control(dx, kCancelId, m_btnCancel);
  DDX_Control(dx, kProgressId, m_Progress);
  DDX_Control(dx, kHeadingId, m_stHeading);
  DDX_Control(dx, kAnimationId, m_Animation);
  DDX_Control(dx, kMessageId, m_stMessage);
}

// The cancel button is mapped here too, so it closes with the result given to the constructor: 1
// for CProgressDlg2, 2 for CProgressDlg.
void CProgressDlgFace::OnOK() { CloseDialog(m_nResult); }

BOOL CProgressDlgFace::InitFace(bool withTask) {
  m_bShowIcon = 0;
  m_bShowMinimize = 0;
  m_bShowClose = 0;
  if (!COrbDialog::OnInitDialog()) return FALSE;
  ResizeDialog(Px(380), Px(177));
  SetWindowText(m_strTitle);
  m_btnClose.EnableWindow(withTask);
  if (withTask) m_btnClose.m_crBack = m_btnClose.m_crHoverBack = Theme(2);

  // 1 pixel, or the scale factor truncated: the same.
  const int x = Px(1);
  m_stHeading.m_bTransparent = 0;
  m_stHeading.SetTextFont(Px(18), FW_BOLD, g_strUIFontFace);
  m_stHeading.m_crText = Theme(6);
  m_stHeading.m_crBack = Theme(2);
  m_stHeading.SetWindowText(m_strHeading);
  m_stHeading.SetWindowPos(nullptr, x, Px(50), Px(378), Px(withTask ? 20 : 17), SWP_NOZORDER);
  m_stHeading.Invalidate();

  const CString message = MessageText();
  if (message.IsEmpty()) {
    m_stMessage.ShowWindow(SW_HIDE);
  } else {
    m_stMessage.m_bTransparent = 0;
    m_stMessage.SetTextFont(Px(16), FW_NORMAL, g_strUIFontFace);
    m_stMessage.m_crText = Theme(7);
    m_stMessage.m_crBack = Theme(2);
    m_stMessage.SetWindowText(message);
    m_stMessage.SetWindowPos(nullptr, x, Px(77), Px(378), Px(15), SWP_NOZORDER);
    m_stMessage.Invalidate();
  }

  if (withTask) {
    m_stcTitle.SetTextFont(Px(16), FW_NORMAL, g_strUIFontFace);
    m_stcTitle.SetWindowPos(nullptr, Px(9), Px(7), Px(300), Px(20), SWP_NOZORDER);
  } else {
    m_stcTitle.SetTextFont(Px(18), FW_BOLD, g_strUIFontFace);
    m_stcTitle.SetWindowPos(nullptr, Px(9), Px(7), 0, 0, SWP_NOZORDER | SWP_NOSIZE);
  }
  m_stcTitle.m_crText = kTitleText;

  m_btnCancel.SetWindowPos(nullptr, Px(236), Px(115), Px(90), Px(30), SWP_NOZORDER);
  m_Progress.SendMessage(CCM_SETBKCOLOR, 0, Theme(14));
  m_Progress.SendMessage(PBM_SETBARCOLOR, 0, Theme(9));
  m_Progress.SetWindowPos(nullptr, Px(40), Px(117), Px(300), Px(10), SWP_NOZORDER);

  // A nonzero mode has no known percentage and runs a marquee; mode 0 shows the animated image
  // with the percentage on it.
  if (m_nMode != 0) {
    m_Progress.StartMarquee(20, 1, 20);
  } else {
    m_Animation.SetTextFont();
    m_Animation.m_crText = kPercentText;
    m_Animation.m_crBack = Theme(2);
    m_Animation.LoadImage(_T("image/progress_modal_update.gif"), _T("100%"));
    const int height = m_Animation.m_images.empty() || !m_Animation.m_images.front()->IsUsable()
                           ? -1
                           : m_Animation.m_images.front()->m_nHeight;
    m_Animation.SetWindowPos(nullptr, Px(265), Px(57), Px(60), height, SWP_NOZORDER);
    m_Animation.ShowWindow(SW_SHOW);
    m_Animation.Invalidate();
    m_Animation.SetTimer(COrbAnimateStatic::kFrameTimer, 100, nullptr);
    // Has to come before the percent text, which is read back from the bar.
    ApplyInitialPosition();
    UpdatePercentText();
  }
  return TRUE;
}

void CProgressDlgFace::UpdatePercentText() {
  if (m_nMode != 0 || !m_Progress.GetSafeHwnd()) return;
  // Asks the bar for its position, so number and bar cannot disagree.
  m_Animation.m_strText.Format(_T("%d%%"), static_cast<int>(m_Progress.SendMessage(PBM_GETPOS)));
  m_Animation.Invalidate();
}

LRESULT CProgressDlgFace::OnUpdatePercent(WPARAM, LPARAM) {
  UpdatePercentText();
  return 0;
}

CString CProgressDlgFace::MessageText() {
  // Returns a copy made under the lock, as SetMessageText may replace the string from another
  // thread.
  std::lock_guard lock(m_textLock);
  return m_strMessage;
}

LRESULT CProgressDlgFace::OnUpdateMessageText(WPARAM, LPARAM) {
  if (!m_stMessage.GetSafeHwnd()) return 0;
  m_stMessage.SetWindowText(MessageText());
  m_stMessage.Invalidate();
  return 0;
}

BOOL CProgressDlgFace::PaintBackground(CDC* dc) {
  CRect client;
  GetClientRect(&client);
  dc->FillSolidRect(&client, Theme(2));
  DrawDialogFrame(*dc, client.right, client.bottom, Theme(13));
  return TRUE;
}

void CProgressDlgFace::OnShowWindow(BOOL show, UINT status) {
  COrbDialog::OnShowWindow(show, status);
  if (show) OrbCommon::ForceForegroundWindow(m_hWnd);
}

CProgressDlg2::CProgressDlg2(int mode) : CProgressDlgFace(kTemplateId, mode, 1) {
  m_bAllowShow = 1;
  m_bAllowEscape = 0;
  m_bAllowSpace = 0;
  GetThemeInfo().RegisterDialog(this);
}

CProgressDlg2::~CProgressDlg2() {
  // The theme's list holds a bare pointer, so the entry must be gone before the object is.
  GetThemeInfo().UnregisterDialog(this);
  m_Task = nullptr;
}

void CProgressDlg2::BindTask(std::function<void(CancellationToken&)> task) {
  // The wrapper captures this and passes m_Token by reference, so the dialog must outlive the
  // running task.
  m_Task = [this, task = std::move(task)] { task(m_Token); };
}

void CProgressDlg2::SetTitleText(const CString& text) { m_strHeading = text; }

void CProgressDlg2::SetMessageText(const CString& text) {
  {
    // The text is stored before readiness is checked. If the window is not ready yet, its
    // initialisation reads the new text after setting the flag; otherwise the message below
    // delivers it, so no text is lost.
    std::lock_guard lock(m_textLock);
    m_strMessage = text;
  }
  {
    // Before the window is ready its initialisation shows the text.
    std::lock_guard lock(m_posLock);
    if (!m_bPositionApplied) return;
  }
  // Sent with both locks released: the handler takes m_textLock in MessageText, and waiting for it
  // while holding that lock would deadlock.
  SendMessage(kUpdateMessageText);
}

void CProgressDlg2::SetProgress(int percent) {
  {
    std::lock_guard lock(m_posLock);
    if (!m_bPositionApplied) {
      // Only the latest early value is kept; ApplyInitialPosition puts it on the bar.
      m_nInitialPos = percent;
      return;
    }
  }
  // The window's thread moves the bar and its text; no lock is held while
  // it answers.
  m_Progress.SendMessage(PBM_SETPOS, static_cast<WPARAM>(percent));
  // Follows the bar's move, because the handler reads the percentage from the bar.
  SendMessage(kUpdatePercentMessage);
}

void CProgressDlg2::ApplyInitialPosition() {
  {
    // Moving the bar and setting the flag under one lock means SetProgress either stores its value
    // in time to be used here or sees the flag and sends it itself.
    std::lock_guard lock(m_posLock);
    m_Progress.SendMessage(PBM_SETPOS, static_cast<WPARAM>(m_nInitialPos));
    m_bPositionApplied = true;
  }
  // A text set while the window was being made.
  OnUpdateMessageText(0, 0);
}

BOOL CProgressDlg2::OnInitDialog() {
  const BOOL ok = InitFace(true);
  // In these modes InitFace does not call ApplyInitialPosition, so the window is marked ready
  // here.
  if (ok && m_nMode != 0) {
    {
      std::lock_guard lock(m_posLock);
      m_bPositionApplied = true;
    }
    OnUpdateMessageText(0, 0);
  }
  if (ok) m_Wait.NoteWindow(m_hWnd);
  return ok;
}

INT_PTR CProgressDlg2::DoModal() {
  // Moved out of the member, so a bound task runs for one DoModal; a further call needs BindTask
  // again.
  Task task = std::move(m_Task);
  m_Task = nullptr;
  {
    std::lock_guard lock(m_posLock);
    // Progress reported before the new window is ready is then stored, not sent.
    m_bPositionApplied = false;
  }
  const INT_PTR result = m_Wait.Run(
      CModalWait::SecondsToDelay(m_nShowDelay), [this] { return COrbDialog::DoModal(); },
      [&task] {
        if (task) task();
      });
  {
    std::lock_guard lock(m_posLock);
    // The window is gone by now, so later progress or text must not be sent to it.
    m_bPositionApplied = false;
  }
  // A set token gives 2 whatever the dialog itself returned.
  return m_Token.IsSet() ? 2 : result;
}

// Only raises the token: the window is not closed here, and the task has to look at the token to
// stop early.
void CProgressDlg2::CloseWithCancel() { m_Token.Set(); }

BOOL CProgressDlg2::OnEraseBkgnd(CDC* dc) {
  // The palette is read again at each erase, so a switch while the dialog is open is followed.
  SetDarkMode(!GetThemeInfo().m_bLightTheme);
  return PaintBackground(dc);
}

// Fixed to mode 1, the marquee, so the percentage code is never used.
CProgressDlg::CProgressDlg(CWnd* parent) : CProgressDlgFace(kTemplateId, 1, 2) {
  m_pParentWnd = parent;
  m_bAllowShow = 1;
}

CProgressDlg::~CProgressDlg() = default;

BOOL CProgressDlg::OnInitDialog() { return InitFace(false); }

BOOL CProgressDlg::OnEraseBkgnd(CDC* dc) { return PaintBackground(dc); }
