/*
 * Runs a dialog with a grid of test buttons, each setting off one feature. A single range entry in
 * the message map sends their clicks to OnButton, which checks the test switch read at opening and
 * looks the id up in a table of member functions. Handlers act directly on shared services or
 * reach the main window through the callbacks and window handle in m_calls, skipping those left
 * unset. The power counter and connectivity flag are process-wide, so reopening the dialog carries
 * on where the last one stopped.
 */
#include "NuExplorer/Dialogs/TestHarness/VesperDlg.h"

#include <atomic>
#include <stdexcept>
#include <thread>

#include "controls/ProgressDlg.h"
#include "NuCommon/ApplicationIni.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/AccountMessages.h"
#include "NuExplorer/Dialogs/TestHarness/DirectoryChangeLogger.h"
#include "NuExplorer/Dialogs/TestHarness/MinimizedIcon.h"
#include "NuExplorer/FileManager/CBFSManager.h"
#include "NuExplorer/Notify/PushHttpManager.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/ModulePath.h"
#include "OrbCommon/OsVersion.h"
#include "OrbCommon/ResourceString.h"
#include "OrbLog/OrbLog.h"
#include "OrbNetwork/NetworkManager.h"
#include "Platform/Gdi.h"
#include "Platform/MFC/Dc.h"
#include "Platform/MFC/MessageMap.h"
#include "Platform/Shell/ShellExecute.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Window.h"
#include "Platform/Window/MessageBox.h"

BEGIN_MESSAGE_MAP(CVesperDlg, CDialogEx)
  ON_WM_SYSCOMMAND()
  ON_WM_PAINT()
  ON_WM_QUERYDRAGICON()
  ON_WM_DESTROY()
  ON_COMMAND_RANGE(CVesperDlg::kFirstButtonId, CVesperDlg::kFirstButtonId + CVesperDlg::kButtonCount - 1, OnButton)
END_MESSAGE_MAP()

namespace {

// Shared by every opening, for the life of the process.
std::atomic<int> g_powerTestCounter{0};
// Starts as connected, so the first press of "Test 32" reports 0.
std::atomic<int> g_connectivityTestFlag{1};

}  // namespace

CVesperDlg::CVesperDlg(MainWindowCalls calls, CWnd* parent) : CDialogEx(kTemplateId, parent), m_calls(std::move(calls)) {}

CVesperDlg::CVesperDlg() : CVesperDlg(MainWindowCalls{}) {}

// Defined here and not in the header, where CDirectoryChangeLogger is only declared: the
// unique_ptr needs the complete type to delete it.
CVesperDlg::~CVesperDlg() = default;

void CVesperDlg::OnDestroy() {
  // Blocks until the watch thread has ended. The pointer is null when no watch was ever made.
  if (m_watch) m_watch->Stop();
  CWnd::OnDestroy();
}

int CVesperDlg::PowerTestCounter() { return g_powerTestCounter.load(); }
int CVesperDlg::ConnectivityTestFlag() { return g_connectivityTestFlag.load(); }

BOOL CVesperDlg::OnInitDialog() {
  CDialogEx::OnInitDialog();
  SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
  // Read once per opening; OnButton tests this value and not the ini file.
  m_bTestMode = NuUtility::ReadApplicationIni(u"DEV", u"TEST_MENU", u"N") == CString(u"Y") ? 1 : 0;
  SetWindowText(u"Kelmo Drive Tester");
  return TRUE;
}

