/*
 * Runs the reporter as a one-shot program: InitInstance reads the settings, splits the command
 * line, checks the parent process and lets Dispatch do the one job its switch names. Dispatch
 * starts the network, reads the versions, sets up the logger where needed, runs the job and stops
 * the network again. The outcome is kept in m_nResult, which ExitInstance turns into the exit
 * code.
 */
#include "reporter/OrbReporterApp.h"

#include "NuCommon/ProductRegistryKey.h"
#include "OrbCommon/CStringUtil.h"
#include "OrbCommon/DeviceIdentity.h"
#include "OrbCommon/OsVersion.h"
#include "OrbCommon/Registry.h"
#include "OrbCommon/ShellHelpers.h"
#include "OrbCommon/SystemFolders.h"
#include "OrbNetwork/TlsEngine.h"
#include "Platform/Tessel/Tessel.h"
#include "reporter/CommandLine.h"
#include "reporter/ParentTrust.h"
#include "reporter/ReportLog.h"
#include "reporter/SupportPackageTask.h"

namespace {

// Passes the length explicitly, so the text isn't cut at an embedded zero.
std::string Ansi(const CString& text) {
  const CStringA bytes = OrbCommon::WideToAnsi(text);
  return std::string(bytes.GetString(), static_cast<std::size_t>(bytes.GetLength()));
}

// Tokens each switch needs, the switch included.
int TokensNeeded(const CString& sw) {
  // The counts guard the token indexes used in Dispatch and SetUpLogger. An unknown switch gives
  // 0, which Dispatch takes as no job.
  if (sw == u"-d") return 4;
  if (sw == u"-u") return 2;
  if (sw == u"-q") return 1;
  if (sw == u"-wl") return 5;
  return 0;
}

}  // namespace

CString ReadOsVersion() {
  CString text;
  text.Format(u"%s_%s", OrbCommon::GetWindowsVersionName().GetString(), OrbCommon::GetWindowsDisplayVersion().GetString());
  return text;
}

CString ReadInstalledVersion() {
  // The last argument is the fallback for a version that can't be read.
  return OrbCommon::RegQueryString(HKEY_LOCAL_MACHINE, kProductRegistryKey, u"version", u"unknown");
}

void LogCrashEvent(const CString& programFileName, const CString& offset, const CString& dumpType) {
  CString text;
  text.Format(u"windows crash occured, %s, %s, %s", programFileName.GetString(), offset.GetString(), dumpType.GetString());
  tessel::AppLogger::get().f(Ansi(text), {});
  tessel::AppLogger::flush(0);
}

void LogUserLogEvent(const CString& userName) {
  CString text;
  text.Format(u"user sent logs, %s", userName.GetString());
  tessel::AppLogger::get().f(Ansi(text), {});
  tessel::AppLogger::flush(0);
}

COrbReporterApp::COrbReporterApp() = default;

COrbReporterApp::~COrbReporterApp() {
  // The support task was given pointers to the network manager and the session pool, so it goes
  // before the network is stopped.
  m_pSupportTask.reset();
  StopNetwork();
}

void COrbReporterApp::StartNetwork() {
  OrbNetwork::CertificateCheckMode = 2;
  // Starts from the current timeouts so that fields not set here keep their values. Settings are
  // in seconds, the network wants milliseconds: 30 becomes 30000.
  OrbNetwork::NETWORK_TIMEOUTS timeouts = OrbNetwork::GetNetworkTimeouts();
  timeouts.connectMs = m_settings.connectTimeoutSeconds * 1000;
  timeouts.idleReceiveMs = m_settings.idleTimeoutSeconds * 1000;
  OrbNetwork::SetNetworkTimeouts(timeouts);
  // The pool is registered once, even if the network is started again after a stop.
  if (!m_bPoolAdded) {
    m_networkManager.AddPool(&m_sessionPool);
    m_bPoolAdded = true;
  }
  m_networkManager.Start();
}

