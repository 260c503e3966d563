// The operations behind the user-interface program's notice, list and
// onboarding requests.
#include "NuExplorer/ThreadPool/SharedThreadPool.h"
#include "NuExplorer/ThreadPool/ThreadPool.h"
#include "NuExplorer/UIInterfaces/ErrorAndConflictHandler.h"
#include "NuExplorer/UIInterfaces/NotificationHandlers.h"
#include "NuExplorer/UIManager/UIManager.h"
#include "Platform/Text/CodePage.h"

// Carries out requests by passing them to the notice source or to the handler concerned, and does
// nothing further when that object is absent. Opening the notice list shows the window first and
// then queues the fetch, so the window doesn't wait for the data. The queued job keeps a plain
// pointer to the notice source, which must outlive it.
void CUIManager::OpenNoticeList() {
  HandleWindowsDisplay("noticeListDisplay", true);
  UINoticeSource* notices = m_noticeSource.load();
  if (!notices) return;
  // The notice manager asks the update service: not on the caller's thread.
  GetSharedThreadPool().Submit([notices] { notices->GetNoticeListData(); });
}

void CUIManager::SelectNotice(const std::string& uuid) {
  UINoticeSource* notices = m_noticeSource.load();
  if (!notices) return;
  // An empty uuid in the result means that no notice was found. Otherwise SetNoticeDetail both
  // sends the notice and marks it read.
  const UINoticeDetail notice = notices->GetNoticeReadInfo(uuid);
  if (!notice.uuid.empty()) SetNoticeDetail(notice);
}

void CUIManager::DoUpgrade(const std::string& uuid) {
  UINoticeSource* notices = m_noticeSource.load();
  if (!notices) return;
  const UINoticeDetail notice = notices->GetNoticeReadInfo(uuid);
  // Starts the update without waiting for it; a notice that was not found starts nothing.
  if (!notice.uuid.empty()) notices->RunUpdateAsync(notice);
}

void CUIManager::RemoveSyncFailItems(const std::string& keys) {
  if (auto* lists = GetHandler<ErrorAndConflictHandler>(kErrorAndConflictHandler)) lists->RemoveSyncFailItems(keys);
}

void CUIManager::RemoveSyncConflictItem(const std::string& key) {
  if (auto* lists = GetHandler<ErrorAndConflictHandler>(kErrorAndConflictHandler))
    lists->RemoveSyncConflictItem(CString(Platform::Utf8ToUtf16(key).c_str()));
}

void CUIManager::RemoveAllSyncConflictList() {
  if (auto* lists = GetHandler<ErrorAndConflictHandler>(kErrorAndConflictHandler)) lists->RemoveAllSyncConflictList();
}

void CUIManager::RetrySyncFailItems() {
  if (auto* lists = GetHandler<ErrorAndConflictHandler>(kErrorAndConflictHandler)) lists->RetrySyncFailItems();
}

void CUIManager::LocateLocalFile(const std::string& path) {
  if (auto* lists = GetHandler<ErrorAndConflictHandler>(kErrorAndConflictHandler))
    lists->LocateLocalFile(CString(Platform::Utf8ToUtf16(path).c_str()));
}

void CUIManager::CloseOnboardDialog() {
  if (auto* onboarding = GetHandler<COnboardHandler>(kOnboardHandler)) onboarding->CloseOnboardDialog(false);
}
