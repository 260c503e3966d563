// The notices of failed pairs to the user-interface program and the
// automatic release of pairs that can no longer sync.
#include <json/json.h>

#include <set>

#include "NuExplorer/Accounts/MainWindowServices.h"
#include "NuExplorer/ExplorerManager/MainPipePeers.h"
#include "NuExplorer/Sync/FolderSyncManager.h"
#include "NuExplorer/Sync/SyncLog.h"
#include "NuExplorer/ThreadPool/SharedThreadPool.h"
#include "NuExplorer/ThreadPool/ThreadPool.h"
#include "NuExplorer/UIInterfaces/SyncSettingShared.h"
#include "Platform/Sync/Wait.h"
#include "pipe/PipeClient.h"
#include "pipe/PipeFrame.h"

using namespace sync_settings;

namespace {

// Tells the user-interface program over a named pipe which sync pairs failed, and releases the
// pairs whose failure will not pass. A batch opens one pipe connection on the caller's thread,
// then hands each pair to the shared pool. A pool check that finds a lasting cause sends the
// notice and queues the engine's work on the main window's job queue. The checks of a batch share
// the connection through a shared pointer, and a single notice can also go out over a connection
// of its own.
constexpr char16_t kUIPipeName[] = u"TAVVO_KELMO_DRIVE_UI";
constexpr char16_t kClientName[] = u"Tavvo Kelmo Drive";
constexpr UINT32 kConnectWaitMs = 1000;
constexpr int kConnectAttempts = 3;

// The connection one batch of checks shares; the last check to finish
// frees it.
struct AutoReleaseTaskInfo {
  std::unique_ptr<OrbPipe::PipeClient> client;
  // Runs on whichever thread drops the last reference, a pool thread or the one that submitted the
  // batch.
  ~AutoReleaseTaskInfo() {
    if (client) client->Close();
  }
};

// Failures are only logged, so callers cannot learn whether the notice arrived.
void Send(OrbPipe::PipeClient& client, const std::string& text) {
  // Only this user's program of the program folder hears of our pairs.
  if (!MainPipePeers().IsUIProgramServer(client.m_channel)) {
    SyncLogger().Error("Failed to notify named pipe, msg: {}, ec: {}", text, "not the program");
    return;
  }
  const UINT32 error = client.m_channel.Send(reinterpret_cast<const BYTE*>(text.data()),
                                             static_cast<UINT32>(text.size()), OrbPipe::kFrameKindData, 0);
  if (error != 0) SyncLogger().Error("Failed to notify named pipe, msg: {}, ec: {}", text, error);
}

void CheckPair(const std::shared_ptr<CSyncSettingHandler::Shared>& shared, const std::string& accountId,
               const CString& local, const CString& server, bool on, const std::shared_ptr<AutoReleaseTaskInfo>& batch) {
  // No duplicate check here: the pair is itself in the stored list, would match itself and get
  // alert_access_denied, a lasting key that releases it.
  const SyncPathErrors result = CheckPaths(*shared, local, server, false);
  const bool localFailed = result.local != CString(u"ok");
  if (localFailed || result.server != CString(u"ok")) {
    // The local cause wins when both sides fail. With alert_unknown_error locally and
    // alert_server_err_not_found on the server, the key is alert_unknown_error and the pair is
    // kept.
    const CString key = localFailed ? result.local : result.server;
    if (!IsLastingFailure(key)) {
      SyncLogger().Info("Sync setting kept ({} ↔ {}), check: {}", local, server, key);
    } else {
      NotifySyncError(local, server, key, batch ? batch->client.get() : nullptr);
      MainWindowServices* window = MainWindow::Services();
      // The engine is told to remove the pair only if it was on and sync is not paused; the stored
      // state is switched off in either case.
      const bool stop = on && !(window && window->IsSyncPaused());
      if (window) {
        // The job captures copies and the shared state because it runs later on the main queue. It
        // asks for the engine only then, and does nothing if there is none.
        window->AddMainJob([shared, accountId, local, server, stop] {
          FolderSyncManager* engine = shared->Engine();
          if (accountId.empty() || !engine) return;
          if (stop) engine->Remove(accountId, SyncType::Beta, WinPath(local.GetString()), WinPath(server.GetString()));
          engine->UpdateSyncInfo(accountId, WinPath(local.GetString()), false);
        });
      }
      SyncLogger().Warn("Auto-release sync setting({} ↔ {})", local, server);
    }
  }
}

}  // namespace

