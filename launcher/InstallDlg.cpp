/*
 * Runs the launcher's progress dialog as a set of message handlers on the window's thread. Other
 * code posts progress, errors, driver requests and the close request; the handlers update the
 * controls or start the driver utility. The last error code is shared state: once it is set, the
 * main program timer no longer posts its own error. The close button, the system close and the
 * posted close all end in CloseSteps, which ends the dialog.
 */
#include "launcher/InstallDlg.h"

#include <optional>

#include "launcher/InstallerMessages.h"
#include "launcher/LauncherEnvironment.h"
#include "OrbCommon/ModulePath.h"
#include "OrbCommon/ProgramNames.h"
#include "Platform/Dialog/Resources.h"
#include "Platform/Gdi/Icons.h"
#include "Platform/MFC/Dc.h"
#include "Platform/MFC/MessageMap.h"
#include "Platform/Shell/ShellExecuteEx.h"
#include "Platform/Sync/Event.h"
#include "Platform/Sync/UserEvent.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Win32/Error.h"
#include "Platform/Window/Backend.h"
#include "Platform/Window/Styles.h"
#include "Platform/Window/WindowPos.h"

namespace {

constexpr COLORREF kBackground = RGB(250, 250, 250);
constexpr COLORREF kErrorText = RGB(220, 81, 81);
constexpr LPCWSTR kMainProgramEvent = u"TAVVOKELMO_Drive_MAIN";
constexpr LPCWSTR kWindowText = u"Tavvo Kelmo Drive Launcher";

// A key that is not found leaves the text empty, so the caller shows a blank line rather than the
// key.
CString LocalizedText(const char* key) {
  CString text;
  LoadLocalizedString(text, key);
  return text;
}

}  // namespace

// The control number 1004 in this map is the one DoDataExchange binds to m_btnClose, so the two
// must change together.
IMPLEMENT_DYNAMIC(CInstallDlg, CDialogEx)

BEGIN_MESSAGE_MAP(CInstallDlg, CDialogEx)
ON_WM_LBUTTONDOWN()
ON_BN_CLICKED(1004, OnBnClickedClose)
ON_WM_CTLCOLOR()
ON_WM_TIMER()
ON_WM_PAINT()
ON_WM_CLOSE()
ON_MESSAGE(WM_SET_PROGRESS, OnSetProgress)
ON_MESSAGE(WM_SHOW_ERROR, OnShowError)
ON_MESSAGE(WM_CLOSE_INSTALL_DLG, OnCloseInstallDlg)
ON_MESSAGE(WM_INSTALL_CBFS, OnInstallCbfs)
ON_MESSAGE(WM_UNINSTALL_CBFS, OnUninstallCbfs)
END_MESSAGE_MAP()

CInstallDlg::CInstallDlg(InstallDlgType type, UINT mainProgramWaitMs)
    : CDialogEx(IDD, nullptr), m_type(type), m_nMainProgramWaitMs(mainProgramWaitMs) {
  m_hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(128));
  // The layer drives one display, whose DPI the system reports.
  m_fDpiScale = static_cast<float>(static_cast<double>(GetDpiForSystem()) / 96.0);
}

CInstallDlg::~CInstallDlg() {
  if (m_hIcon) DestroyIcon(m_hIcon);
}

void CInstallDlg::DoDataExchange(CDataExchange* dx) {
  CDialogEx::DoDataExchange(dx);
  DDX_Control(dx, 1000, m_progress);
  DDX_Control(dx, 1001, m_stcMessage);
  DDX_Control(dx, 1003, m_stcTitle);
  DDX_Control(dx, 1004, m_btnClose);
}

// The base call comes first because it runs the data exchange that attaches the control members,
// which LayoutControls then uses. The background brush is made here once and handed out by
// OnCtlColor for as long as the window lives.
BOOL CInstallDlg::OnInitDialog() {
  CDialogEx::OnInitDialog();
  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);
  SetWindowText(kWindowText);
  m_brushBack.CreateSolidBrush(kBackground);
  LayoutControls();
  // Only the install form watches for the main program. The update form gets no timer and stays
  // open until it is closed.
  if (m_type == INSTALL_DLG_TYPE_INSTALL) SetTimer(kMainProgramTimer, m_nMainProgramWaitMs, nullptr);
  return TRUE;
}

