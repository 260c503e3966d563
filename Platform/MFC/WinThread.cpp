/*
 * Runs threads that carry a message queue, and the loop that serves it. AfxBeginThread builds the
 * object and Start launches it held back; Entry then runs on the new thread, makes the queue,
 * signals the creator, waits for the resume and calls either the function or InitInstance, Run and
 * ExitInstance. Run alternates idle work with PumpMessage, which leaves the message in m_msgCur,
 * where ExitInstance finds the exit code. Each thread finds its own object through State().
 */
#include "Platform/MFC/WinThread.h"

#include "Platform/MFC/ThreadState.h"
#include "Platform/MFC/WinApp.h"
#include "Platform/MFC/Wnd.h"
#include "Platform/Sync/Event.h"
#include "Platform/Sync/ThreadId.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Thread/Thread.h"
#include "Platform/Win32/Error.h"

using Platform::Mfc::State;

IMPLEMENT_DYNAMIC(CWinThread, CCmdTarget)

namespace Platform::Mfc {

BOOL PumpMessage() {
  // A thread object's pump is virtual and fills m_msgCur. Threads without an object use
  // loopMessage instead, and RunModalLoop picks between the two by the same test.
  if (CWinThread* thread = AfxGetThread()) return thread->PumpMessage();
  MSG& msg = State().loopMessage;
  const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
  if (got <= 0) {
    State().quitCode = static_cast<int>(msg.wParam);
    return FALSE;
  }
  if (!CWnd::WalkPreTranslateTree(nullptr, &msg)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return TRUE;
}

}  // namespace Platform::Mfc

CWinThread::CWinThread() = default;

CWinThread::CWinThread(AFX_THREADPROC proc, LPVOID parameter) : m_pfnThreadProc(proc), m_pThreadParams(parameter) {}

CWinThread::~CWinThread() {
  if (m_hThread) CloseHandle(m_hThread);
  if (m_started) CloseHandle(m_started);
  if (m_resume) CloseHandle(m_resume);
  // State() belongs to the calling thread, so this clears the entry just when the object dies on
  // its own thread.
  if (State().thread == this) State().thread = nullptr;
}

BOOL CWinThread::CreateThread(DWORD flags, UINT stackSize, LPSECURITY_ATTRIBUTES security) {
  m_started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (flags & CREATE_SUSPENDED) m_resume = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD id = 0;
  // The creation flags are passed as 0 even for CREATE_SUSPENDED: a truly suspended thread could
  // not make its queue or signal m_started, and the wait below would not end. The hold is done
  // with m_resume instead.
  m_hThread = ::CreateThread(security, stackSize, &CWinThread::Entry, this, 0, &id);
  if (!m_hThread) return FALSE;
  m_nThreadID = id;
  WaitForSingleObject(m_started, INFINITE);  // the thread signals once its queue exists
  return TRUE;
}

DWORD CWinThread::ResumeThread() {
  // The event is manual-reset, so a timeout means it has not been set yet. The first call releases
  // the thread and answers 1, the former suspend count; later calls go to the system.
  if (m_resume && WaitForSingleObject(m_resume, 0) == WAIT_TIMEOUT) {
    SetEvent(m_resume);
    return 1;
  }
  return m_hThread ? ::ResumeThread(m_hThread) : static_cast<DWORD>(-1);
}

BOOL CWinThread::SetThreadPriority(int priority) {
  m_priority = priority;  // the scheduler's default class serves every priority the client asks for
  return TRUE;
}

int CWinThread::GetThreadPriority() { return m_priority; }

BOOL CWinThread::PostThreadMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::PostThreadMessageW(m_nThreadID, message, wParam, lParam);
}

DWORD CWinThread::Entry(LPVOID parameter) {
  auto* self = static_cast<CWinThread*>(parameter);
  State().thread = self;
  MSG msg;
  ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
  // Read before the signal, while the creator is still waiting in CreateThread.
  HANDLE resume = self->m_resume;
  SetEvent(self->m_started);
  if (resume) WaitForSingleObject(resume, INFINITE);
  int code;
  if (self->m_pfnThreadProc) {
    code = static_cast<int>(self->m_pfnThreadProc(self->m_pThreadParams));
  } else if (!self->InitInstance()) {
    code = self->ExitInstance();
  } else {
    code = self->Run();
  }
  AfxDeleteTempWindows();
  State().thread = nullptr;
  // May free the object, so the exit code is already in a local and the thread's pointer to it is
  // cleared.
  self->Delete();
  return static_cast<DWORD>(code);
}

