// What the parts of the sync-settings handler share: its services, the
// active account, the display form of a pair's server path, the path
// checks and the notice of a failed pair.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "NuExplorer/UIInterfaces/SyncSettingHandler.h"

struct SyncInfoRecord;
namespace OrbPipe {
class PipeClient;
}

struct CSyncSettingHandler::Shared {
  SyncSettingServices services;
  // Null without one.
  FolderSyncManager* Engine() const { return services.engine ? services.engine() : nullptr; }
};

namespace sync_settings {

// The active account's unique key in UTF-8; empty without one.
std::string ActiveAccountId();
// The pair's server path as the program shows it: prefix, localized virtual
// folder, postfix.
CString DisplayServerPath(const SyncInfoRecord& pair);
// The text after the last separator that follows the root name.
CString LastComponent(const CString& path);
CString Utf16(const std::string& utf8);
std::string Utf8(const CString& text);

CString CheckLocalPath(const CString& path);
CString CheckServerPath(const CString& path);
SyncPathErrors CheckPaths(const CSyncSettingHandler::Shared& shared, const CString& local, const CString& server,
                          bool duplicates);

// Sends one "notifySync11Error" on the client, or on a connection of its
// own without one. Failures are only logged.
void NotifySyncError(const CString& local, const CString& server, const CString& key, OrbPipe::PipeClient* client);
// A connection to the program's pipe, three attempts a second apart; null
// when none succeeded.
std::unique_ptr<OrbPipe::PipeClient> ConnectUIPipe();
// Keys whose cause lasts (the folder, its space, its place, its
// permission): a pair that fails with one is released. Others (offline,
// time-outs, server faults) leave it as it is.
bool IsLastingFailure(const CString& key);

// Switches a pair on or off as "updateSyncItem" asks.
void UpdatePair(const std::shared_ptr<CSyncSettingHandler::Shared>& shared, const CString& local,
                const CString& server, bool valid);
// Checks every pair of the account on the shared pool; failed pairs with a
// lasting cause are reported and switched off.
void StartAutoRelease(const std::shared_ptr<CSyncSettingHandler::Shared>& shared, const std::string& accountId,
                      const std::vector<SyncInfoRecord>& pairs);

}  // namespace sync_settings