// Positions are written for 96 DPI and go through Scaled, which cuts off fractions. At 144 DPI the
// factor is 1.5, so the bar's left edge 22.5 becomes 33.75 and then 33.
void CInstallDlg::LayoutControls() {
  m_progress.SetRange(0, 100);
  SetWindowPos(nullptr, 0, 0, Scaled(375), Scaled(170), SWP_NOMOVE | SWP_NOZORDER);
  const UINT childFlags = SWP_NOREDRAW | SWP_NOZORDER;
  m_progress.SetWindowPos(nullptr, Scaled(22.5), Scaled(60), Scaled(330), Scaled(22), childFlags);
  m_stcMessage.SetWindowPos(nullptr, Scaled(10), Scaled(110), Scaled(355), Scaled(60), childFlags);
  m_stcTitle.SetWindowPos(nullptr, Scaled(9), Scaled(9), Scaled(200), Scaled(22), childFlags);
  m_btnClose.SetWindowPos(nullptr, Scaled(350), Scaled(5), Scaled(20), Scaled(20), childFlags);

  // Only the bits under SS_TYPEMASK are replaced, so the control's other styles stay as the
  // template set them.
  m_stcMessage.ModifyStyle(SS_TYPEMASK, SS_CENTER);
  m_stcMessage.m_crBack = kBackground;
  m_btnClose.ShowWindow(SW_HIDE);
  // The text button draws its own text: the template's caption, on the
  // window's background.
  CString caption;
  m_btnClose.GetWindowText(caption);
  m_btnClose.SetButtonText(caption);
  m_btnClose.m_crBack = kBackground;

  m_stcTitle.SetWindowText(GetLocalizedAppName());
  m_stcMessage.SetWindowText(
      LocalizedText(m_type == INSTALL_DLG_TYPE_INSTALL ? "hybrid_install_install" : "IDS_UPDATER_MINOR_LOADING"));
  m_stcMessage.SetTextFont(Scaled(16), FW_NORMAL, u"Pretendard");
  m_stcTitle.SetTextFont(Scaled(17), FW_NORMAL, u"Pretendard");

  // A themed progress bar ignores custom colours, so the theme call has to come before the bar and
  // background colours are set.
  SetWindowTheme(m_progress.m_hWnd, u"", u"");
  m_progress.SetBarColor(RGB(1, 128, 255));
  m_progress.SetBkColor(kBackground);
}

LRESULT CInstallDlg::OnSetProgress(WPARAM wParam, LPARAM) {
  m_progress.SetPos(static_cast<int>(static_cast<INT32>(wParam)));
  return 0;
}

LRESULT CInstallDlg::OnShowError(WPARAM wParam, LPARAM) {
  // The code is kept because OnTimer reads it: a nonzero value stops the timer from replacing this
  // error with code 4.
  m_nErrorCode = static_cast<INT32>(wParam);
  struct Row {
    int code;
    const char* line;
    bool commonText;
  };
  // The line goes to the log, and commonText decides whether the window shows the common error
  // text. Code 1 logs its line and shows that text; code 2 logs its line and leaves the message
  // empty. A code with no row logs nothing and also leaves it empty.
  static constexpr Row kRows[] = {
      {1, "ERROR_MSG_NO_SPACE: ERROR_MSG_NO_SPACE", true},
      {2, "IDS_RESTART_EXPLOERE_REINSTALL: ERROR_MSG_RENAME_FAILED", false},
      {4, "IDS_INSTALL_ERROR: ERROR_MSG_INSTALL_FAILED", true},
      {5, "IDS_UPGRADE_ERROR: upgrade_failed_wrong_version", true},
      {6, "ERROR_MSG_DOWNLOAD_ERROR: ERROR_MSG_DOWNLOAD_ERROR", true},
      {7, "ERROR_MSG_VERFICATION_ERROR: ERROR_MSG_VERFICATION_ERROR", true},
  };
  CString text;
  for (const Row& row : kRows) {
    if (row.code != m_nErrorCode) continue;
    Log(LauncherLevel::Error, row.line);
    if (row.commonText) text = LocalizedText("alert_select_fld_commonerror");
  }
  m_btnClose.ShowWindow(SW_SHOW);
  m_stcMessage.SetWindowText(text);
  m_stcMessage.m_crText = kErrorText;
  m_stcMessage.Invalidate(TRUE);
  // The label's rectangle comes in screen coordinates and must be turned into the dialog's own
  // before the dialog can repaint the area behind the text.
  CRect area;
  m_stcMessage.GetWindowRect(&area);
  ScreenToClient(&area);
  InvalidateRect(&area, TRUE);
  return 0;
}

// The close handler runs before EndDialog, while the window still exists. EndDialog then makes
// DoModal return kClosed, which is 8.
void CInstallDlg::CloseSteps() {
  if (m_type == INSTALL_DLG_TYPE_INSTALL) SendInstallLog();
  if (m_type == INSTALL_DLG_TYPE_UPDATE && m_closeHandler) m_closeHandler();
  EndDialog(static_cast<int>(kClosed));
}

LRESULT CInstallDlg::OnCloseInstallDlg(WPARAM, LPARAM) {
  CloseSteps();
  return 0;
}

void CInstallDlg::OnClose() { CloseSteps(); }

void CInstallDlg::OnBnClickedClose() {
  SendInstallLog();
  CloseSteps();
}

LRESULT CInstallDlg::OnInstallCbfs(WPARAM, LPARAM) {
  InstallCbfsDriver();
  return 0;
}

LRESULT CInstallDlg::OnUninstallCbfs(WPARAM, LPARAM) {
  UninstallCbfsDriver();
  return 0;
}

