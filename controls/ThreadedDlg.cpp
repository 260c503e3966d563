/*
 * Runs a modeless dialog on a user-interface thread of its own. Setup fills in a suspended thread,
 * lists it with the registry and resumes it; InitInstance then makes and shows the window, and
 * ExitInstance destroys the window and deletes the dialog. A close request can come from another
 * thread at any point, so m_CreateTS guards the window handle and the closer flag: the request is
 * either posted to the window or left for InitInstance to find.
 */
#include "controls/ThreadedDlg.h"

#include <cstdint>

#include "controls/GlobalPopupController.h"
#include "controls/OrbDialog.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/LockObject.h"
#include "OrbCommon/ScopeTimer.h"
#include "Platform/Window.h"

IMPLEMENT_DYNCREATE(CThreadedDlg, CWinThread)

namespace {

constexpr LPCTSTR kStateFormat = _T("%s, %d, dlgId=%d, template=%d, closer=%d");

// Narrows a pointer to fit the %d of the log lines; the result is not turned back into a pointer.
int Address(const void* object) { return static_cast<int>(reinterpret_cast<std::intptr_t>(object)); }

}  // namespace

CThreadedDlg::CThreadedDlg() { InitializeCriticalSection(&m_CreateTS); }

CThreadedDlg::~CThreadedDlg() { DeleteCriticalSection(&m_CreateTS); }

int CThreadedDlg::Setup(CGlobalPopupController* registry, CWnd* owner, COrbDialog* dialog, UINT templateId) {
  if (!dialog || !registry) return -1;
  // Held to the end, so two Setup calls on one registry cannot take the same id or index.
  OrbCommon::CLockGuard guard(&registry->m_modelessLock);
  const int id = registry->m_nNextDialogId;
  dialog->m_pModelessOwner = owner ? owner : dynamic_cast<CWnd*>(registry);
  dialog->m_nDialogId = id;
  // Started suspended because InitInstance reads the fields set below.
  auto* thread = static_cast<CThreadedDlg*>(
      AfxBeginThread(RUNTIME_CLASS(CThreadedDlg), THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED));
  if (!thread) {
    OrbCommon::WriteLog(_T("UI"), _T("CThreadedDlg::Setup, no thread for dlgId=%d"), id);
    delete dialog;
    return -1;
  }
  thread->m_pDlg = dialog;
  thread->m_nTemplate = templateId;
  thread->m_nCmdShow = SW_SHOW;
  thread->m_pOwner = registry;
  thread->m_nDlgId = id;
  // Taken before the thread is listed: the first dialog gets 0 and is centred, and one started
  // with two already listed gets 2.
  thread->m_nIndex = static_cast<int>(registry->m_modelessDlgs.size());
  thread->m_bSetPos = TRUE;
  OrbCommon::WriteLog(_T("UI"), kStateFormat, _T("CThreadedDlg::Setup"), Address(thread), id,
                      static_cast<int>(templateId), thread->m_bCloser);
  // Listed before it runs, so a thread whose window fails at once is already there when
  // InitInstance asks for its removal.
  registry->m_modelessDlgs.push_back(thread);
  ++registry->m_nNextDialogId;
  thread->ResumeThread();
  return id;
}

POINT CThreadedDlg::CascadePosition(int cx, int cy, int w, int h, int index) {
  int x = (cx - w) / 2;
  int y = (cy - h) / 2;
  // On a 1920 x 1080 screen a 400 x 300 client area is centred at (760, 390); index 3 moves it to
  // (820, 450). Only the offset wraps: at index 54 it is 1080, which is 0 vertically. The size
  // checks keep the remainders from dividing by zero.
  if (index != 0 && cx > 0 && cy > 0) {
    const unsigned offset = 20u * static_cast<unsigned>(index);
    x = static_cast<int>(static_cast<unsigned>(x) + offset % static_cast<unsigned>(cx));
    y = static_cast<int>(static_cast<unsigned>(y) + offset % static_cast<unsigned>(cy));
  }
  return {x, y};
}