void CVesperDlg::OnSysCommand(UINT id, LPARAM lParam) {
  // The low four bits belong to the system and are masked off, so 0x10 to 0x1F all open the about
  // box.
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

// Receives the ids 1000 to 1049, the first id plus 50 less one. Ids without a row, such as 1002 or
// 1049, run through the loop and do nothing. A new button needs both an id in the enum and a row
// here; the loop does not stop at a match, so an id listed twice would run both handlers.
void CVesperDlg::OnButton(UINT id) {
  if (!m_bTestMode) return;
  using Handler = void (CVesperDlg::*)();
  static constexpr struct {
    UINT id;
    Handler handler;
  } kHandlers[] = {
      {kDriverInstallId, &CVesperDlg::OnBnClickedBtnDriverInstall},
      {kDriverUninstallId, &CVesperDlg::OnBnClickedBtnDriverUninstall},
      {kDisconnectId, &CVesperDlg::OnBnClickedBtnDisconnect},
      {kComRegisterId, &CVesperDlg::OnBnClickedBtnComRegister},
      {kClearLogId, &CVesperDlg::OnBnClickedBtnClearLog},
      {kTest01Id, &CVesperDlg::OnBnClickedBtnTest01},
      {kTest02Id, &CVesperDlg::OnBnClickedBtnTest02},
      {kTest03Id, &CVesperDlg::OnBnClickedBtnTest03},
      {kTest04Id, &CVesperDlg::OnBnClickedBtnTest04},
      {kTest05Id, &CVesperDlg::OnBnClickedBtnTest05},
      {kTest06Id, &CVesperDlg::OnBnClickedBtnTest06},
      {kTest07Id, &CVesperDlg::OnBnClickedBtnTest07},
      {kTest08Id, &CVesperDlg::OnBnClickedBtnTest08},
      {kTest09Id, &CVesperDlg::OnBnClickedBtnTest09},
      {kTest10Id, &CVesperDlg::OnBnClickedBtnTest10},
      {kTest11Id, &CVesperDlg::OnBnClickedBtnTest11},
      {kTest12Id, &CVesperDlg::OnBnClickedBtnTest12},
      {kTest13Id, &CVesperDlg::OnBnClickedBtnTest13},
      {kTest14Id, &CVesperDlg::OnBnClickedBtnTest14},
      {kTest15Id, &CVesperDlg::OnBnClickedBtnTest15},
      {kTest16Id, &CVesperDlg::OnBnClickedBtnTest16},
      {kTest17Id, &CVesperDlg::OnBnClickedBtnTest17},
      {kTest18Id, &CVesperDlg::OnBnClickedBtnTest18},
      {kTest19Id, &CVesperDlg::OnBnClickedBtnTest19},
      {kTest20Id, &CVesperDlg::OnBnClickedBtnTest20},
      {kTest21Id, &CVesperDlg::OnBnClickedBtnTest21},
      {kTest26Id, &CVesperDlg::OnBnClickedBtnTest26},
      {kTest27Id, &CVesperDlg::OnBnClickedBtnTest27},
      {kTest28Id, &CVesperDlg::OnBnClickedBtnTest28},
      {kTest31Id, &CVesperDlg::OnBnClickedBtnTest31},
      {kOrbDsEventId, &CVesperDlg::OnBnClickedBtnOrbDsEvent},
      {kCrashId, &CVesperDlg::OnBnClickedBtnCrash},
      {kOrbDvId, &CVesperDlg::OnBnClickedBtnOrbDv},
      {kTest32Id, &CVesperDlg::OnBnClickedBtnTest32},
      {kTest33Id, &CVesperDlg::OnBnClickedBtnTest33},
      {kTest34Id, &CVesperDlg::OnBnClickedBtnTest34},
      {kTest35Id, &CVesperDlg::OnBnClickedBtnTest35},
      {kTest36Id, &CVesperDlg::OnBnClickedBtnTest36},
      {kTest37Id, &CVesperDlg::OnBnClickedBtnTest37},
      {kTest38Id, &CVesperDlg::OnBnClickedBtnTest38},
      {kTest39Id, &CVesperDlg::OnBnClickedBtnTest39},
  };
  // The other buttons act on nothing, whatever the switch.
  for (const auto& entry : kHandlers)
    if (entry.id == id) (this->*entry.handler)();
}

void CVesperDlg::OnBnClickedBtnDriverInstall() { CCBFSManager::GetInstance().InstallDriver(); }

void CVesperDlg::OnBnClickedBtnDriverUninstall() { CCBFSManager::GetInstance().UninstallDriver(); }

void CVesperDlg::OnBnClickedBtnComRegister() {
  // Only the bitness is asked for, the other outputs being passed as null. Any answer but 64,
  // including an untouched 0, selects the x86 libraries.
  DWORD bitness = 0;
  OrbCommon::GetOSVersionNumbers(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &bitness);
  const CString build = bitness == 64 ? u"x64" : u"x86";
  // The registration program is installed beside this one.
  const CString regsvr32 = OrbCommon::GetModuleDirPath(u"regsvr32");
  // Starts one registration per library without waiting for it. On a 64-bit system the second gets
  // /s "C:\Program Files\Quillet\QuilletOverlayIcon_x64.dll"; the quotes hold the path with its
  // space together, and /s suppresses regsvr32's message boxes.
  for (const char16_t* library : {u"QuilletContextMenu", u"QuilletOverlayIcon", u"QuilletRecycleBin"}) {
    CString parameters;
    parameters.Format(u"/s \"C:\\Program Files\\Quillet\\%s_%s.dll\"", library, build.GetString());
    ::ShellExecuteW(nullptr, u"open", regsvr32.GetString(), parameters.GetString(), nullptr, SW_SHOWNORMAL);
  }
}

void CVesperDlg::OnBnClickedBtnOrbDsEvent() {
  // A function-local static is initialised once, so the first press fetches the network manager
  // instance and later presses do nothing more.
  static const std::pair<OrbNetwork::CNetworkManager*, OrbNetwork::CHTTPSessionPool*> manager = [] {
    OrbNetwork::CHTTPNetworkManager& instance = OrbNetwork::CHTTPNetworkManager::GetInstance();
    return std::make_pair(&instance.m_manager, &instance.m_pool);
  }();
  (void)manager;
}

// The call itself is the test; its result is dropped.
void CVesperDlg::OnBnClickedBtnOrbDv() { (void)GetPushHttpManager(); }

void CVesperDlg::OnBnClickedBtnDisconnect() {
  // Without an active account nothing happens, not even the tray refresh. Otherwise the cloud is
  // disabled first, and the refresh is posted, so it is handled only after this handler has moved
  // on.
  if (!CAccountManager::GetInstance()->GetActiveAccount()) return;
  if (m_calls.disableCloud) m_calls.disableCloud();
  if (m_calls.window) ::PostMessageW(m_calls.window, UM_REFRESH_TRAY, 0, 0);
}

void CVesperDlg::OnBnClickedBtnClearLog() { OrbCommon::ClearLogFile(); }

void CVesperDlg::OnBnClickedBtnTest10() {
  // Odd presses post a suspend and even ones a resume: the first press counts 1 and suspends, the
  // second counts 2 and resumes. The count goes up even when there is no window to post to, and it
  // survives closing the dialog.
  const int presses = ++g_powerTestCounter;
  if (m_calls.window)
    ::PostMessageW(m_calls.window, WM_POWERBROADCAST, presses % 2 != 0 ? PBT_APMSUSPEND : PBT_APMRESUMESUSPEND, 0);
}

void CVesperDlg::OnBnClickedBtnTest13() {
  // A processor fault on this thread, for the crash handler.
  volatile int zero = 0;
  // The volatile divisor is read at run time, which keeps the compiler from working out the
  // division beforehand.
  const int result = 1 / zero;
  ::MessageBoxW(GetSafeHwnd(), CString(CStringA(std::to_string(result).c_str())).GetString(), u"Test 13", MB_OK);
}

void CVesperDlg::OnBnClickedBtnTest14() {
  if (m_calls.closeAllDlg) m_calls.closeAllDlg();
}

// An exception leaving a thread's function ends in std::terminate, so a catch around the join
// could not intercept it.
void CVesperDlg::OnBnClickedBtnCrash() {
  // An exception that leaves a worker thread's function: the crash handler
  // takes over while this thread joins it.
  std::thread worker([] { throw std::runtime_error("Crash test"); });
  worker.join();
}

void CVesperDlg::OnBnClickedBtnTest32() {
  // Flips the flag, 1 to 0 or 0 to 1, and stores it before the callback, so code reading
  // ConnectivityTestFlag from there already sees the new state.
  const int connected = g_connectivityTestFlag.load() ? 0 : 1;
  g_connectivityTestFlag.store(connected);
  if (m_calls.onNetworkStatusChanged) m_calls.onNetworkStatusChanged(connected);
}

void CVesperDlg::OnBnClickedBtnTest33() {
  CProgressDlg2 progress(1);
  progress.SetTitleText(OrbCommon::GetResourceStringOr(1944, u"폴더 정보를 가져오는 중 입니다."));
  progress.SetMessageText(OrbCommon::GetResourceStringOr(1914, u"폴더가 많을 경우 시간이 소요될 수 있습니다."));
  // Counts down from 5 to 1 at one second a step, about five seconds in all. The token is checked
  // before the first step and after each sleep, so a cancel takes effect within about a second.
  progress.BindTask([](CProgressDlg2::CancellationToken& token) {
    if (!token.IsSet()) {
      for (int n = 5; n >= 1; --n) {
        OrbLogger(u"Debug").Info("처리 중({}s)", n);
        Sleep(1000);
        if (token.IsSet()) break;
      }
    }
    // Logged after a cancel as well as after a full countdown.
    OrbLogger(u"Debug").Info("처리 끝");
  });
  progress.DoModal();
}