// FALSE sends a thread straight to ExitInstance; a class that wants the message loop overrides
// this and answers TRUE.
BOOL CWinThread::InitInstance() { return FALSE; }

int CWinThread::Run() {
  bool idle = true;
  LONG idleCount = 0;
  for (;;) {
    // While the queue is empty OnIdle gets 0, 1, 2 and so on until it answers FALSE. Then idle is
    // off and PumpMessage blocks until a message comes.
    while (idle && !::PeekMessageW(&m_msgCur, nullptr, 0, 0, PM_NOREMOVE))
      if (!OnIdle(idleCount++)) idle = false;
    do {
      if (!PumpMessage()) return ExitInstance();
      if (IsIdleMessage(&m_msgCur)) {
        idle = true;
        idleCount = 0;
      }
    } while (::PeekMessageW(&m_msgCur, nullptr, 0, 0, PM_NOREMOVE));
  }
}

BOOL CWinThread::PreTranslateMessage(MSG* msg) {
  CWnd* main = GetMainWnd();
  HWND mainWindow = main ? main->m_hWnd : nullptr;
  if (CWnd::WalkPreTranslateTree(mainWindow, msg)) return TRUE;
  // The main window also sees messages of windows outside its tree, such as a separate popup,
  // which the walk above did not bring to it.
  if (main && mainWindow && msg->hwnd != mainWindow && !::IsChild(mainWindow, msg->hwnd) &&
      main->PreTranslateMessage(msg))
    return TRUE;
  return FALSE;
}

BOOL CWinThread::PumpMessage() {
  const BOOL got = ::GetMessageW(&m_msgCur, nullptr, 0, 0);
  // GetMessageW gives 0 for WM_QUIT and -1 for an error; both end the loop.
  if (got <= 0) {
    State().quitCode = static_cast<int>(m_msgCur.wParam);
    return FALSE;
  }
  if (!PreTranslateMessage(&m_msgCur)) {
    ::TranslateMessage(&m_msgCur);
    ::DispatchMessageW(&m_msgCur);
  }
  return TRUE;
}

BOOL CWinThread::OnIdle(LONG count) {
  if (count == 0) AfxDeleteTempWindows();
  return FALSE;
}

BOOL CWinThread::IsIdleMessage(MSG* msg) {
  // Painting and mouse movement do not start a new idle round, or idle work that repaints would
  // keep setting itself off.
  return msg->message != WM_PAINT && msg->message != WM_MOUSEMOVE && msg->message != WM_NCMOUSEMOVE;
}

int CWinThread::ExitInstance() { return static_cast<int>(m_msgCur.wParam); }

void CWinThread::Delete() {
  if (m_bAutoDelete) delete this;
}

CWnd* CWinThread::GetMainWnd() { return m_pMainWnd; }

namespace {

CWinThread* Start(CWinThread* thread, int priority, UINT stackSize, DWORD flags, LPSECURITY_ATTRIBUTES security) {
  // The thread is held back in every case, so the priority is recorded before it can run. After
  // the resume nothing here touches the object, which may already have deleted itself.
  if (!thread->CreateThread(flags | CREATE_SUSPENDED, stackSize, security)) {
    thread->Delete();
    return nullptr;
  }
  thread->SetThreadPriority(priority);
  if (!(flags & CREATE_SUSPENDED)) thread->ResumeThread();
  return thread;
}

}  // namespace

CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID parameter, int priority, UINT stackSize, DWORD flags,
                           LPSECURITY_ATTRIBUTES security) {
  if (!proc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return Start(new CWinThread(proc, parameter), priority, stackSize, flags, security);
}

CWinThread* AfxBeginThread(CRuntimeClass* cls, int priority, UINT stackSize, DWORD flags,
                           LPSECURITY_ATTRIBUTES security) {
  if (!cls || !cls->IsDerivedFrom(RUNTIME_CLASS(CWinThread))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  CObject* object = cls->CreateObject();
  if (!object) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return Start(static_cast<CWinThread*>(object), priority, stackSize, flags, security);
}

CWinThread* AfxGetThread() {
  // Entry sets this on threads it starts. The main thread is not started by it, so it is
  // recognised by the application object's thread id.
  if (CWinThread* thread = State().thread) return thread;
  CWinApp* app = AfxGetApp();
  return app && app->m_nThreadID == GetCurrentThreadId() ? app : nullptr;
}

CWnd* AfxGetMainWnd() {
  CWinThread* thread = AfxGetThread();
  return thread ? thread->GetMainWnd() : nullptr;
}

BOOL AfxPumpMessage() { return Platform::Mfc::PumpMessage(); }
