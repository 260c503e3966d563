// Load-time vocabularies: the push message types and event names, the share
// action kinds of change notices, the sync kind tags and the folder picker's
// title. Built on first use (so a reader during load finds them built) and
// read-only afterwards; keys compare case-sensitively.
#pragma once

#include <string>
#include <unordered_map>

#include "Platform/MFC/CString.h"

// The "type" field of a push message: "ADDON_NOTI_update_sync" 0 ... "ADDON_NOTI_lct" 10.
const std::unordered_map<std::u16string, int>& PushMessageTypes();
// The "event" field of a push message: "fileLock" 1 ... "sharedRootRename" 9.
const std::unordered_map<std::u16string, int>& PushEventNames();
// The "action" field of a change notice, grouped: "add" and "share_add" 0 ... "change_auth" 13.
const std::unordered_map<std::string, int>& ShareActionKinds();

// The value of a key, or -1 when the map lacks it (a lookup never inserts).
template <class Map, class Key>
int FindVocabularyValue(const Map& map, const Key& key) {
  const auto found = map.find(key);
  return found == map.end() ? -1 : found->second;
}

// Tags of the real-time and the failure-list sync kinds.
inline constexpr char16_t kRealTimeSyncTag[] = u"<RealTimeSync>";
inline constexpr char16_t kFailListSyncTag[] = u"<FailListSync>";
// The tag of the notice analysis, as a file-system path text.
const CString& FilesTag();

// The title of the local-folder picker of the sync settings.
inline constexpr char16_t kFolderPickerTitle[] = u"폴더 선택";
