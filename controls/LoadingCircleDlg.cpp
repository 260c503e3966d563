/*
 * Runs a bound task on the calling thread while a watcher thread may show a small animated circle.
 * DoModal gives m_Wait two callables, the base class's modal loop and the task. OnInitDialog
 * builds the window on the watcher's thread and reports it through NoteWindow, which lets the wait
 * close it with IDOK. The first timer tick then reveals the animation and starts its frame timer.
 */
#include "controls/LoadingCircleDlg.h"

#include "controls/OrbTheme.h"
#include "OrbCommon/ShellHelpers.h"
#include "Platform/Gdi.h"
#include "Platform/MFC/Dc.h"
#include "Platform/MFC/MessageMap.h"
#include "Platform/Window.h"
#include "Platform/Window/Layered.h"

BEGIN_MESSAGE_MAP(CLoadingCircleDlg, COrbDialog)
  ON_COMMAND(CLoadingCircleDlg::kOkButtonId, OnOK)
  ON_WM_ERASEBKGND()
  ON_WM_TIMER()
  ON_WM_SHOWWINDOW()
END_MESSAGE_MAP()

namespace {

constexpr UINT_PTR kStartTimer = 0;
// The key colour: every pixel of it is see-through.
constexpr std::int32_t kKeyColourIndex = 2;

}  // namespace

CLoadingCircleDlg::CLoadingCircleDlg() : COrbDialog(kTemplateId, static_cast<CWnd*>(nullptr)) {}

CLoadingCircleDlg::~CLoadingCircleDlg() {
  if (m_Animation.GetSafeHwnd()) m_Animation.KillTimer(COrbAnimateStatic::kFrameTimer);
  m_Task = nullptr;
}

void CLoadingCircleDlg::BindTask(std::function<void(CancellationToken&)> task) {
  m_Task = [this, task = std::move(task)] { task(m_Token); };
}

INT_PTR CLoadingCircleDlg::DoModal() {
  // The task is taken out of the member, so a second DoModal without a new BindTask runs nothing.
  // A moved-from std::function has an unspecified state, hence the explicit null.
  Task task = std::move(m_Task);
  m_Task = nullptr;
  const INT_PTR result = m_Wait.Run(
      kShowDelayMs, [this] { return COrbDialog::DoModal(); },
      [&task] {
        if (task) task();
      });
  // The token is read after the wait has ended and outranks the loop's result, so 2 is answered
  // even if the circle never appeared.
  return m_Token.IsSet() ? 2 : result;
}

BOOL CLoadingCircleDlg::OnInitDialog() {
  m_bShowIcon = 0;
  m_bShowMinimize = 0;
  m_bShowClose = 0;
  if (!COrbDialog::OnInitDialog()) return FALSE;
  OrbTheme& theme = GetThemeInfo();
  const int side = static_cast<int>(30 * theme.m_fDpiScale);
  ResizeDialog(side, side);
  SetWindowPos(&CWnd::wndTopMost, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  if (m_ptPos.x >= 0 && m_ptPos.y >= 0)
    SetWindowPos(nullptr, m_ptPos.x, m_ptPos.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);

  const COLORREF key = theme.GetColor(kKeyColourIndex);
  m_Animation.Create(_T(""), WS_CHILD, CRect(), this, kAnimationId);
  m_Animation.LoadImage(_T("image/quillet_file_icon/icon-loading-48-1.gif"), CString());
  m_Animation.m_bTransparent = false;
  m_Animation.m_crBack = key;
  m_Animation.SetWindowPos(nullptr, 0, 0, side, side, SWP_NOZORDER);

  const DWORD exStyle = GetExStyle();
  if (exStyle & WS_EX_LAYERED) ModifyStyleEx(WS_EX_LAYERED, 0);
  else ModifyStyleEx(0, WS_EX_LAYERED);
  SetLayeredWindowAttributes(m_hWnd, key, 0, LWA_COLORKEY);

  SetTimer(kStartTimer, m_nTimerInterval, nullptr);
  // Comes last, because from here on the task's thread may post IDOK to the window.
  m_Wait.NoteWindow(m_hWnd);
  return TRUE;
}

void CLoadingCircleDlg::OnTimer(UINT_PTR id) {
  if (id != kStartTimer) return;
  m_Animation.ShowWindow(SW_SHOW);
  // The start timer is not killed here and keeps ticking. Without the flag each tick would set the
  // frame timer anew and restart its 100 ms.
  if (!m_bAnimationRunning) {
    m_bAnimationRunning = true;
    m_Animation.SetTimer(COrbAnimateStatic::kFrameTimer, 100, nullptr);
  }
}

BOOL CLoadingCircleDlg::OnEraseBkgnd(CDC* dc) {
  CRect client;
  GetClientRect(&client);
  dc->FillSolidRect(&client, GetThemeInfo().GetColor(kKeyColourIndex));
  return FALSE;
}

void CLoadingCircleDlg::OnShowWindow(BOOL show, UINT status) {
  COrbDialog::OnShowWindow(show, status);
  if (!show) return;
  OrbCommon::ForceForegroundWindow(m_hWnd);
  // The foreground call leaves the window not topmost; the circle stays in
  // front of everything.
  SetWindowPos(&CWnd::wndTopMost, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void CLoadingCircleDlg::OnOK() { COrbDialog::OnOK(); }
