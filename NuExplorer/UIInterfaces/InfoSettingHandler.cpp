/*
 * Answers the information page from the active account, which is looked up anew in each call that
 * needs it, and hands the larger tasks to others. Sending logs runs a separate reporter process
 * and takes its exit code as the result. Update checks and the detailed-logging switch go through
 * callbacks that other parts install with the static setters. Those callbacks are shared by all
 * handler objects and guarded by a mutex; they are copied under the lock and called after it is
 * released.
 */
#include "NuExplorer/UIInterfaces/InfoSettingHandler.h"

#include <nlohmann/json.hpp>

#include <mutex>

#include "NuCommon/ApplicationIni.h"
#include "NuCommon/KelmoDriveServerMode.h"
#include "NuCommon/ProductFolders.h"
#include "NuCommon/ProductNames.h"
#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/UserServiceInfo.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/UIInterfaces/WebPages.h"
#include "OrbCommon/CrashDump.h"
#include "OrbCommon/DeviceIdentity.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/PathUtil.h"
#include "OrbCommon/ProgramNames.h"
#include "OrbCommon/ResourceString.h"
#include "OrbCommon/SystemFolders.h"
#include "OrbLog/OrbLog.h"
#include "OrbNetwork/NetworkLibrary.h"
#include "Platform/Process/Process.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Text/CodePage.h"
#include "controls/OrbTheme.h"
#include "pipe/OrbCommonServiceClient.h"
#include "security/Base64.h"

namespace {

constexpr DWORD kDefaultReporterTimeoutSeconds = 600;

CAccount* ActiveAccount() {
  CAccountManager* manager = CAccountManager::Existing();
  return manager ? manager->GetActiveAccount() : nullptr;
}

std::string Utf8(const CString& text) { return Platform::Utf16ToUtf8(text.View()); }

// The reporter as it is installed: its folder, its installed name.
CString ReporterProgram() { return OrbCommon::InstalledProgramPath(OrbCommon::GetReporterPath()); }

// One argument of a command line, quoted when it holds a blank; the
// arguments here hold no quote (paths, Base64).
CString Quoted(const CString& argument) {
  // "C:\Program Files\r.exe" gets quotes, "C:\r.exe" stays as it is.
  return argument.Find(u' ') >= 0 || argument.Find(u'\t') >= 0 ? u"\"" + argument + u"\"" : argument;
}

// A configured limit is already in milliseconds and is used unchanged. Otherwise the setting is
// read as seconds: "90" gives 90000, while "abc", which makes stol throw, and "-5" both give the
// default of 600000.
DWORD ReporterTimeoutMs(DWORD configured) {
  if (configured) return configured;
  const CString text =
      NuUtility::ReadApplicationIni(u"SendLog", u"TimeoutSeconds", CString(std::to_string(kDefaultReporterTimeoutSeconds).c_str()));
  long value = 0;
  try {
    value = std::stol(Utf8(text));
  } catch (const std::exception&) {
    value = 0;
  }
  return (value > 0 ? static_cast<DWORD>(value) : kDefaultReporterTimeoutSeconds) * 1000;
}

}  // namespace

// The search for ";" starts at the name, so separators before it do not count: "a=1;
// KELMO_RE_LOC=x; b=2" is accepted, "a=1; KELMO_RE_LOC=x" is not.
bool HasRegionCookie(const CString& cookie) {
  const int member = cookie.Find(u"KELMO_RE_LOC=");
  return member >= 0 && cookie.Find(u';', member) >= 0;
}

CStringA SendLogPayload(const CString& userId) {
  const nlohmann::json payload{{"app", Utf8(OrbCommon::GetCrashApplicationId())},
                               {"appVersion", Utf8(NuUtility::GetInstalledVersion())},
                               {"command", "userlog"},
                               {"deviceId", Utf8(OrbCommon::GetPCUniqueID(false))},
                               {"lokiBaseUrl", Utf8(OrbCommon::GetLokiBaseUrl())},
                               {"rivorarBaseUrl", Utf8(OrbCommon::GetTesselBaseUrl())},
                               {"userId", Utf8(userId)}};
  // Invalid UTF-8 is replaced instead of throwing. The dump escapes control characters, so the
  // text holds no NUL that could cut it short in the conversion below.
  const std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return CStringA(text.c_str());
}

