/*
 * Builds the lookup tables that turn texts from push messages and change notices into numbers.
 * Each table is a function-local static, made once on the first call even when threads race for
 * it, and returned by const reference, so callers share it without a lock.
 */
#include "NuExplorer/Config/Vocabularies.h"

const std::unordered_map<std::u16string, int>& PushMessageTypes() {
  // The value 2 is not assigned, so the numbers cannot be used as positions in a dense list.
  static const std::unordered_map<std::u16string, int> map = {
      {u"ADDON_NOTI_update_sync", 0},   {u"ADDON_NOTI_update_share_folder", 1},
      {u"ADDON_NOTI_resource_sync", 3}, {u"ADDON_NOTI_group_update", 4},
      {u"ADDON_NOTI_public_group_update", 5}, {u"ADDON_NOTI_update_quota", 6},
      {u"ADDON_NOTI_kickout", 7},       {u"ADDON_NOTI_unknown", 8},
      {u"ADDON_NOTI_update_config", 9}, {u"ADDON_NOTI_lct", 10},
  };
  return map;
}

const std::unordered_map<std::u16string, int>& PushEventNames() {
  // Here 0 and 6 are not assigned; a missing event is reported as -1 by FindVocabularyValue, not
  // as 0.
  static const std::unordered_map<std::u16string, int> map = {
      {u"fileLock", 1},   {u"fileUnLock", 2}, {u"sharedFolder", 3}, {u"cancelShared", 4},
      {u"changeAuth", 5}, {u"rename", 7},     {u"move", 8},         {u"sharedRootRename", 9},
  };
  return map;
}

const std::unordered_map<std::string, int>& ShareActionKinds() {
  // Several actions share a kind: "changereskey" counts as 2 like "delete", and "resource_sync" as
  // 12 like "update". A kind therefore cannot be turned back into one action text. Keys here are
  // narrow strings, unlike the UTF-16 keys above.
  static const std::unordered_map<std::string, int> map = {
      {"add", 0},
      {"share_add", 0},
      {"rename", 1},
      {"rootrename", 1},
      {"delete", 2},
      {"share_delete", 2},
      {"changereskey", 2},
      {"move", 3},
      {"share_move", 3},
      {"create_filelink", 4},
      {"delete_filelink", 5},
      {"restore", 6},
      {"recycled_clear", 7},
      {"cancel_shared", 8},
      {"autoupload-classify-start", 9},
      {"autoupload-classify-complete", 10},
      {"autoupload-classify-cancel", 11},
      {"update", 12},
      {"resource_sync", 12},
      {"change_auth", 13},
  };
  return map;
}

const CString& FilesTag() {
  static const CString tag("<Files>");
  return tag;
}
