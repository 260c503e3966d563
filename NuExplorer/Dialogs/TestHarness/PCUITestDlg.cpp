/*
 * Runs a dialog whose buttons each open one window or start one operation on demand. The message
 * map routes a click to its handler, which first checks the test switch that OnInitDialog read
 * from the ini file. Handlers then either run a modal dialog built on the stack, call into a
 * shared service, or go through the callbacks the opener passed to the constructor, skipping those
 * left unset. The detailed-logging state is process-wide, so it outlives the dialog.
 */
#include "NuExplorer/Dialogs/TestHarness/PCUITestDlg.h"

#include <memory>
#include <vector>

#include "controls/LoadingCircleDlg.h"
#include "NuCommon/ApplicationIni.h"
#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Dialogs/Accounts/LoginDlg.h"
#include "NuExplorer/Dialogs/Migration/MigrationDlg.h"
#include "NuExplorer/Dialogs/Onboarding/OnboardingDlg.h"
#include "NuExplorer/Dialogs/TestHarness/LoggerLevels.h"
#include "NuExplorer/Dialogs/Terms/JrAgreeDlg.h"
#include "NuExplorer/Dialogs/Terms/TermDlg.h"
#include "NuExplorer/Dialogs/TestHarness/MinimizedIcon.h"
#include "NuExplorer/Logging/StatisticsLog.h"
#include "NuExplorer/Notify/NotifyInterface.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/ResourceString.h"
#include "Platform/Gdi.h"
#include "Platform/MFC/Dc.h"
#include "Platform/MFC/MessageMap.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Window.h"

// None of the ranges below covers a named button: 1093 to 1096, for example, stops just before
// kTimerDlgId at 1097. A button that is given work of its own has to leave its range.
BEGIN_MESSAGE_MAP(CPCUITestDlg, COrbDialog)
  ON_WM_SYSCOMMAND()
  ON_WM_PAINT()
  ON_WM_QUERYDRAGICON()
  ON_WM_DESTROY()
  ON_BN_CLICKED(CPCUITestDlg::kLoginId, OnBnClickedLogin)
  ON_BN_CLICKED(CPCUITestDlg::kOnboardingId, OnBnClickedOnboarding)
  ON_BN_CLICKED(CPCUITestDlg::kTermsId, OnBnClickedTerms)
  ON_BN_CLICKED(CPCUITestDlg::kLoggingId, OnBnClickedLogging)
  ON_BN_CLICKED(CPCUITestDlg::kKickoutId, OnBnClickedSessionKickout)
  ON_BN_CLICKED(CPCUITestDlg::kTimerDlgId, OnBnClickedCommonTimerDlg)
  ON_BN_CLICKED(CPCUITestDlg::kStatisticsId, OnBnClickedStatisticsLog)
  ON_BN_CLICKED(CPCUITestDlg::kSyncFailId, OnBnClickedSyncFailDlg)
  ON_BN_CLICKED(CPCUITestDlg::kMigrationId, OnBnClickedMigration)
  ON_BN_CLICKED(CPCUITestDlg::kProgressId, OnBnClickedProgress)
  ON_BN_CLICKED(CPCUITestDlg::kGuardianId, OnBnClickedGuardianAgree)
  // The buttons bound to nothing.
  ON_COMMAND_RANGE(1048, 1049, OnBnClickedNothing)
  ON_COMMAND_RANGE(1051, 1051, OnBnClickedNothing)
  ON_COMMAND_RANGE(1055, 1058, OnBnClickedNothing)
  ON_COMMAND_RANGE(1061, 1067, OnBnClickedNothing)
  ON_COMMAND_RANGE(1069, 1084, OnBnClickedNothing)
  ON_COMMAND_RANGE(1089, 1089, OnBnClickedNothing)
  ON_COMMAND_RANGE(1090, 1090, OnBnClickedNothing)
  ON_COMMAND_RANGE(1093, 1096, OnBnClickedNothing)
  ON_COMMAND_RANGE(1100, 1100, OnBnClickedNothing)
  ON_COMMAND_RANGE(1102, 1102, OnBnClickedNothing)
  ON_COMMAND_RANGE(1201, 1201, OnBnClickedNothing)
  ON_COMMAND_RANGE(1112, 1112, OnBnClickedNothing)
  ON_COMMAND_RANGE(1116, 1116, OnBnClickedNothing)
  ON_COMMAND_RANGE(1114, 1114, OnBnClickedNothing)
