/*
 * Decides whether a server notification touches a folder the active account syncs, and if so has
 * the sync settings reloaded. CreateNotifyUIMessageHandler picks a handler by the record's action;
 * the handler resolves the record to a client path, compares it with a freshly built set of synced
 * folders and calls Refresh once on a match. The hooks are shared by all handlers under one lock,
 * and without the sync-pair hook no folder ever matches.
 */
#include "NuExplorer/Notify/NotifyUIMessageHandler.h"

#include <filesystem>
#include <mutex>
#include <unordered_set>

#include "NuCommon/LocalizedRootNames.h"
#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/UIProgramBridge.h"
#include "NuExplorer/Notify/NotifyData.h"
#include "NuExplorer/Sync/FolderSyncManager.h"
#include "NuExplorer/Sync/PathDecompositor.h"
#include "OrbCommon/PathText.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Text/CodePage.h"
#include "controls/OrbTheme.h"

namespace {

// Guards Hooks(). Users copy the function they need under the lock and call it after releasing it,
// so a slow hook blocks nobody and may itself call SetNotifyUIHooks.
std::mutex g_hooksLock;
NotifyUIHooks& Hooks() {
  // Made on first use, so it does not depend on the order in which static objects are set up.
  static NotifyUIHooks hooks;
  return hooks;
}

using FolderSet = std::unordered_set<std::filesystem::path>;

// The server folders of the active account's switched-on pairs, built anew.
FolderSet SyncedServerFolders() {
  FolderSet folders;
  CAccount* account = CAccountManager::GetInstance()->GetActiveAccount();
  if (!account) return folders;
  std::function<std::vector<SyncInfoRecord>(const std::string&)> pairs;
  {
    std::lock_guard guard(g_hooksLock);
    pairs = Hooks().syncPairs;
  }
  if (!pairs) return folders;
  // Asked for on each call, so the folder paths follow a change of the interface language.
  const ExplorerLanguage::Language language = LanguageOfUILanguageId(GetUILanguageId());
  for (const SyncInfoRecord& pair : pairs(Platform::Utf16ToUtf8(account->m_AccountData.m_strLoginId.View()))) {
    if (!pair.syncOnOff) continue;
    const WinPath folder =
        MakeVirtualFolderPath(language, pair.serverBasePrefixPath, pair.virtualFolder, pair.serverBasePostfixPath);
    // Two pairs on the same server folder end up as one element.
    folders.insert(std::filesystem::path(folder.native()));
  }
  return folders;
}

CString ToCString(const std::filesystem::path& path) {
  const std::string text = path.string();
  return CString(Platform::Utf8ToUtf16(text).c_str());
}
CString ToCString(const std::u16string& text) { return CString(text.c_str(), static_cast<int>(text.size())); }

// The reason serves as the format string, and its {} takes the folder.
void LogRefresh(const char* reason, const CString& folder) {
  OrbLogger(u"UI").Warn(reason, Platform::Utf16ToUtf8(folder.View()));
}

constexpr char kUpdateReason[] = "Refresh one-one sync because {} receive update notification";

// The first element of the set that matches, in the set's order.
template <class Match>
bool FirstMatch(const Match& match, CString& found) {
  // The set lives until the loop ends. It is unordered, so with several matches it is not fixed
  // which one comes first; that affects only the logged name, as callers refresh once either way.
  // Without a match found stays unchanged.
  for (const std::filesystem::path& element : SyncedServerFolders()) {
    const CString folder = ToCString(element);
    if (match(folder)) {
      found = folder;
      return true;
    }
  }
  return false;
}

}  // namespace

void WPFRefreshSyncSettingStrategy::Refresh() {
  std::function<void()> hook;
  {
    std::lock_guard guard(g_hooksLock);
    hook = Hooks().refreshSync11Setting;
  }
  // A set hook replaces the bridge entirely. With neither a hook nor a bridge nothing is sent.
  if (hook) {
    hook();
    return;
  }
  if (UIProgramBridge* bridge = UIProgram::Bridge()) bridge->SendAction("refreshSync11Setting", u"serverChanged");
}

