// The host of the program's skinned dialogs (the main window's second base):
// the operations a dialog calls while it lives, and the registry of the
// modeless dialogs that each run on a user-interface thread of their own.
#pragma once

#include <list>

#include "OrbCommon/LockObject.h"
#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

class COrbDialog;
class CThreadedDlg;
class CWnd;

// Private messages of the hosted dialogs: close with -1 (to the dialog), a
// hosted dialog's window is gone (sent to its owner, lParam its id), bring
// to the front (to the dialog).
constexpr UINT WM_ORB_CLOSE_HOSTED_DLG = 2127;
constexpr UINT WM_ORB_HOSTED_DLG_DESTROYED = 2128;
constexpr UINT WM_ORB_BRING_TO_FRONT = 2129;

class CGlobalPopupController {
 public:
  CGlobalPopupController();
  virtual ~CGlobalPopupController();
  CGlobalPopupController(const CGlobalPopupController&) = delete;
  CGlobalPopupController& operator=(const CGlobalPopupController&) = delete;

  // The dialog is being shown.
  virtual void OnPopupShown(COrbDialog* dialog) = 0;
  // The dialog is being minimized or closed.
  virtual void OnPopupHiding(COrbDialog* dialog) = 0;
  // The dialog finished its initialisation.
  virtual void OnPopupInit(COrbDialog* dialog) = 0;
  // The window of a dialog that is not thread-hosted exists (on its thread).
  virtual void AddModal(HWND dialog) = 0;
  // No dialog calls it.
  virtual void OnPopupReserved() = 0;

  // The window a hosted dialog is placed behind in the Z order once it is
  // shown, or null. Called on the dialog's thread; null here.
  virtual HWND GetHomePopupWindow();

  // Starts a thread for the heap dialog (which then belongs to it) and
  // answers its id: 0, 1, 2, ... in this registry, never given twice; -1
  // without a dialog. A null owner is the registry's own window.
  int AppendModelessDlg(CWnd* owner, COrbDialog* dialog, UINT templateId);
  // Asks the dialog of the id to close (now, or as soon as its window
  // exists); an unknown id does nothing. Any thread.
  void CloseModelessDlg(int dialogId);
  // Forgets the dialog of the id and ends its thread (which deletes the
  // dialog). The owner window's handler of 2128 calls it.
  void RemoveModelessDlg(int dialogId);
  // Asks every hosted dialog to close.
  void CloseAllModelessDlg();
  // Hosts a progress dialog (marquee, taskbar button) with the caption,
  // heading and message, owned by the registry's window; its id for
  // CloseModelessDlg, or -1 with 10000000 dialogs or more.
  int CreateNewProgressDlg(const CString& title, const CString& heading, const CString& message);
  // The 2128 handler for the owner window's message map: RemoveModelessDlg
  // of lParam; answers 1.
  LRESULT OnHostedDlgDestroyed(WPARAM wParam, LPARAM lParam);
  std::size_t GetModelessDlgCount();

  // Guards the list and the counter; re-entrant.
  OrbCommon::CLockObject m_modelessLock;
  std::list<CThreadedDlg*> m_modelessDlgs;  // not owned, in order of creation
  int m_nNextDialogId = 0;
};
