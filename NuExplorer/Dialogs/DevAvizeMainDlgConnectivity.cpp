// Connectivity changes: the watcher's report is confirmed by one bounded
// HTTP probe before it counts; a signed-in account lost with the network is
// signed in again when the network returns, else the sign-in starts.
#include <cstdlib>

#include "NuCommon/HostTable.h"
#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/ConditionalAccessPolicy.h"
#include "NuExplorer/Accounts/UIProgramBridge.h"
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "NuExplorer/Dialogs/MainWindowMessages.h"
#include "OrbLog/OrbLog.h"
#include "OrbNetwork/NetworkConnectivity.h"
#include "OrbNetwork/NetworkLibrary.h"
#include "OrbNetwork/NetworkManager.h"
#include "OrbNetwork/SimpleHttpRequest.h"
#include "Platform/Text/CodePage.h"

namespace {

// The probe asks at most this long to connect and for each read or write,
// follows no redirect and takes a small body only.
constexpr DWORD kProbeTimeoutMs = 10000;
constexpr INT64 kProbeMaxBody = 4096;

const char* OnOff(int connected) { return connected ? "ON" : "OFF"; }

}  // namespace

CStringA CDevAvizeMainDlg::ConnectivityTestUrl() {
  const CString host = NuUtility::GetHost(NuUtility::HostKeys::kConnectivityTest);
  return CStringA(("http://" + Platform::Utf16ToUtf8(host.View()) + "/connecttest.txt").c_str());
}

int CDevAvizeMainDlg::ProbeConnectivity() {
  NetworkLibrary::HttpRequestOptions options;
  options.connectTimeoutMs = kProbeTimeoutMs;
  options.ioTimeoutMs = kProbeTimeoutMs;
  options.redirectsLeft = 0;
  options.maxBodySize = kProbeMaxBody;
  INT64 length = 0;
  BYTE* body = NetworkLibrary::SendHttpRequest(ConnectivityTestUrl(), &length, &options);
  if (!body) return 0;
  std::free(body);
  return 1;
}

void CDevAvizeMainDlg::StartConnectivityWatcher() {
  m_pConnectivity = std::make_unique<CNetworkConnectivity>([this](int connected) {
    {
      std::lock_guard lock(m_connectivityGate.mutex);
      if (m_connectivityGate.closed) return;
      ++m_connectivityGate.running;
    }
    OnNetworkStatusChanged(connected);
    std::lock_guard lock(m_connectivityGate.mutex);
    --m_connectivityGate.running;
    m_connectivityGate.idle.notify_all();
  });
}

void CDevAvizeMainDlg::StopConnectivityWatcher() {
  {
    // A report in hand ends within its probe's limits; it needs nothing of
    // this thread (it only posts to it).
    std::unique_lock lock(m_connectivityGate.mutex);
    m_connectivityGate.closed = true;
    m_connectivityGate.idle.wait(lock, [this] { return m_connectivityGate.running == 0; });
  }
  m_pConnectivity.reset();
}

void CDevAvizeMainDlg::OnNetworkStatusChanged(int connected) {
  connected = connected ? 1 : 0;
  OrbLogger(u"Connectivity").Warn("Network Status Changed, Status: {}", OnOff(connected));
  if (connected == m_bNetworkAvailable.load()) {
    OrbLogger(u"Error").Warn("Network Status Changed. But Same as before, Status: {}", OnOff(connected));
    return;
  }
  const int real = ProbeConnectivity();
  if (real != connected) {
    OrbLogger(u"Error").Warn("Network Status Changed. But Different from Real Status: {}", OnOff(real));
    return;
  }
  m_bNetworkAvailable.store(connected);
  OrbLogger(u"Error").Warn("Network Status Changed, Status: {}", OnOff(connected));
  CAccountManager* accounts = CAccountManager::GetInstance();
  if (connected) {
    if (!NetworkLibrary::IsNetworkAvailable())
      OrbLogger(u"Error").Warn("Network Status Changed On But NetworkLibrary::IsNetworkAvailable is FALSE.");
    CConditionalAccessPolicy::CanAccessService(true, false, true);
    if (accounts->GetActiveAccount()) {
      accounts->SetReconnectAccount(nullptr);
    } else {
      // The dialogs close on the UI thread.
      RunOnUiThread(
          [this] {
            CloseAllDlg();
            return 0;
          },
          true);
      CAccount* pending = accounts->GetReconnectAccount();
      accounts->SetReconnectAccount(nullptr);
      if (pending)
        PostMessage(WM_NCM_RESUME_ACCOUNT_LOGIN, reinterpret_cast<WPARAM>(pending), 0);
      else
        PostMessage(WM_NCM_START_LOGIN, 0, 0);
    }
  } else {
    if (NetworkLibrary::IsNetworkAvailable())
      OrbLogger(u"Error").Warn("Network Status Changed Off But NetworkLibrary::IsNetworkAvailable is TRUE.");
    // Requests in flight fail at once; the sessions stay the pool's, for
    // their requests still hold them.
    OrbNetwork::CHTTPNetworkManager::GetInstance().m_pool.Stop(0);
    if (CAccount* active = accounts->GetActiveAccount()) accounts->SetReconnectAccount(active);
  }
  if (UIProgramBridge* bridge = UIProgram::Bridge()) bridge->NotifyNetworkChanged(connected != 0);
  PostMessage(WM_NCM_REFRESH_TRAY, 0, 0);
}
