// While the system proxy is chosen: a start-up test of the system proxy
// with the stored credentials, and the system proxy sent to the
// user-interface program at each change of the desktop's proxy setting.
#pragma once

#include <thread>

#include "Platform/Net/DesktopProxy.h"
#include "Platform/Win32/Types.h"

class ConnectSettingHandler;
class CUIManager;

class ProxySettingChangeHandler {
 public:
  // schema: the desktop setting watched.
  explicit ProxySettingChangeHandler(CUIManager& ui, const char* schema = Platform::kDesktopProxySchema);
  // Stops first.
  ~ProxySettingChangeHandler();
  ProxySettingChangeHandler(const ProxySettingChangeHandler&) = delete;
  ProxySettingChangeHandler& operator=(const ProxySettingChangeHandler&) = delete;

  // With loaded global settings choosing the system proxy: the start-up
  // test on the shared pool and the watcher thread; otherwise nothing.
  void RegisterProxySettingChangedEvent();
  void CheckSystemProxyOnStart();
  void WatchInternetSettings();
  // The system proxy as it stands now, with the stored credentials.
  void OnProxySettingChanged();
  // Ends the watcher thread and joins it.
  void Stop();

  bool Watching() const { return m_thread.joinable(); }
  // Whether the thread watches the desktop's setting within the time.
  bool WaitUntilWatching(DWORD timeoutMs) const;

 private:
  CUIManager& m_ui;
  const char* m_schema;
  HANDLE m_hChangeEvent;
  HANDLE m_hStopEvent;
  HANDLE m_hWatchingEvent;  // manual-reset: set once the watch is armed
  std::thread m_thread;
  ConnectSettingHandler* m_connect = nullptr;
};
