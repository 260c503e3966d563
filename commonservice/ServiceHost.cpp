/*
 * Runs the request pipe server as a service under the service manager. The entry creates the stop
 * event and hands the thread to the dispatcher, which calls the service main. That registers the
 * control handler, starts the server, reports running and sleeps until the handler signals the
 * event. Main and handler share one status record behind a lock, and the event must exist before
 * the dispatcher starts, since both use it.
 */
#include "commonservice/ServiceHost.h"

#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "OrbCommon/Registry.h"
#include "Platform/Debug/Debug.h"
#include "Platform/Service/Service.h"
#include "Platform/Sync/Event.h"
#include "Platform/Sync/Wait.h"
#include "commonservice/RequestDispatch.h"
#include "commonservice/TrustedClient.h"
#include "pipe/OrbCommonServiceClient.h"
#include "pipe/OrbPipeServer.h"
#include "security/OrbAesBase64EnDecrypter.h"

namespace {

// Not const, because the service table takes a pointer to writable text.
char16_t g_serviceName[] = u"OrbCommonService";

HANDLE g_stopEvent = nullptr;
SERVICE_STATUS_HANDLE g_statusHandle = nullptr;
SERVICE_STATUS g_status{SERVICE_WIN32_OWN_PROCESS, 0, 0, 0, 0, 0, 0};
// Rises with each pending report, which is how a service shows progress; settled states report 0.
std::atomic<DWORD> g_checkPoint{1};
// Both the control handler and the service main report: one at a time.
std::recursive_mutex g_statusLock;

// The lock is recursive because the control handler already holds it when it makes its second
// report through here. A plain mutex would deadlock.
void Report(DWORD state, DWORD accepted, DWORD waitHint, bool pending, DWORD exitCode = 0) {
  std::lock_guard<std::recursive_mutex> guard(g_statusLock);
  g_status.dwCurrentState = state;
  g_status.dwControlsAccepted = accepted;
  g_status.dwWin32ExitCode = exitCode;
  g_status.dwServiceSpecificExitCode = 0;
  g_status.dwWaitHint = waitHint;
  g_status.dwCheckPoint = pending ? g_checkPoint.fetch_add(1) : 0;
  SetServiceStatus(g_statusHandle, &g_status);
}

}  // namespace

int CommonServiceEntry() {
  OutputDebugStringA("OrbCommonService run start >>>>");
  // Auto-reset and not signalled at first. A stop signalled before the service main waits is kept,
  // so the wait then returns at once.
  g_stopEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  const SERVICE_TABLE_ENTRYW table[] = {{g_serviceName, CommonServiceMain}, {nullptr, nullptr}};
  int result = 0;
  // Started by hand: say what is missing rather than end as if done.
  if (!OrbCommon::IsAdministrator()) {
    OutputDebugStringA("OrbCommonService needs root: it changes machine-wide settings for its clients");
    result = 1;
  } else if (!StartServiceCtrlDispatcherW(table)) {
    // Read right away, since a later call could replace the thread's last error.
    const DWORD error = GetLastError();
    OutputDebugStringA(error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT
                           ? "OrbCommonService runs under the service manager only: no notify socket (NOTIFY_SOCKET)"
                           : fmt::format("OrbCommonService cannot start its service ({})", error).c_str());
    result = 1;
  }
  OutputDebugStringA("<<<< OrbCommonService run end");
  return result;
}

void CommonServiceMain(DWORD, LPWSTR*) {
  g_statusHandle = RegisterServiceCtrlHandlerW(g_serviceName, CommonServiceCtrlHandler);
  // Without a status handle no state can be reported, so nothing is started.
  if (!g_statusHandle) return;
  OutputDebugStringA("Register service control handler success");
  // No controls are accepted while starting; the 3000 is the wait hint in milliseconds.
  Report(SERVICE_START_PENDING, 0, 3000, true);

  auto server = std::make_unique<OrbPipe::OrbPipeServer>();
  auto enDecrypter = std::make_shared<OrbSecurity::OrbAesBase64EnDecrypter>(OrbCommonServiceClient::GetPipeKey().GetString());
  // The callback lives inside the server, so it holds a plain pointer. That stays valid because
  // the server is stopped before it is destroyed.
  OrbPipe::OrbPipeServer* self = server.get();
  // Set before Start, so that no client can connect ahead of the check.
  server->SetClientCheck(IsTrustedClientImage);
  const UINT32 started = server->Start(
      g_serviceName,
      [self](UINT32 requestId, std::u16string_view name, OrbPipe::OverlappedSession* client,
             std::span<const BYTE> payload) { HandleCommonServiceRequest(requestId, name, client, payload, self); },
      nullptr, enDecrypter);
  if (started != 0) {
    // Nothing can be served: stop with the error, so that the service
    // manager sees the failure (and may start the service again).
    OutputDebugStringA(fmt::format("OrbCommonService pipe server start failed ({})", started).c_str());
    server->Stop();
    server.reset();
    Report(SERVICE_STOPPED, 0, 0, false, started);
    return;
  }
  Report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0, false);
  OutputDebugStringA("OrbCommonService is running");

  WaitForSingleObject(g_stopEvent, INFINITE);
  Report(SERVICE_STOPPED, SERVICE_ACCEPT_STOP, 0, false);
  // Waits for a request under way; then every client is dropped.
  server->Stop();
  server.reset();
}

void CommonServiceCtrlHandler(DWORD control) {
  if (control != SERVICE_CONTROL_STOP) return;
  Report(SERVICE_STOP_PENDING, SERVICE_ACCEPT_STOP, 0, true);
  SetEvent(g_stopEvent);
  // The state as it is now (the service main may have stopped meanwhile).
  std::lock_guard<std::recursive_mutex> guard(g_statusLock);
  // Read under the lock, so a stopped state that the service main reported after the event was set
  // is repeated and not turned back into a pending one.
  const DWORD state = g_status.dwCurrentState;
  Report(state, state == SERVICE_START_PENDING ? 0 : SERVICE_ACCEPT_STOP, 0,
         state != SERVICE_RUNNING && state != SERVICE_STOPPED);
}
