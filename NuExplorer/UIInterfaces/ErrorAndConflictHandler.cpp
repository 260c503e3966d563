/*
 * Turns the engine's records of failed and conflicting sync items into JSON for the user-interface
 * program, and keeps the same records so that a key sent back later can be matched to its full
 * record. A removal by key therefore finds nothing until the matching list has been fetched. Such
 * a removal takes the records out of the kept list under that list's lock, and tells the engine
 * and the main window once the lock is free. The engine pointer is read once per call, so one call
 * works with one engine even if it is exchanged meanwhile.
 */
#include "NuExplorer/UIInterfaces/ErrorAndConflictHandler.h"

#include <json/json.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "NuCommon/HelpLinks.h"
#include "NuCommon/MainWindow.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/SyncAccountId.h"
#include "NuExplorer/ExplorerManager/MainPipePeers.h"
#include "NuExplorer/Sync/FolderSyncManager.h"
#include "NuExplorer/Sync/SyncFailMessage.h"
#include "OrbCommon/PathText.h"
#include "OrbFileSystem/OrbFileSystem.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Shell/OpenFolderAndSelect.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Window/MessageQueue.h"
#include "controls/OrbTheme.h"
#include "pipe/PipeClient.h"
#include "pipe/PipeFrame.h"

using OrbFileSystem::WinPath;

namespace {

// The main window's status refresh (tray and lists).
constexpr UINT kRefreshStatusMessage = 3159;

// Without an account manager or an active account the id is empty text, which the callers pass to
// the engine as it is.
std::string ActiveAccountId() {
  CAccountManager* manager = CAccountManager::Existing();
  CAccount* account = manager ? manager->GetActiveAccount() : nullptr;
  return account ? SyncAccountId(account->m_AccountData) : std::string();
}

// The message is posted, not sent, so the calling thread does not wait for the window to handle
// it; without a main window nothing happens.
void PostRefreshStatus() {
  if (HWND main = NuUtility::GetMainWindow()) PostMessageW(main, kRefreshStatusMessage, 0, 0);
}

// Text that is not valid UTF-8 gets replacement characters instead of making dump throw, so one
// odd file name cannot lose the whole list. An empty array gives "[]" and the LF.
CString ListText(const nlohmann::json& list) {
  const std::string text = list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  return CString(Platform::Utf8ToUtf16(text).c_str());
}

std::string Utf8(const std::u16string& text) { return Platform::Utf16ToUtf8(text); }

// The text after the last "\" or "/", the root excepted.
std::string LastComponent(const WinPath& path) {
  if (OrbFileSystem::IsRootPath(path)) return {};
  const std::u16string& text = path.native();
  // In "C:\a\b.txt" the last slash is at index 4, so the result is "b.txt"; text ending in a slash
  // gives an empty name.
  const std::size_t slash = text.find_last_of(u"\\/");
  return Utf8(slash == std::u16string::npos ? text : text.substr(slash + 1));
}

// The formatter takes a system_clock point, so the file time is first converted to system time and
// cut to that clock's tick.
std::string LocalTimeText(OrbCommon::FileTime time) {
  const auto sys = std::chrono::time_point_cast<std::chrono::system_clock::duration>(OrbCommon::FileClock::ToSys(time));
  return Utf8(OrbLog::FormatLocalTime(std::chrono::system_clock::time_point(sys.time_since_epoch()), u"%F %T"));
}

// Reasons 49 and 50 are looked up by the server error alone. Other reasons try their own table
// first and fall back to the server error's link when that gives an empty one.
CString FailLink(const SyncFailRecord& record) {
  const int reason = static_cast<int>(record.failReason);
  const int serverError = static_cast<int>(record.errorCode);
  const auto& serverTable = NuUtility::GetServerErrorHelpTable();
  if (reason == 49 || reason == 50) return NuUtility::GetErrorHelpLink(serverTable, serverError);
  CString link = NuUtility::GetErrorHelpLink(NuUtility::GetSyncFailureHelpTable(), reason);
  return link.IsEmpty() ? NuUtility::GetErrorHelpLink(serverTable, serverError) : link;
}

// The item's full local path, the fail list's key.
const std::u16string& FailKey(const SyncFailRecord& record) { return record.displayPath; }

}  // namespace

