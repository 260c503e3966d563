// A user-interface thread that hosts one modeless dialog: it creates the
// dialog's window, places and shows it, runs its message loop and deletes
// the dialog when the loop ends. Started by a CGlobalPopupController.
#pragma once

#include "Platform/MFC/WinThread.h"
#include "Platform/Sync/CriticalSection.h"

class CGlobalPopupController;
class COrbDialog;
class CWnd;

class CThreadedDlg : public CWinThread {
  DECLARE_DYNCREATE(CThreadedDlg)
 public:
  CThreadedDlg();
  ~CThreadedDlg() override;

  // Hands the heap dialog to a new thread of the registry and answers its
  // id; -1 for a null dialog or a thread that cannot be started (the dialog
  // is then deleted).
  static int Setup(CGlobalPopupController* registry, CWnd* owner, COrbDialog* dialog, UINT templateId);

  // Creates, places and shows the dialog. FALSE when the dialog was closed
  // at once or its window could not be made: the thread ends.
  BOOL InitInstance() override;
  // Deletes the dialog.
  int ExitInstance() override;
  // Asks the dialog to close: message 2127 when its window exists, else it
  // closes as soon as InitInstance has shown it. Any thread.
  BOOL PostMessageW();

  // Where the index-th hosted dialog of a cx x cy screen goes, for a window
  // whose client area is w x h: centred, then 20 pixels right and down per
  // index, wrapping at the screen size.
  static POINT CascadePosition(int cx, int cy, int w, int h, int index);

  COrbDialog* m_pDlg = nullptr;  // owned
  UINT m_nTemplate = 0;
  int m_nCmdShow = 5;
  CGlobalPopupController* m_pOwner = nullptr;
  int m_nDlgId = -1;
  int m_nIndex = 0;
  BOOL m_bSetPos = TRUE;
  CRITICAL_SECTION m_CreateTS;
  BOOL m_bCloser = FALSE;

 private:
  // The dialog's window once InitInstance has shown it; under m_CreateTS.
  HWND m_hDlgWnd = nullptr;
};