void COrbReporterApp::StopNetwork() { m_networkManager.Stop(); }

void COrbReporterApp::SetUpLogger(const CString& sw, const std::vector<CString>& tokens) {
  // Needs m_strAppVersion, so Dispatch reads the version before it calls this.
  tessel::AppLogger::Builder builder(Ansi(m_settings.logCollectorHost), Ansi(m_settings.logProjectKey), Ansi(m_strAppVersion));
  builder.setLogRootPath(Ansi(OrbCommon::GetLocalAppDataPath(u"Kelmo Drive")));
  // Index 2 exists because Dispatch calls this only after checking that "-wl" came with at least
  // five tokens.
  if (sw == u"-wl") builder.setUserId(Ansi(tokens[2]));
  builder.addAttribute("DeviceID", Ansi(OrbCommon::GetPCUniqueID(false)));
  if (sw == u"-wl") {
    const CStringA host = OrbCommon::GetHostName();
    builder.addAttribute("HostName", std::string(host.GetString(), static_cast<std::size_t>(host.GetLength())));
    builder.addAttribute("brand", "Tavvo Kelmo");
  }
  builder.build();
}

// Result 3 means that nothing was started: there was no token, or the parent isn't trusted. The
// crash switch "-d" is the one that runs whatever the parent is.
void COrbReporterApp::Dispatch(const std::vector<CString>& tokens, bool parentTrusted) {
  if (tokens.empty()) {
    m_nResult = 3;
    return;
  }
  const CString& sw = tokens[0];
  if (sw != u"-d" && !parentTrusted) {
    m_nResult = 3;
    return;
  }
  StartNetwork();
  m_strOsVersion = ReadOsVersion();
  m_strAppVersion = ReadInstalledVersion();
  const int needed = TokensNeeded(sw);
  // Surplus tokens are ignored, but too few mean no job: "-d" with two values makes three tokens
  // where four are needed.
  if (needed > 0 && static_cast<int>(tokens.size()) >= needed) {
    if (sw != u"-q") SetUpLogger(sw, tokens);
    if (sw == u"-d") {
      LogCrashEvent(tokens[1], tokens[2], tokens[3]);
      ReportCrashDump(tokens[1], tokens[2], tokens[3]);
    } else if (sw == u"-u") {
      LogUserLogEvent(tokens[1]);
      ReportUserLogs(tokens[1], u"Kelmo Drive");
    } else if (sw == u"-q") {
      SendQaReport();
    } else {
      m_pSupportTask = std::make_unique<CSupportPackageTask>(&m_networkManager, &m_sessionPool, tokens[1], tokens[2],
                                                             tokens[3], tokens[4]);
      // Sets 0 for success and 1 for failure, which becomes the exit code.
      m_nResult = m_pSupportTask->Run() ? 0 : 1;
    }
  }
  StopNetwork();
}

BOOL COrbReporterApp::InitInstance() {
  CWinApp::InitInstance();
  // Comes first because the trust check needs the signer names and Dispatch the timeouts and
  // collector settings.
  m_settings = ReadReporterSettings();
  const std::vector<CString> tokens = SplitReporterCommandLine(m_strCommandLine);
  const bool trusted = IsParentProcessTrusted(m_settings.trustedSignerNames);
  Dispatch(tokens, trusted);
  // The lines must reach the collector before the process ends.
  tessel::AppLogger::flush(static_cast<std::uint16_t>(m_settings.finalFlushSeconds));
  // FALSE tells MFC to skip the message loop and go straight to ExitInstance, as all work is done
  // by now.
  return FALSE;
}

int COrbReporterApp::ExitInstance() {
  const int base = CWinApp::ExitInstance();
  // A non-zero code from the base class wins: base 0 with result 3 gives 3, base 5 with result 3
  // gives 5.
  return base == 0 && m_nResult != 0 ? static_cast<int>(m_nResult) : base;
}
