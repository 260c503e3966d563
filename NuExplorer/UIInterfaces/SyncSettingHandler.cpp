/*
 * Keeps one process-wide maker of sync-settings handlers behind a lock, and defines text, path and
 * account helpers for the handler's other parts. Register installs a maker that captures the
 * services; MakeSyncSettingHandler then builds a new handler on each call, and Registered narrows
 * it to the concrete class. The drive service's hook takes the same route, so its handler lives
 * only for that one report.
 */
#include "NuExplorer/UIInterfaces/SyncSettingHandler.h"

#include <json/json.h>

#include <mutex>

#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/SyncAccountId.h"
#include "NuExplorer/DriveService/PrivateDriveGoneHook.h"
#include "NuExplorer/Sync/FolderSyncManager.h"
#include "NuExplorer/Sync/PathDecompositor.h"
#include "NuExplorer/UIInterfaces/SyncSettingShared.h"
#include "OrbCommon/JsonUtil.h"
#include "Platform/Text/CodePage.h"
#include "controls/OrbTheme.h"

namespace {

std::mutex g_makerLock;
SyncSettingHandlerMaker g_maker;

}  // namespace

void SetSyncSettingHandlerMaker(SyncSettingHandlerMaker maker) {
  std::lock_guard guard(g_makerLock);
  g_maker = std::move(maker);
}

std::unique_ptr<ISyncSettingHandler> MakeSyncSettingHandler() {
  SyncSettingHandlerMaker maker;
  {
    // The maker is copied under the lock and run after it is released, so a slow maker blocks
    // nobody and one that sets a new maker does not deadlock.
    std::lock_guard guard(g_makerLock);
    maker = g_maker;
  }
  return maker ? maker() : nullptr;
}

CString SyncPathErrors::ToJson() const {
  Json::Value value(Json::objectValue);
  value["localPathError"] = sync_settings::Utf8(local);
  value["serverPathError"] = sync_settings::Utf8(server);
  return sync_settings::Utf16(std::string(OrbCommon::JsonToString(value).GetString()));
}

CSyncSettingHandler::CSyncSettingHandler(SyncSettingServices services)
    : m_shared(std::make_shared<Shared>(Shared{std::move(services)})) {}

void CSyncSettingHandler::Register(SyncSettingServices services) {
  SetSyncSettingHandlerMaker([services] { return std::make_unique<CSyncSettingHandler>(services); });
  // The drive service's report of a switched-off personal drive.
  DriveService::SetPrivateDriveGoneHook([] {
    // The hook captures no services: it uses the maker in place when the report arrives, and does
    // nothing if that maker is gone or makes another kind.
    if (std::unique_ptr<CSyncSettingHandler> handler = Registered()) handler->StopSyncPersonalItem();
  });
}

std::unique_ptr<CSyncSettingHandler> CSyncSettingHandler::Registered() {
  std::unique_ptr<ISyncSettingHandler> made = MakeSyncSettingHandler();
  auto* handler = dynamic_cast<CSyncSettingHandler*>(made.get());
  if (!handler) return nullptr;
  // Released only after the cast succeeded; a handler of another kind is still destroyed by made.
  made.release();
  return std::unique_ptr<CSyncSettingHandler>(handler);
}

namespace sync_settings {

std::string ActiveAccountId() {
  CAccountManager* manager = CAccountManager::Existing();
  CAccount* account = manager ? manager->GetActiveAccount() : nullptr;
  return account ? SyncAccountId(account->m_AccountData) : std::string();
}

CString DisplayServerPath(const SyncInfoRecord& pair) {
  const WinPath path = MakeVirtualFolderPath(GetThemeInfo().GetLanguage(), pair.serverBasePrefixPath,
                                             pair.virtualFolder, pair.serverBasePostfixPath);
  return CString(path.native().c_str());
}

CString LastComponent(const CString& path) {
  const std::u16string text = path.GetString();
  // Separators inside the root name do not count. With the root name "C:", "C:\Docs\Work" has its
  // last separator at 7 and gives "Work"; "C:" alone and a path ending in a separator give an
  // empty text.
  const std::size_t root = WinPath(text).root_name().native().size();
  const std::size_t last = text.find_last_of(u"\\/");
  if (last == std::u16string::npos || last < root) return CString(text.substr(root).c_str());
  return CString(text.substr(last + 1).c_str());
}

CString Utf16(const std::string& utf8) { return CString(Platform::Utf8ToUtf16(utf8).c_str()); }
std::string Utf8(const CString& text) { return Platform::Utf16ToUtf8(text.View()); }

}  // namespace sync_settings
