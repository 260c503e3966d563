/*
 * Decides whether an update may run by comparing the adapter test with one real HTTP request.
 * CheckNetworkForUpdate stops the update only when both fail; when they disagree it logs
 * BuildNetworkReport's picture of the machine and lets the update go on. The report and the check
 * use the same AdapterTest, so a replacement test set through LauncherDetails affects both.
 */
#include "launcher/NetworkCheck.h"

#include <atomic>
#include <cstdlib>
#include <vector>

#include "OrbCommon/CStringUtil.h"
#include "OrbCommon/Registry.h"
#include "OrbNetwork/AdapterReport.h"
#include "OrbNetwork/NetworkLibrary.h"
#include "OrbNetwork/SimpleHttpGet.h"
#include "Platform/Net/ConnectedState.h"
#include "Platform/Net/ConnectivityMonitor.h"
#include "Platform/Net/NetworkParams.h"
#include "Platform/Win32/Error.h"
#include "Platform/Window/MessageBox.h"
#include "launcher/LauncherEnvironment.h"
#include "launcher/LauncherLog.h"

namespace {

std::atomic<int (*)()> g_adapterTest{nullptr};

// Reads the pointer once, so that a concurrent reset to null cannot slip in between the test and
// the call.
int AdapterTest() {
  if (auto test = g_adapterTest.load()) return test();
  return NetworkLibrary::IsNetworkAvailable();
}

// A SENS or WinINet probe's line: only when the last error reads 0 after it.
void ProbeLine(CString& report, BOOL result, const char16_t* name) {
  // The error must be cleared before the probe and read right after it. Any call in between that
  // changes the last error could add or drop a line, which is why this is tested before the report
  // is touched.
  if (GetLastError() != 0) return;
  report += name;
  report += result ? u" - Network On\r\n" : u" - Network Off\r\n";
}

// Tries a 600-byte buffer first; on overflow the call has stored the needed size in `size`, and
// the second try uses that.
void AppendDnsServers(CString& report) {
  std::vector<char> buffer(600);
  ULONG size = static_cast<ULONG>(buffer.size());
  DWORD result = GetNetworkParams(reinterpret_cast<PFIXED_INFO>(buffer.data()), &size);
  if (result == ERROR_BUFFER_OVERFLOW) {
    buffer.resize(size);
    result = GetNetworkParams(reinterpret_cast<PFIXED_INFO>(buffer.data()), &size);
  }
  // Taken only after the possible resize, which may move the buffer. The first server is embedded
  // in the structure and the others are linked from it, so the buffer must outlive the loop.
  const auto* info = reinterpret_cast<const FIXED_INFO*>(buffer.data());
  // An empty first address means no server is configured, and the heading is left out; the closing
  // blank line is added in either case.
  if (result == NO_ERROR && info->DnsServerList.IpAddress[0] != 0) {
    report += u"[DNS List]\r\n";
    for (const IP_ADDR_STRING* server = &info->DnsServerList; server; server = server->Next)
      report += CString(server->IpAddress) + u"\r\n";
  }
  report += u"\r\n";
}

}  // namespace

CString ConnectivityProbeUrl() {
  return OrbCommon::RegQueryString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Policies\\Tavvo Cloud\\Launcher",
                                   u"ConnectivityProbeUrl", u"https://www.example.com/");
}

CString BuildNetworkReport(const CString& message) {
  CString report = u"[NetworkStatus]\r\n" + message + u"\r\n";
  DWORD flags = 1;
  // Clears whatever error an earlier call left, since ProbeLine would otherwise take it for this
  // probe's failure and omit the line.
  SetLastError(ERROR_SUCCESS);
  const BOOL alive = IsNetworkAlive(&flags);
  ProbeLine(report, alive, u"IsNetworkAlive");
  SetLastError(ERROR_SUCCESS);
  const BOOL connected = InternetGetConnectedState(&flags, 0);
  ProbeLine(report, connected, u"InternetGetConnectedState");
  // The list manager's answer: the routing table's connectivity.
  report += Platform::ConnectivityMonitor::CurrentConnectivity() != NLM_CONNECTIVITY_DISCONNECTED
                ? u"INetworkListManager - Network On\r\n"
                : u"INetworkListManager - Network Off\r\n";
  report += AdapterTest() ? u"NetworkLibrary::IsNetworkAvailable - Network On\r\n"
                          : u"NetworkLibrary::IsNetworkAvailable - Network Off\r\n";
  AppendDnsServers(report);
  report += OrbNetwork::GetAdapterReport();
  return report;
}

// Adapters up and page fetched: true, nothing more logged. Only one of the two: an error line with
// the report, still true, because a single source may be mistaken. Neither: a message box, then
// false. The box is modal, so the caller waits until the user closes it.
bool CheckNetworkForUpdate() {
  LauncherLog(LauncherLevel::Info, "[update]checking network");
  const bool adapters = AdapterTest() != 0;
  std::size_t length = 0;
  char* body = OrbNetwork::SimpleHttpGet(OrbCommon::WideToAnsi(ConnectivityProbeUrl()), &length);
  // Only a null body counts as a failed request; the content and length are not looked at. The
  // body was allocated for the caller and is released here, where free also accepts null.
  const bool reached = body != nullptr;
  std::free(body);
  if (adapters && !reached) {
    LauncherLog(LauncherLevel::Error, OrbCommon::WideToAnsi(BuildNetworkReport(
                                          u"NetworkLibrary::IsNetworkAvailable is TRUE & Real Not Connected")));
  } else if (!adapters && reached) {
    LauncherLog(LauncherLevel::Error, OrbCommon::WideToAnsi(BuildNetworkReport(
                                          u"NetworkLibrary::IsNetworkAvailable is FALSE & Real Connected")));
  } else if (!adapters && !reached) {
    LauncherLog(LauncherLevel::Error, "Network is not available. Terminate auto updater");
    // The key itself is the starting text: a failed lookup leaves it unchanged, so the box shows
    // the key rather than nothing.
    CString caption = u"TK_IDS_APP_NAME";
    LoadLocalizedString(caption, "TK_IDS_APP_NAME");
    CString text = u"IDS_ERR_NETWORK";
    LoadLocalizedString(text, "IDS_ERR_NETWORK");
    MessageBoxW(nullptr, text, caption, MB_OK | MB_ICONWARNING);
    return false;
  }
  return true;
}

namespace LauncherDetails {
void SetAdapterTest(int (*test)()) { g_adapterTest = test; }
}  // namespace LauncherDetails
