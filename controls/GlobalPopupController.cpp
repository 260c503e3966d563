/*
 * Keeps the list of modeless dialogs, each hosted by its own CThreadedDlg, and finds them by
 * dialog id. Closing only posts to the hosting thread; the entry leaves the list later, when
 * OnHostedDlgDestroyed reports the id. The list is guarded by m_modelessLock, since several
 * threads are involved.
 */
#include "controls/GlobalPopupController.h"

#include "controls/ProgressDlg.h"
#include "controls/ThreadedDlg.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/ScopeTimer.h"
#include "Platform/Window/MessageQueue.h"

CGlobalPopupController::CGlobalPopupController() : m_modelessLock(CString()) {}

CGlobalPopupController::~CGlobalPopupController() = default;

HWND CGlobalPopupController::GetHomePopupWindow() { return nullptr; }

int CGlobalPopupController::AppendModelessDlg(CWnd* owner, COrbDialog* dialog, UINT templateId) {
  return CThreadedDlg::Setup(this, owner, dialog, templateId);
}

// An id that isn't in the list is only logged.
void CGlobalPopupController::CloseModelessDlg(int dialogId) {
  OrbCommon::WriteLog(_T("UI"), _T("CloseModelessDlg nDlgId=%d"), dialogId);
  {
    OrbCommon::CLockGuard guard(&m_modelessLock);
    for (CThreadedDlg* thread : m_modelessDlgs) {
      if (thread->m_nDlgId != dialogId) continue;
      OrbCommon::WriteLog(_T("UI"), _T("CloseModelessDlg Found!! nDlgId=%d"), dialogId);
      thread->PostMessageW();
      break;
    }
  }
  OrbCommon::WriteLog(_T("UI"), _T("CloseModelessDlg Finish. nDlgId=%d"), dialogId);
}

// WM_QUIT ends the hosting thread's message loop. The message is posted before the erase because
// the thread id is read from the entry.
void CGlobalPopupController::RemoveModelessDlg(int dialogId) {
  OrbCommon::WriteLog(_T("UI"), _T("RemoveModelessDlg nDlgId=%d"), dialogId);
  {
    OrbCommon::CLockGuard guard(&m_modelessLock);
    for (auto it = m_modelessDlgs.begin(); it != m_modelessDlgs.end(); ++it) {
      if ((*it)->m_nDlgId != dialogId) continue;
      OrbCommon::WriteLog(_T("UI"), _T("RemoveModelessDlg 모달리스 용 스레드 종료 요청 nDlgId=%d"), dialogId);
      ::PostThreadMessageW((*it)->m_nThreadID, WM_QUIT, 0, 0);
      OrbCommon::WriteLog(_T("UI"), _T("RemoveModelessDlg 모달리스 용 스레드 종료 요청 완료 nDlgId=%d"), dialogId);
      // The iterator is invalid after this, so the loop must stop here.
      m_modelessDlgs.erase(it);
      break;
    }
  }
  OrbCommon::WriteLog(_T("UI"), _T("RemoveModelessDlg Finish. nDlgId=%d"), dialogId);
}

void CGlobalPopupController::CloseAllModelessDlg() {
  // Started before the lock is taken, so the measured time includes waiting for it.
  OrbCommon::CScopeTimer timer(_T("UI"), _T("CDevAvizeMainDlg::CloseAllModelessDlg"));
  OrbCommon::CLockGuard guard(&m_modelessLock);
  // Entries stay in the list here; each goes when its dialog reports that it was destroyed.
  for (CThreadedDlg* thread : m_modelessDlgs) thread->PostMessageW();
}

int CGlobalPopupController::CreateNewProgressDlg(const CString& title, const CString& heading, const CString& message) {
  OrbCommon::CLockGuard guard(&m_modelessLock);
  // Refused with -1, never an id: 0 is the first dialog's.
  if (m_modelessDlgs.size() >= 10000000) return -1;
  // All fields are set before the dialog is handed over, because it may then be used on another
  // thread.
  auto* dialog = new CProgressDlg;
  dialog->m_strTitle = title;
  dialog->m_strHeading = heading;
  dialog->m_strMessage = message;
  dialog->m_bAppWindow = 1;
  dialog->m_nMode = 1;
  const int id = AppendModelessDlg(nullptr, dialog, CProgressDlg::kTemplateId);
  OrbCommon::WriteLog(_T("UI"), _T("CreateNewProgressDlg nNewDlgId=%d"), id);
  return id;
}

// lParam carries the dialog id, not a pointer.
LRESULT CGlobalPopupController::OnHostedDlgDestroyed(WPARAM, LPARAM lParam) {
  RemoveModelessDlg(static_cast<int>(lParam));
  return 1;
}

std::size_t CGlobalPopupController::GetModelessDlgCount() {
  OrbCommon::CLockGuard guard(&m_modelessLock);
  return m_modelessDlgs.size();
}