CString CInfoSettingHandler::GetEmail() {
  CAccount* account = ActiveAccount();
  return account ? account->m_AccountData.m_strEmail : CString();
}

CString CInfoSettingHandler::GetVersion() { return NuUtility::GetInstalledVersion(); }

CString CInfoSettingHandler::GetDeviceId() { return OrbCommon::GetPCUniqueID(false); }

void CInfoSettingHandler::GetStorageInfo(INT64& totalBytes, INT64& freeBytes, INT64& usedBytes,
                                         bool& usePrivateDrive) {
  CAccount* account = ActiveAccount();
  if (!account) return;
  CDriveHold drive(account);
  if (!drive || !drive->m_pServerManager) return;
  // GetVolumeSize takes the free size first and the total second, the reverse of this method's own
  // order. With 100 in total and 30 free, 70 are used.
  drive->m_pServerManager->GetVolumeSize(freeBytes, totalBytes, nullptr);
  usedBytes = totalBytes - freeBytes;
  // Another kind of server manager leaves usePrivateDrive as the caller set it, although the sizes
  // are filled in.
  if (auto* company = dynamic_cast<KelmoDriveServerManager*>(drive->m_pServerManager))
    usePrivateDrive = company->IsMyDriveInUse();
}

CString CInfoSettingHandler::GetDriveLetter() {
  CAccount* account = ActiveAccount();
  if (!account) return CString();
  CDriveHold drive(account);
  return drive ? drive->m_strDriveLetter : CString();
}

bool CInfoSettingHandler::IsExplorerActive() {
  return ActiveAccount() != nullptr && NetworkLibrary::IsNetworkAvailable() != 0;
}

