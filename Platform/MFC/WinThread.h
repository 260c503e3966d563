// CWinThread: a thread with a message loop (InitInstance, Run,
// ExitInstance), or one that runs a function. AfxBeginThread starts either;
// the object deletes itself when the thread ends (m_bAutoDelete).
#pragma once

#include "Platform/MFC/CmdTarget.h"
#include "Platform/Thread/Thread.h"
#include "Platform/Win32/Handle.h"

class CWnd;
class CWinApp;

using AFX_THREADPROC = UINT (*)(LPVOID parameter);

#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2

class CWinThread : public CCmdTarget {
  DECLARE_DYNAMIC(CWinThread)
 public:
  CWinThread();
  CWinThread(AFX_THREADPROC proc, LPVOID parameter);
  ~CWinThread() override;

  // Starts the thread (CREATE_SUSPENDED: it waits for ResumeThread). The
  // thread's queue exists when this returns, so it can be posted to at once.
  BOOL CreateThread(DWORD flags = 0, UINT stackSize = 0, LPSECURITY_ATTRIBUTES security = nullptr);
  DWORD ResumeThread();
  BOOL SetThreadPriority(int priority);
  int GetThreadPriority();
  BOOL PostThreadMessage(UINT message, WPARAM wParam, LPARAM lParam);
  operator HANDLE() const { return m_hThread; }

  virtual BOOL InitInstance();
  virtual int Run();
  virtual BOOL PreTranslateMessage(MSG* msg);
  virtual BOOL PumpMessage();
  virtual BOOL OnIdle(LONG count);
  virtual BOOL IsIdleMessage(MSG* msg);
  virtual int ExitInstance();
  // Deletes the object when m_bAutoDelete is set.
  virtual void Delete();
  virtual CWnd* GetMainWnd();

  CWnd* m_pMainWnd = nullptr;    // its destruction ends the thread's loop
  CWnd* m_pActiveWnd = nullptr;
  BOOL m_bAutoDelete = TRUE;
  HANDLE m_hThread = nullptr;
  DWORD m_nThreadID = 0;
  MSG m_msgCur{};
  AFX_THREADPROC m_pfnThreadProc = nullptr;
  LPVOID m_pThreadParams = nullptr;

 private:
  static DWORD Entry(LPVOID self);
  HANDLE m_started = nullptr;
  HANDLE m_resume = nullptr;  // set while the thread waits to be resumed
  int m_priority = THREAD_PRIORITY_NORMAL;
};

CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID parameter, int priority = THREAD_PRIORITY_NORMAL,
                           UINT stackSize = 0, DWORD flags = 0, LPSECURITY_ATTRIBUTES security = nullptr);
// cls must derive from CWinThread and be dynamically creatable.
CWinThread* AfxBeginThread(CRuntimeClass* cls, int priority = THREAD_PRIORITY_NORMAL, UINT stackSize = 0,
                           DWORD flags = 0, LPSECURITY_ATTRIBUTES security = nullptr);
// The calling thread's object (the application's on the main thread); null
// on other threads.
CWinThread* AfxGetThread();
CWnd* AfxGetMainWnd();
// One message through the thread's pump (GetMessage, PreTranslateMessage,
// Translate, Dispatch); FALSE on WM_QUIT.
BOOL AfxPumpMessage();
