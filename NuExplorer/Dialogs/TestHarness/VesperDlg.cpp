#include "NuExplorer/Dialogs/TestHarness/VesperDlg.h"

#include <atomic>
#include <stdexcept>
#include <thread>

#include "controls/ProgressDlg.h"
#include "NuCommon/ApplicationIni.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/AccountMessages.h"
#include "NuExplorer/Dialogs/TestHarness/MinimizedIcon.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/ResourceString.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Gdi.h"
#include "Platform/MFC/Dc.h"
#include "Platform/MFC/MessageMap.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Window.h"
#include "Platform/Window/MessageBox.h"

BEGIN_MESSAGE_MAP(CVesperDlg, CDialogEx)
  ON_WM_SYSCOMMAND()
  ON_WM_PAINT()
  ON_WM_QUERYDRAGICON()
  ON_COMMAND_RANGE(CVesperDlg::kFirstButtonId, CVesperDlg::kFirstButtonId + CVesperDlg::kButtonCount - 1, OnButton)
END_MESSAGE_MAP()

namespace {

// Shared by every opening, for the life of the process.
std::atomic<int> g_powerTestCounter{0};
std::atomic<int> g_connectivityTestFlag{1};

}  // namespace

CVesperDlg::CVesperDlg(MainWindowCalls calls, CWnd* parent) : CDialogEx(kTemplateId, parent), m_calls(std::move(calls)) {}

CVesperDlg::CVesperDlg() : CVesperDlg(MainWindowCalls{}) {}

CVesperDlg::~CVesperDlg() = default;

int CVesperDlg::PowerTestCounter() { return g_powerTestCounter.load(); }
int CVesperDlg::ConnectivityTestFlag() { return g_connectivityTestFlag.load(); }

BOOL CVesperDlg::OnInitDialog() {
  CDialogEx::OnInitDialog();
  SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
  m_bTestMode = NuUtility::ReadApplicationIni(u"DEV", u"TEST_MENU", u"N") == CString(u"Y") ? 1 : 0;
  SetWindowText(u"Kelmo Drive Tester");
  return TRUE;
}

void CVesperDlg::OnSysCommand(UINT id, LPARAM lParam) {
  if ((id & 0xFFF0) == kAboutCommand) {
    CAboutDlg about;
    about.DoModal();
    return;
  }
  CWnd::OnSysCommand(id, lParam);
}

void CVesperDlg::OnPaint() {
  if (!PaintMinimizedIcon(*this, m_hIcon)) CWnd::OnPaint();
}

HCURSOR CVesperDlg::OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(m_hIcon); }

void CVesperDlg::OnButton(UINT id) {
  if (!m_bTestMode) return;
  switch (id) {
    case kDisconnectId: OnBnClickedBtnDisconnect(); break;
    case kClearLogId: OnBnClickedBtnClearLog(); break;
    case kTest10Id: OnBnClickedBtnTest10(); break;
    case kTest13Id: OnBnClickedBtnTest13(); break;
    case kTest14Id: OnBnClickedBtnTest14(); break;
    case kCrashId: OnBnClickedBtnCrash(); break;
    case kTest32Id: OnBnClickedBtnTest32(); break;
    case kTest33Id: OnBnClickedBtnTest33(); break;
    default: break;  // the other buttons act on nothing in this build
  }
}

void CVesperDlg::OnBnClickedBtnDisconnect() {
  if (!CAccountManager::GetInstance()->GetActiveAccount()) return;
  if (m_calls.disableCloud) m_calls.disableCloud();
  if (m_calls.window) ::PostMessageW(m_calls.window, UM_REFRESH_TRAY, 0, 0);
}

void CVesperDlg::OnBnClickedBtnClearLog() { OrbCommon::ClearLogFile(); }

void CVesperDlg::OnBnClickedBtnTest10() {
  const int presses = ++g_powerTestCounter;
  if (m_calls.window)
    ::PostMessageW(m_calls.window, WM_POWERBROADCAST, presses % 2 != 0 ? PBT_APMSUSPEND : PBT_APMRESUMESUSPEND, 0);
}

void CVesperDlg::OnBnClickedBtnTest13() {
  // A processor fault on this thread, for the crash handler.
  volatile int zero = 0;
  const int result = 1 / zero;
  ::MessageBoxW(GetSafeHwnd(), CString(CStringA(std::to_string(result).c_str())).GetString(), u"Test 13", MB_OK);
}

void CVesperDlg::OnBnClickedBtnTest14() {
  if (m_calls.closeAllDlg) m_calls.closeAllDlg();
}

void CVesperDlg::OnBnClickedBtnCrash() {
  // An exception that leaves a worker thread's function: the crash handler
  // takes over while this thread joins it.
  std::thread worker([] { throw std::runtime_error("Crash test"); });
  worker.join();
}

void CVesperDlg::OnBnClickedBtnTest32() {
  const int connected = g_connectivityTestFlag.load() ? 0 : 1;
  g_connectivityTestFlag.store(connected);
  if (m_calls.onNetworkStatusChanged) m_calls.onNetworkStatusChanged(connected);
}

void CVesperDlg::OnBnClickedBtnTest33() {
  CProgressDlg2 progress(1);
  progress.SetTitleText(OrbCommon::GetResourceStringOr(1944, u"폴더 정보를 가져오는 중 입니다."));
  progress.SetMessageText(OrbCommon::GetResourceStringOr(1914, u"폴더가 많을 경우 시간이 소요될 수 있습니다."));
  progress.BindTask([](CProgressDlg2::CancellationToken& token) {
    if (!token.IsSet()) {
      for (int n = 5; n >= 1; --n) {
        OrbLogger(u"Debug").Info("처리 중({}s)", n);
        Sleep(1000);
        if (token.IsSet()) break;
      }
    }
    OrbLogger(u"Debug").Info("처리 끝");
  });
  progress.DoModal();
}
