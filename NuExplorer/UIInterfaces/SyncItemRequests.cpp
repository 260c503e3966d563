// The active account's sync pairs: the list, switching on and off, adding,
// deleting, and the stops that other parts of the program ask for.
#include <json/json.h>

#include "NuCommon/MainWindow.h"
#include "NuExplorer/Accounts/MainWindowServices.h"
#include "NuExplorer/Logging/OrbLOGManager.h"
#include "NuExplorer/Sync/FolderSyncManager.h"
#include "NuExplorer/Sync/PathDecompositor.h"
#include "NuExplorer/Sync/SyncLog.h"
#include "NuExplorer/UIInterfaces/SyncSettingShared.h"
#include "Platform/Window/MessageQueue.h"
#include "controls/OrbTheme.h"

using namespace sync_settings;

namespace {

// The main window's tray refresh.
constexpr UINT kRefreshTrayMessage = 3159;

// Both paths start empty, so a request that cannot be read is reported with empty paths.
struct PairPaths {
  CString local;
  CString server;
};

// Accepts any JSON value, not just objects, so callers must test the type before they look up
// members.
bool Parse(const CStringA& text, Json::Value& value) {
  Json::Reader reader;
  return reader.parse(text.GetString(), text.GetString() + text.GetLength(), value);
}

// The item's two paths, when both are strings.
bool ReadPaths(const Json::Value& item, PairPaths& paths) {
  // The object test comes first because JsonCpp does not allow a lookup by name on a string,
  // number or array. On failure the output paths are left untouched.
  if (!item.isObject() || !item["computerSyncPath"].isString() || !item["cloudSyncPath"].isString()) return false;
  paths.local = Utf16(item["computerSyncPath"].asString());
  paths.server = Utf16(item["cloudSyncPath"].asString());
  return true;
}

// Without a main window, sync counts as not paused.
bool IsPaused() {
  MainWindowServices* window = MainWindow::Services();
  return window && window->IsSyncPaused();
}

// Works on its own copy: C:/a/b comes back as C:\a\b and the caller's string is unchanged.
CString Backslashes(CString path) {
  path.Replace(u"/", u"\\");
  return path;
}

// The pair's job on the main queue: stop or start it, then store its state.
void RunUpdateJob(const std::shared_ptr<CSyncSettingHandler::Shared>& shared, const std::string& accountId,
                  const CString& local, const CString& server, bool valid) {
  FolderSyncManager* engine = shared->Engine();
  const WinPath localPath(local.GetString());
  // UpdatePair handles a pause before it queues this job, so the pause test here catches one that
  // began while the job waited. A pair being switched on is then stopped instead of started.
  if (!valid || IsPaused()) {
    const bool removed = engine && !accountId.empty() &&
                         engine->Remove(accountId, SyncType::Beta, localPath, WinPath(server.GetString()));
    // When the engine does not remove the pair, the stored state is left as it was and the user
    // gets a notice.
    if (!removed) {
      NotifySyncError(local, server, u"alert_unknown_error", nullptr);
      return;
    }
    SyncLogger().Warn("1:1 sync stop ({}, {})", local, server);
    // Stores the requested state, not simply off: a pair switched on during a pause is stopped in
    // the engine but remembered as on.
    if (!engine->UpdateSyncInfo(accountId, localPath, valid)) SyncLogger().Error("Failed to update sync DB.");
    return;
  }
  const PathDecompositor decompositor(WinPath(u"\\"), GetThemeInfo().GetLanguage());
  // The parts come back as prefix, folder, postfix, while attachPair below takes the postfix first
  // and the prefix last.
  const auto [prefix, folder, postfix] = decompositor.DecomposeInto3Parts(WinPath(server.GetString()));
  const bool started = shared->services.attachPair && !accountId.empty() &&
                       shared->services.attachPair(accountId, local, CString(postfix.native().c_str()), folder,
                                                   CString(prefix.native().c_str()));
  if (!started) {
    NotifySyncError(local, server, u"alert_unknown_error", nullptr);
    return;
  }
  // Stored only after a successful start, so a pair that failed to attach is not recorded as on by
  // this job.
  if (!engine || !engine->UpdateSyncInfo(accountId, localPath, true)) SyncLogger().Error("Failed to update sync DB.");
}

// Goes through the whole list even when one pair fails. A stored pair is deleted only after the
// engine has removed it.
void DeletePairs(const std::shared_ptr<CSyncSettingHandler::Shared>& shared, const std::string& accountId,
                 const std::vector<PairPaths>& pairs) {
  FolderSyncManager* engine = shared->Engine();
  if (!engine || accountId.empty()) return;
  for (const PairPaths& pair : pairs) {
    const WinPath local(pair.local.GetString()), server(pair.server.GetString());
    if (!engine->Remove(accountId, SyncType::Beta, local, server)) continue;
    if (engine->DeleteSyncFolder(accountId, SyncType::Beta, local, server))
      PostMessageW(NuUtility::GetMainWindow(), kRefreshTrayMessage, 0, 0);
  }
}

}  // namespace

