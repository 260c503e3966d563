// CWinApp: the program's one application object, a thread object for the
// main thread. AfxWinMain runs it: InitApplication, InitInstance, then Run
// (or ExitInstance at once when InitInstance answers FALSE); its result is
// the program's exit code. Programs link PlatformWinMain, whose main calls
// AfxWinMain.
#pragma once

#include "Platform/MFC/CString.h"
#include "Platform/MFC/WinThread.h"

class CCommandLineInfo;

class CWinApp : public CWinThread {
  DECLARE_DYNAMIC(CWinApp)
 public:
  explicit CWinApp(LPCTSTR appName = nullptr);
  ~CWinApp() override;

  virtual BOOL InitApplication();
  BOOL InitInstance() override;
  int Run() override;
  int ExitInstance() override;
  // Each argument of m_lpCmdLine to info (Platform/MFC/CommandLineInfo.h).
  void ParseCommandLine(CCommandLineInfo& info);

  // The command line after the program's name, each argument quoted as
  // the platform's parser takes it back.
  LPTSTR m_lpCmdLine = nullptr;
  LPCTSTR m_pszAppName = nullptr;
  HINSTANCE m_hInstance = nullptr;
  int m_nCmdShow = 1;

 private:
  friend int AfxWinMain(int argc, char** argv);
  CString m_commandLine;
  CString m_appName;
};

CWinApp* AfxGetApp();
// Runs the application object with the program's arguments.
int AfxWinMain(int argc, char** argv);

namespace Platform::Mfc {
// One command line from arguments (UTF-8), quoted by the Windows rules.
std::u16string JoinCommandLine(int argc, char** argv, int first);
}  // namespace Platform::Mfc
