// The one-way messages to the user-interface program: accounts, sync state,
// the tray, windows, notices, and the fail, conflict and help lists.
#include <json/json.h>

#include <nlohmann/json.hpp>

#include "NuCommon/MainWindow.h"
#include "NuExplorer/Accounts/AccountData.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Sync/FolderSyncManager.h"
#include "NuExplorer/Sync/SyncStatusPublisher.h"
#include "NuExplorer/UIInterfaces/ErrorAndConflictHandler.h"
#include "NuExplorer/UIManager/UIManager.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Window/MessageQueue.h"

namespace {

// The main window's logout request; the reason of a forced update.
constexpr UINT kLogoutMessage = 3146;
constexpr WPARAM kLogoutForcedUpdate = 4;

std::string Utf8(const CString& text) { return Platform::Utf16ToUtf8(text.View()); }
std::string Utf8(const CStringA& text) { return std::string(text.GetString(), text.GetLength()); }

nlohmann::json Envelope(const char* action, nlohmann::json detail) {
  return nlohmann::json{{"action", action}, {"detail", std::move(detail)}};
}

// An empty string means that there is no account manager or no active account; UpdateSyncStatus
// relies on this to stay silent.
std::string ActiveAccountId() {
  CAccountManager* manager = CAccountManager::Existing();
  CAccount* account = manager ? manager->GetActiveAccount() : nullptr;
  return account ? Utf8(account->m_AccountData.m_strUniqueKey) : std::string();
}

const char* ObserverActionName(int action) {
  static const char* const kNames[] = {"Added", "Modified", "AddedOrModified", "Removed",
                                       "Swapped", "UserMessage", "Unknown"};
  // The bound must match the length of kNames, whose order gives the codes: 3 is "Removed" and 6
  // is "Unknown", while -1 and 7 both give "Exception".
  return action >= 0 && action < 7 ? kNames[action] : "Exception";
}

// "limit" of the request's detail as jsoncpp reads a 32-bit integer; 0 when
// the text does not parse, or the member is missing, null or unreadable.
int ListLimit(const std::string& detailText) {
  Json::Value detail;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (!reader->parse(detailText.data(), detailText.data() + detailText.size(), &detail, &errors)) return 0;
  // Text such as [5] is valid JSON but has no members to look up, so it counts as no limit.
  if (!detail.isObject()) return 0;
  try {
    // asInt turns null into 0 and cuts 2.9 down to 2, but throws for a string or a number outside
    // the int range.
    return detail.get("limit", Json::Value()).asInt();
  } catch (const Json::Exception&) {
    return 0;
  }
}

}  // namespace

// The pointer is kept in two places, here and in the error and conflict handler, so engine changes
// must go through this method to keep them in step. The manager does not own the engine.
void CUIManager::SetSyncEngine(FolderSyncManager* engine) {
  m_syncEngine.store(engine);
  if (auto* lists = GetHandler<ErrorAndConflictHandler>(kErrorAndConflictHandler)) lists->SetSyncEngine(engine);
}

void CUIManager::NotifyLogin(const CAccountData& account) {
  SendToUIProcess(Envelope("login", {{"Email", Utf8(account.m_strEmail)},
                                     {"Picture", Utf8(account.m_strPicture)},
                                     {"Profile", Utf8(account.m_strProfile)},
                                     {"Cookie", Utf8(account.m_strCookie)},
                                     {"DriveLetter", Utf8(account.m_strDriveLetter)}}));
}

void CUIManager::NotifyLogout() { SendToUIProcess(Envelope("logout", nullptr)); }

// Nothing is sent without an active account, because the count belongs to one account. With an
// account but no engine the status still goes out, with a count of 0.
void CUIManager::UpdateSyncStatus(int status) {
  const std::string account = ActiveAccountId();
  if (account.empty()) return;
  FolderSyncManager* engine = m_syncEngine.load();
  const std::uint64_t count = engine ? engine->GetFailAndConflictCount(account) : 0;
  SendToUIProcess(Envelope("updateSyncStatus", {{"Status", status}, {"FailAndConflictCount", count}}));
}

void CUIManager::UpdateSyncProgress(int total, int completed) {
  SendToUIProcess(Envelope("updateSyncProgress", {{"TotalCount", total}, {"CompletedCount", completed}}));
}

void CUIManager::UpdateSyncItem(int observerAction, const std::string& id, const std::u16string& fullPath,
                                const SyncStatusInformation& status) {
  // 100-ns ticks since 1970 to whole milliseconds.
  const std::int64_t milliseconds = status.occurrenceTime / 10'000;
  // Every key is present in each message: an unset optional becomes 0, false or an empty string,
  // so an unknown size looks the same as an empty file. The time division drops the remainder:
  // 15,000,019,999 ticks become 1,500,001 ms.
  SendToUIProcess(Envelope(
      "updateSyncItem",
      {{"Id", id},
       {"FullPath", Platform::Utf16ToUtf8(fullPath)},
       {"SyncStatus", static_cast<std::int32_t>(status.state)},
       {"Action", ObserverActionName(observerAction)},
       {"FileSize", status.fileSize.value_or(0)},
       {"IsDirectory", status.isDirectory.value_or(false)},
       {"OldPath", status.oldPath ? Platform::Utf16ToUtf8(status.oldPath->native()) : std::string()},
       {"OccurrenceTime", milliseconds},
       {"UpdateOnly", status.updateOnly}}));
}

