// The launcher's application object: its whole life is InitInstance, which
// does one job by the command line (start the main program, the installer
// window, an update, or nothing) and answers FALSE so that the process ends.
#pragma once

#include "Platform/MFC/WinApp.h"
#include "Platform/Win32/Types.h"

class CInstallDlg;

class CUpdaterApp : public CWinApp {
 public:
  CUpdaterApp();

  BOOL InitInstance() override;
  // Update mode: the network check, then the window in its update form
  // while the update procedure runs on a thread of its own.
  void ProcUpdate();

  HANDLE m_hInstanceEvent = nullptr;  // held for the life of the process
  bool m_bAdmin = false;
};
