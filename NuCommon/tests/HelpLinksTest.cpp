/*
 * Checks which help page, if any, belongs to an FAQ topic or error code for a given service id
 * and, for errors, a language. Expected links are built from the same host table that the product
 * uses, so the rows list just the page paths. A last test keeps the topic list and the FAQ table
 * in step.
 */
#include "NuCommon/HelpLinks.h"

#include <gtest/gtest.h>

#include "NuCommon/HostTable.h"

using namespace NuUtility;

namespace {

// An empty path stands for "no link" and stays empty instead of becoming the bare host address.
CString Page(const char16_t* path) {
  return *path ? u"https://" + GetHost(HostKeys::kHelpSite) + path : CString();
}

TEST(HelpLinks, FaqLinksByDeployment) {
  struct Case {
    int key;
    int serviceId;
    const char16_t* page;
  } cases[] = {
      {4, 0, u"/ja/use-guides/drive/explorer/windows/virtual_drive_settings/"},
      {4, 1, u"/ko/faqs/#have-a-wdrive-what-is-this"},
      {4, 2, u"/ko/faqs/#have-a-wdrive-what-is-this"},
      {4, 3, u""},
      {4, 7, u""},
      {9, 1, u""},
      {-1, 0, u""},
  };
  // Both a known key with an unlisted service, such as 4 with 7, and an unknown key, such as -1,
  // give an empty link.
  for (const Case& c : cases)
    EXPECT_EQ(ChooseFaqHelpLink(GetFaqHelpTable(), c.key, c.serviceId), Page(c.page))
        << c.key << " service " << c.serviceId;
}

TEST(HelpLinks, ErrorLinksByDeploymentAndLanguage) {
  const HelpLinkTable& server = GetServerErrorHelpTable();
  const HelpLinkTable& sync = GetSyncFailureHelpTable();
  struct Case {
    const HelpLinkTable* table;
    int key;
    int serviceId;
    LANGID language;
    const char16_t* page;
  } cases[] = {
      {&server, 4018, 0, 1042, u""},
      {&server, 4018, 1, 1041, u"/kr/drive/upload-download/limit-file-extension-to-upload-to-drive/"},
      {&server, 4041, 0, 1042, u"/ja/use-guides/drive/explorer/windows/delete_restore/"},
      {&server, 4041, 3, 1033, u"/ko/faqs/#can-not-find-file-upload-to-drive"},
      {&server, 4041, 4, 1042, u""},
      {&sync, 36, 2, 1033, u""},
      {&sync, 36, 2, 1042, u"/kr/drive/drive-explorer/error-troubleshooting/sync-folder-file-delete-error/"},
      {&sync, 17, 2, 1041, u"/ja/use-guides/drive/explorer/windows/folder_sync_set_unset/"},
      {&sync, 4041, 1, 1042, u""},
  };
  // The table matters as much as the key: 4041 has pages in the server table but none in the sync
  // table. Language can decide too, as key 36 for service 2 has a page for 1042 and none for 1033.
  for (const Case& c : cases)
    EXPECT_EQ(ChooseErrorHelpLink(*c.table, c.key, c.serviceId, c.language), Page(c.page))
        << c.key << " service " << c.serviceId << " language " << c.language;
}

TEST(HelpLinks, FaqTopicsCoverTheFaqTable) {
  for (const FaqTopic& topic : kFaqTopics) {
    // A topic whose key has no row in the table would be shown without a link.
    EXPECT_EQ(GetFaqHelpTable().count(topic.key), 1u) << topic.key;
    EXPECT_EQ(CString(u"IDS_FAQ_") + topic.faqId, topic.questionKey);
  }
}

}  // namespace