CString ErrorAndConflictHandler::GetSyncFailList() {
  FolderSyncManager* engine = m_engine.load();
  std::vector<SyncFailRecord> records;
  if (engine) records = engine->FailList().GetShownItems(ActiveAccountId(), GetThemeInfo().GetLanguage());
  nlohmann::json list = nlohmann::json::array();
  for (const SyncFailRecord& record : records) {
    // A record left out here still stays in the kept list, so RemoveAllSyncFailList dismisses it
    // too.
    if (!record.shown) continue;
    list.push_back({{"description", Utf8(GetSyncFailMessage(record.failReason, record.errorCode, record.errorMessage))},
                    {"fileName", LastComponent(WinPath(FailKey(record)))},
                    {"isDirectory", record.isDirectory.value_or(false)},
                    {"key", Utf8(FailKey(record))},
                    {"link", Utf8(std::u16string(FailLink(record).View()))}});
  }
  {
    // The records are moved only now, after the JSON has been built from them. The new list
    // replaces the former one whole, so keys are matched against the latest listing.
    std::lock_guard<std::mutex> guard(m_failLock);
    m_failList = std::move(records);
  }
  return ListText(list);
}

CString ErrorAndConflictHandler::GetSyncConflictList() {
  FolderSyncManager* engine = m_engine.load();
  std::vector<ConflictList::Item> items;
  if (engine) items = engine->Conflicts().List(ActiveAccountId());
  nlohmann::json list = nlohmann::json::array();
  for (const ConflictList::Item& item : items)
    list.push_back({{"fileName", LastComponent(item.path)},
                    {"key", Utf8(item.path.native())},
                    {"name1", LastComponent(item.firstCopy)},
                    {"name2", LastComponent(item.secondCopy)},
                    {"time1", LocalTimeText(item.firstTime)},
                    {"time2", LocalTimeText(item.secondTime)}});
  {
    // As with the fail list, this snapshot replaces the former one; RemoveSyncConflictItem needs
    // its firstCopy and secondCopy, which the key alone does not carry.
    std::lock_guard<std::mutex> guard(m_conflictLock);
    m_conflictList = std::move(items);
  }
  return ListText(list);
}

void ErrorAndConflictHandler::RetrySyncFailItems() {
  if (FolderSyncManager* engine = m_engine.load()) engine->RetrySyncFailItems(ActiveAccountId(), &SendRefreshSyncFail);
}

// Text that does not parse, or parses to a single value, removes nothing. For an object the loop
// runs over the member values and ignores their names.
void ErrorAndConflictHandler::RemoveSyncFailItems(const std::string& keys) {
  Json::Value parsed;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (!reader->parse(keys.data(), keys.data() + keys.size(), &parsed, &errors)) return;
  if (!parsed.isArray() && !parsed.isObject()) return;
  std::vector<SyncFailRecord> removed;
  try {
    for (const Json::Value& element : parsed) {
      // asString throws for a nested array or object, while numbers, booleans and null become text
      // that simply has to match a key. Records already moved to removed are still dismissed after
      // the catch.
      const WinPath key(Platform::Utf8ToUtf16(element.asString()));
      std::lock_guard<std::mutex> guard(m_failLock);
      // The search goes on after a match, so several records with the same path all go; a key
      // given twice finds nothing the second time.
      for (auto it = m_failList.begin(); it != m_failList.end();) {
        if (WinPath(FailKey(*it)).elements() == key.elements()) {
          removed.push_back(std::move(*it));
          it = m_failList.erase(it);
        } else {
          ++it;
        }
      }
    }
  } catch (const Json::Exception&) {
    // An element that is no string ends the removal; those before it go.
  }
  // The engine is called with m_failLock released; a listing on another thread can go on
  // meanwhile.
  FolderSyncManager* engine = m_engine.load();
  for (const SyncFailRecord& record : removed) {
    if (engine) engine->FailList().Dismiss(record);
    PostRefreshStatus();
  }
}