BOOL CThreadedDlg::InitInstance() {
  BOOL closer = FALSE;  // a closer sets it under m_CreateTS from its own thread
  {
    OrbCommon::CTracedLockGuard guard(&m_CreateTS, __LINE__, "CThreadedDlg::InitInstance", "&m_CreateTS");
    // This reading only feeds the timer's log line; the one after the window is shown decides.
    closer = m_bCloser;
  }
  OrbCommon::CScopeTimer timer(_T("UI"), OrbCommon::FormatString(kStateFormat, _T("CThreadedDlg::InitInstance"),
                                                                 Address(this), m_nDlgId,
                                                                 static_cast<int>(m_nTemplate), closer));
  // The window is made, placed and shown outside m_CreateTS: these calls
  // may wait for other threads (activation), and a closer waiting for the
  // lock under the registry's lock would never answer them.
  m_pMainWnd = m_pDlg;
  const BOOL created = m_pDlg->Create(m_nTemplate, nullptr);
  HWND window = m_pDlg->GetSafeHwnd();
  if (!created || !window) {
    OrbCommon::WriteLog(_T("UI"), _T("CThreadedDlg::InitInstance, the window of dlgId=%d could not be created"),
                        m_nDlgId);
    m_pMainWnd = nullptr;
    // The registry drops its entry here, while the dialog itself is deleted by ExitInstance, which
    // MFC calls after a FALSE from InitInstance.
    if (m_pOwner) m_pOwner->RemoveModelessDlg(m_nDlgId);
    return FALSE;
  }
  CRect client;
  ::GetClientRect(window, &client);
  const POINT at = CascadePosition(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), client.Width(),
                                   client.Height(), m_nIndex);
  if (m_bSetPos) ::SetWindowPos(window, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  if (m_pOwner) {
    HWND home = m_pOwner->GetHomePopupWindow();
    // Places the dialog directly behind the home popup in the Z order.
    if (home && ::IsWindow(home)) ::SetWindowPos(window, home, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  }
  ::ShowWindow(window, m_nCmdShow);
  ::PostMessageW(window, WM_ORB_BRING_TO_FRONT, 0, 0);
  {
    OrbCommon::CTracedLockGuard guard(&m_CreateTS, __LINE__, "CThreadedDlg::InitInstance", "&m_CreateTS");
    // Publishing the handle and rereading the flag must share one lock. A closer that came earlier
    // has left m_bCloser set, and a later one finds the handle and posts; between two separate
    // locks a request could be lost.
    m_hDlgWnd = window;
    closer = m_bCloser;
  }
  // Sent, not posted: returning FALSE means no message loop will run to fetch a posted message.
  if (closer) {
    ::SendMessageW(window, WM_ORB_CLOSE_HOSTED_DLG, 0, 0);
    return FALSE;
  }
  return TRUE;
}

int CThreadedDlg::ExitInstance() {
  OrbCommon::CScopeTimer timer(_T("UI"), OrbCommon::FormatString(kStateFormat, _T("CThreadedDlg::ExitInstance"),
                                                                 Address(this), m_nDlgId,
                                                                 static_cast<int>(m_nTemplate), m_bCloser));
  // A window still there (its loop ended another way) goes first: its end
  // reports to the owner, which must not happen under the lock.
  if (m_pDlg && m_pDlg->GetSafeHwnd()) m_pDlg->DestroyWindow();
  // Under the lock, so PostMessageW sees either a living dialog or none.
  OrbCommon::CTracedLockGuard guard(&m_CreateTS, __LINE__, "CThreadedDlg::ExitInstance", "&m_CreateTS");
  delete m_pDlg;
  m_pDlg = nullptr;
  m_hDlgWnd = nullptr;
  if (m_pMainWnd) m_pMainWnd = nullptr;
  return CWinThread::ExitInstance();
}

BOOL CThreadedDlg::PostMessageW() {
  OrbCommon::CTracedLockGuard guard(&m_CreateTS, __LINE__, "CThreadedDlg::PostMessageW", "&m_CreateTS");
  OrbCommon::WriteLog(_T("UI"), _T("%s, %d, message=%d, dlgId=%d, template=%d, closer=%d"),
                      _T("CThreadedDlg::PostMessageW"), Address(this), static_cast<int>(WM_ORB_CLOSE_HOSTED_DLG),
                      m_nDlgId, static_cast<int>(m_nTemplate), m_bCloser);
  // Posting does not wait for the dialog's thread, so it can be done with the lock held. TRUE from
  // this method means posted or noted for later, not that the dialog has closed.
  if (m_pDlg && m_hDlgWnd) return ::PostMessageW(m_hDlgWnd, WM_ORB_CLOSE_HOSTED_DLG, 0, 0);
  m_bCloser = TRUE;
  return TRUE;
}