// Blocks the calling thread until the reporter ends or its limit has passed, so it should not be
// called from a thread that must stay responsive.
bool CInfoSettingHandler::SendLocalLogs() {
  CAccount* account = ActiveAccount();
  if (!account) return false;
  const CString filters(OrbCommonServiceClient(u"TavvoKelmoDriveMain").Query());
  const CString folder = OrbCommon::GetLocalAppDataPath(NuUtility::kProductName) + u"\\Logs\\";
  // The folder has to exist before the filter file can be written into it.
  OrbCommon::CreateDirectories(folder);
  OrbCommon::WriteTextFile(folder + u"filters.txt", filters);
  // The filter file is written before this check, so it is refreshed even when the reporter is not
  // started.
  if (!HasRegionCookie(account->m_AccountData.m_strCookie)) return false;

  // An argument vector: a program folder with a blank stays one argument.
  const CString payload(OrbCommon::Base64Encode(SendLogPayload(account->m_AccountData.m_strUniqueKey)));
  const CString program = ReporterProgram();
  // The payload needs no quoting because Base64 text contains no blank.
  CString commandLine = Quoted(program) + u" --payload " + payload;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, hence the writable buffer. On failure there
  // are no handles to close yet.
  if (!CreateProcessW(program.GetString(), commandLine.GetBuffer(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return false;
  bool sent = false;
  const DWORD waited = WaitForSingleObject(process.hProcess, ReporterTimeoutMs(m_reporterTimeoutMs));
  if (waited == WAIT_OBJECT_0) {
    // Starting from 1 makes an exit code that cannot be read count as a failure.
    DWORD exitCode = 1;
    GetExitCodeProcess(process.hProcess, &exitCode);
    sent = exitCode == 0;
    if (!sent) OrbLogger(u"SendLog").Error("SendLog process return bad exit code: {}", exitCode);
  } else if (waited == WAIT_TIMEOUT) {
    TerminateProcess(process.hProcess, 1);
    // TerminateProcess only starts the ending, so the process gets up to 10 seconds to be gone;
    // sent stays false in any case.
    WaitForSingleObject(process.hProcess, 10000);
    OrbLogger(u"SendLog").Error("SendLog process timed out");
  } else if (waited == WAIT_ABANDONED) {
    OrbLogger(u"SendLog").Error("WaitForSingleObject return WAIT_ABANDONED");
  } else {
    OrbLogger(u"SendLog").Error("WaitForSingleObject return {}, ec: {}", waited, GetLastError());
  }
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return sent;
}

namespace {

std::mutex g_updateChecksLock;
UpdateCheckServices g_updateChecks;  // under g_updateChecksLock

// Returns a copy, so a check that takes seconds does not hold the lock, and replacing the services
// meanwhile does not disturb it.
UpdateCheckServices UpdateChecks() {
  std::lock_guard<std::mutex> guard(g_updateChecksLock);
  return g_updateChecks;
}

constexpr int kUpdateNone = 2;

}  // namespace

void CInfoSettingHandler::SetUpdateCheckServices(UpdateCheckServices services) {
  std::lock_guard<std::mutex> guard(g_updateChecksLock);
  g_updateChecks = std::move(services);
}

bool CInfoSettingHandler::GetUpdateStatus() {
  const UpdateCheckServices checks = UpdateChecks();
  bool status = false;
  // The callbacks write to a local variable by reference, so checkFromUI must be done with them
  // before it returns. Types 0 and 1 give true, 2 gives false; if neither callback runs, the
  // initial false stands.
  if (checks.checkFromUI)
    checks.checkFromUI([&status](int result) { status = result != kUpdateNone; }, [&status] { status = false; });
  return status;
}

void CInfoSettingHandler::UpgradeLatestVersion() {
  const UpdateCheckServices checks = UpdateChecks();
  if (!checks.checkFromUI) return;
  // Here too the callback refers to a local, the copied services, and must not be called after
  // checkFromUI has returned. The time-out callback is left empty because there is nothing to do
  // then.
  checks.checkFromUI(
      [&checks](int result) {
        // runLatest is tested on its own since the two services can be set independently of each
        // other.
        if (result != kUpdateNone && checks.runLatest) checks.runLatest();
      },
      {});
}

namespace {

std::mutex g_detailLogCallLock;
std::function<void(bool)> g_detailLogCall;  // under g_detailLogCallLock

}  // namespace

void CInfoSettingHandler::SetDetailLogCall(std::function<void(bool)> call) {
  std::lock_guard<std::mutex> guard(g_detailLogCallLock);
  g_detailLogCall = std::move(call);
}

// The copy is called outside the lock, so the call may itself use SetDetailLogCall without a
// deadlock.
void CInfoSettingHandler::AdjustLogLevel(bool isTrace) {
  std::function<void(bool)> call;
  {
    std::lock_guard<std::mutex> guard(g_detailLogCallLock);
    call = g_detailLogCall;
  }
  if (!call) {
    OrbLogger(u"UI").Warn("Detailed logging not switched {}: no main window", isTrace ? "on" : "off");
    return;
  }
  call(isTrace);
}

void CInfoSettingHandler::SendLogSupportMessage() {
  const int language = static_cast<int>(GetThemeInfo().GetLanguage());
  const bool administrator = UserServiceInfo::GetInstance().DriveAdministrator();
  // A drive administrator is led to the contact page, other users to the help site.
  OpenURLWithCookieIfExists(administrator ? NuUtility::KelmoDriveServerMode::GetContactUrl(language, true)
                                          : NuUtility::KelmoDriveServerMode::GetHelpSiteUrl(language));
}

void CInfoSettingHandler::ShowDriveSettingsPage() {
  // fullWebHost has to be the bare host, as scheme and path are added around it.
  OpenURLWithCookieIfExists(u"https://" + NuUtility::KelmoDriveServerMode::GetInstance().fullWebHost + u"/settings/my");
}