void ErrorAndConflictHandler::RemoveAllSyncFailList() {
  std::vector<SyncFailRecord> removed;
  {
    std::lock_guard<std::mutex> guard(m_failLock);
    // The swap empties the kept list in one step. Just the records of the last listing are
    // dismissed, so an item that failed after it remains for the next one.
    removed.swap(m_failList);
  }
  FolderSyncManager* engine = m_engine.load();
  if (engine)
    for (const SyncFailRecord& record : removed) engine->FailList().Dismiss(record);
  PostRefreshStatus();
}

// The key is the item's path as GetSyncConflictList gave it out in "key".
void ErrorAndConflictHandler::RemoveSyncConflictItem(const CString& key) {
  const WinPath path(std::u16string(key.View()));
  std::vector<ConflictList::Item> removed;
  {
    std::lock_guard<std::mutex> guard(m_conflictLock);
    for (auto it = m_conflictList.begin(); it != m_conflictList.end();) {
      if (it->path.elements() == path.elements()) {
        removed.push_back(std::move(*it));
        it = m_conflictList.erase(it);
      } else {
        ++it;
      }
    }
  }
  FolderSyncManager* engine = m_engine.load();
  const std::string account = ActiveAccountId();
  for (const ConflictList::Item& item : removed) {
    if (engine) engine->Conflicts().Remove(account, item.path, item.firstCopy, item.secondCopy);
    PostRefreshStatus();
  }
}

void ErrorAndConflictHandler::RemoveAllSyncConflictList() {
  // Unlike the fail list, the engine clears the account's conflicts itself, whether or not they
  // were in the last listing. The kept list is emptied last, so its lock is not held during the
  // engine call or the post.
  if (FolderSyncManager* engine = m_engine.load()) engine->Conflicts().Clear(ActiveAccountId());
  PostRefreshStatus();
  std::lock_guard<std::mutex> guard(m_conflictLock);
  m_conflictList.clear();
}

void ErrorAndConflictHandler::LocateLocalFile(const CString& path) {
  const WinPath file(std::u16string(path.View()));
  const OrbFileSystem::OrbFileSystem entry(file);
  if (!entry.exists) {
    OrbLogger(u"Sync").Error("File {} is not existed.", std::u16string(path.View()));
    return;
  }
  const CString folder = OrbCommon::GetParentPath(path, CString(u"\\"));
  // Both id lists belong to this method. Either can be null when the shell cannot resolve the
  // path, so the window is opened just when both exist, and both are released in either case.
  PIDLIST_ABSOLUTE folderIds = ILCreateFromPathW(folder.GetString());
  PIDLIST_ABSOLUTE itemIds = ILCreateFromPathW(path.GetString());
  PCUITEMID_CHILD items[] = {itemIds};
  if (folderIds && itemIds) SHOpenFolderAndSelectItems(folderIds, 1, items, 0);
  ILFree(itemIds);
  ILFree(folderIds);
}

void SendRefreshSyncFail() {
  std::string text = nlohmann::json{{"action", "refreshSyncFail"}, {"detail", nullptr}}.dump();
  // The closing NUL is part of the message: the JSON has 42 characters, so 43 bytes are sent.
  text.push_back('\0');
  OrbPipe::PipeClient client;
  // Connect answers 0 on success; when the program is not listening the notice is dropped without
  // a log entry.
  if (client.Connect(u"TAVVO_KELMO_DRIVE_UI", u"Tavvo Kelmo Drive", 0, nullptr) != 0) return;
  // Only this user's program of the program folder hears from us.
  if (MainPipePeers().IsUIProgramServer(client.m_channel))
    client.m_channel.Send(reinterpret_cast<const BYTE*>(text.data()), static_cast<UINT32>(text.size()),
                          OrbPipe::kFrameKindData, 0);
  client.Close();
}

// The array keeps the order of kFaqTopics and is built anew on each call; no account or engine is
// needed.
CString FaqLinksHandler::GetFaqLinks() {
  nlohmann::json list = nlohmann::json::array();
  for (const NuUtility::FaqTopic& topic : NuUtility::kFaqTopics)
    list.push_back({{"id", Utf8(topic.faqId)},
                    {"question_key", Utf8(topic.questionKey)},
                    {"url", Utf8(std::u16string(NuUtility::GetFaqHelpLink(NuUtility::GetFaqHelpTable(), topic.key).View()))}});
  return ListText(list);
}