bool NotifyUIMessageHandler::Refresh() {
  if (m_strategy) m_strategy->Refresh();
  // Always true, so a handler can return this call directly as its own result.
  return true;
}

bool NotifyUIFolderChangePermissionHandler::HandleNotifyMessage(const NotifyData& record) {
  const CString folder = record.GetClientPath(record.folderId, record.path);
  CString found;
  // Only the pair's own folder counts: for a pair on "\Team\Docs", a change to "\Team" does not
  // match. An empty path is rejected before the set is built.
  if (folder.IsEmpty() || !FirstMatch([&](const CString& e) { return OrbCommon::IsEqualNoCase(e, folder); }, found))
    return false;
  LogRefresh("Refresh one-one sync because {} receive permission change notification", found);
  return Refresh();
}

bool NotifyUIShareDriveUpdateHandler::HandleNotifyMessage(const NotifyData& record) {
  const CString folder = record.GetClientPath(record.folderId, record.sourcePath);
  CString found;
  if (!folder.IsEmpty()) {
    // A record that names a folder is settled here; when no pair matches, it does not fall back to
    // the wider test below.
    if (!FirstMatch([&](const CString& e) { return OrbCommon::IsEqualNoCase(e, folder); }, found)) return false;
    LogRefresh(kUpdateReason, found);
    return Refresh();
  }
  const CString root(LocalizedRootNames.CollaborativeDrivePath);
  if (!FirstMatch([&](const CString& e) { return OrbCommon::IsSubPath(e, root); }, found)) return false;
  // Logs the shared root and not the matching pair, since the record named no folder.
  LogRefresh(kUpdateReason, root);
  return Refresh();
}

bool NotifyUIMyDriveUpdateHandler::HandleNotifyMessage(const NotifyData& record) {
  const CString folder = record.GetClientPath(record.folderId, record.path);
  CString found;
  // The pair is the inner path here: a change to "\Docs" matches a pair on "\Docs\Work", but not
  // the other way round.
  if (folder.IsEmpty() || !FirstMatch([&](const CString& e) { return OrbCommon::IsSubPath(e, folder); }, found))
    return false;
  LogRefresh(kUpdateReason, found);
  return Refresh();
}

bool NotifyUIResourceSyncHandler::HandleNotifyMessage(const NotifyData& record) {
  const CString folder = record.GetClientPath(record.folderId, record.path);
  CString found;
  // The same exact comparison as for a permission change; a pair merely below the folder does not
  // match.
  if (folder.IsEmpty() || !FirstMatch([&](const CString& e) { return OrbCommon::IsEqualNoCase(e, folder); }, found))
    return false;
  LogRefresh(kUpdateReason, found);
  return Refresh();
}

std::unique_ptr<NotifyUIMessageHandler> CreateNotifyUIMessageHandler(const NotifyData* record) {
  if (!record) return nullptr;
  // Each handler owns its strategy, so a new one is made per handler, and none for an action that
  // nobody takes.
  auto strategy = [] { return std::make_unique<WPFRefreshSyncSettingStrategy>(); };
  const std::string& action = record->action;
  if (action == "change_auth" || action == "cancel_shared")
    return std::make_unique<NotifyUIFolderChangePermissionHandler>(strategy());
  if (action == "update_public_group") return std::make_unique<NotifyUIShareDriveUpdateHandler>(strategy());
  if (action == "update") return std::make_unique<NotifyUIMyDriveUpdateHandler>(strategy());
  if (action == "resource_sync") return std::make_unique<NotifyUIResourceSyncHandler>(strategy());
  return nullptr;
}

void SetNotifyUIHooks(NotifyUIHooks hooks) {
  // Both hooks are swapped together under the lock; a member left empty brings back the default
  // behaviour. A hook copied just before the swap may still run after it.
  std::lock_guard guard(g_hooksLock);
  Hooks() = std::move(hooks);
}
