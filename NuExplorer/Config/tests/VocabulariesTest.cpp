/*
 * Checks that the push and share vocabularies map exact text to the expected numbers, with -1 for
 * text they do not hold.
 */
#include "NuExplorer/Config/Vocabularies.h"

#include <gtest/gtest.h>

namespace {

TEST(Vocabularies, PushKeysCompareCaseSensitively) {
  struct Case {
    const char16_t* key;
    int type;
  } types[] = {
      {u"ADDON_NOTI_update_sync", 0}, {u"ADDON_NOTI_UPDATE_SYNC", -1}, {u"ADDON_NOTI_resource_sync", 3},
      {u"ADDON_NOTI_lct", 10},        {u"ADDON_NOTI_lct ", -1},        {u"", -1},
  };
  for (const Case& c : types)
    EXPECT_EQ(FindVocabularyValue(PushMessageTypes(), std::u16string(c.key)), c.type) << CStringA(c.key).GetString();
  // The table above tries only three of the keys, so the size catches an entry added or dropped
  // elsewhere.
  EXPECT_EQ(PushMessageTypes().size(), 10u);

  EXPECT_EQ(FindVocabularyValue(PushEventNames(), std::u16string(u"fileUnLock")), 2);
  EXPECT_EQ(FindVocabularyValue(PushEventNames(), std::u16string(u"fileunlock")), -1);
  // No event name may carry the value 6; the name is printed if one does.
  for (const auto& [name, value] : PushEventNames()) EXPECT_NE(value, 6) << CStringA(name.c_str()).GetString();
}

TEST(Vocabularies, ShareActionsAreGrouped) {
  struct Case {
    const char* action;
    int kind;
  } cases[] = {
      {"add", 0},           {"share_add", 0},       {"changereskey", 2},
      {"rootrename", 1},    {"resource_sync", 12},  {"autoupload-classify-complete", 10},
      {"autoupload-classify-cancel", 11},           {"change_auth", 13},
      {"Add", -1},          {"unknown", -1},
  };
  // Several actions may share a kind, as "add" and "share_add" both give 0, while "Add" gives -1
  // because case counts.
  for (const Case& c : cases) EXPECT_EQ(FindVocabularyValue(ShareActionKinds(), std::string(c.action)), c.kind) << c.action;
  EXPECT_EQ(ShareActionKinds().size(), 20u);
}

}  // namespace
