#include "NuExplorer/Vesper/VesperApp.h"

#include "NuCommon/CrashReportingSetup.h"
#include "NuCommon/ProductFolders.h"
#include "NuCommon/ProductNames.h"
#include "NuExplorer/Config/DevSwitches.h"
#include "NuExplorer/Logging/LogCollectionSettings.h"
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "NuExplorer/Dialogs/DeviceManage/DeviceManageDlgForTest.h"
#include "NuExplorer/KelmoDriveAccount/KelmoDriveAccount.h"
#include "NuExplorer/QUILLET/QuilletAccount.h"
#include "NuExplorer/Dialogs/MainWindowQuitHooks.h"
#include "NuExplorer/Logging/OrbLOGManager.h"
#include "NuExplorer/Settings/ProxyStartup.h"
#include "NuExplorer/Settings/SettingsFacade.h"
#include "NuExplorer/Logging/TesselLoggerForOrbLog.h"
#include "NuExplorer/Vesper/CommandLineMask.h"
#include "NuExplorer/ExplorerManager/ExplorerManager.h"
#include "NuExplorer/Vesper/SecondInstance.h"
#include "NuExplorer/Vesper/VesperLanguage.h"
#include "NuExplorer/Vesper/VesperLogging.h"
#include "NuExplorer/UIManager/UIManager.h"
#include "NuExplorer/UnitTest/DeviceDialogCall.h"
#include "NuExplorer/Vesper/VesperUIProgram.h"
#include "OrbCommon/CrashDump.h"
#include "OrbCommon/FileUtil.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/PathUtil.h"
#include "OrbCommon/ResourceString.h"
#include "OrbLog/OrbLog.h"
#include "OrbNetwork/Proxy.h"
#include "OrbNetwork/TlsEngine.h"
#include "Platform/Debug/Debug.h"
#include "Platform/GdiPlus.h"
#include "Platform/Process/Process.h"
#include "Platform/Sync/Event.h"
#include "Platform/Tessel/Tessel.h"
#include "Platform/Win32/Handle.h"
#include "Platform/Win32/ResourceModule.h"
#include "Platform/Window/MessageBox.h"
#include "Platform/Window/SessionEvents.h"
#include "Platform/Window/Styles.h"
#include "controls/OrbTheme.h"

#include <csignal>

namespace {

CVesperApp* g_vesperApp = nullptr;

constexpr char16_t kRunEventName[] = u"TAVVOKELMO_Drive_MAIN";
constexpr char16_t kOlderProductEventName[] = u"BRISA.EXE_RUN_EVENT";

// GDI+ is started while the application object is built, before InitInstance.
bool g_gdiPlusReady = false;
ULONG_PTR g_gdiPlusToken = 0;

int LanguageIndex() { return static_cast<int>(GetThemeInfo().GetLanguage()); }

}  // namespace

CVesperApp* GetVesperApp() { return g_vesperApp; }

CVesperApp::CVesperApp() {
  g_vesperApp = this;
  // No debugger watches this program: its debugger texts (the log) go to
  // standard error.
  Platform::SetDebugTextsToStandardError(true);
  OrbCommon::InstallCrashDumpFilter();
  Gdiplus::GdiplusStartupInput input;
  g_gdiPlusReady = Gdiplus::GdiplusStartup(&g_gdiPlusToken, &input, nullptr) == Gdiplus::Ok;
}

CVesperApp::~CVesperApp() {
  OrbCommon::RestoreUnhandledExceptionFilter();
  g_vesperApp = nullptr;
}