END_MESSAGE_MAP()

namespace {

// The 66-character path of every migration row.
constexpr const char* kLongPath = "C:\\abc\\def\\ghi\\jkl\\mno\\abc\\def\\ghi\\jkl\\mno\\abc\\def\\ghi\\jkl\\mno.xyz";

// Converts in two passes, the first only measuring. Passing -1 makes the length include the
// terminator, so the 66-character path measures 67 and is trimmed back to 66 at the end. A length
// of 0 is a failed conversion and 1 an empty text; both give an empty string.
std::u16string FromFileSystemCodePage(const char* text) {
  const int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (length <= 1) return {};
  std::u16string wide(static_cast<std::size_t>(length), u'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, reinterpret_cast<LPWSTR>(wide.data()), length);
  wide.resize(static_cast<std::size_t>(length - 1));
  return wide;
}

}  // namespace

CPCUITestDlg::CPCUITestDlg(MainWindowCalls calls) : COrbDialog(kTemplateId, static_cast<CWnd*>(nullptr)), m_calls(std::move(calls)) {}

CPCUITestDlg::~CPCUITestDlg() = default;

void CPCUITestDlg::DoDataExchange(CDataExchange* dx) {
  COrbDialog::DoDataExchange(dx);
  DDX_Control(dx, kValueEditId, m_editValue);
}

BOOL CPCUITestDlg::OnInitDialog() {
  // These flags are in place before the base class initialises the dialog.
  m_bShowIcon = 0;
  m_bShowMinimize = 0;
  m_bShowClose = 0;
  m_bAppWindow = 1;
  if (!COrbDialog::OnInitDialog()) return FALSE;
  CRect window;
  GetWindowRect(&window);
  SetDialogLayout(window.Width(), window.Height(), 0, 0);
  // The about item the tester's menu would carry does nothing (OnSysCommand).
  SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  // One handle serves both sizes as well as the minimised painting and the drag icon. It starts
  // null and this class does not load it, so the opener assigns it before the dialog opens.
  SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
  // Must follow the base call, whose data exchange binds m_editValue to its control through
  // DoDataExchange.
  m_editValue.SetWindowText(u"1");
  // The two captions hold a line break and are set here by control id; a control the template
  // lacks is skipped.
  if (CWnd* twoRows = GetDlgItem(1060)) twoRows->SetWindowText(u"업데이트 (Modeless)\n진행률표시");
  if (CWnd* twoRows = GetDlgItem(1077)) twoRows->SetWindowText(u"공통 (Input 1개)\nwith Link");
  // Read once at each opening, so a later edit of the ini file counts from the next opening.
  // Without the entry the default "N" leaves the buttons inert.
  m_bTestMode = NuUtility::ReadApplicationIni(u"DEV", u"TEST_MENU", u"N") == CString(u"Y") ? 1 : 0;
  return TRUE;
}

void CPCUITestDlg::OnSysCommand(UINT id, LPARAM lParam) {
  // The system uses the low four bits of a system command for itself, so they are masked off
  // before comparing: 0x13 becomes 0x10, which is kAboutCommand.
  if ((id & 0xFFF0) == kAboutCommand) return;
  CWnd::OnSysCommand(id, lParam);
}

void CPCUITestDlg::OnPaint() {
  if (!PaintMinimizedIcon(*this, m_hIcon)) CWnd::OnPaint();
}

HCURSOR CPCUITestDlg::OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(m_hIcon); }

void CPCUITestDlg::OnDestroy() {
  // Loops over the addresses of the members so that the members themselves are cleared, not
  // copies. The dialog owns both windows, so a window that deletes itself on destruction must not
  // be stored in them.
  for (CWnd** owned : {&m_pModelessWnd1, &m_pModelessWnd2}) {
    if (!*owned) continue;
    (*owned)->DestroyWindow();
    // The window is destroyed first, while its C++ object is still whole.
    delete *owned;
    *owned = nullptr;
  }
  CWnd::OnDestroy();
}

