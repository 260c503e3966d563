/*
 * Keeps the address of the application object in one atomic pointer and runs that object as the
 * main thread. Constructing it registers it, so it must exist before AfxWinMain, which gives it
 * the thread id and the command line, then calls its virtual steps in order.
 */
#include "Platform/MFC/WinApp.h"

#include <atomic>

#include "Platform/MFC/CommandLineInfo.h"
#include "Platform/MFC/Wnd.h"
#include "Platform/Process/CommandLine.h"
#include "Platform/Sync/ThreadId.h"
#include "Platform/Text/CodePage.h"

IMPLEMENT_DYNAMIC(CWinApp, CWinThread)

namespace {
std::atomic<CWinApp*> g_app{nullptr};
}

CWinApp::CWinApp(LPCTSTR appName) {
  if (appName) {
    m_appName = appName;
    m_pszAppName = m_appName.GetString();
  }
  // The thread code's Delete must not free the application object, which need not come from the
  // heap.
  m_bAutoDelete = FALSE;
  m_nThreadID = GetCurrentThreadId();
  g_app = this;
}

void CWinApp::ParseCommandLine(CCommandLineInfo& info) {
  Platform::Mfc::ParseCommandLine(m_lpCmdLine ? std::u16string_view(m_lpCmdLine) : std::u16string_view(), info);
}

CWinApp::~CWinApp() {
  CWinApp* self = this;
  // Clears the pointer just when it still names this object, so a later one stays registered.
  g_app.compare_exchange_strong(self, nullptr);
}

BOOL CWinApp::InitApplication() { return TRUE; }
BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::Run() {
  // With no main window nothing would end the loop, so the quit message is queued first.
  if (!m_pMainWnd) ::PostQuitMessage(0);
  return CWinThread::Run();
}

int CWinApp::ExitInstance() { return static_cast<int>(m_msgCur.wParam); }

CWinApp* AfxGetApp() { return g_app.load(); }

namespace Platform::Mfc {

std::u16string JoinCommandLine(int argc, char** argv, int first) {
  std::u16string line;
  for (int i = first; i < argc; ++i) {
    if (!line.empty()) line += u' ';
    AppendQuotedArgument(line, Utf8ToUtf16(argv[i]));
  }
  return line;
}

}  // namespace Platform::Mfc

int AfxWinMain(int argc, char** argv) {
  CWinApp* app = AfxGetApp();
  if (!app) return -1;
  app->m_nThreadID = GetCurrentThreadId();
  app->m_commandLine = CString(Platform::Mfc::JoinCommandLine(argc, argv, 1).c_str());
  app->m_lpCmdLine = const_cast<LPTSTR>(app->m_commandLine.GetString());
  MSG msg;
  ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  if (!app->InitApplication() || !app->InitInstance()) {
    if (app->m_pMainWnd && app->m_pMainWnd->m_hWnd) app->m_pMainWnd->DestroyWindow();
    return app->ExitInstance();
  }
  return app->Run();
}