void CUIManager::ShowSettingDlg(const CStringA& tabId) {
  SendToUIProcess(Envelope("showSettingDlg", {{"TabID", Utf8(tabId)}, {"IsShow", true}}));
}

void CUIManager::NotifyLoginStatus(bool isLogin) {
  SendToUIProcess(Envelope("notifyLoginStatus", {{"IsLogin", isLogin}}));
}

// Not interchangeable with ShowWindow: the action differs, and so do the keys, window and show
// here against WindowName and IsShow there.
void CUIManager::HandleWindowsDisplay(const CStringA& windowName, bool show) {
  SendToUIProcess(Envelope("handleWindowsDisplay", {{"window", Utf8(windowName)}, {"show", show}}));
}

void CUIManager::ShowWindow(const CStringA& windowName, bool show) {
  SendToUIProcess(Envelope("showWindow", {{"WindowName", Utf8(windowName)}, {"IsShow", show}}));
}

// The list travels as one JSON string and is not parsed here, so the receiver has to parse the
// detail itself.
void CUIManager::SetNoticeList(const std::string& listText) { SendToUIProcess(Envelope("setNoticeList", listText)); }

// An empty uuid means no notice and is ignored. The notice is marked read after the message is
// handed over, whatever the result of sending, and only if a notice source is set.
void CUIManager::SetNoticeDetail(const UINoticeDetail& notice) {
  if (notice.uuid.empty()) return;
  SendToUIProcess(Envelope("setNoticeDetail", {{"Uuid", notice.uuid}, {"Type", notice.type}, {"Url", Utf8(notice.url)}}));
  if (UINoticeSource* notices = m_noticeSource.load()) notices->MarkNoticeRead(notice.uuid, notice.readValue);
}

void CUIManager::ShowNoticeUpdateAlert(const UINoticeDetail& notice) {
  if (notice.uuid.empty()) return;
  // Type 1 forces a logout first. SendMessageW returns only after the main window has handled the
  // request, so a busy window thread delays the alert. Without a main window the logout is skipped
  // and the alert still goes out.
  if (notice.type == 1) {
    OrbLogger(u"Logout").Warn("Logout because force update");
    // Handled on the main window's thread before the alert leaves.
    if (HWND main = NuUtility::GetMainWindow()) SendMessageW(main, kLogoutMessage, kLogoutForcedUpdate, 0);
  }
  SendToUIProcess(
      Envelope("showNoticeUpdateAlert", {{"Uuid", notice.uuid}, {"Type", notice.type}, {"Url", Utf8(notice.url)}}));
  if (UINoticeSource* notices = m_noticeSource.load()) notices->MarkNoticeRead(notice.uuid, notice.readValue);
}

void CUIManager::ShowOnboardDialog() { SendToUIProcess(Envelope("showOnboardDialog", nullptr)); }

// Splits a list into messages of at most limit items. Five items with a limit of 2 go out as 2, 2
// and 1, each with Total 5. A limit of 0 or less gives one message with everything, and an empty
// list sends nothing.
void CUIManager::SendListInChunks(const char* responseAction, const std::string& detailText, const CString& listText) {
  const int limit = ListLimit(detailText);
  // With exceptions switched off, unparsable text gives a discarded value, which is not an array,
  // so the next test covers that case as well.
  nlohmann::json list = nlohmann::json::parse(Platform::Utf16ToUtf8(listText.View()), nullptr, false);
  if (!list.is_array()) return;
  // This is the size of the whole list, not of a batch, so the receiver can tell when it has all
  // the items.
  const std::size_t total = list.size();
  nlohmann::json batch = nlohmann::json::array();
  for (nlohmann::json& item : list) {
    batch.push_back(std::move(item));
    // The sign is tested before the cast, since a negative limit would turn into a huge unsigned
    // number.
    if (limit > 0 && batch.size() == static_cast<std::size_t>(limit)) {
      SendToUIProcess(Envelope(responseAction, {{"Total", total}, {"Items", std::move(batch)}}));
      // The old batch has been moved into the message, so the next one starts from a fresh empty
      // array.
      batch = nlohmann::json::array();
    }
  }
  // Sends the remainder. When the count is an exact multiple of the limit the batch is empty here,
  // and no extra message follows.
  if (!batch.empty()) SendToUIProcess(Envelope(responseAction, {{"Total", total}, {"Items", std::move(batch)}}));
}

// The handler returns the full list for each request; the limit in detailText affects only how it
// is split, not how much is sent.
void CUIManager::GetSyncFailList(const std::string& detailText) {
  if (auto* lists = GetHandler<ErrorAndConflictHandler>(kErrorAndConflictHandler))
    SendListInChunks("getSyncFailListResponse", detailText, lists->GetSyncFailList());
}

void CUIManager::GetSyncConflictList(const std::string& detailText) {
  if (auto* lists = GetHandler<ErrorAndConflictHandler>(kErrorAndConflictHandler))
    SendListInChunks("getSyncConflictListResponse", detailText, lists->GetSyncConflictList());
}

void CUIManager::GetFaqLinks() {
  auto* links = GetHandler<FaqLinksHandler>(kFaqLinksHandler);
  if (!links) return;
  nlohmann::json table = nlohmann::json::parse(Platform::Utf16ToUtf8(links->GetFaqLinks().View()), nullptr, false);
  // Valid JSON of whatever shape is forwarded as it is; only text that fails to parse is dropped,
  // and no response is sent then.
  if (!table.is_discarded()) SendToUIProcess(Envelope("getFaqLinksResponse", std::move(table)));
}