BOOL CVesperApp::InitInstance() {
  OrbNetwork::CertificateCheckMode = 2;

  // The older product must not run beside this one.
  if (HANDLE older = OpenEventW(EVENT_ALL_ACCESS, FALSE, kOlderProductEventName)) {
    // The user-interface program's texts of these keys; without it the keys themselves.
    MessageBoxW(nullptr, u"alert _message_cannot_run", u"IDS_APP_NAME", MB_OK);
    CloseHandle(older);
    return FALSE;
  }

  if (HANDLE running = OpenEventW(EVENT_ALL_ACCESS, FALSE, kRunEventName)) {
    CloseHandle(running);
  } else {
    m_hRunEvent = CreateEventW(nullptr, FALSE, TRUE, kRunEventName);
  }

  const CString version = NuUtility::GetInstalledVersion();
  if (m_hRunEvent) {
    SettingsFacade& settings = OrbSettingsMgr::GetGlobalSettings();
    settings.Create();
    if (settings.manager) settings.manager->Load(NuUtility::GetAppDataAccountsDir() + u"\\settings_Global.ini");
    ApplyProxySettings();
    InitLegacyLog();
    Vesper::InitOrbLog();
    OrbLogger(u"Info").Info("{} {} is started.", NuUtility::kProductName, version);
  } else {
    // Its loggers only (no sinks), so that its own few lines are seen.
    const CString logPath = NuUtility::GetAppDataDir() + u"\\Logs\\OrbLog.txt";
    OrbLog::InitLoggers("orblog", std::u16string(logPath.GetString(), logPath.GetLength()));
  }

  COrbLOGManager::GetInstance();

  if (OrbCommon::g_logOutputFlags.load()) {
    const CString commandLine = m_lpCmdLine ? m_lpCmdLine : u"";
    const int argc = 1 + static_cast<int>(Platform::SplitCommandLine(
                             std::u16string_view(commandLine.GetString(), commandLine.GetLength())).size());
    OrbCommon::WriteLog(u"UI", u"%s argc=%d", u"CVesperApp::InitInstance", argc);
    OrbCommon::WriteLog(u"UI", u"%s m_lpCmdLine=%s", u"CVesperApp::InitInstance",
                        Vesper::MaskCommandLineForLog(commandLine).GetString());
  }

  ReadDevSwitches();
  ChangeWindowMessageFilter(WM_COPYDATA, MSGFLT_ADD);
  RegisterPrivateFonts();
  LoadLanguageResource();
  SetPreferredUILanguages();

  if (!m_hRunEvent) {
    OrbLogger(u"Info").Warn("{} {} is already running.", NuUtility::kProductName, version);
    if (m_lpCmdLine && *m_lpCmdLine) return _SendAppCommandsIPC();
    Vesper::SendAntiDuplicateRequest();
    return FALSE;
  }

  const CString dumpFolder = NuUtility::GetAppDataDir() + u"\\Dump";
  ::CreateDirectories(dumpFolder);
  NuUtility::SetupCrashReporting(dumpFolder);
  // The crash reports go to the log-collection service ([HOSTS] LOG_COLLECTOR).
  if (const CString collector(GetLogCollectorHost()); !collector.IsEmpty()) {
    OrbCommon::SetTesselBaseUrl(u"https://" + collector);
    OrbCommon::RefreshCrashReport();
  }
  std::signal(SIGABRT, &OrbCommon::SigAbrtHandlerNew);
  if (OrbCommon::g_logOutputFlags.load()) OrbCommon::WriteLog(u"UI", u"CVesperApp::InitInstance Run!");

  // The general test dialog's device dialog case.
  UnitTest::SetDeviceDialogCall(&RunDeviceManageDlgForTest);

  INITCOMMONCONTROLSEX controls{8, ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  CWinApp::InitInstance();

  if (!g_gdiPlusReady) {
    AfxMessageBox(u"GDI+ 라이브러리를 초기화할 수 없습니다.", MB_OK);
    return FALSE;
  }

  PrepareUserDataFolder();
  // The main pipe is served by the running instance only, so that a second
  // start never answers its own hand-over.
  CExplorerManager::GetInstance().SetPipe();
  // After the single-instance check: only the running instance has one.
  Vesper::StartUIProgram();

  SetRestartPreparation([this] {
    if (m_hRunEvent) CloseHandle(m_hRunEvent);
    m_hRunEvent = nullptr;
    // The next instance serves the main pipe and starts its own
    // user-interface program.
    CExplorerManager::GetInstance().PipeServer().Stop();
    if (CUIManager* ui = Vesper::UIManager()) ui->TerminateUIProcess();
  });
  // Stored and new company-drive and consumer-storage accounts are made as such.
  RegisterKelmoDriveAccountClass();
  RegisterQuilletAccountClass();
  auto* mainDialog = new CDevAvizeMainDlg();
  m_pMainWnd = mainDialog;
  mainDialog->DoModal();
  m_pMainWnd = nullptr;
  delete mainDialog;
  Vesper::StopUIProgram();
  ShutDown();
  return FALSE;
}

void CVesperApp::ShutDown() {
  OrbLogger(u"Info").Warn("{} is shutting down.", NuUtility::kProductName);
  GetAppLogger().flush(3);
  if (auto& pool = COrbLOGManager::GetInstance().m_threadPool) pool->Drain();
}

int CVesperApp::ExitInstance() {
  OrbNetwork::DeleteProxy();
  OrbCommon::g_strResourcePath.Empty();
  if (OrbCommon::g_hResource) {
    FreeLibrary(OrbCommon::g_hResource);
    OrbCommon::g_hResource = nullptr;
  }
  CWinApp::ExitInstance();
  // The base answers the wParam of the last message pumped, which the main
  // window's modal loop leaves to whatever window was served last: the
  // program ends with 0.
  return 0;
}

BOOL CVesperApp::_SendAppCommandsIPC() { return Vesper::SendCommandLine(m_lpCmdLine); }

void CVesperApp::ApplyProxySettings() { ::ApplyProxySettings(OrbSettingsMgr::GetGlobalSettings()); }

void CVesperApp::InitLegacyLog() { Vesper::InitLegacyLog(); }

void CVesperApp::RegisterPrivateFonts() { Vesper::RegisterPrivateFonts(); }

void CVesperApp::LoadLanguageResource() { Vesper::LoadLanguageResource(LanguageIndex()); }

void CVesperApp::SetPreferredUILanguages() { Vesper::SetPreferredUILanguages(LanguageIndex()); }

void CVesperApp::PrepareUserDataFolder() {
  CString folder;
  folder.Format(u"%s\\UserData", NuUtility::GetAppDataDir().GetString());
  if (!OrbCommon::IsPathExist(folder)) ::CreateDirectories(folder);
}