namespace sync_settings {

// Takes one of three ways: a failed check ends in a notice, a pause changes only the stored state,
// and otherwise RunUpdateJob does the work on the main queue. Switching off skips the check, so a
// pair whose folder is gone can still be stopped.
void UpdatePair(const std::shared_ptr<CSyncSettingHandler::Shared>& shared, const CString& local,
                const CString& server, bool valid) {
  if (valid) {
    // Duplicates are not looked for because AddSyncItem has stored the pair by now, and it would
    // collide with itself.
    const SyncPathErrors result = CheckPaths(*shared, local, server, false);
    const bool localFailed = result.local != CString(u"ok");
    if (localFailed || result.server != CString(u"ok")) {
      NotifySyncError(local, server, localFailed ? result.local : result.server, nullptr);
      return;
    }
  }
  // Read once here and captured, so the queued job works on the account that was active at the
  // time of the request.
  const std::string accountId = ActiveAccountId();
  if (IsPaused()) {
    FolderSyncManager* engine = shared->Engine();
    if (accountId.empty() || !engine || !engine->UpdateSyncInfo(accountId, WinPath(local.GetString()), valid)) {
      SyncLogger().Error("Failed to update sync DB.");
      NotifySyncError(local, server, u"alert_unknown_error", nullptr);
    }
    return;
  }
  if (MainWindowServices* window = MainWindow::Services())
    window->AddMainJob([shared, accountId, local, server, valid] { RunUpdateJob(shared, accountId, local, server, valid); });
}

}  // namespace sync_settings

// Returns a JSON array, empty without an active account or engine, and also starts the automatic
// check of the listed pairs.
CString CSyncSettingHandler::GetSyncItems() {
  const std::string accountId = ActiveAccountId();
  FolderSyncManager* engine = m_shared->Engine();
  const std::vector<SyncInfoRecord> pairs =
      engine && !accountId.empty() ? engine->GetSyncInformation(accountId) : std::vector<SyncInfoRecord>();
  Json::Value items(Json::arrayValue);
  // Walks backwards, so the list shows the engine's pairs in reverse order.
  for (auto pair = pairs.rbegin(); pair != pairs.rend(); ++pair) {
    const CString local(pair->localBasePath.native().c_str());
    const CString server = DisplayServerPath(*pair);
    Json::Value item(Json::objectValue);
    item["select"] = false;
    item["hasAlert"] = false;
    item["computerSyncDir"] = Utf8(LastComponent(local));
    item["computerSyncPath"] = Utf8(local);
    item["cloudSyncDir"] = Utf8(LastComponent(server));
    item["cloudSyncPath"] = Utf8(server);
    // This is the stored switch, not the result of a check. The alert fields stay blank because
    // the checks run later and report failures through the pipe.
    item["valid"] = pair->syncOnOff;
    item["errorMsg"] = "";
    items.append(item);
  }
  // The list is already built, so it shows the state before any release. With pairs present, the
  // answer waits until the pipe connection is made or given up.
  StartAutoRelease(m_shared, accountId, pairs);
  return Utf16(Json::FastWriter().write(items));
}

