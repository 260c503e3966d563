/*
 * Watches the desktop's proxy setting on a thread of its own and passes the current system proxy
 * to the user interface. Registration starts two independent pieces of work: a one-time
 * credentials test on the shared pool and the watcher loop. The loop sleeps on two events, one set
 * by the desktop watch and one by Stop. The proxy is read afresh when a change is handled, so the
 * event itself carries no data.
 */
#include "NuExplorer/ProxyWatch/ProxySettingChangeHandler.h"

#include "NuCommon/MainWindow.h"
#include "NuExplorer/Settings/SettingsFacade.h"
#include "NuExplorer/ThreadPool/SharedThreadPool.h"
#include "NuExplorer/ThreadPool/ThreadPool.h"
#include "NuExplorer/UIInterfaces/ConnectSettingHandler.h"
#include "NuExplorer/UIManager/UIManager.h"
#include "OrbLog/OrbLog.h"
#include "OrbNetwork/NetworkFlags.h"
#include "OrbNetwork/Proxy.h"
#include "Platform/Sync/Event.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Window/Window.h"

namespace {

// The system proxy (type 0) with the stored credentials when it names a proxy.
NetworkProxy SystemProxy(ConnectSettingHandler* connect) {
  NetworkProxy proxy;
  OrbNetwork::GetSystemProxy(proxy.host, proxy.port);
  // A host or a port alone counts as a proxy. With neither, user name and password stay empty, so
  // stored credentials are not sent along with a blank proxy.
  if ((!proxy.host.IsEmpty() || !proxy.port.IsEmpty()) && connect) {
    auto [user, password] = connect->GetSystemProxyAuthInfo();
    proxy.userName = user;
    proxy.password = password;
  }
  return proxy;
}

}  // namespace

ProxySettingChangeHandler::ProxySettingChangeHandler(CUIManager& ui, const char* schema)
    : m_ui(ui),
      m_schema(schema),
      m_hChangeEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_hStopEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_hWatchingEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

ProxySettingChangeHandler::~ProxySettingChangeHandler() {
  Stop();
  // The handles are closed only after Stop has joined the watcher, which waits on them and whose
  // watch callback signals one.
  CloseHandle(m_hChangeEvent);
  CloseHandle(m_hStopEvent);
  CloseHandle(m_hWatchingEvent);
}

bool ProxySettingChangeHandler::WaitUntilWatching(DWORD timeoutMs) const {
  // The event is manual-reset, so once the watch is armed every later call succeeds at once. If
  // the watch could not start, the call runs to its timeout and gives false.
  return WaitForSingleObject(m_hWatchingEvent, timeoutMs) == WAIT_OBJECT_0;
}

void ProxySettingChangeHandler::RegisterProxySettingChangedEvent() {
  SettingsFacade& global = OrbSettingsMgr::GetGlobalSettings();
  if (!global.manager || !global.manager->m_nLoaded) return;
  {
    OrbCommon::CLockGuard store(&global.manager->StoreLock());
    if (!global.manager->m_nUseSystemProxy) return;
  }
  // Set before the pool job and the thread start, because both read m_connect without a lock.
  m_connect = m_ui.GetHandler<ConnectSettingHandler>(kConnectSettingHandler);
  GetSharedThreadPool().Submit([this] { CheckSystemProxyOnStart(); });
  m_thread = std::thread([this] { WatchInternetSettings(); });
}

void ProxySettingChangeHandler::CheckSystemProxyOnStart() {
  NetworkProxy proxy;
  OrbNetwork::GetSystemProxy(proxy.host, proxy.port);
  if (proxy.host.IsEmpty() && proxy.port.IsEmpty()) return;
  if (m_connect) {
    auto [user, password] = m_connect->GetSystemProxyAuthInfo();
    proxy.userName = user;
    proxy.password = password;
  }
  // Without the registry's handler the test runs with empty credentials.
  ConnectSettingHandler standalone(nullptr);
  const DWORD code = (m_connect ? m_connect : &standalone)->TestProxy(proxy);
  // Only a refusal of the credentials reaches the user interface; any other result of the test is
  // dropped.
  if (code == OrbNetwork::ERROR_NETWORK_PROXY_AUTH_FAIL)
    m_ui.NotifyProxyAuthenticateFail(proxy.userName, proxy.password, false);
}

void ProxySettingChangeHandler::WatchInternetSettings() {
  OrbLogger log(u"Proxy");
  // The desktop's setting signals the change event at each change.
  HANDLE change = m_hChangeEvent;
  std::unique_ptr<Platform::DesktopProxyWatch> watch =
      Platform::DesktopProxyWatch::Start([change] { SetEvent(change); }, m_schema);
  if (!watch) {
    log.Error("RegOpenKeyExW failed.");
    return;
  }
  // Set only after Start succeeded, so whoever waits for it knows that later changes are seen.
  SetEvent(m_hWatchingEvent);
  const HANDLE events[] = {m_hChangeEvent, m_hStopEvent};
  for (;;) {
    // With both events set the wait reports the lower index, so a pending change is still sent
    // before the stop is obeyed. The change event is auto-reset: several changes during one
    // notification lead to a single further one.
    const DWORD waited = WaitForMultipleObjects(2, events, FALSE, INFINITE);
    if (waited == WAIT_OBJECT_0) {
      OnProxySettingChanged();
      continue;
    }
    if (waited == WAIT_OBJECT_0 + 1) return;
    if (waited == WAIT_FAILED)
      log.Error("WaitForMultipleObjects returns: {}, error: {}", waited, GetLastError());
    else
      log.Error("WaitForMultipleObjects returns abandoned: {}", waited);
    return;
  }
}

void ProxySettingChangeHandler::OnProxySettingChanged() {
  const HWND main = NuUtility::GetMainWindow();
  // Without a live main window the change is dropped, not kept for later.
  if (!main || !IsWindow(main)) return;
  m_ui.NotifySystemProxySettingChanged(SystemProxy(m_connect));
}

void ProxySettingChangeHandler::Stop() {
  SetEvent(m_hStopEvent);
  // After the join the thread is no longer joinable, so the destructor's call following an
  // explicit Stop joins nothing.
  if (m_thread.joinable()) m_thread.join();
}