void CInstallDlg::InstallCbfsDriver() {
  RunDriverUtility(u"--cbfs-install", "[update]start install cbfs...", "[update]cbfs install successfully",
                   "[update]cbfs install failed");
}

void CInstallDlg::UninstallCbfsDriver() {
  RunDriverUtility(u"--cbfs-uninstall", "[update]start Uninstall cbfs...", "[update]cbfs Uninstall successfully",
                   "[update]cbfs Uninstall failed");
}

// Runs on the window's thread and blocks it for up to kDriverUtilityWaitMs, two minutes, during
// which the window handles no posted messages. A utility that ends within that time counts as
// successful; its exit code is not read.
void CInstallDlg::RunDriverUtility(LPCWSTR parameters, const char* startLine, const char* successLine,
                                   const char* failLine) {
  Log(LauncherLevel::Info, startLine);
  CString folder = OrbCommon::GetModuleFilePath();
  // The utility is looked up beside the launcher: C:\App\launcher.exe gives C:\App, to which the
  // program name is added.
  const int slash = folder.ReverseFind(u'\\');
  folder = slash >= 0 ? folder.Left(slash) : CString();
  folder.TrimRight(u"\\/");
  const CString file = folder + u"\\" + OrbCommon::InstalledProgramName(u"KelmoDriveUtils_x64_MT.exe");

  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // Without this flag ShellExecuteExW returns no process handle, and there would be nothing to
  // wait on. The handle then belongs to this method, which closes it on both ways out.
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = u"open";
  info.lpFile = file;
  info.lpParameters = parameters;
  info.nShow = SW_HIDE;
  const BOOL started = ShellExecuteExW(&info);
  // The window's thread waits, but never without end: a utility that hangs
  // counts as failed (and is left to itself).
  if (started && info.hProcess && WaitForSingleObject(info.hProcess, kDriverUtilityWaitMs) == WAIT_OBJECT_0) {
    CloseHandle(info.hProcess);
    Log(LauncherLevel::Info, successLine);
    return;
  }
  Log(LauncherLevel::Info, failLine);
  if (info.hProcess) CloseHandle(info.hProcess);
}

bool CInstallDlg::IsMainProgramRunning() {
  // A launcher started by the setup runs as root, the main program as the
  // session's user: root's own events would never show it.
  if (const std::optional<bool> held = Platform::ActiveSessionUserHoldsNamedEvent(kMainProgramEvent)) return *held;
  // Creating an event whose name exists still succeeds and reports ERROR_ALREADY_EXISTS. That
  // error is read before CloseHandle can change it, and the handle is closed at once so that this
  // check does not keep the event alive itself.
  HANDLE event = CreateEventW(nullptr, FALSE, TRUE, kMainProgramEvent);
  const DWORD error = GetLastError();
  if (event) CloseHandle(event);
  return error == ERROR_ALREADY_EXISTS;
}

// The timer is stopped first, so the check happens once. If the main program is up the window
// closes; otherwise error 4 is shown, unless an earlier error is already on display.
void CInstallDlg::OnTimer(UINT_PTR id) {
  if (id != kMainProgramTimer) return;
  KillTimer(kMainProgramTimer);
  if (IsMainProgramRunning())
    PostMessage(WM_CLOSE_INSTALL_DLG);
  else if (m_nErrorCode == 0)
    PostMessage(WM_SHOW_ERROR, 4);
}

void CInstallDlg::OnPaint() {
  CPaintDC dc(this);
  CPen pen(PS_SOLID, 1, RGB(209, 209, 209));
  CPen* oldPen = dc.SelectObject(&pen);
  CGdiObject* oldBrush = dc.SelectStockObject(NULL_BRUSH);
  // The frame lies one unit outside the progress bar on each side: the bar is 330 by 22 at (22.5,
  // 60), the frame 332 by 24 at (21.5, 59).
  const int left = Scaled(21.5), top = Scaled(59);
  dc.Rectangle(left, top, left + Scaled(332), top + Scaled(24));
  // The old objects go back before the pen is destroyed at the end of the method, since a GDI
  // object must not be deleted while it is selected.
  dc.SelectObject(oldBrush);
  dc.SelectObject(oldPen);
}

// Pressing the left button on the window's own area is passed on as a press on the caption, so the
// user can drag the window from there.
void CInstallDlg::OnLButtonDown(UINT, CPoint point) {
  PostMessage(WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(point.x, point.y));
}

HBRUSH CInstallDlg::OnCtlColor(CDC* dc, CWnd* window, UINT kind) {
  // The brush stays owned by m_brushBack; the system only paints with it.
  if (kind == CTLCOLOR_DLG) return static_cast<HBRUSH>(m_brushBack.GetSafeHandle());
  return CDialogEx::OnCtlColor(dc, window, kind);
}

void CInstallDlg::SendInstallLog() { UploadInstallLog(); }

void CInstallDlg::Log(LauncherLevel level, const CStringA& text) { LauncherLog(level, text); }