void CSyncSettingHandler::UpdateSyncItem(const CStringA& pair) {
  Json::Value item;
  PairPaths paths;
  // The order matters: "valid" is looked up only once ReadPaths has shown that the item is an
  // object. If just "valid" is wrong, the notice still names both paths.
  if (!Parse(pair, item) || !ReadPaths(item, paths) || !item["valid"].isBool()) {
    NotifySyncError(paths.local, paths.server, u"alert_unknown_error", nullptr);
    return;
  }
  UpdatePair(m_shared, paths.local, paths.server, item["valid"].asBool());
}

void CSyncSettingHandler::AddSyncItem(const CStringA& pair) {
  COrbLOGManager::GetInstance().SubmitEvent("sync", "confirm", "syncadded");
  Json::Value item;
  PairPaths paths;
  if (!Parse(pair, item) || !ReadPaths(item, paths)) {
    NotifySyncError(paths.local, paths.server, u"alert_unknown_error", nullptr);
    return;
  }
  FolderSyncManager* engine = m_shared->Engine();
  const std::string accountId = ActiveAccountId();
  // The pair is stored as off first and switched on by UpdatePair below. If its folders fail the
  // check there, it remains in the list as off.
  if (accountId.empty() || !engine ||
      !engine->SaveSyncInfo(accountId, WinPath(paths.local.GetString()), WinPath(paths.server.GetString()), false)) {
    SyncLogger().Error("Failed to update sync DB.");
    NotifySyncError(paths.local, paths.server, u"alert_unknown_error", nullptr);
    return;
  }
  UpdatePair(m_shared, paths.local, paths.server, true);
}

void CSyncSettingHandler::DeleteSyncItems(const CStringA& pairs) {
  Json::Value list;
  // An object is accepted too, and the loop then visits its member values. {"0": {pair}} works,
  // but a bare pair object yields only strings, which ReadPaths skips.
  if (!Parse(pairs, list) || !(list.isArray() || list.isObject())) return;
  std::vector<PairPaths> doomed;
  for (const Json::Value& item : list) {
    PairPaths paths;
    if (!ReadPaths(item, paths)) continue;
    doomed.push_back({Backslashes(paths.local), Backslashes(paths.server)});
  }
  const std::string accountId = ActiveAccountId();
  // After the switches queued before: none of them restarts a deleted pair.
  MainWindowServices* window = MainWindow::Services();
  // Captured in place of the handler, so the queued job does not depend on the handler's lifetime.
  std::shared_ptr<Shared> shared = m_shared;
  if (window)
    window->AddMainJob([shared, accountId, doomed] { DeletePairs(shared, accountId, doomed); });
  else
    DeletePairs(shared, accountId, doomed);
}

// UpdatePair may only queue the stop, so the notice can arrive before the engine has let go of the
// pair. The caller's key is passed on unchanged.
void CSyncSettingHandler::StopFolderSync(const CString& local, const CString& server, const CString& key) {
  SyncLogger().Warn("1:1 abnormal sync stop ({}, {}), error: {}", local, server, key);
  UpdatePair(m_shared, local, server, false);
  NotifySyncError(local, server, key, nullptr);
}

void CSyncSettingHandler::StopSyncPersonalItem() {
  const std::string accountId = ActiveAccountId();
  FolderSyncManager* engine = m_shared->Engine();
  if (accountId.empty() || !engine) return;
  for (const SyncInfoRecord& pair : engine->GetSyncInformation(accountId)) {
    // Pairs that are already off are skipped, so they cause no second stop and no notice.
    if (pair.virtualFolder != VirtualFolder::Personal || !pair.syncOnOff) continue;
    const CString local(pair.localBasePath.native().c_str());
    const CString server = DisplayServerPath(pair);
    SyncLogger().Warn("1:1 abnormal sync stop ({}, {}), error: {}", local, server, "Personal Drive OFF");
    UpdatePair(m_shared, local, server, false);
    NotifySyncError(local, server, u"alert_server_err_access_denied", nullptr);
  }
}