void CPCUITestDlg::OnBnClickedLogin() {
  if (!m_bTestMode) return;
  LoginDlg dialog;
  dialog.DoModal();
}

void CPCUITestDlg::OnBnClickedOnboarding() {
  if (!m_bTestMode) return;
  OnboardingDlg dialog;
  dialog.DoModal();
}

void CPCUITestDlg::OnBnClickedTerms() {
  if (!m_bTestMode) return;
  CTermDlg dialog;
  dialog.DoModal();
}

void CPCUITestDlg::OnBnClickedGuardianAgree() {
  if (!m_bTestMode) return;
  CJrAgreeDlg dialog;
  dialog.DoModal();
}

void CPCUITestDlg::OnBnClickedLogging() {
  if (!m_bTestMode) return;
  CString text;
  // The global flag decides the direction. When set, a press clears it and applies level 3; when
  // clear, a press sets it and applies level 0. The message afterwards tells what was just done,
  // not what the next press will do.
  if (OrbCommon::g_detailLog.load()) {
    OrbCommon::g_detailLog.store(false);
    SetEveryLoggerLevel(3);
    text = u"Stop Logging";
  } else {
    OrbCommon::g_detailLog.store(true);
    SetEveryLoggerLevel(0);
    text = u"Start Logging";
  }
  if (m_calls.showCommonErrorMsg) m_calls.showCommonErrorMsg(text, 380);
}

void CPCUITestDlg::OnBnClickedSessionKickout() {
  if (!m_bTestMode) return;
  // Nothing to ask without a signed-in account whose push manager runs.
  CAccount* account = CAccountManager::GetInstance()->GetActiveAccount();
  if (!account) return;
  // The local shared pointer keeps the manager alive for the length of the request, even if the
  // account lets go of it meanwhile. The cast gives null for an empty pointer or another kind of
  // manager, and nothing is sent then.
  const std::shared_ptr<AccountPushManager> manager = account->m_pNotify;
  if (auto* notify = dynamic_cast<NotifyInterface*>(manager.get())) notify->KickoutExceptMe();
}

void CPCUITestDlg::OnBnClickedCommonTimerDlg() {
  if (!m_bTestMode) return;
  if (m_calls.showCommonTimerDlg) m_calls.showCommonTimerDlg(u"테스트", u"10초 안에 튀어와라");
}

void CPCUITestDlg::OnBnClickedStatisticsLog() {
  if (!m_bTestMode) return;
  WriteStatisticsLog(GetStatisticsLogger(), u"Statistics Tessel logging test");
}

void CPCUITestDlg::OnBnClickedSyncFailDlg() {
  if (!m_bTestMode) return;
  if (m_calls.openSyncFailList) m_calls.openSyncFailList();
}

void CPCUITestDlg::OnBnClickedMigration() {
  if (!m_bTestMode) return;
  CMigrationDlg dialog;
  FolderSyncMigrator::SyncSettingInformation entry;
  entry.syncType = 0;
  entry.localPath = FromFileSystemCodePage(kLongPath);
  entry.serverPath = FromFileSystemCodePage(kLongPath);
  // Three identical rows, with the same long path as local and server side, show how the list
  // copes with wide entries.
  std::vector<FolderSyncMigrator::SyncSettingInformation> entries(3, entry);
  std::vector<FolderSyncMigrator::SyncSettingInformation> shown = entries;
  dialog.SetSyncFolderList(shown);
  dialog.DoModal();
}

void CPCUITestDlg::OnBnClickedProgress() {
  if (!m_bTestMode) return;
  // The circle shows for a task of two seconds, Escape allowed.
  CLoadingCircleDlg dialog;
  // The escape flag and the task are set before DoModal, which returns only when the dialog has
  // ended.
  dialog.m_bAllowEscape = 1;
  dialog.BindTask([](CLoadingCircleDlg::CancellationToken&) { Sleep(2000); });
  dialog.DoModal();
}

void CPCUITestDlg::OnBnClickedNothing(UINT) {}
