/*
 * Builds the text for a failed item in two stages: reason and error code select a message key, and
 * the provider turns the key into text. A few reasons have their own key; the others go through
 * GetSyncErrorMessageKey. The provider is shared between threads, so it is replaced and copied
 * under a mutex but called outside it.
 */
#include "NuExplorer/Sync/SyncFailMessage.h"

#include <memory>
#include <mutex>

#include "NuExplorer/Sync/SyncErrorCode.h"
#include "OrbCommon/StringUtil.h"
#include "Platform/Text/CodePage.h"

namespace {

std::mutex g_providerMutex;
std::shared_ptr<const LocalStringProvider> g_provider;

// Returns a counted copy, so a provider replaced meanwhile lives on until the call that uses it
// has finished.
std::shared_ptr<const LocalStringProvider> CurrentProvider() {
  std::lock_guard<std::mutex> lock(g_providerMutex);
  return g_provider;
}

// Null means that the reason has no key of its own and the error code decides.
const char* FixedKey(SyncResult reason) {
  switch (reason) {
    case SyncResult::LocalSpaceLimit: return "IDS_SYNC_FAIL_NOT_ENOUGHSPACE";
    case SyncResult::NotAllowedLockFile: return "IDS_SYNC_FAIL_NOT_ALLOWED_LOCK_FILE";
    case SyncResult::ConflictProcessFail: return "IDS_SYNC_CONFLICT_SAVE_FAILED";
    case SyncResult::CloudFileProviderNotRunning: return "error_sync_notstore_local";
    case SyncResult::DatabasePathAttributeGetFail: return "IDS_SYNC_DATABASE_PATH_ATTRIBUTE_GET_FAIL";
    default: return nullptr;
  }
}

void ReplaceAll(std::u16string& text, std::u16string_view what, const std::u16string& with) {
  // Goes on after the inserted text, so a replacement that contains the searched text is not
  // replaced again. The searched text must not be empty.
  for (std::size_t at = text.find(what); at != std::u16string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

}  // namespace

void SetLocalStringProvider(LocalStringProvider provider) {
  auto next = provider ? std::make_shared<const LocalStringProvider>(std::move(provider)) : nullptr;
  std::lock_guard<std::mutex> lock(g_providerMutex);
  g_provider = std::move(next);
}

std::u16string GetMaxAllowedSizeText(const std::u16string& description) {
  const std::u16string fallback = u"최대 허용 크기";
  const std::size_t colon = description.find(u':');
  if (colon == std::u16string::npos || colon + 1 == description.size()) return fallback;
  CString number(description.substr(colon + 1));
  number.Trim();
  const std::int64_t bytes = StringToInt(number, 10);
  if (bytes <= 0) return fallback;
  // Integer division rounds down: 1610612736 bytes, one and a half GiB, give "1".
  return Platform::Utf8ToUtf16(std::to_string(bytes / 1073741824));
}

std::u16string GetSyncFailMessage(SyncResult reason, std::int64_t errorCode, const std::u16string& errorMessage) {
  if (reason == SyncResult::Success) return u"Success";
  const char* fixed = FixedKey(reason);
  const std::string key = fixed ? std::string(fixed) : GetSyncErrorMessageKey(errorCode, errorMessage);
  const std::shared_ptr<const LocalStringProvider> provider = CurrentProvider();
  std::u16string text = provider ? (*provider)(key) : Platform::Utf8ToUtf16(key);
  if (reason == SyncResult::OverUploadQuota) ReplaceAll(text, u"{{ size }}", GetMaxAllowedSizeText(errorMessage));
  return text;
}