namespace sync_settings {

// Decides whether a failed check costs the pair its sync. Keys outside the set, such as
// alert_unknown_error or SYSTRAY_PAGE_NETWORKS_DISCONNECT, keep the pair, so adding a key here
// makes the automatic check switch off the pairs that report it.
bool IsLastingFailure(const CString& key) {
  // Never destroyed: pool work may still ask while the process exits.
  static const std::set<std::u16string>& lasting = *new std::set<std::u16string>{
      u"alert_folder_not_found",          u"alert_local_capacity_exceed",    u"alert_select_fld_in_virtual_drive_2",
      u"alert_select_fld_root",           u"error_sync_folder_another",      u"alert_server_err_permit_needed",
      u"alert_server_err_access_denied",  u"alert_access_denied",            u"alert_server_err_not_found",
  };
  return lasting.count(std::u16string(key.GetString())) != 0;
}

// A given client stays the caller's and is left open; null means one connection for this message
// alone, tried once without the retries of ConnectUIPipe.
void NotifySyncError(const CString& local, const CString& server, const CString& key, OrbPipe::PipeClient* client) {
  Json::Value message(Json::objectValue);
  message["action"] = "notifySync11Error";
  message["detail"]["cloudSyncPath"] = Utf8(server);
  message["detail"]["computerSyncPath"] = Utf8(local);
  message["detail"]["errorMsg"] = Utf8(key);
  const std::string text = Json::FastWriter().write(message);
  if (client) {
    Send(*client, text);
    return;
  }
  OrbPipe::PipeClient own;
  if (const UINT32 error = own.Connect(kUIPipeName, kClientName, kConnectWaitMs, nullptr); error != 0)
    SyncLogger().Error("Failed to connect named pipe, ec: {}", error);
  else
    Send(own, text);
  own.Close();
}

std::unique_ptr<OrbPipe::PipeClient> ConnectUIPipe() {
  auto client = std::make_unique<OrbPipe::PipeClient>();
  // Each failed attempt is followed by a one-second sleep, the last one too, so three failures
  // sleep three seconds on top of the time spent in Connect.
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    const UINT32 error = client->Connect(kUIPipeName, kClientName, kConnectWaitMs, nullptr);
    if (error == 0) return client;
    SyncLogger().Error("Failed to connect UI pipe, ec: {}", error);
    // On the platform clock, so that tests move it.
    SleepEx(1000, FALSE);
  }
  client->Close();
  return nullptr;
}

void StartAutoRelease(const std::shared_ptr<CSyncSettingHandler::Shared>& shared, const std::string& accountId,
                      const std::vector<SyncInfoRecord>& pairs) {
  // Returning before the connection spares an empty list the wait for the pipe.
  if (pairs.empty()) return;
  // Stays null when the pipe cannot be reached. The checks still run then, and each notice tries a
  // connection of its own.
  std::shared_ptr<AutoReleaseTaskInfo> batch;
  if (std::unique_ptr<OrbPipe::PipeClient> client = ConnectUIPipe()) {
    batch = std::make_shared<AutoReleaseTaskInfo>();
    batch->client = std::move(client);
  }
  for (const SyncInfoRecord& pair : pairs) {
    const CString local(pair.localBasePath.native().c_str());
    const CString server = DisplayServerPath(pair);
    const bool on = pair.syncOnOff;
    GetSharedThreadPool().Submit([shared, accountId, local, server, on, batch] {
      CheckPair(shared, accountId, local, server, on, batch);
    });
  }
}

}  // namespace sync_settings

void CSyncSettingHandler::ValidateAllItems() {
  const std::string accountId = ActiveAccountId();
  FolderSyncManager* engine = m_shared->Engine();
  if (engine && !accountId.empty()) StartAutoRelease(m_shared, accountId, engine->GetSyncInformation(accountId));
}
